// An employee's year for the income tax: the figures of the certificate of
// compensation and tax withheld (2316, items 19 to 52) from the employee's
// stored lines and the previous employer's figures on the employee record,
// and the year-end reconciliation, which takes its income, credits and tax
// due from the same figures so that the two never disagree. Pure: the
// database layer reads the lines and the company's `income_taxes` table.
//
//   payroll::YearSums sums;
//   for (const auto& l : lines) sums.add(LineOf(l));
//   auto f = payroll::YearFiguresOf(sums, payroll::YearEmployeeOf(staff), table);   // f.r24: tax due
//
//   std::vector<payroll::AnnualRun> runs = ...;   // newest first
//   auto rows = payroll::ReconcileAnnualIncomeTax(2024, runs, employees, income_tax_brackets);
//
// A run belongs to the year of its end date alone, whatever month it
// covers: one ending on 2024-01-05 that covers December counts in 2024.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/helpers/cents.h"
#include "api/payroll/brackets.h"

namespace tolva::payroll {

// The figures of one stored line that the year's income tax reads.
struct YearLine {
    double Compensation = 0;
    double AdditionalPay = 0;  // thirteenth-month pay
    double Deminimis = 0;
    double SSSEE = 0, PhilHealthEE = 0, PagIbigEE = 0, SSSEEMPF = 0;
    double WithHoldingTax = 0;
    double HolidayPay = 0;
    double OTPay = 0;
    double TaxableOtherIncome = 0;
    double TaxedOtherIncome = 0;
    double DeminimisExcess = 0;  // de minimis above their own ceilings
};

// What an employee's lines sum to, in exact cents. The benefits as the runs
// taxed them (api/payroll/benefits.h): what they left untaxed, and what they
// taxed above the limitation or as taxable groups.
struct YearSums {
    helpers::Cents compensation, thirteenth, contributions, withheld, holiday, overtime;
    helpers::Cents exempt_thirteenth, exempt_deminimis, above_limitation, taxable_groups;
    void add(const YearLine& l);
};

// What the employee record adds: whether the pay is a minimum wage's, and
// the previous employer's taxable compensation and tax withheld in the year
// (none when that employment does not count in it).
struct YearEmployee {
    bool minimum_wage = false;
    double prev_taxable_comp_income = 0;
    double prev_taxes_withheld = 0;
};

// Whether the previous employment on an employee record, from `from` to
// `to`, counts in `year`: its figures (income, withholding, benefits against
// the limitation) are those of the year it ended in, or began in when it has
// no end. An older version stored any text there: the deciding date (the
// end, or the start without an end) counts in the year it names, whether or
// not its day is in doubt or impossible (helpers::YearOfDateText). One with
// neither date counts in every year, and so does one whose deciding date
// names no year: its figures are never dropped for it.
bool PreviousEmploymentCountsIn(std::string_view from, std::string_view to, int year);

// The year-end of the certificate's items 21 to 28 over the present
// employer's taxable compensation and withholding of the year: the previous
// employer's added once, the tax due on both together.
struct YearEnd {
    helpers::Cents r21, r22, r23, r24, r25A, r25B, r26, r28;
};
YearEnd YearEndOf(helpers::Cents taxable_here, helpers::Cents withheld_here, const YearEmployee& who,
                  std::span<const IncomeTaxBracket> table);

// The certificate's items 19 to 52 (item 25 as 25A, this employer's
// withholding, and 25B, the previous employer's). r24 is the tax due on
// the year's whole taxable compensation (item 23), r26 all the tax withheld.
struct YearFigures {
    helpers::Cents r19, r20, r21, r22, r23, r24, r25A, r25B, r26, r28, r29, r30, r31, r34, r35, r36, r38, r39,
        r48, r50, r51A, r52;
};

// The one computation of an employee's year: the 2316 prints it, the
// reconciliation answers from it.
YearFigures YearFiguresOf(const YearSums& pay, const YearEmployee& who,
                          std::span<const IncomeTaxBracket> table);

// The figures of one stored line that the reconciliation reads.
struct AnnualLine {
    int64_t StaffID = 0;
    double GrossPay = 0;
    YearLine figures;
};

struct AnnualRun {
    std::string DateEnd;       // YYYY-MM-DD
    int64_t MonthCovered = 0;  // plays no part: the end date decides the year
    int64_t Confirmed = 0;     // drafts are not counted
    std::vector<AnnualLine> lines;
};

// One employee's reconciliation, the certificate's figures of the year: the
// previous employer's income and tax count as the certificate counts them.
struct AnnualIncomeTaxRow {
    int64_t StaffID = 0;
    double Salary = 0;                     // the lines' gross pay
    double Tax = 0;                        // withheld here (item 25A)
    double TaxableIncome = 0;              // taxable compensation here (item 21)
    double PrevEmployerTaxableIncome = 0;  // item 22
    double PrevEmployerTaxesWithheld = 0;  // item 25B
    double RequiredTax = 0;                // tax due on both (item 24); 0 when no bracket holds it
    double Adjustment = 0;  // Tax + PrevEmployerTaxesWithheld - RequiredTax: below 0 when tax is still due
    friend bool operator==(const AnnualIncomeTaxRow&, const AnnualIncomeTaxRow&) = default;
};

// Whether a run's end date lies in `year`.
bool EndsInYear(std::string_view date_end, int year);

// One row per employee with lines in the year's confirmed runs, in the
// order of the employee's first line, with the employee's record figures
// from `employees` (none: no previous employer, not a minimum wage). Every
// figure is in whole cents.
std::vector<AnnualIncomeTaxRow> ReconcileAnnualIncomeTax(
    int year, std::span<const AnnualRun> runs, const std::unordered_map<int64_t, YearEmployee>& employees,
    std::span<const IncomeTaxBracket> table);

}  // namespace tolva::payroll
