// The stored payroll line: a computed line becomes the record unchanged, and
// answers with the keys of the line's own format.
#include "api/services/payroll/payroll_line_record.h"

#include <gtest/gtest.h>

#include "api/db/orm.h"
#include "tests/payroll/payroll_cases.h"

namespace tolva::test {
namespace {

using namespace payroll_cases;

// Runs one employee's hours, absences and deductions through payroll::ActivitiesSummary, turns the
// single line that comes out into a row with services::LineRecord, and searches the encoded JSON
// for exact fragments. A fragment holding several keys also fixes their order.
TEST(PayrollLineRecord, AComputedLineAnswersWithoutRunDateOrAdditionalPay) {
    auto in = Period("PH");
    const auto e = Hourly(7, "SM");
    in.entries = {Entry(e, "basic", 80, 0, 100, 100), Entry(e, "ot", 4, 0, 100, 125)};
    // The tardiness costs 1.5 x 100 = 150 and the paid leave adds 8 x 75 = 600.
    in.absences = {Absent(7, "T", "", 1.5, 100), Absent(7, "A", "VL", 8, 75)};
    in.deductions.by_type[7] = {.PagIbig = 100, .Other = 200};
    in.deminimis.totals[7] = 1000;
    const auto out = payroll::ActivitiesSummary(in);
    ASSERT_EQ(out.lines.size(), 1u);

    const services::TimeActivitySummarized row = services::LineRecord(out.lines[0].line);
    const auto text = ::tolva::json::encode(row);
    ASSERT_TRUE(text.has_value());
    const auto has = [&](std::string_view part) { return text->find(part) != std::string::npos; };
    EXPECT_TRUE(has(R"({"id":0,"payroll_id":0,"date":"","staff_id":7,"staff":{)")) << *text;
    // Gross is 80 x 100 + 4 x 100 x 1.25 = 8500, and compensation is 8500 + 1000 de minimis + 600
    // leave - 150 tardiness = 9950. Taxable income leaves out the 1000 and takes off 427.5, 172
    // and 100.
    for (const char* part :
         {R"("total_hours":84,)", R"("total_overtime_hours_decimal":4,)", R"("gross_pay":8500,)",
          R"("compensation":9950,)", R"("sss_ee":427.5,)", R"("phic_ee":172,)",
          R"("pag_ibig_ee":100,"pag_ibig_ee_total":0,)", R"("taxable_income":8250.5,)",
          R"("activities":null,"basic_pay":8000,"ot_pay":500,)", R"("total_absent_tardy":150,)",
          R"("net_pay":8950.5,"additional_pay":0,"calc_additional_pay":0,)", R"("v_leave":600,)",
          R"("grouped_deminimises":"{}",)"})
        EXPECT_TRUE(has(part)) << part << " in " << *text;
    // The deduction sums by type are stored, never answered.
    EXPECT_FALSE(has("pag_ibig_deductions")) << *text;
    EXPECT_DOUBLE_EQ(row.PagIbigDeductions, 100);
    EXPECT_DOUBLE_EQ(row.OtherDeductions, 200);
}

}  // namespace
}  // namespace tolva::test
