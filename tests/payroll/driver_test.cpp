// The payroll driver: hours and pay by pay-rate type, the salary of a
// payout, adjustments, de minimis, deductions and the benefit limitation,
// and what it hands the calculators and takes back.
#include <gtest/gtest.h>

#include <cmath>

#include "api/payroll/payroll_data.h"
#include "tests/payroll/payroll_cases.h"

namespace tolva::test {
namespace {

using namespace payroll_cases;
using payroll::PayrollLine;

payroll::Summary Summarise(payroll::SummaryInput in, std::vector<payroll::TimeEntry> entries) {
    in.entries = std::move(entries);
    return payroll::ActivitiesSummary(in);
}

TEST(PayrollDriver, HoursAndPayByPayRateType) {
    const auto hourly = Hourly(1);
    // 26,100 a month over 261 days of 8 hours: 150 an hour.
    const auto salaried = Salaried(2, 26100, "M");
    auto unset = Salaried(3, 26100, "M");
    unset.WorkhoursInDay = 0;
    struct Case {
        const char* name;
        std::string country;
        std::vector<payroll::TimeEntry> entries;
        double basic, ot, holiday, night;
        double regular_decimal;
        int64_t regular_hours, regular_minutes, total_hours, total_minutes;
    };
    const Case cases[] = {
        {"minutes carry into hours",
         "EE",
         {Entry(hourly, "basic", 0, 45, 100, 100), Entry(hourly, "basic", 0, 30, 100, 100)},
         125,
         0,
         0,
         0,
         1.25,
         1,
         15,
         1,
         15},
        {"130 minutes",
         "EE",
         {Entry(hourly, "basic", 0, 50, 60, 100), Entry(hourly, "basic", 1, 20, 60, 100)},
         130,
         0,
         0,
         0,
         130.0 / 60,
         2,
         10,
         2,
         10},
        {"overtime", "EE", {Entry(hourly, "ot", 4, 0, 100, 125)}, 0, 500, 0, 0, 0, 0, 0, 4, 0},
        // Only the premium above the salary.
        {"salaried holiday, PH",
         "PH",
         {Entry(salaried, "holiday", 8, 0, 150, 200)},
         26100,
         0,
         1200,
         0,
         0,
         0,
         0,
         8,
         0},
        {"salaried holiday, EE",
         "EE",
         {Entry(salaried, "holiday", 8, 0, 150, 200)},
         0,
         0,
         2400,
         0,
         0,
         0,
         0,
         8,
         0},
        // An hourly night shift pays its base as basic pay.
        {"hourly night shift", "EE", {Entry(hourly, "ns", 2, 0, 100, 110)}, 200, 0, 0, 20, 0, 0, 0, 2, 0},
        {"salaried night shift", "EE", {Entry(salaried, "ns", 2, 0, 150, 110)}, 0, 0, 0, 30, 0, 0, 0, 2, 0},
        // No working day: no hourly rate of the salary, and no NaN.
        {"salaried holiday without hours a day",
         "PH",
         {Entry(unset, "holiday", 8, 0, 150, 200)},
         26100,
         0,
         0,
         0,
         0,
         0,
         0,
         8,
         0},
        {"another type counts hours only",
         "EE",
         {Entry(hourly, "", 3, 0, 100, 100)},
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         3,
         0},
    };
    for (const auto& c : cases) {
        const auto out = Summarise(Period(c.country), c.entries);
        ASSERT_EQ(out.lines.size(), 1u) << c.name;
        const PayrollLine& line = out.lines[0].line;
        EXPECT_DOUBLE_EQ(line.BasicPay, c.basic) << c.name;
        EXPECT_DOUBLE_EQ(line.OTPay, c.ot) << c.name;
        EXPECT_DOUBLE_EQ(line.HolidayPay, c.holiday) << c.name;
        EXPECT_DOUBLE_EQ(line.NightShiftPay, c.night) << c.name;
        EXPECT_DOUBLE_EQ(line.RegularHoursDecimal, c.regular_decimal) << c.name;
        EXPECT_EQ(line.TotalRegularHours, c.regular_hours) << c.name;
        EXPECT_EQ(line.TotalRegularMinutes, c.regular_minutes) << c.name;
        EXPECT_EQ(line.TotalHours, c.total_hours) << c.name;
        EXPECT_EQ(line.TotalMinutes, c.total_minutes) << c.name;
        EXPECT_TRUE(std::isfinite(line.NetPay) && std::isfinite(line.GrossPay)) << c.name;
    }
}

TEST(PayrollDriver, SalariedPhilippineBasicPayIsTheSalaryOfOnePayout) {
    const std::pair<std::string, double> cases[] = {
        {"M", 30000}, {"D", 30000}, {"SM", 15000}, {"W", 7500}, {"", 30000}};
    for (const auto& [type, basic] : cases) {
        const auto e = Salaried(1, 30000, type);
        const auto out = Summarise(Period("PH"), {Entry(e, "basic", 120, 0, 172.41, 100)});
        EXPECT_DOUBLE_EQ(out.lines.at(0).line.BasicPay, basic) << type;
    }
    // An Estonian salary is paid through the time records.
    const auto out = Summarise(Period("EE"), {Entry(Salaried(1, 30000, "M"), "basic", 10, 0, 100, 100)});
    EXPECT_DOUBLE_EQ(out.lines.at(0).line.BasicPay, 1000);
}

TEST(PayrollDriver, OneLinePerEmployeeInOrderOfFirstRecordWithTheAdjustmentOnce) {
    const auto a = Hourly(1), b = Hourly(2);
    auto in = Period("PH");
    in.adjustments = {{2, 250.5}, {9, 1000} /* no records: not used */};
    const auto out = Summarise(in, {Entry(b, "basic", 1, 0, 100, 100), Entry(a, "basic", 2, 0, 100, 100),
                                    Entry(b, "ot", 1, 0, 100, 130), Entry(b, "basic", 0, 20, 100, 100)});
    ASSERT_EQ(out.lines.size(), 2u);
    const auto& first = out.lines[0];
    EXPECT_EQ(first.line.StaffID, 2);
    EXPECT_DOUBLE_EQ(first.line.Adjustment, 250.5);
    EXPECT_DOUBLE_EQ(first.line.BasicPay, 133.33);
    EXPECT_DOUBLE_EQ(first.line.GrossPay, 100 + 130 + 33.33 + 250.5);
    ASSERT_EQ(first.activities.size(), 3u);
    const std::pair<size_t, double> records[] = {{0, 100}, {2, 130}, {3, 33.33}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(first.activities[i].entry, records[i].first);
        EXPECT_DOUBLE_EQ(first.activities[i].pay, records[i].second);
    }
    EXPECT_EQ(out.lines[1].line.StaffID, 1);
    EXPECT_EQ(out.lines[1].line.Adjustment, 0);

    EXPECT_TRUE(Summarise(Period("PH"), {}).lines.empty());
}

TEST(PayrollDriver, BenefitLimitationTaxesTheYearsBenefitsAboveIt) {
    struct Case {
        const char* name;
        double limitation, previous, benefits, taxable_part, excess, taxed;
    };
    // `excess`: the benefits of non-taxable groups above their own ceilings,
    // which alone count against the limitation.
    const Case cases[] = {
        {"above the limitation", 90000, 85000, 10000, 0, 10000, 5000},
        {"within it", 90000, 70000, 10000, 0, 10000, 0},
        {"already above: all of this line", 90000, 95000, 10000, 0, 10000, 10000},
        {"no limitation", 0, 85000, 10000, 0, 10000, 0},
        // Benefits of taxable groups are taxed anyway and do not count.
        {"taxable group left out", 90000, 85000, 10000, 4000, 6000, 1000},
        // De minimis within their own ceilings stay out of it.
        {"within their own ceilings", 90000, 85000, 10000, 0, 0, 0},
        {"part above its ceiling", 90000, 85000, 10000, 0, 7000, 2000},
    };
    for (const auto& c : cases) {
        auto in = Period("PH");
        in.company.BenefitLimitation = c.limitation;
        in.year_other_income[1] = c.previous;
        in.deminimis.totals[1] = c.benefits;
        in.deminimis.by_group = {{0, {{"Bonus", 0}, {"Rice", 0}}},
                                 {1, {{"Bonus", c.taxable_part}, {"Rice", c.benefits - c.taxable_part}}}};
        in.deminimis.taxable_groups = {"Bonus"};
        if (c.excess > 0) in.deminimis.excess[1] = c.excess;
        const auto out = Summarise(in, {Entry(Hourly(1), "basic", 80, 0, 100, 100)});
        const PayrollLine& line = out.lines.at(0).line;
        EXPECT_DOUBLE_EQ(line.TaxableOtherIncome, c.taxable_part) << c.name;
        EXPECT_DOUBLE_EQ(line.DeminimisExcess, c.excess) << c.name;
        EXPECT_DOUBLE_EQ(line.TaxedOtherIncome, c.taxed) << c.name;
        // Both enter the taxable income; the benefits themselves do not.
        payroll::PayrollData d;
        ASSERT_TRUE(payroll::DecodePayrollData(line.PayrollDataJSON, d));
        EXPECT_DOUBLE_EQ(line.TaxableIncome,
                         8000 + c.taxable_part + c.taxed - d.SSSEE - d.PhilHealthEE - d.PagIbigEE)
            << c.name;
    }
}

// A run that grants the 13th month pay counts it with the year's other
// benefits against the limitation (90,000) and taxes what lies above, a
// minimum-wage earner's too: the earner's pay stays exempt, the excess not.
TEST(PayrollDriver, TheThirteenthMonthPayCountsAgainstTheLimitation) {
    struct Case {
        const char* name;
        double basis;  // the year's basic pay less paid absence before this line (8,000)
        double previous, benefits, excess;
        bool minimum_wage, in_year;
        double thirteenth, taxed, withheld;
    };
    const Case cases[] = {
        // (1,112,000 + 8,000) / 12 = 93,333.33: 3,333.33 above.
        {"above", 1112000, 0, 0, 0, false, true, 93333.33, 3333.33, -1},
        {"within", 40000, 0, 0, 0, false, true, 4000, 0, -1},
        // 85,000 before, 2,000 of de minimis above their ceilings and 4,000:
        // 1,000 above.
        {"with de minimis above their ceilings", 40000, 85000, 2000, 2000, false, true, 4000, 1000, -1},
        // Within their ceilings they do not count: 89,000.
        {"with de minimis within their ceilings", 40000, 85000, 2000, 0, false, true, 4000, 0, -1},
        // The first line of the year: its own 8,000 / 12.
        {"no line in the year", 1112000, 0, 0, 0, false, false, 666.67, 0, -1},
        // (1,292,000 + 8,000) / 12 = 108,333.33, 18,333.33 above: 937.50 +
        // 20 % of the 1,666.33 above 16,667 on the semi-monthly table.
        {"minimum-wage earner above", 1292000, 0, 0, 0, true, true, 108333.33, 18333.33, 1270.77},
        {"minimum-wage earner within", 40000, 0, 0, 0, true, true, 4000, 0, 0},
    };
    for (const auto& c : cases) {
        auto in = Period("PH");
        in.company.BenefitLimitation = 90000;
        in.year_other_income[1] = c.previous;
        in.deminimis.totals[1] = c.benefits;
        in.deminimis.by_group = {{0, {{"Rice", 0}}}, {1, {{"Rice", c.benefits}}}};
        if (c.excess > 0) in.deminimis.excess[1] = c.excess;
        in.thirteenth.emplace();
        if (c.in_year) (*in.thirteenth)[1] = {.BasicLessPaidAbsent = c.basis, .AdditionalPay = 0};
        auto e = Hourly(1);
        e.MinimumSalary = c.minimum_wage ? 1 : 0;
        const auto out = Summarise(in, {Entry(e, "basic", 80, 0, 100, 100)});
        const PayrollLine& line = out.lines.at(0).line;
        EXPECT_DOUBLE_EQ(line.AdditionalPay, c.thirteenth) << c.name;
        EXPECT_DOUBLE_EQ(line.TaxedOtherIncome, c.taxed) << c.name;
        payroll::PayrollData d;
        ASSERT_TRUE(payroll::DecodePayrollData(line.PayrollDataJSON, d));
        if (c.minimum_wage) {
            EXPECT_DOUBLE_EQ(line.TaxableIncome, c.taxed) << c.name;
            EXPECT_DOUBLE_EQ(line.WithHoldingTax, c.withheld) << c.name;
        } else {
            EXPECT_DOUBLE_EQ(line.TaxableIncome, 8000 + c.taxed - d.SSSEE - d.PhilHealthEE - d.PagIbigEE)
                << c.name;
        }
    }
}

TEST(PayrollDriver, DeMinimisAndDeductionObjects) {
    auto in = Period("PH");
    in.deminimis.by_group = {{0, {{"Rice", 0}, {"Uniform", 0}}}, {1, {{"Rice", 150}, {"Uniform", 0}}}};
    in.deminimis.totals[1] = 150.004;
    in.deductions.by_name = {{0, {{"Loan", 0}}}};
    auto out =
        Summarise(in, {Entry(Hourly(1), "basic", 1, 0, 100, 100), Entry(Hourly(2), "basic", 1, 0, 100, 100)});
    ASSERT_EQ(out.lines.size(), 2u);
    EXPECT_EQ(out.lines[0].line.GroupedDeminimisJSON, R"({"Rice":150,"Uniform":0})");
    EXPECT_DOUBLE_EQ(out.lines[0].line.Deminimis, 150);
    EXPECT_EQ(out.lines[1].line.GroupedDeminimisJSON, R"({"Rice":0,"Uniform":0})");
    EXPECT_EQ(out.lines[1].line.DeductionsJSON, R"({"Loan":0})");

    // Sources that could not be read give null.
    in.deminimis.by_group.clear();
    in.deductions.by_name.clear();
    out = Summarise(in, {Entry(Hourly(1), "basic", 1, 0, 100, 100)});
    EXPECT_EQ(out.lines.at(0).line.GroupedDeminimisJSON, "null");
    EXPECT_EQ(out.lines.at(0).line.DeductionsJSON, "null");
}

TEST(PayrollDriver, ResultsOfTheCalculatorsInTheLine) {
    // A Philippine line without pay or contributions keeps "{}".
    auto none = Hourly(1);
    none.DontHaveSSS = none.DontHavePhilHealth = none.DontHavePagIbig = 1;
    auto out = Summarise(Period("PH"), {Entry(none, "basic", 0, 0, 100, 100)});
    EXPECT_EQ(out.lines.at(0).line.PayrollDataJSON, "{}");

    // Estonian figures live in the calculator's data alone.
    auto ee = Hourly(1);
    ee.IsERunemploymentInsurance = ee.IsEEunemploymentInsurance = ee.IsFundedPension = 1;
    auto in = Period("EE");
    in.absences = {Absent(1, "T", "", 0.25, 100), Absent(1, "A", "", 1.06, 100)};
    out = Summarise(in, {Entry(ee, "basic", 10, 0, 100, 100), Entry(ee, "ns", 1, 0, 100, 150)});
    const PayrollLine& line = out.lines.at(0).line;
    EXPECT_DOUBLE_EQ(line.NightShiftPay, 50);  // not in the Estonian gross
    EXPECT_DOUBLE_EQ(line.GrossPay, 1100);
    EXPECT_DOUBLE_EQ(line.Tardy, 0.3);   // 0.25 to one decimal, half away from zero
    EXPECT_DOUBLE_EQ(line.Absent, 1.1);  // 1.06
    EXPECT_DOUBLE_EQ(line.AbsentTardyTotal, 131);
    EXPECT_DOUBLE_EQ(line.Compensation, 969);
    // The income tax is taken on the pay the absences leave: (1,100 - 131 -
    // 15.50 - 19.38) x 20 %.
    EXPECT_DOUBLE_EQ(line.WithHoldingTax, 186.82);
    EXPECT_EQ(line.SSSEE + line.SSSER + line.PhilHealthEE + line.PagIbigEE, 0);
    EXPECT_EQ(line.PayrollDataJSON,
              R"({"gross_pay":1100,"compensation":969,"withholding_tax":186.82,"taxable_income":969,)"
              R"("net_pay":747.3,"absent_hours":1.06,"tardy_hours":0.25,"absent_sum":106,"tardy_sum":25,)"
              R"("absent_tardy_total":131,"unemployment_insurance_er":7.75,"unemployment_insurance_ee":15.5,)"
              R"("socialtax":319.77,"funded_pension":19.38})");

    // Another country: the sums without figures.
    out = Summarise(Period("LV"), {Entry(Hourly(1), "basic", 1, 0, 100, 100)});
    EXPECT_DOUBLE_EQ(out.lines.at(0).line.BasicPay, 100);
    EXPECT_EQ(out.lines.at(0).line.GrossPay, 0);
    EXPECT_EQ(out.lines.at(0).line.PayrollDataJSON, "{}");
}

TEST(PayrollDriver, TheMonthsFirstRunKeepsItsSchedules) {
    auto in = Period("PH");
    in.company.schedules = {payroll::Schedule::LastPayout, payroll::Schedule::LastPayout,
                            payroll::Schedule::LastPayout};
    const auto e = Salaried(1, 30000, "SM");
    EXPECT_EQ(Summarise(in, {Entry(e, "basic", 80, 0, 100, 100)}).lines.at(0).line.SSSEE, 0);
    in.month_schedules = payroll::Schedules{};
    EXPECT_DOUBLE_EQ(Summarise(in, {Entry(e, "basic", 80, 0, 100, 100)}).lines.at(0).line.SSSEE, 675);
}

}  // namespace
}  // namespace tolva::test
