// The monthly withholding return over HTTP: built from the stored lines of
// the month's confirmed payroll runs (written straight into the database),
// its company boxes (shared with the annual return), and its regeneration.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "api/db/orm.h"
#include "api/db/try.h"
#include "tests/forms/forms_fixture.h"

namespace tolva::test {
namespace {

using Amounts = std::vector<std::pair<std::string, double>>;  // line column -> amount

const char* const kNotCreated = "Payrolls for selected period are not created or unconfirmed";

class Bir1601cTest : public FormsTest {
  protected:
    int64_t Run(const std::string& end, int confirmed = 1) {
        Sql("INSERT INTO payrolls (date_start, date_end, confirmed) VALUES ('" + end.substr(0, 8) + "01', '" +
            end + "', " + std::to_string(confirmed) + ")");
        return SqlInt("SELECT max(id) FROM payrolls");
    }

    void Line(int64_t run, int64_t staff, const Amounts& amounts) {
        std::string names = "payroll_id, staff_id, date", marks = "?, ?, ?";
        db::Values args{run, staff, std::string("2023-05-31")};
        for (const auto& [column, amount] : amounts) {
            names += ", " + column;
            marks += ", ?";
            args.push_back(amount);
        }
        auto done = database().write([&](db::Conn& c) -> db::Status {
            TRY(db::exec(c, "INSERT INTO time_activity_summarizeds (" + names + ") VALUES (" + marks + ")",
                         args));
            return {};
        });
        ASSERT_TRUE(done) << done.error();
    }

    // The stored content of the live report `name` of the period.
    nlohmann::json Content(const std::string& name, int year, int month = 0) {
        const int64_t id = ReportId(name, year, month);
        if (id == 0) return nullptr;
        return nlohmann::json::parse(Column(id, "data_json"));
    }

    int64_t ReportId(const std::string& name, int year, int month = 0) {
        return SqlInt("SELECT ifnull(min(id), 0) FROM reports WHERE deleted IS NULL AND name = '" + name +
                      "' AND year = " + std::to_string(year) + " AND month = " + std::to_string(month));
    }
};

// Two runs of May fold into one summary per employee; a minimum-wage earner
// counts once: what rows 16, 18 and 19 carry of the earner's pay is not in
// row 15 again, so row 22 is the others' taxable pay; what was withheld from
// the earner (on benefits a run taxed) is in row 25.
TEST_F(Bir1601cTest, SumsTheMonthsConfirmedLinesPerEmployee) {
    const int64_t ann = AddStaff({{"first_name", "'Ann'"}, {"last_name", "'Lee'"}});
    const int64_t ben = AddStaff({{"first_name", "'Ben'"}, {"last_name", "'Cruz'"}, {"minimum_salary", "1"}});
    const int64_t first = Run("2023-05-15"), second = Run("2023-05-31");
    Line(first, ann,
         {{"compensation", 20000},
          {"deminimis", 1000},
          {"sssee", 500},
          {"ssseempf", 50},
          {"phil_health_ee", 300},
          {"pag_ibig_ee", 100},
          {"with_holding_tax", 1500.25}});
    Line(second, ann, {{"compensation", 10000.1}, {"with_holding_tax", 0.1}});
    Line(second, ben,
         {{"compensation", 15000},
          {"holiday_pay", 500},
          {"ot_pay", 300},
          {"other_pay", 200},
          {"deminimis", 800},
          {"sssee", 400},
          {"phil_health_ee", 200},
          {"pag_ibig_ee", 100},
          {"with_holding_tax", 999}});
    // Neither a draft run of May nor a confirmed run of June counts.
    Line(Run("2023-05-20", 0), ann, {{"compensation", 7777}, {"with_holding_tax", 77}});
    Line(Run("2023-06-15"), ann, {{"compensation", 8888}, {"with_holding_tax", 88}});

    ASSERT_EQ(Build("name=BIR1601C&year=2023&month=5").result(), "done");
    const nlohmann::json f = Content("BIR1601C", 2023, 5);
    const std::pair<const char*, const char*> expected[] = {
        {"row14", "45000.10"},  {"row15", "12500.00"}, {"row16", "1000.00"},     {"row17", "0.00"},
        {"row18", "1800.00"},   {"row19", "1650.00"},  {"row20", "0.00"},        {"row21", "16950.00"},
        {"row22", "28050.10"},  {"row23", "0.00"},     {"row24", "28050.10"},    {"row25", "2499.35"},
        {"row26", "0.00"},      {"row27", "2499.35"},  {"row30", "0.00"},        {"row31", "2499.35"},
        {"row35", "0.00"},      {"row36", "2499.35"},  {"date", "052023"},       {"taxesWithheldY", "x"},
        {"taxesWithheldN", ""}, {"amendedN", "x"},     {"numberOfSheets", "01"}, {"category_of_wha", "x"},
        {"taxReliefN", "x"},    {"taxReliefY", ""},    {"row14_1", ""},
    };
    for (const auto& [key, text] : expected) EXPECT_EQ(f.value(key, "?"), text) << key;
    EXPECT_EQ(SqlInt("SELECT count(*) FROM reports"), 1);
    const int64_t id = ReportId("BIR1601C", 2023, 5);
    EXPECT_EQ(Column(id, "status") + Column(id, "is_payroll") + Column(id, "country"), "D1PH");
}

TEST_F(Bir1601cTest, AMonthWithoutConfirmedRunsIsRefused) {
    const int64_t ann = AddStaff();
    Line(Run("2023-05-31", 0), ann, {{"compensation", 100}, {"with_holding_tax", 10}});
    const std::pair<const char*, const char*> cases[] = {
        {"name=BIR1601C&year=2023&month=5", kNotCreated},  // drafts only
        {"name=BIR1601C&year=2023&month=4", kNotCreated},  // no run
        {"name=BIR1601C&year=2023", kNotCreated},          // no month
        {"name=BIR1601C&month=5", kNotCreated},            // no year
    };
    for (const auto& [query, answer] : cases) EXPECT_EQ(Build(query).error_reason(), answer) << query;
    EXPECT_EQ(SqlInt("SELECT count(*) FROM reports"), 0);

    // Confirmed runs without lines: every amount 0.00, nothing withheld.
    Run("2023-04-30");
    ASSERT_EQ(Build("name=BIR1601C&year=2023&month=4").result(), "done");
    const nlohmann::json f = Content("BIR1601C", 2023, 4);
    EXPECT_EQ(f["row14"], "0.00");
    EXPECT_EQ(f["row36"], "0.00");
    EXPECT_EQ(f["taxesWithheldN"], "x");
    EXPECT_EQ(f["taxesWithheldY"], "");
    EXPECT_EQ(f["date"], "042023");
}

// The withholding-tax route and GET /reports build the same month's draft;
// a confirmed return blocks both and stays as it was.
TEST_F(Bir1601cTest, ADraftIsRebuiltInPlaceAndAConfirmedOneBlocks) {
    const int64_t ann = AddStaff();
    const int64_t run = Run("2023-05-31");
    Line(run, ann, {{"compensation", 1000}, {"with_holding_tax", 10}});
    ASSERT_EQ(Build("name=BIR1601C&year=2023&month=5").result(), "done");
    const int64_t id = ReportId("BIR1601C", 2023, 5);
    Sql("UPDATE reports SET payment_date = '2023-06-10', payment_ref = 'R1' WHERE id = " +
        std::to_string(id));

    Line(run, ann, {{"compensation", 500}, {"with_holding_tax", 5}});
    auto routed = Get("/reports/PH-BIR-1601C/2023/05");
    ASSERT_EQ(routed.api_status(), 0) << routed.body;
    EXPECT_EQ(SqlInt("SELECT count(*) FROM reports"), 1);
    EXPECT_EQ(Content("BIR1601C", 2023, 5)["row25"], "15.00");
    EXPECT_EQ(Column(id, "payment_date") + Column(id, "payment_ref"), "");

    ASSERT_EQ(Del("/reports/confirm/" + std::to_string(id)).api_status(), 0);
    Line(run, ann, {{"compensation", 1}, {"with_holding_tax", 1}});
    EXPECT_EQ(Build("name=BIR1601C&year=2023&month=5").error_reason(),
              "Confirmed report of selected period already exist");
    EXPECT_EQ(Get("/reports/PH-BIR-1601C/2023/5").error_reason(),
              "Confirmed report of selected period already exist");
    EXPECT_EQ(Content("BIR1601C", 2023, 5)["row25"], "15.00");
    EXPECT_EQ(Column(id, "status"), "C");
    // Another month is another period.
    EXPECT_EQ(Build("name=BIR1601C&year=2023&month=6").error_reason(), kNotCreated);
}

// The company's boxes on both returns: the TIN only with 14 digits, the RDO
// code with 3 characters, the ZIP code with 4, names in capitals (letters
// beyond ASCII too) and the address cut at the last blank within 40 bytes.
// Both print the phone's digits alone (up to 12 on the monthly return, 11 on
// the annual one, whose e-mail follows); the monthly return an email below
// 35 bytes, the annual one as stored (in capitals).
TEST_F(Bir1601cTest, CompanyBoxesOfBothReturns) {
    Run("2023-05-31");
    AddReport(
        {{"name", "'BIR1601C'"}, {"month", "1"}, {"status", "'C'"}, {"data_json", "'{\"row36\":\"1.00\"}'"}});
    struct Case {
        std::string name, tin, rdo, zip, phone, email, address, city;
        std::map<std::string, std::string> monthly, annual;  // key -> text; keys of both when not in annual
    } cases[] = {
        {"Niño Café Corp",
         "123-456-789-00000",
         "043",
         "1200",
         "+63 (2) 8123-4567",
         "finance.department@acme-trading.ph",
         "12 Rizal St",
         "Parañaque",
         {{"company", "NIÑO CAFÉ CORP"},
          {"tin1", "123"},
          {"tin2", "456"},
          {"tin3", "789"},
          {"tin4", "00000"},
          {"rdo", "043"},
          {"zip", "1200"},
          {"address", "12 RIZAL ST PARAÑAQUE"},
          {"address2", ""},
          {"phone", "63281234567"},
          {"email", "FINANCE.DEPARTMENT@ACME-TRADING.PH"}},
         {}},
        {"acme",
         "123-456-789-000",
         "43",
         "12000",
         "+63 912 345 67890",
         "finance.department@acme-trading.com",
         "Unit 5, Tower One, Ayala Avenue corner Paseo de Roxas",
         "Parañaque",
         {{"company", "ACME"},
          {"tin1", ""},
          {"tin2", ""},
          {"tin3", ""},
          {"tin4", ""},
          {"rdo", ""},
          {"zip", ""},
          {"address", "UNIT 5, TOWER ONE, AYALA AVENUE CORNER"},
          {"address2", "PASEO DE ROXAS PARAÑAQUE"},
          {"phone", ""},
          {"email", ""}},
         {{"email", "FINANCE.DEPARTMENT@ACME-TRADING.COM"}}},
    };
    for (const auto& c : cases) {
        auto quote = [](const std::string& s) { return "'" + s + "'"; };
        Sql("UPDATE companies SET name = " + quote(c.name) + ", tin = " + quote(c.tin) + ", rdo_code = " +
            quote(c.rdo) + ", postalcode = " + quote(c.zip) + ", phone = " + quote(c.phone) +
            ", email = " + quote(c.email) + ", address = " + quote(c.address) + ", city = " + quote(c.city));
        ASSERT_EQ(Build("name=BIR1601C&year=2023&month=5").result(), "done") << c.name;
        ASSERT_EQ(Build("name=BIR1604C&year=2023").result(), "done") << c.name;
        const nlohmann::json monthly = Content("BIR1601C", 2023, 5), annual = Content("BIR1604C", 2023);
        for (const auto& [key, text] : c.monthly) {
            EXPECT_EQ(monthly.value(key, "?"), text) << c.name << " 1601-C " << key;
            auto own = c.annual.find(key);
            EXPECT_EQ(annual.value(key, "?"), own == c.annual.end() ? text : own->second)
                << c.name << " 1604-C " << key;
        }
    }
}

}  // namespace
}  // namespace tolva::test
