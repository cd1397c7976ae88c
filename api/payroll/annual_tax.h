// The year-end income tax reconciliation: per employee, the tax withheld in
// the year's confirmed runs against the tax the annual income-tax table
// requires for the year's taxable income. Pure: the database layer reads the
// runs with their stored lines and the company's `income_taxes` table.
//
//   std::vector<payroll::AnnualRun> runs = ...;   // newest first
//   auto rows = payroll::ReconcileAnnualIncomeTax(2024, runs, income_tax_brackets);
//
// A run belongs to the year of its end date alone, whatever month it
// covers: one ending on 2024-01-05 that covers December counts in 2024.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "api/payroll/brackets.h"

namespace tolva::payroll {

// The figures of one stored line that the reconciliation reads.
struct AnnualLine {
    int64_t StaffID = 0;
    double GrossPay = 0;
    double WithHoldingTax = 0;
    double TaxableIncome = 0;
};

struct AnnualRun {
    std::string DateEnd;       // YYYY-MM-DD
    int64_t MonthCovered = 0;  // plays no part: the end date decides the year
    int64_t Confirmed = 0;     // drafts are not counted
    std::vector<AnnualLine> lines;
};

struct AnnualIncomeTaxRow {
    int64_t StaffID = 0;
    double Salary = 0;  // the lines' gross pay
    double Tax = 0;     // withheld
    double TaxableIncome = 0;
    double RequiredTax = 0;  // by the annual table; 0 when no bracket holds the income
    double Adjustment = 0;   // Tax - RequiredTax: above 0 when more was withheld than due
    friend bool operator==(const AnnualIncomeTaxRow&, const AnnualIncomeTaxRow&) = default;
};

// Whether a run's end date lies in `year`.
bool EndsInYear(std::string_view date_end, int year);

// One row per employee with lines in the year's confirmed runs, in the
// order of the employee's first line. Sums, the required tax and the
// adjustment are in cents.
std::vector<AnnualIncomeTaxRow> ReconcileAnnualIncomeTax(int year, std::span<const AnnualRun> runs,
                                                         std::span<const IncomeTaxBracket> table);

}  // namespace tolva::payroll
