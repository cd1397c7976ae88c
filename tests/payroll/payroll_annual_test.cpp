// GET /payroll/annualincometax/{year}: the stored lines of the confirmed runs
// that end in the year, summed per employee against the company's annual
// income-tax table.
#include "tests/payroll/payroll_fixture.h"

namespace tolva::test {
namespace payroll_annual {

using nlohmann::json;

class AnnualIncomeTaxTest : public PayrollTest {
  protected:
    void SetUp() override {
        PayrollTest::SetUp();
        if (HasFatalFailure()) return;
        // Nothing up to 250,000; 15 % above it up to 400,000; 22,500 + 20 % above.
        Sql("DELETE FROM income_taxes");
        Sql("INSERT INTO income_taxes (rangestart, rangeend, tax, over_percentage) VALUES (0, 250000, 0, 0), "
            "(250000, 399999.99, 0, 15), (400000, -1, 22500, 20)");
    }
    int64_t Run(const std::string& start, const std::string& end, int confirmed, int month_covered = 0) {
        const int64_t id = AddPayroll(start, end, confirmed);
        Sql("UPDATE payrolls SET month_covered = " + std::to_string(month_covered) +
            " WHERE id = " + std::to_string(id));
        return id;
    }
    // A line whose compensation, without contributions or benefits, is all taxable.
    void Line(int64_t staff, int64_t run, double gross, double tax, double taxable) {
        Sql("INSERT INTO time_activity_summarizeds (payroll_id, date, staff_id, gross_pay, with_holding_tax, "
            "taxable_income, compensation) VALUES (" +
            std::to_string(run) + ", '2024-01-01', " + std::to_string(staff) + ", " + std::to_string(gross) +
            ", " + std::to_string(tax) + ", " + std::to_string(taxable) + ", " + std::to_string(taxable) +
            ")");
    }
    // The answer's rows by employee code.
    std::map<std::string, json> Rows(const std::string& year) {
        auto a = Get("/payroll/annualincometax/" + year);
        EXPECT_EQ(a.api_status(), 0) << a.body;
        EXPECT_TRUE(a.result().is_array()) << a.body;
        std::map<std::string, json> out;
        for (const auto& r : a.result()) out[r["staff"]["employee_id"].get<std::string>()] = r;
        return out;
    }
};

TEST_F(AnnualIncomeTaxTest, SumsTheLinesOfTheConfirmedRunsEndingInTheYear) {
    const int64_t ann = AddStaff("E1"), bob = AddStaff("E2", {{"first_name", "'Bob'"}});
    const int64_t january = Run("2023-12-21", "2024-01-05", 1, 12);  // covers December, ends in 2024
    const int64_t june = Run("2024-06-01", "2024-06-30", 1);
    const int64_t draft = Run("2024-12-01", "2024-12-31", 0);
    const int64_t december = Run("2023-12-01", "2023-12-20", 1, 12);
    Line(ann, january, 100000, 5000, 100000);
    Line(ann, june, 200000.25, 10000, 200000);
    Line(bob, june, 50000, 100, 50000);
    Line(ann, draft, 1000000, 90000, 1000000);
    Line(ann, december, 7777, 0, 7777);

    auto y2024 = Rows("2024");
    ASSERT_EQ(y2024.size(), 2u);
    const json& a = y2024["E1"];
    EXPECT_EQ(a["staff"]["firstname"], "Ann");
    EXPECT_EQ(a["salary"], 300000.25);
    EXPECT_EQ(a["tax"], 15000);
    EXPECT_EQ(a["taxable_income"], 300000);
    EXPECT_EQ(a["required_tax"], 7500);  // 15 % of the 50,000 above 250,000
    EXPECT_EQ(a["adjustment"], 7500);
    const json& b = y2024["E2"];
    EXPECT_EQ(b["staff"]["firstname"], "Bob");
    EXPECT_EQ(b["salary"], 50000);
    EXPECT_EQ(b["required_tax"], 0);
    EXPECT_EQ(b["adjustment"], 100);

    auto y2023 = Rows("2023");
    ASSERT_EQ(y2023.size(), 1u);
    EXPECT_EQ(y2023["E1"]["salary"], 7777);
    EXPECT_TRUE(Rows("2022").empty());

    EXPECT_EQ(Get("/payroll/annualincometax/99999999999").error_reason(), "Year is out of range");
    Sql("ALTER TABLE time_activity_summarizeds RENAME TO lines_gone");
    EXPECT_EQ(Get("/payroll/annualincometax/2024").error_reason(), "Payroll summary not found");
}

// The sums are exact cents, and so are the required tax and the adjustment,
// to the centavo as the 2316 states the tax due.
TEST_F(AnnualIncomeTaxTest, TheRequiredTaxAndTheAdjustmentAreInCents) {
    const int64_t ann = AddStaff("E1");
    const int64_t a = Run("2024-01-01", "2024-06-30", 1), b = Run("2024-07-01", "2024-12-31", 1);
    Line(ann, a, 150000.1, 36313.35, 148474.99);
    Line(ann, b, 150000.2, 36313.35, 148475);
    const json row = Rows("2024")["E1"];
    EXPECT_EQ(row["salary"], 300000.3);
    EXPECT_EQ(row["tax"], 72626.7);
    EXPECT_EQ(row["taxable_income"], 296949.99);
    // 15 % of the 46,949.99 above 250,000: 7,042.4985, half a centavo up.
    EXPECT_EQ(row["required_tax"], 7042.5);
    EXPECT_EQ(row["adjustment"], 65584.2);
}

}  // namespace payroll_annual
}  // namespace tolva::test
