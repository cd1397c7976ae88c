// The year-end reconciliation against the certificates of the same year over
// HTTP: stored lines written straight into the company database, then the
// 2316 of the year built through GET /reports and the reconciliation read
// through GET /payroll/annualincometax. For every employee the two state the
// same income, credits and tax due, by hand against the BIR's annual table
// (nothing up to 250,000; 15 % above it; 22,500 + 20 % above 400,000).
#include <gtest/gtest.h>

#include "tests/forms/forms_fixture.h"

namespace tolva::test {
namespace year_end {

class YearEndReconciliationTest : public FormsTest {
  protected:
    void SetUp() override {
        FormsTest::SetUp();
        if (HasFatalFailure()) return;
        BecomePhilippine(90000);
    }

    int64_t AddRun(const std::string& start, const std::string& end) {
        Sql("INSERT INTO payrolls (date_start, date_end, confirmed) VALUES ('" + start + "', '" + end +
            "', 1)");
        return SqlInt("SELECT max(id) FROM payrolls");
    }

    // A stored line; `amounts` are columns and SQL literals.
    void AddLine(int64_t staff, int64_t run, const std::map<std::string, std::string>& amounts,
                 const std::string& date = "2024-06-30") {
        std::string names = "payroll_id, staff_id, date",
                    values = std::to_string(run) + ", " + std::to_string(staff) + ", '" + date + "'";
        for (const auto& [k, v] : amounts) {
            names += ", " + k;
            values += ", " + v;
        }
        Sql("INSERT INTO time_activity_summarizeds (" + names + ") VALUES (" + values + ")");
    }
};

double Figure(const nlohmann::json& box) {
    return box.is_string() ? std::stod(box.get<std::string>()) : -1;
}

// Pia was hired in July with 300,000 of taxable compensation and 30,000 of
// tax from her previous employer; here 285,300 and 28,310.40 withheld: the
// tax due is on 585,300, 59,560, and 1,249.60 is still due. Mo earns the
// minimum wage (exempt) with a 13th month pay 10,000 above the ceiling, and
// 400,000 and 20,000 from a previous employer: the tax due is on 410,000,
// 24,500, and 3,500 is still due. Lee left at the end of June: 600,000 less
// 5,000 of contributions, 61,500 due on 595,000, and 18,500 to refund.
TEST_F(YearEndReconciliationTest, TheTaxDueAndTheCreditsAreTheCertificates) {
    const int64_t pia = AddStaff({{"first_name", "'Pia'"},
                                  {"employee_id", "'P1'"},
                                  {"prev_employer_name", "'OLD CO'"},
                                  {"prev_employment_to", "'2024-06-30'"},
                                  {"prev_employer_taxable_comp_income", "300000"},
                                  {"prev_employer_taxes_withheld", "30000"}});
    const int64_t mo = AddStaff({{"first_name", "'Mo'"},
                                 {"employee_id", "'M1'"},
                                 {"minimum_salary", "1"},
                                 {"prev_employer_taxable_comp_income", "400000"},
                                 {"prev_employer_taxes_withheld", "20000"}});
    const int64_t lee =
        AddStaff({{"first_name", "'Lee'"}, {"employee_id", "'L1'"}, {"released_date", "'2024-06-30'"}});
    const int64_t june = AddRun("2024-01-01", "2024-06-30");
    const int64_t november = AddRun("2024-07-01", "2024-11-30");
    const int64_t december = AddRun("2024-12-01", "2024-12-31");
    for (int64_t run : {november, december})
        AddLine(pia, run,
                {{"gross_pay", "142650"},
                 {"compensation", "142650"},
                 {"taxable_income", "142650"},
                 {"with_holding_tax", "14155.20"}});
    AddLine(mo, december,
            {{"gross_pay", "120000"},
             {"compensation", "120000"},
             {"basic_pay", "120000"},
             {"additional_pay", "100000"},
             {"taxed_other_income", "10000"},
             {"taxable_income", "10000"},
             {"with_holding_tax", "1000"}});
    AddLine(lee, june,
            {{"gross_pay", "600000"},
             {"compensation", "600000"},
             {"sssee", "5000"},
             {"taxable_income", "595000"},
             {"with_holding_tax", "80000"}});

    ASSERT_EQ(Build("name=BIR2316&start_date=2024-01-01&end_date=2024-12-31").result(), "done");
    auto annual = Get("/payroll/annualincometax/2024");
    ASSERT_EQ(annual.api_status(), 0) << annual.body;
    std::map<int64_t, nlohmann::json> rows;
    for (const auto& r : annual.result()) rows[r["staff"].value("id", int64_t{0})] = r;
    ASSERT_EQ(rows.size(), 3u) << annual.body;

    struct Case {
        const char* who;
        int64_t staff;
        double income, prev_income, due, withheld, prev_withheld, adjustment;
    } cases[] = {
        {"Pia", pia, 285300, 300000, 59560, 28310.40, 30000, -1249.60},
        {"Mo", mo, 10000, 400000, 24500, 1000, 20000, -3500},
        {"Lee", lee, 595000, 0, 61500, 80000, 0, 18500},
    };
    for (const auto& c : cases) {
        const int64_t id = SqlInt(
            "SELECT ifnull(max(id), 0) FROM reports WHERE deleted IS NULL AND name = 'BIR2316' AND "
            "staff_id = " +
            std::to_string(c.staff));
        ASSERT_GT(id, 0) << c.who;
        const auto f = nlohmann::json::parse(Column(id, "data_json"));
        const auto& r = rows[c.staff];
        // The hand figures, on the certificate and in the reconciliation.
        const std::tuple<const char*, const char*, double> figures[] = {
            {"row21", "taxable_income", c.income},
            {"row22", "prev_employer_taxable_income", c.prev_income},
            {"row24", "required_tax", c.due},
            {"row25A", "tax", c.withheld},
            {"row25B", "prev_employer_taxes_withheld", c.prev_withheld},
        };
        for (const auto& [box, key, want] : figures) {
            EXPECT_EQ(Figure(f[box]), want) << c.who << " " << box;
            EXPECT_EQ(r.value(key, -1.0), want) << c.who << " " << key;
        }
        EXPECT_EQ(r.value("adjustment", -1.0), c.adjustment) << c.who;
        EXPECT_NEAR(Figure(f["row26"]) - Figure(f["row24"]), c.adjustment, 1e-6) << c.who;
    }
}

// A stored amount text of a form, as a number (-1 when it is none).
double Box(const nlohmann::json& form, const char* key) {
    return form.is_object() ? Figure(form.value(key, nlohmann::json())) : -1;
}

// Five employees paid 50,000 a month in 2025 with 2,450 of contributions
// and 4,718.40 withheld (1,875 + 20 % of 47,550 - 33,333), the 13th month
// pay in December within the ceiling. A full year here is 570,600 taxable:
// 22,500 + 20 % of 170,600 = 56,620 due against 56,620.80 withheld. Ana has
// one certificate, Ben two, Cy three and a previous employer of 120,000 and
// 6,000 without dates (on 690,600: 80,620). Dee came on 1 July from an
// employment of the year ending that day (300,000 and 30,000; on 585,300:
// 59,560), with two certificates; Eve's previous employment was in 2024
// and counts in 2025 nowhere. The certificates, the reconciliation, the
// alphalist and the monthly returns state the same year to the centavo,
// whatever the number of certificates.
TEST_F(YearEndReconciliationTest, OneYearOverEveryCertificateAndThePreviousEmployerOfItsYear) {
    struct Person {
        const char* who;
        std::string hired;
        int first_month;
        std::vector<std::pair<std::string, std::string>> certificates;
        std::map<std::string, std::string> previous;
        int64_t id = 0;
    } people[] = {
        {"Ana", "2019-03-01", 1, {{"2025-01-01", "2025-12-31"}}, {}},
        {"Ben", "2019-03-01", 1, {{"2025-01-01", "2025-06-30"}, {"2025-07-01", "2025-12-31"}}, {}},
        {"Cy",
         "2019-03-01",
         1,
         {{"2025-01-01", "2025-04-30"}, {"2025-05-01", "2025-08-31"}, {"2025-09-01", "2025-12-31"}},
         {{"prev_employer_name", "'CY OLD'"},
          {"prev_employer_taxable_comp_income", "120000"},
          {"prev_employer_taxes_withheld", "6000"}}},
        {"Dee",
         "2025-07-01",
         7,
         {{"2025-07-01", "2025-09-30"}, {"2025-10-01", "2025-12-31"}},
         {{"prev_employer_name", "'DEE OLD'"},
          {"prev_employer_tin", "'123-456-789-00000'"},
          {"prev_employment_from", "'2025-01-01'"},
          {"prev_employment_to", "'2025-07-01'"},
          {"prev_employer_taxable_comp_income", "300000"},
          {"prev_employer_taxes_withheld", "30000"}}},
        {"Eve",
         "2024-07-01",
         1,
         {{"2025-01-01", "2025-12-31"}},
         {{"prev_employer_name", "'EVE OLD'"},
          {"prev_employer_tin", "'999-888-777-66666'"},
          {"prev_employment_from", "'2024-01-01'"},
          {"prev_employment_to", "'2024-06-30'"},
          {"prev_employer_taxable_comp_income", "300000"},
          {"prev_employer_taxes_withheld", "30000"},
          {"prev_non_taxable_13_month_and_benefits", "80000"}}},
    };
    for (auto& p : people) {
        auto columns = p.previous;
        columns["first_name"] = "'" + std::string(p.who) + "'";
        columns["last_name"] = "'" + std::string(p.who) + "'";
        columns["employee_id"] = "'" + std::string(p.who) + "'";
        columns["hired_date"] = "'" + p.hired + "'";
        p.id = AddStaff(columns);
    }
    static constexpr const char* kEnds[] = {"01-31", "02-28", "03-31", "04-30", "05-31", "06-30",
                                            "07-31", "08-31", "09-30", "10-31", "11-30", "12-31"};
    for (int m = 1; m <= 12; ++m) {
        const std::string month = (m < 10 ? "2025-0" : "2025-") + std::to_string(m);
        const std::string end = "2025-" + std::string(kEnds[m - 1]);
        const int64_t run = AddRun(month + "-01", end);
        for (const auto& p : people) {
            if (m < p.first_month) continue;
            std::map<std::string, std::string> line = {{"gross_pay", "50000"},
                                                       {"compensation", "50000"},
                                                       {"sssee", "2450"},
                                                       {"taxable_income", "47550"},
                                                       {"with_holding_tax", "4718.40"}};
            if (m == 12) line["additional_pay"] = std::to_string(50000 * (13 - p.first_month) / 12);
            AddLine(p.id, run, line, end);
        }
    }
    for (const auto& p : people)
        for (const auto& [start, end] : p.certificates) {
            auto built = Build("name=BIR2316&start_date=" + start + "&end_date=" + end +
                               "&employee_id=" + std::to_string(p.id));
            ASSERT_EQ(built.result(), "done") << p.who << " " << start << " " << built.body;
        }
    Sql("UPDATE reports SET status = 'C' WHERE name = 'BIR2316'");
    ASSERT_EQ(Build("name=BIR1604CALPHALIST&year=2025").result(), "done");
    const auto alphalist = Alphalist(2025)["active_resigned"];
    ASSERT_EQ(alphalist.size(), std::size(people)) << alphalist.dump();
    auto annual = Get("/payroll/annualincometax/2025");
    ASSERT_EQ(annual.api_status(), 0) << annual.body;
    std::map<int64_t, nlohmann::json> reconciled;
    for (const auto& r : annual.result()) reconciled[r["staff"].value("id", int64_t{0})] = r;

    // The year by hand: taxable here (Q), the previous employer's taxable
    // (AC) and withheld (AI), the tax due (AH), withheld here (AJ), still to
    // withhold (AK) or to refund (AL), and the previous employment's dates
    // as the row shows them.
    struct Year {
        double here, prev, prev_withheld, due, withheld, still_due, refund;
        const char *tin, *from, *to, *name;
    } years[] = {
        {570600, 0, 0, 56620, 56620.80, 0, 0.80, "", "", "", ""},
        {570600, 0, 0, 56620, 56620.80, 0, 0.80, "", "", "", ""},
        {570600, 120000, 6000, 80620, 56620.80, 17999.20, 0, "", "", "", "CY OLD"},
        {285300, 300000, 30000, 59560, 28310.40, 1249.60, 0, "123-456-789-00000", "2025-01-01", "2025-07-01",
         "DEE OLD"},
        {570600, 0, 0, 56620, 56620.80, 0, 0.80, "", "", "", ""},
    };
    double withheld_here = 0;
    for (size_t i = 0; i < std::size(people); ++i) {
        const Person& p = people[i];
        const Year& y = years[i];
        SCOPED_TRACE(p.who);
        const auto& row = alphalist[i];
        const std::pair<const char*, double> columns[] = {
            {"Q", y.here},      {"AC", y.prev},
            {"AF", y.prev},     {"AG", y.here + y.prev},
            {"AH", y.due},      {"AI", y.prev_withheld},
            {"AJ", y.withheld}, {"AK", y.still_due},
            {"AL", y.refund},   {"AM", y.withheld + y.still_due - y.refund}};
        for (const auto& [column, want] : columns)
            EXPECT_NEAR(row[column].get<double>(), want, 1e-6) << column;
        EXPECT_EQ(row["R"], y.tin);
        EXPECT_EQ(row["T"], y.from);
        EXPECT_EQ(row["U"], y.to);

        const auto& r = reconciled[p.id];
        const std::pair<const char*, double> reconciliation[] = {
            {"taxable_income", y.here},
            {"prev_employer_taxable_income", y.prev},
            {"prev_employer_taxes_withheld", y.prev_withheld},
            {"required_tax", y.due},
            {"tax", y.withheld},
            {"adjustment", y.refund - y.still_due}};
        for (const auto& [key, want] : reconciliation) EXPECT_NEAR(r.value(key, -1.0), want, 1e-6) << key;

        // Each certificate counts the previous employer of its year; their
        // income and withholding add up to the year's.
        double here = 0, withheld = 0;
        for (const auto& [start, end] : p.certificates) {
            const int64_t id = SqlInt(
                "SELECT ifnull(max(id), 0) FROM reports WHERE deleted IS NULL AND name = 'BIR2316' AND "
                "staff_id "
                "= " +
                std::to_string(p.id) + " AND start_date = '" + start + "'");
            const auto f = nlohmann::json::parse(Column(id, "data_json"));
            here += Box(f, "row21");
            withheld += Box(f, "row25A");
            EXPECT_EQ(Box(f, "row22"), y.prev) << start;
            EXPECT_EQ(Box(f, "row25B"), y.prev_withheld) << start;
            EXPECT_EQ(f.value("prevEmployerName", "?"), y.name) << start;
            if (p.certificates.size() == 1) {
                EXPECT_EQ(Box(f, "row24"), y.due);
            }
        }
        EXPECT_NEAR(here, y.here, 1e-6);
        EXPECT_NEAR(withheld, y.withheld, 1e-6);
        withheld_here += y.withheld;
    }

    // The monthly returns: what they declare withheld over the year is what
    // the alphalist's AJ holds; December's exempt 13th month pay (row 17) is
    // 4 x 50,000 + 25,000.
    double declared = 0;
    for (int m = 1; m <= 12; ++m) {
        ASSERT_EQ(Build("name=BIR1601C&year=2025&month=" + std::to_string(m)).result(), "done") << m;
        const int64_t id = SqlInt(
            "SELECT ifnull(max(id), 0) FROM reports WHERE deleted IS NULL AND name = 'BIR1601C' AND year = "
            "2025 "
            "AND month = " +
            std::to_string(m));
        const auto f = nlohmann::json::parse(Column(id, "data_json"));
        declared += Box(f, "row25");
        if (m == 12) {
            EXPECT_EQ(Box(f, "row25"), 23592);
            EXPECT_EQ(Box(f, "row17"), 225000);
        }
    }
    EXPECT_NEAR(declared, withheld_here, 1e-6);
    EXPECT_NEAR(withheld_here, 254793.60, 1e-6);
}

}  // namespace year_end
}  // namespace tolva::test
