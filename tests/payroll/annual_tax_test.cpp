// The year-end income tax reconciliation: which runs count in a year, the
// sums per employee and the tax the annual table requires.
#include "api/payroll/annual_tax.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace tolva::test {
namespace {

using payroll::AnnualIncomeTaxRow;
using payroll::AnnualLine;
using payroll::AnnualRun;
using payroll::IncomeTaxBracket;

// 0 up to 250,000; 15 % above it up to 400,000; 22,500 + 20 % above.
const std::vector<IncomeTaxBracket> kTable = {
    {400000, -1, 22500, 20}, {250000, 399999.99, 0, 15}, {0, 250000, 0, 0}};

TEST(AnnualIncomeTax, RunsCountInTheYearOfTheirEndDate) {
    const std::vector<AnnualRun> runs = {
        {"2025-01-10", 0, 1, {{1, 1000, 100, 1000}}},   // next year
        {"2024-12-31", 1, 1, {{1, 2000, 200, 2000}}},   // covers January, ends in 2024
        {"2024-06-30", 0, 0, {{1, 4000, 400, 4000}}},   // a draft
        {"2024-01-05", 12, 1, {{1, 8000, 800, 8000}}},  // covers December 2023, ends in 2024
        {"2023-12-31", 12, 1, {{1, 16000, 1600, 16000}}},
    };
    const auto y2024 = payroll::ReconcileAnnualIncomeTax(2024, runs, kTable);
    ASSERT_EQ(y2024.size(), 1u);
    EXPECT_EQ(y2024[0].Salary, 10000);
    EXPECT_EQ(y2024[0].Tax, 1000);
    const auto y2023 = payroll::ReconcileAnnualIncomeTax(2023, runs, kTable);
    ASSERT_EQ(y2023.size(), 1u);
    EXPECT_EQ(y2023[0].Salary, 16000);
    EXPECT_TRUE(payroll::ReconcileAnnualIncomeTax(2022, runs, kTable).empty());
    EXPECT_FALSE(payroll::EndsInYear("2024", 2024));
    EXPECT_FALSE(payroll::EndsInYear("12024-01-01", 2024));
    EXPECT_TRUE(payroll::EndsInYear("0999-01-01", 999));
}

TEST(AnnualIncomeTax, OneRowPerEmployeeWithTheTableTax) {
    // Employee 7 paid in 24 semi-monthly runs; employee 3 once, below every bracket.
    std::vector<AnnualRun> runs;
    for (int i = 0; i < 24; ++i) runs.push_back({"2024-06-15", 0, 1, {{7, 20000.01, 1500.10, 18000.01}}});
    runs[5].lines.push_back({3, 100, 10, -5});
    const auto rows = payroll::ReconcileAnnualIncomeTax(2024, runs, kTable);
    ASSERT_EQ(rows.size(), 2u);
    const AnnualIncomeTaxRow& a = rows[0];
    EXPECT_EQ(a.StaffID, 7);
    EXPECT_DOUBLE_EQ(a.Salary, 480000.24);  // each sum kept in cents
    EXPECT_DOUBLE_EQ(a.Tax, 36002.40);
    EXPECT_DOUBLE_EQ(a.TaxableIncome, 432000.24);
    EXPECT_DOUBLE_EQ(a.RequiredTax, 28900.048);  // 22,500 + 20 % of 32,000.24, not rounded
    EXPECT_DOUBLE_EQ(a.Adjustment, 7102.352);
    EXPECT_EQ(rows[1], (AnnualIncomeTaxRow{3, 100, 10, -5, 0, 10}));
}

TEST(AnnualIncomeTax, NoTableOrNoFiniteAmountGivesNoTaxDue) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<AnnualRun> runs = {
        {"2024-03-31", 0, 1, {{1, 500000, 50000, 500000}, {2, inf, inf, inf}}}};
    const auto rows = payroll::ReconcileAnnualIncomeTax(2024, runs, {});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].RequiredTax, 0);
    EXPECT_EQ(rows[0].Adjustment, 50000);
    EXPECT_EQ(rows[1], (AnnualIncomeTaxRow{.StaffID = 2}));
    EXPECT_EQ(payroll::ReconcileAnnualIncomeTax(2024, runs, kTable)[0].RequiredTax, 42500);
}

}  // namespace
}  // namespace tolva::test
