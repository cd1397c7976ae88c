// The same-month recalculation over small tables of its own: a later run of
// a month takes the month's contributions less what the earlier runs took,
// and the line's taxable income, tax, deduction total and net pay follow.
#include "api/payroll/same_month.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tolva::test {
namespace {

using payroll::Employee;
using payroll::MonthBefore;
using payroll::PayrollLine;

// SSS by month pay: 500 from 0, 900 from 20,000, 1,100 from 30,000;
// PhilHealth 4 % of the month's basic pay up to a premium of 2,000;
// Pag-IBIG 2 % each, at most 100 from 5,000; semi-monthly tax 20 % above 10,000.
payroll::TimeActivityCalculator Tables() {
    return {{{30000, -1, {1100, 2200, 30, 50, 100}},
             {20000, 29999.99, {900, 1800, 30, 0, 0}},
             {0, 19999.99, {500, 1000, 10, 0, 0}}},
            {{0, -1, 4, 2000}},
            {{5000, -1, 100, 2, 2}, {0, 4999.99, 0, 1, 2}},
            {{10000, -1, "SM", 0, 20}}};
}

PayrollLine Line(int64_t id, double compensation, double basic) {
    PayrollLine l;
    l.StaffID = id;
    l.Compensation = compensation;
    l.BasicPay = basic;
    // What the calculator took on this payout alone.
    l.SSSEE = 500;
    l.SSSER = 1000;
    l.SSSEC = 10;
    l.PhilHealthEE = 300;
    l.PhilHealthER = 300;
    l.PagIbigEE = 100;
    l.PagIbigER = 100;
    l.WithHoldingTax = 777;
    l.NetPay = 1;
    return l;
}

const std::map<int64_t, Employee> kEmployees = {
    {1, {.ID = 1, .SalaryType = "SM"}},
    {2, {.ID = 2, .SalaryType = "SM"}},
    {3, {.ID = 3, .SalaryType = "SM", .MinimumSalary = 1}},
};

TEST(SameMonth, TheLaterRunTakesTheMonthsSharesLessWhatTheEarlierRunsTook) {
    // The first run of the month: 15,000 paid, SSS 500 of its own bracket.
    const MonthBefore first{.Compensation = 15000,
                            .BasicPay = 15000,
                            .SSSEE = 500,
                            .SSSER = 1000,
                            .SSSEC = 10,
                            .PhilHealthEE = 300,
                            .PhilHealthER = 300,
                            .PagIbigEE = 100,
                            .PagIbigER = 100};
    std::vector<PayrollLine> lines = {Line(1, 16000, 16000)};
    lines[0].PagIbigDeductions = 50;
    lines[0].SSSDeductions = 20;
    lines[0].OtherDeductions = 30;
    lines[0].PhilHealthDeductions = 40;
    lines[0].AbsentTardyTotal = 5;
    payroll::RecalculateSameMonth("PH", lines, {{1, first}}, kEmployees, Tables());
    const PayrollLine& l = lines[0];
    // The bracket of 31,000 less the first run's shares.
    EXPECT_EQ(l.SSSEE, 600);
    EXPECT_EQ(l.SSSER, 1200);
    EXPECT_EQ(l.SSSEC, 20);
    EXPECT_EQ(l.SSSEEMPF, 50);
    EXPECT_EQ(l.SSSERMPF, 100);
    // PhilHealth on the month's basic pay 31,000: premium 1,240, 620 a share.
    EXPECT_EQ(l.PhilHealthEE, 320);
    EXPECT_EQ(l.PhilHealthER, 320);
    // Pag-IBIG: 100 for the month, all taken by the first run.
    EXPECT_EQ(l.PagIbigEE, 0);
    EXPECT_EQ(l.PagIbigER, 0);
    EXPECT_EQ(l.PagIbigEETotal, 50);
    EXPECT_EQ(l.TaxableIncome, 16000 - 600 - 50 - 320);
    EXPECT_EQ(l.WithHoldingTax, 1006);  // (15,030 - 10,000) x 20 %
    EXPECT_EQ(l.OtherDeductionsTotal, 95);
    EXPECT_EQ(l.NetPay, 16000 - (600 + 1006 + 50 + 320 + 50 + 90));
}

TEST(SameMonth, GatesAndOtherEmployees) {
    // Employee 1 took more SSS than the month's bracket gives: 0, not less.
    // Employee 2 had no SSS and no PhilHealth taken: the calculator's stay.
    // Employee 3 (minimum wage) keeps the tax; employee 4 was not in the
    // earlier run and has no employee record: only the tail is recomputed.
    const std::map<int64_t, MonthBefore> before = {
        {1, {.Compensation = 1000, .SSSEE = 700, .SSSER = 2000, .SSSEC = 50}},
        {2, {.Compensation = 20000, .BasicPay = 20000, .PagIbigEE = 40, .PagIbigER = 40}},
        {3, {.Compensation = 5000, .SSSEE = 100}},
    };
    std::vector<PayrollLine> lines = {Line(1, 1000, 1000), Line(2, 12000, 12000), Line(3, 12000, 12000),
                                      Line(4, 12000, 12000)};
    payroll::RecalculateSameMonth("PH", lines, before, kEmployees, Tables());

    EXPECT_EQ(lines[0].SSSEE, 0);
    EXPECT_EQ(lines[0].SSSER, 0);
    EXPECT_EQ(lines[0].SSSEC, 0);
    EXPECT_EQ(lines[0].PhilHealthEE, 300);

    EXPECT_EQ(lines[1].SSSEE, 500);
    EXPECT_EQ(lines[1].PhilHealthEE, 300);
    EXPECT_EQ(lines[1].PagIbigEE, 60);  // 100 for 32,000 less 40
    EXPECT_EQ(lines[1].TaxableIncome, 12000 - 500 - 300 - 60);
    EXPECT_EQ(lines[1].WithHoldingTax, 228);

    EXPECT_EQ(lines[2].SSSEE, 400);  // 500 for 17,000 less 100
    EXPECT_EQ(lines[2].WithHoldingTax, 777);
    EXPECT_EQ(lines[2].NetPay, 12000 - (400 + 777 + 300 + 100));

    EXPECT_EQ(lines[3].SSSEE, 500);
    EXPECT_EQ(lines[3].TaxableIncome, 12000 - 500 - 300 - 100);
    EXPECT_EQ(lines[3].WithHoldingTax, 0) << "no salary type: no bracket";
    EXPECT_EQ(lines[3].NetPay, 12000 - (500 + 300 + 100));
}

TEST(SameMonth, PhilHealthTakesTheBasicPayOfEveryEarlierRun) {
    // Three weekly runs folded: 9,000 of basic pay and 180 of each share.
    const std::map<int64_t, MonthBefore> before = {
        {1, {.BasicPay = 9000, .PhilHealthEE = 180, .PhilHealthER = 180}}};
    std::vector<PayrollLine> lines = {Line(1, 3000.004, 3000.004)};
    payroll::RecalculateSameMonth("PH", lines, before, kEmployees, Tables());
    EXPECT_EQ(lines[0].PhilHealthEE, 60);  // 4 % of 12,000 is 480, 240 a share
    EXPECT_EQ(lines[0].PhilHealthER, 60);
}

TEST(SameMonth, NothingChangesWithoutEarlierLinesOrOutsideThePhilippines) {
    const std::map<int64_t, MonthBefore> before = {{1, {.Compensation = 15000, .SSSEE = 500}}};
    for (const auto& [country, earlier] : std::vector<std::pair<std::string, std::map<int64_t, MonthBefore>>>{
             {"PH", {}}, {"EE", before}, {"", before}}) {
        std::vector<PayrollLine> lines = {Line(1, 16000, 16000)};
        payroll::RecalculateSameMonth(country, lines, earlier, kEmployees, Tables());
        EXPECT_EQ(lines[0].SSSEE, 500) << country;
        EXPECT_EQ(lines[0].WithHoldingTax, 777) << country;
        EXPECT_EQ(lines[0].NetPay, 1) << country;
    }
}

TEST(SameMonth, AmountsAreCentsAndNeverNotFinite) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::map<int64_t, MonthBefore> before = {
        {1, {.Compensation = nan, .BasicPay = 1e308, .SSSEE = 0.001, .PhilHealthEE = 1}}};
    std::vector<PayrollLine> lines = {Line(1, 1e308, 1e308)};
    lines[0].OtherDeductions = 0.005;
    payroll::RecalculateSameMonth("PH", lines, before, kEmployees, Tables());
    const PayrollLine& l = lines[0];
    for (double v : {l.SSSEE, l.SSSER, l.PhilHealthEE, l.PagIbigEETotal, l.TaxableIncome, l.WithHoldingTax,
                     l.OtherDeductionsTotal, l.NetPay}) {
        EXPECT_TRUE(std::isfinite(v)) << v;
        EXPECT_EQ(v, std::round(v * 100) / 100) << v;
    }
}

}  // namespace
}  // namespace tolva::test
