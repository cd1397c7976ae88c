// The in-memory bracket lookups on small tables of their own: which row an
// amount takes (ends, gaps, ties, nothing below), and what each table
// computes from it.
#include "api/payroll/brackets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tolva::test {
namespace {

using payroll::PagIbigBracket;
using payroll::PhilHealthBracket;
using payroll::Shares;
using payroll::SssAmounts;
using payroll::SssBracket;
using payroll::TimeActivityCalculator;
using payroll::WithholdingBracket;

SssBracket Sss(double start, double end, double employee) {
    return {start, end, {employee, employee * 2, 10, 0, 0}};
}

TEST(Brackets, AnAmountTakesTheGreatestStartAtOrBelowIt) {
    // Listed greatest start first, as the lists come; a gap between 100 and
    // 101, a tie at 200 (the first listed wins) and an open top from 300.
    const TimeActivityCalculator calc(
        {Sss(300, -1, 4), Sss(200, 299.99, 3), Sss(200, 250, 99), Sss(101, 199.99, 2), Sss(0, 100, 1)}, {},
        {}, {});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::pair<double, double> cases[] = {
        {0, 1},
        {100, 1},
        {100.5, 1} /* gap: the lower */,
        {101, 2},
        {199.995, 2},
        {200, 3} /* tie: the first listed */,
        {299.99, 3},
        {300, 4},
        {1e9, 4},
        {-0.01, 0} /* below every start */,
        {nan, 0},
    };
    for (const auto& [amount, employee] : cases)
        EXPECT_EQ(calc.GetSSSContribution(amount).employee, employee) << amount;
    EXPECT_EQ(calc.GetSSSContribution(150), (SssAmounts{2, 4, 10, 0, 0}));

    // A closed top bracket holds every amount above it too.
    const TimeActivityCalculator closed({Sss(0, 100, 1)}, {}, {}, {});
    EXPECT_EQ(closed.GetSSSContribution(5000).employee, 1);

    const TimeActivityCalculator empty;
    EXPECT_EQ(empty.GetSSSContribution(100), SssAmounts{});
    EXPECT_EQ(empty.GetPhilHealthContribution(100), Shares{});
    EXPECT_EQ(empty.GetPagIbigContribution(100), Shares{});
    EXPECT_EQ(empty.GetWithholdingTax("M", 100000), 0);
}

TEST(Brackets, PhilHealthPremiumIsCappedAndSplitInHalves) {
    const std::vector<PhilHealthBracket> rows = {{0, -1, 4, 3200}};
    const TimeActivityCalculator calc({}, rows, {}, {});
    const std::pair<double, double> cases[] = {
        {100000, 1600} /* 4000 capped to 3200 */,
        {15000, 300},
        {80000, 1600},
        {0.25, 0.01} /* 0.005 rounds up */,
    };
    for (const auto& [pay, share] : cases)
        EXPECT_EQ(calc.GetPhilHealthContribution(pay), (Shares{share, share})) << pay;

    // A cap of 0 leaves no premium; a decimal rate is taken as given.
    EXPECT_EQ(TimeActivityCalculator({}, {{0, -1, 4, 0}}, {}, {}).GetPhilHealthContribution(10000),
              (Shares{0, 0}));
    EXPECT_EQ(TimeActivityCalculator({}, {{0, -1, 4.5, 5000}}, {}, {}).GetPhilHealthContribution(10000),
              (Shares{225, 225}));
}

TEST(Brackets, PagIbigCapsOnlyTheOpenTopBracket) {
    const std::vector<PagIbigBracket> rows = {{1500.01, -1, 100, 2, 2}, {0, 1500, 15, 1, 2}};
    const TimeActivityCalculator calc({}, {}, rows, {});
    const std::pair<double, Shares> cases[] = {
        {10000, {100, 100}},  // 200 each, above the cap
        {4000, {80, 80}},    {1500, {15, 30}}, {1500.01, {30, 30}}, {1000, {10, 20}},
    };
    for (const auto& [pay, shares] : cases) EXPECT_EQ(calc.GetPagIbigContribution(pay), shares) << pay;
    // A closed bracket is never capped.
    EXPECT_EQ(TimeActivityCalculator({}, {}, {{0, 1e6, 15, 2, 2}}, {}).GetPagIbigContribution(10000),
              (Shares{200, 200}));
}

TEST(Brackets, WithholdingTaxOfTheSalaryTypesBrackets) {
    const std::vector<WithholdingBracket> rows = {
        {16667, 33332, "SM", 937.50, 20}, {33333, -1, "SM", 4270.70, 25}, {10417, 16666, "SM", 0, 15},
        {0, 10416.99, "SM", 0, 0},        {0, -1, "M", 500, 0},
    };
    const TimeActivityCalculator calc({}, {}, {}, rows);
    struct Case {
        const char* type;
        double income, tax;
    };
    const Case cases[] = {
        {"SM", 20000, 1604.10},                      // 937.50 + 3,333 x 20 %
        {"SM", 33332.5, 4270.60},                    // in the gap: the lower bracket
        {"SM", 33333, 4270.70},   {"SM", 10417, 0},  // base 0 at the start of a 15 % bracket
        {"SM", 12000, 237.45},    {"SM", 5000, 0},   // over percent 0: nothing
        {"M", 100000, 0},                            // over percent 0: its base tax is not due either
        {"sm", 20000, 0},         {"W", 20000, 0},  {"", 20000, 0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(calc.GetWithholdingTax(c.type, c.income), c.tax) << c.type << " " << c.income;
}

TEST(Brackets, AnnualIncomeTaxIsNotRounded) {
    const std::vector<payroll::IncomeTaxBracket> table = {{250000.01, 400000, 0, 15}, {0, 250000, 0, 0}};
    EXPECT_NEAR(payroll::AnnualIncomeTax(table, 400000.03), 22500.0045, 1e-9);
    EXPECT_EQ(payroll::AnnualIncomeTax(table, -1), 0) << "no bracket";
}

// The excess of a bracket is measured from the end of the one below it when
// it starts a centavo above that end, off a whole peso; else from its own
// start: the first bracket, a bracket from a whole peso after a centavo or a
// peso of gap.
TEST(Brackets, TheExcessIsMeasuredFromThePreviousEnd) {
    const std::vector<WithholdingBracket> rows = {
        {2000, -1, "M", 200, 10},          // a centavo above 1,999.99, a whole peso: over 2,000
        {1000.01, 1999.99, "M", 100, 10},  // a centavo above 1,000: over 1,000
        {600, 1000, "M", 50, 10},          // a peso above 599: over 600
        {100, 599, "M", 0, 10},            // the first: over its start
        {1000, -1, "SM", 0, 50},           // another type's rows play no part
    };
    const TimeActivityCalculator calc({}, {}, {}, rows);
    const std::pair<double, double> cases[] = {
        {100, 0},       {150, 5},       {599.5, 49.95},    {600, 50},
        {700, 60},      {1000.01, 100}, {1000.1, 100.01},  {1000.15, 100.02} /* half a centavo up */,
        {1999.99, 200}, {2000, 200},    {2000.15, 200.02},
    };
    for (const auto& [income, tax] : cases)
        EXPECT_DOUBLE_EQ(calc.GetWithholdingTax("M", income), tax) << income;
    // Brackets that meet (one ends where the next starts) measure from there.
    const std::vector<payroll::IncomeTaxBracket> meet = {{500, -1, 50, 20}, {0, 500, 0, 10}};
    EXPECT_DOUBLE_EQ(payroll::AnnualIncomeTax(meet, 600), 70);
    EXPECT_DOUBLE_EQ(payroll::AnnualIncomeTax(meet, 400), 40);
}

}  // namespace
}  // namespace tolva::test
