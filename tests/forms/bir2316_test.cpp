// The certificates of compensation and tax withheld over HTTP: runs and
// stored lines written straight into the company database, the certificates
// built through GET /reports and read back from the stored drafts.
#include <gtest/gtest.h>

#include "tests/forms/forms_fixture.h"

namespace tolva::test {
namespace {

class Bir2316Test : public FormsTest {
  protected:
    void SetUp() override {
        FormsTest::SetUp();
        if (HasFatalFailure()) return;
        // The company's own annual table: nothing up to 250,000, then 20 %
        // of the excess.
        Sql("DELETE FROM income_taxes");
        Sql("INSERT INTO income_taxes (rangestart, rangeend, tax, over_percentage) VALUES "
            "(0, 250000, 0, 0), (250000, -1, 0, 20)");
    }

    int64_t AddRun(const std::string& end, int confirmed = 1) {
        Sql("INSERT INTO payrolls (date_start, date_end, confirmed) VALUES ('" + end.substr(0, 8) + "01', '" +
            end + "', " + std::to_string(confirmed) + ")");
        return SqlInt("SELECT max(id) FROM payrolls");
    }

    // A stored line of `staff` in `run`; `amounts` are columns and SQL literals.
    void AddLine(int64_t staff, int64_t run, const std::map<std::string, std::string>& amounts) {
        std::string names = "payroll_id, staff_id, date",
                    values = std::to_string(run) + ", " + std::to_string(staff) + ", '2023-01-01'";
        for (const auto& [k, v] : amounts) {
            names += ", " + k;
            values += ", " + v;
        }
        Sql("INSERT INTO time_activity_summarizeds (" + names + ") VALUES (" + values + ")");
    }

    Answer Run(const std::string& start = "2023-01-01", const std::string& end = "2023-12-31",
               int64_t employee = 0) {
        std::string q = "name=BIR2316&start_date=" + start + "&end_date=" + end;
        if (employee > 0) q += "&employee_id=" + std::to_string(employee);
        return Build(q);
    }

    int64_t CertificateID(int64_t staff, const std::string& start = "2023-01-01") {
        return SqlInt(
            "SELECT ifnull(max(id), 0) FROM reports WHERE deleted IS NULL AND name = 'BIR2316' AND "
            "staff_id = " +
            std::to_string(staff) + " AND start_date = '" + start + "'");
    }

    nlohmann::json Content(int64_t staff, const std::string& start = "2023-01-01") {
        const int64_t id = CertificateID(staff, start);
        if (id == 0) return nullptr;
        return nlohmann::json::parse(Column(id, "data_json"));
    }
};

TEST_F(Bir2316Test, RefusesABadPeriodOrNoEmployeeAndStoresNothing) {
    struct Case {
        std::string start, end, answer;
    } cases[] = {
        {"2023-1-01", "2023-12-31", "Start date is not valid date"},
        {"", "2023-12-31", "Start date is not valid date"},
        {"2023-02-30", "2023-12-31", "Start date is not valid date"},
        {"2023-01-01", "2023-12-32", "End date is not valid date"},
        {"2023-07-01", "2024-06-30", "Start and end year must be on the same year"},
        {"2023-01-01", "2023-12-31", "Employee(s) not found"},
    };
    for (const auto& c : cases) EXPECT_EQ(Run(c.start, c.end).error_reason(), c.answer) << c.start;
    // Released on the start date: no longer employed on it.
    const int64_t released = AddStaff({{"released_date", "'2023-01-01'"}});
    EXPECT_EQ(Run().error_reason(), "Employee(s) not found");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM reports"), 0);
    const int64_t next_day = AddStaff({{"released_date", "'2023-01-02'"}});
    ASSERT_EQ(Run().result(), "done");
    EXPECT_EQ(CertificateID(released), 0);
    EXPECT_NE(CertificateID(next_day), 0);
}

// Items 19 to 52 of an employee paid overtime and a 13th month pay: the
// overtime stands in item 50 alone, so the basic salary of item 39 leaves it
// out; the 13th month pay (item 34) is in the gross of item 19, since item 38
// takes it out again.
TEST_F(Bir2316Test, ComputesTheItemsInOrderCountingOvertimeOnce) {
    const int64_t s = AddStaff();
    const int64_t a = AddRun("2023-03-15"), b = AddRun("2023-12-31");
    auto line = [&](int64_t run, const std::string& gross, const std::string& thirteenth,
                    const std::string& ot, const std::string& wht) {
        AddLine(s, run,
                {{"compensation", gross},
                 {"additional_pay", thirteenth},
                 {"deminimis", "5000"},
                 {"sssee", "1000.05"},
                 {"phil_health_ee", "500"},
                 {"pag_ibig_ee", "100"},
                 {"ssseempf", "50"},
                 {"with_holding_tax", wht},
                 {"basic_pay", "150000"},
                 {"holiday_pay", "700"},
                 {"ot_pay", ot}});
    };
    line(a, "200000.1", "20000", "10000", "8000");
    line(b, "150000.2", "0", "5000", "7000.33");
    // Not of the period: a run ending after it, a draft run, a deleted line.
    line(AddRun("2024-01-05"), "99999", "1", "1", "1");
    line(AddRun("2023-06-30", 0), "99999", "1", "1", "1");
    line(a, "99999", "1", "1", "1");
    Sql("UPDATE time_activity_summarizeds SET deleted = '2024-01-01T00:00:00Z' WHERE id = (SELECT max(id) "
        "FROM "
        "time_activity_summarizeds)");

    ASSERT_EQ(Run().result(), "done");
    const auto got = Content(s);
    const std::map<std::string, std::string> want = {
        {"row19", "370000.30"}, {"row29", "0.00"},      {"row30", "0.00"},        {"row31", "0.00"},
        {"row34", "20000.00"},  {"row35", "10000.00"},  {"row36", "3300.10"},     {"row38", "33300.10"},
        {"row50", "15000.00"},  {"row39", "321700.20"}, {"row52", "336700.20"},   {"row20", "33300.10"},
        {"row21", "336700.20"}, {"row22", "0.00"},      {"row23", "336700.20"},   {"row24", "17340.04"},
        {"row25A", "15000.33"}, {"row25B", "0.00"},     {"row26", "15000.33"},    {"row27", "0.00"},
        {"row28", "15000.33"},  {"row48", "0.00"},      {"minimumWageEarner", ""}};
    for (const auto& [key, text] : want) EXPECT_EQ(got[key], text) << key;
}

// A minimum-wage earner's pay is exempt whole, each part counted once: the
// contributions and the 13th month pay stand in items 36 and 34, so the
// basic wage of item 29 leaves them out and item 38 is the gross pay of item
// 19, the 13th month pay in both.
TEST_F(Bir2316Test, AMinimumWageEarnersPayIsExemptAndCountedOnce) {
    const int64_t s = AddStaff({{"minimum_salary", "1"}});
    AddLine(s, AddRun("2023-05-31"),
            {{"compensation", "50047.57"},
             {"basic_pay", "45047.57"},
             {"holiday_pay", "2000"},
             {"ot_pay", "1500"},
             {"deminimis", "1500"},
             {"additional_pay", "12000"},
             {"sssee", "2500"},
             {"phil_health_ee", "833.14"},
             {"pag_ibig_ee", "200"}});
    ASSERT_EQ(Run().result(), "done");
    const auto got = Content(s);
    const std::map<std::string, std::string> want = {
        {"minimumWageEarner", "x"}, {"row19", "62047.57"}, {"row29", "41514.43"}, {"row30", "2000.00"},
        {"row31", "1500.00"},       {"row34", "12000.00"}, {"row35", "1500.00"},  {"row36", "3533.14"},
        {"row38", "62047.57"},      {"row39", "0.00"},     {"row50", "0.00"},     {"row52", "0.00"},
        {"row20", "62047.57"},      {"row21", "0.00"},     {"row24", "0.00"}};
    for (const auto& [key, text] : want) EXPECT_EQ(got[key], text) << key;
}

// The alphalist carries the certificates' totals: schedule 1's taxable
// total (Q) is item 52 with the overtime of item 50 in its column P, so the
// gross pay H is M + Q; schedule 2's non-taxable total V counts the
// contributions once, also for a certificate that counted them twice.
TEST_F(Bir2316Test, TheAlphalistCarriesTheCertificatesTotals) {
    const int64_t ot = AddStaff({{"last_name", "'Abad'"}});
    const int64_t mwe = AddStaff({{"last_name", "'Bautista'"}, {"minimum_salary", "1"}});
    const int64_t run = AddRun("2023-06-30");
    AddLine(ot, run,
            {{"compensation", "86100"},
             {"basic_pay", "80000"},
             {"ot_pay", "2250"},
             {"deminimis", "2000"},
             {"additional_pay", "5000"},
             {"sssee", "1000"},
             {"phil_health_ee", "500"},
             {"pag_ibig_ee", "100"}});
    AddLine(mwe, run,
            {{"compensation", "50047.57"},
             {"basic_pay", "46547.57"},
             {"holiday_pay", "2000"},
             {"ot_pay", "1500"},
             {"sssee", "3533.14"}});
    ASSERT_EQ(Run().result(), "done");
    Sql("UPDATE reports SET status = 'C' WHERE name = 'BIR2316'");
    // A certificate stored before: its basic wage still held the contributions.
    AddCertificate(mwe, "2023-07-01",
                   {{"row19", "1000"}, {"row29", "1000"}, {"row36", "100"}, {"row38", "1100"}});

    ASSERT_EQ(Build("name=BIR1604CALPHALIST&year=2023").result(), "done");
    const auto a = Alphalist(2023);
    const auto certificate = Content(ot);
    const auto& one = a["active_resigned"].at(0);
    EXPECT_EQ(certificate["row50"], "2250.00");
    EXPECT_EQ(one["P"], 2250);
    EXPECT_EQ(one["Q"], std::stod(certificate["row52"].get<std::string>()));
    EXPECT_EQ(one["Q"], 82500);
    EXPECT_EQ(one["H"], 91100);  // 86,100 and the 13th month pay of 5,000
    EXPECT_EQ(one["H"].get<double>(), one["M"].get<double>() + one["Q"].get<double>());

    const auto& two = a["min_wage_earners"].at(0);
    EXPECT_EQ(two["H"], 51047.57);
    EXPECT_EQ(two["T"], 3633.14);
    EXPECT_EQ(two["V"], 51047.57);  // 50,047.57 + 1,000, the contributions inside once
}

// The texts of two certificates of one run: nothing of the first shows on
// the second; the previous employer is named and its amounts count only
// for an employment of the certificate's year: one that ended the year
// before counts in neither.
TEST_F(Bir2316Test, FillsTheTextsPerEmployeeAndThePreviousEmployerOfTheYear) {
    Sql("UPDATE companies SET name = 'Niño Foods', tin = '111-222-333-44444', address = 'Rizal St', "
        "city = 'Makati', postalcode = '1200'");
    const int64_t first = AddStaff({{"last_name", "'Peña'"},
                                    {"first_name", "'José'"},
                                    {"middle_name", "'Santos'"},
                                    {"tin", "'123-456-789-00000'"},
                                    {"rdo_code", "'050'"},
                                    {"address", "'12 Mabini'"},
                                    {"city", "'Pasig'"},
                                    {"postal_code", "'1600'"},
                                    {"phone", "'8123-4567'"},
                                    {"date_of_birth", "'1990-07-15'"},
                                    {"minimum_salary", "1"},
                                    {"prev_employer_name", "'Old Co'"},
                                    {"prev_employer_tin", "'999-888-777-66666'"},
                                    {"prev_employer_address", "'Cebu'"},
                                    {"prev_employer_zip", "'6000'"},
                                    {"prev_employment_to", "'2023-03-31'"},
                                    {"prev_employer_taxable_comp_income", "100000"},
                                    {"prev_employer_taxes_withheld", "1500.5"}});
    const int64_t second = AddStaff({{"tin", "'123-456-789-000'"},
                                     {"city", "'Pasig'"},
                                     {"postal_code", "'12000'"},
                                     {"phone", "'+63 917 123 4567'"},
                                     {"prev_employer_name", "'Older Co'"},
                                     {"prev_employment_to", "'2022-12-31'"},
                                     {"prev_employer_taxable_comp_income", "300000"},
                                     {"prev_employer_taxes_withheld", "2000"}});
    // Dates an older version stored as any text: the birth date's boxes are
    // left blank, and an end that does not read counts as no dates (every
    // year), never as none.
    const int64_t third = AddStaff({{"prev_employer_name", "'X'"},
                                    {"prev_employment_to", "'22'"},
                                    {"prev_employer_taxable_comp_income", "1000"},
                                    {"date_of_birth", "'07/15/1990'"}});
    ASSERT_EQ(Run("2023-01-01", "2023-06-30").result(), "done");

    const auto one = Content(first), two = Content(second), three = Content(third);
    ASSERT_TRUE(one.is_object() && two.is_object() && three.is_object());
    struct Case {
        std::string key, first, second;
    } cases[] = {
        {"year", "2023", "2023"},
        {"periodstart", "0101", "0101"},
        {"periodend", "0630", "0630"},
        {"tin1", "123", ""},
        {"tin4", "00000", ""},
        {"employeeName", "PEÑA JOSÉ SANTOS", "CRUZ JUAN"},
        {"rdo", "050", ""},
        {"employeeAddress", "12 MABINI, PASIG", "PASIG"},
        {"zip", "1600", ""},
        {"dateofbirth", "07151990", ""},
        {"contactNumber", "8123-4567", ""},
        {"minimumWageEarner", "x", ""},
        {"employerTin1", "111", "111"},
        {"employerTin4", "44444", "44444"},
        {"employerName", "NIÑO FOODS", "NIÑO FOODS"},
        {"employerAddress", "RIZAL ST, MAKATI", "RIZAL ST, MAKATI"},
        {"employerZip", "1200", "1200"},
        {"employerMain", "x", "x"},
        {"prevEmployerTin1", "999", ""},
        {"prevEmployerTin4", "66666", ""},
        {"prevEmployerName", "OLD CO", ""},
        {"prevEmployerAddress", "CEBU", ""},
        {"prevEmployerZip", "6000", ""},
        // No lines: the previous employer's amounts of the year alone.
        {"row19", "0.00", "0.00"},
        {"row22", "100000.00", "0.00"},
        {"row23", "100000.00", "0.00"},
        {"row24", "0.00", "0.00"},
        {"row25B", "1500.50", "0.00"},
        {"row26", "1500.50", "0.00"},
        {"row28", "1500.50", "0.00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(one[c.key], c.first) << c.key;
        EXPECT_EQ(two[c.key], c.second) << c.key;
    }
    EXPECT_EQ(three["prevEmployerName"], "X");
    EXPECT_EQ(three["row22"], "1000.00");
    EXPECT_EQ(three["dateofbirth"], "        ");
}

TEST_F(Bir2316Test, TheTaxDueFollowsTheCompanysTable) {
    struct Case {
        std::string income, tax;
    } cases[] = {{"250000", "0.00"}, {"300000", "10000.00"}, {"400000", "30000.00"}, {"-5", "0.00"}};
    for (const auto& c : cases) {
        const int64_t s = AddStaff({{"prev_employer_taxable_comp_income", c.income}});
        ASSERT_EQ(Run("2023-01-01", "2023-12-31", s).result(), "done");
        EXPECT_EQ(Content(s)["row24"], c.tax) << c.income;
    }
}

// One draft per employee and period, replaced in place; a confirmed
// certificate of the exact period blocks the run that would read it.
TEST_F(Bir2316Test, RegeneratesOneDraftPerEmployeeAndPeriod) {
    const int64_t a = AddStaff(), b = AddStaff({{"last_name", "'Reyes'"}});
    ASSERT_EQ(Run().result(), "done");
    const int64_t id_a = CertificateID(a), id_b = CertificateID(b);
    const std::string uuid = Column(id_a, "uuid");
    Sql("UPDATE reports SET server_id = 7, payment_ref = 'R1' WHERE id = " + std::to_string(id_a));
    AddLine(a, AddRun("2023-08-31"), {{"compensation", "1000"}});
    ASSERT_EQ(Run().result(), "done");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM reports"), 2);
    EXPECT_EQ(CertificateID(a), id_a);
    EXPECT_EQ(Column(id_a, "uuid"), uuid);
    EXPECT_EQ(Column(id_a, "server_id"), "7");
    EXPECT_EQ(Column(id_a, "payment_ref"), "");
    EXPECT_EQ(Content(a)["row19"], "1000.00");
    EXPECT_EQ(
        Column(id_a, "status") + Column(id_a, "year") + Column(id_a, "month") + Column(id_a, "end_date"),
        "D002023-12-31");

    // The stored content: the 74 keys in ascending order.
    const std::string text = Column(id_a, "data_json");
    const auto ordered = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [k, v] : ordered.items()) keys.push_back(k);
    EXPECT_EQ(keys.size(), 74u);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));

    Sql("UPDATE reports SET status = 'C' WHERE id = " + std::to_string(id_b));
    const std::string before = Column(id_a, "data_json") + Column(id_a, "edited");
    EXPECT_EQ(Run().error_reason(), "Confirmed report of selected period already exist");
    EXPECT_EQ(Run("2023-01-01", "2023-12-31", b).error_reason(),
              "Confirmed report of selected period already exist");
    EXPECT_EQ(Column(id_a, "data_json") + Column(id_a, "edited"), before);
    // Another employee alone, and another period, are not blocked.
    EXPECT_EQ(Run("2023-01-01", "2023-12-31", a).result(), "done");
    EXPECT_EQ(Run("2023-01-01", "2023-06-30").result(), "done");
    EXPECT_NE(CertificateID(b, "2023-01-01"), id_b);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM reports WHERE end_date = '2023-06-30'"), 2);
}

// The run's certificates are stored together: a save that fails leaves
// every certificate of the period as it was.
TEST_F(Bir2316Test, StoresAllCertificatesOfARunOrNone) {
    const int64_t a = AddStaff(), b = AddStaff();
    ASSERT_EQ(Run("2023-01-01", "2023-12-31", a).result(), "done");
    const int64_t id_a = CertificateID(a);
    const std::string before = Column(id_a, "data_json") + Column(id_a, "edited");
    AddLine(a, AddRun("2023-08-31"), {{"compensation", "1000"}});
    Sql("CREATE TRIGGER refuse_b BEFORE INSERT ON reports WHEN NEW.staff_id = " + std::to_string(b) +
        " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_EQ(Run().api_status(), 1);
    EXPECT_EQ(Column(id_a, "data_json") + Column(id_a, "edited"), before);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM reports"), 1);
    // An amount the form cannot hold refuses the run before anything is saved.
    Sql("DROP TRIGGER refuse_b");
    Sql("UPDATE staffs SET prev_employer_taxes_withheld = 5e12 WHERE id = " + std::to_string(b));
    EXPECT_EQ(Run().error_reason(), "Amount out of range: row25B");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM reports"), 1);
    EXPECT_EQ(Column(id_a, "data_json") + Column(id_a, "edited"), before);
}

}  // namespace
}  // namespace tolva::test
