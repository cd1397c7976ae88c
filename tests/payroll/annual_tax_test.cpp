// The year-end income tax reconciliation: which runs count in a year, the
// sums per employee, the previous employer's income and tax, and the tax the
// annual table requires, as the 2316 computes them.
#include "api/payroll/annual_tax.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

namespace tolva::test {
namespace {

using payroll::AnnualIncomeTaxRow;
using payroll::AnnualLine;
using payroll::AnnualRun;
using payroll::IncomeTaxBracket;
using payroll::YearEmployee;

// A stored line of the gross pay and the withholding whose taxable
// compensation, without contributions or benefits, is `taxable`.
AnnualLine Line(int64_t staff, double gross, double tax, double taxable) {
    return {.StaffID = staff, .GrossPay = gross, .figures = {.Compensation = taxable, .WithHoldingTax = tax}};
}

const std::unordered_map<int64_t, YearEmployee> kNone;

// 0 up to 250,000; 15 % above it up to 400,000; 22,500 + 20 % above.
const std::vector<IncomeTaxBracket> kTable = {
    {400000, -1, 22500, 20}, {250000, 399999.99, 0, 15}, {0, 250000, 0, 0}};

TEST(AnnualIncomeTax, RunsCountInTheYearOfTheirEndDate) {
    const std::vector<AnnualRun> runs = {
        {"2025-01-10", 0, 1, {Line(1, 1000, 100, 1000)}},   // next year
        {"2024-12-31", 1, 1, {Line(1, 2000, 200, 2000)}},   // covers January, ends in 2024
        {"2024-06-30", 0, 0, {Line(1, 4000, 400, 4000)}},   // a draft
        {"2024-01-05", 12, 1, {Line(1, 8000, 800, 8000)}},  // covers December 2023, ends in 2024
        {"2023-12-31", 12, 1, {Line(1, 16000, 1600, 16000)}},
    };
    const auto y2024 = payroll::ReconcileAnnualIncomeTax(2024, runs, kNone, kTable);
    ASSERT_EQ(y2024.size(), 1u);
    EXPECT_EQ(y2024[0].Salary, 10000);
    EXPECT_EQ(y2024[0].Tax, 1000);
    const auto y2023 = payroll::ReconcileAnnualIncomeTax(2023, runs, kNone, kTable);
    ASSERT_EQ(y2023.size(), 1u);
    EXPECT_EQ(y2023[0].Salary, 16000);
    EXPECT_TRUE(payroll::ReconcileAnnualIncomeTax(2022, runs, kNone, kTable).empty());
    EXPECT_FALSE(payroll::EndsInYear("2024", 2024));
    EXPECT_FALSE(payroll::EndsInYear("12024-01-01", 2024));
    EXPECT_TRUE(payroll::EndsInYear("0999-01-01", 999));
}

// The years of 2024 to 2026 a previous employment's figures count in: the
// year it ended in, or began in when it has no end, as its deciding date
// names it, whether or not the day is in doubt or impossible (an older
// version's text); every year without either date, or where the deciding
// date names no year, never the year of the other date.
TEST(AnnualIncomeTax, APreviousEmploymentCountsInItsOwnYear) {
    struct Case {
        const char *from, *to, *years;
    } cases[] = {
        {"2025-01-01", "2025-06-30", "2025"},
        {"2024-01-01", "2024-06-30", "2024"},
        {"2024-07-01", "2025-01-01", "2025"},
        {"", "", "2024 2025 2026"},
        {" ", "\t", "2024 2025 2026"},
        {"", "2025-03-31", "2025"},
        {"2025-03-01", "", "2025"},
        {"2025-03-01", " ", "2025"},
        {"2025-01-01", "22", "2024 2025 2026"},
        {"garbage", "2025-03-31", "2025"},
        {"2025-01-01", "garbage", "2024 2025 2026"},
        {"", "2025-13-01", "2025"},
        {"", "2025/03/31", "2025"},
        {"", "03/31/2025", "2025"},
        {"2025-01-01", "01/05/2025", "2025"},
        {"2024-06-01", "01/05/2025", "2025"},
        {"01/05/2025", "", "2025"},
        {"2025-01-01", "12/01/2024", "2024"},
        {"2025-01-01", "31/02/2025", "2025"},
        {"2024-01-01", "2025-02-30", "2025"},
        {"2025-01-01", "13/05/25", "2025"},
        {"2024-01-01", "01/05/26", "2026"},
        {"2025-01-01", "March 2026", "2026"},
        {"2025-01-01", "2024 or 2025", "2024 2025 2026"},
        {"2024-01-01", "2024-12-31 23:00:00", "2024"},
        {"20250513", "", "2025"},
        {"20240101", "20250513", "2025"},
    };
    for (const auto& c : cases) {
        std::string years;
        for (int year : {2024, 2025, 2026})
            if (payroll::PreviousEmploymentCountsIn(c.from, c.to, year))
                years += (years.empty() ? "" : " ") + std::to_string(year);
        EXPECT_EQ(years, c.years) << c.from << ".." << c.to;
    }
}

// Several certificates of a year are one year: the year-end of their summed
// taxable compensation and withholding taxes the whole once and adds the
// previous employer once (two halves of 285,300 each: 5,295 apiece taxed
// apart, 56,620 together).
TEST(AnnualIncomeTax, TheYearEndOfSummedFiguresIsTheYearsOwn) {
    using helpers::Cents;
    const auto half = payroll::YearEndOf(Cents::Of(285300), Cents::Of(28310.40), {}, kTable);
    EXPECT_EQ(half.r24.value(), 5295);
    const auto year = payroll::YearEndOf(Cents::Of(570600), Cents::Of(56620.80), {}, kTable);
    EXPECT_EQ(year.r24.value(), 56620);
    EXPECT_EQ((year.r26 - year.r24).value(), 0.80);
    const YearEmployee previous{.prev_taxable_comp_income = 120000, .prev_taxes_withheld = 6000};
    const auto both = payroll::YearEndOf(Cents::Of(570600), Cents::Of(56620.80), previous, kTable);
    EXPECT_EQ(both.r23.value(), 690600);
    EXPECT_EQ(both.r24.value(), 80620);
    EXPECT_EQ(both.r26.value(), 62620.80);
}

TEST(AnnualIncomeTax, OneRowPerEmployeeWithTheTableTax) {
    // Employee 7 paid in 24 semi-monthly runs; employee 3 once, below every bracket.
    std::vector<AnnualRun> runs;
    for (int i = 0; i < 24; ++i) runs.push_back({"2024-06-15", 0, 1, {Line(7, 20000.01, 1500.10, 18000.01)}});
    runs[5].lines.push_back(Line(3, 100, 10, -5));
    const auto rows = payroll::ReconcileAnnualIncomeTax(2024, runs, kNone, kTable);
    ASSERT_EQ(rows.size(), 2u);
    const AnnualIncomeTaxRow& a = rows[0];
    EXPECT_EQ(a.StaffID, 7);
    EXPECT_DOUBLE_EQ(a.Salary, 480000.24);  // each sum kept in cents
    EXPECT_DOUBLE_EQ(a.Tax, 36002.40);
    EXPECT_DOUBLE_EQ(a.TaxableIncome, 432000.24);
    EXPECT_DOUBLE_EQ(a.RequiredTax, 28900.05);  // 22,500 + 20 % of 32,000.24, to the centavo
    EXPECT_DOUBLE_EQ(a.Adjustment, 7102.35);
    EXPECT_EQ(rows[1], (AnnualIncomeTaxRow{3, 100, 10, -5, 0, 0, 0, 10}));
}

TEST(AnnualIncomeTax, NoTableOrNoFiniteAmountGivesNoTaxDue) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<AnnualRun> runs = {
        {"2024-03-31", 0, 1, {Line(1, 500000, 50000, 500000), Line(2, inf, inf, inf)}}};
    const auto rows = payroll::ReconcileAnnualIncomeTax(2024, runs, kNone, {});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].RequiredTax, 0);
    EXPECT_EQ(rows[0].Adjustment, 50000);
    EXPECT_EQ(rows[1], (AnnualIncomeTaxRow{.StaffID = 2}));
    EXPECT_EQ(payroll::ReconcileAnnualIncomeTax(2024, runs, kNone, kTable)[0].RequiredTax, 42500);
}

// Hired in the year with 300,000 of taxable compensation and 30,000 of tax
// withheld by the previous employer: the tax due is on both employers'
// compensation, 22,500 + 20 % of the 185,300 above 400,000 = 59,560 (not the
// 5,295 on this employer's 285,300 alone), and both withholdings are
// credited: 1,249.60 is still due. Without a record, or with a minimum
// wage, as the certificate counts them.
TEST(AnnualIncomeTax, ThePreviousEmployerCountsAsOnTheCertificate) {
    const std::vector<AnnualRun> runs = {
        {"2024-12-31", 12, 1, {Line(5, 150000, 14155.20, 142650), Line(6, 10000, 0, 10000)}},
        {"2024-11-30", 11, 1, {Line(5, 150000, 14155.20, 142650)}}};
    const std::unordered_map<int64_t, YearEmployee> who = {
        {5, {.prev_taxable_comp_income = 300000, .prev_taxes_withheld = 30000}},
        {6, {.minimum_wage = true, .prev_taxable_comp_income = 250000, .prev_taxes_withheld = 100}}};
    const auto rows = payroll::ReconcileAnnualIncomeTax(2024, runs, who, kTable);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (AnnualIncomeTaxRow{.StaffID = 5,
                                           .Salary = 300000,
                                           .Tax = 28310.40,
                                           .TaxableIncome = 285300,
                                           .PrevEmployerTaxableIncome = 300000,
                                           .PrevEmployerTaxesWithheld = 30000,
                                           .RequiredTax = 59560,
                                           .Adjustment = -1249.60}));
    // A minimum-wage earner's pay here is exempt: the tax due is the
    // previous employer's 250,000 alone, which owes nothing.
    EXPECT_EQ(rows[1], (AnnualIncomeTaxRow{.StaffID = 6,
                                           .Salary = 10000,
                                           .PrevEmployerTaxableIncome = 250000,
                                           .PrevEmployerTaxesWithheld = 100,
                                           .Adjustment = 100}));
    // The same lines and record give the certificate's figures.
    payroll::YearSums sums;
    for (const auto& run : runs)
        for (const auto& l : run.lines)
            if (l.StaffID == 5) sums.add(l.figures);
    const auto f = payroll::YearFiguresOf(sums, who.at(5), kTable);
    EXPECT_EQ(f.r23.value(), 585300);
    EXPECT_EQ(f.r24.value(), rows[0].RequiredTax);
    EXPECT_EQ((f.r26 - f.r24).value(), rows[0].Adjustment);
}

}  // namespace
}  // namespace tolva::test
