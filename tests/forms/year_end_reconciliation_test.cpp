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
    void AddLine(int64_t staff, int64_t run, const std::map<std::string, std::string>& amounts) {
        std::string names = "payroll_id, staff_id, date",
                    values = std::to_string(run) + ", " + std::to_string(staff) + ", '2024-06-30'";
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

}  // namespace year_end
}  // namespace tolva::test
