// Bracket lookups of the Philippine statutory tables, pure: no database, no
// HTTP. The payroll runs use them two ways, which must agree:
//
//   - in memory, for one payroll computation: the payroll driver loads the
//     company's tables once (services::LoadTimeActivityCalculator, in
//     api/services/payroll/statutory_tables.h) and hands the same
//     TimeActivityCalculator to every employee's calculator;
//
//       auto calc = TRY(services::LoadTimeActivityCalculator(c));
//       payroll::SssAmounts sss = calc.GetSSSContribution(monthly_pay);
//       payroll::Shares phic = calc.GetPhilHealthContribution(basic_pay);
//       double tax = calc.GetWithholdingTax("SM", taxable);
//
//   - on the database, for the recalculation within a month and the annual
//     income tax (SSContribution::getContributions and the others of
//     statutory_tables.h), which select one row by query and compute with
//     the functions below.
//
// Which bracket holds an amount x: among the rows whose range start is at or
// below x, the one with the greatest range start; of two with the same start,
// the first in the table's order (the lists come greatest start first, then
// by id, so that is the lower id, as the database lookups take). So an amount
// in a gap between two brackets (33,332.50 between 33,332 and 33,333) takes
// the lower bracket, an amount above a closed top bracket takes that bracket,
// and an amount below every start (or NaN, or an empty table) takes none:
// every amount is then 0. The range ends only tell the open top bracket (-1)
// apart; they take no part in the choice.
//
// The excess a bracket taxes is measured from the end of the bracket below
// it (the same salary type's, the one with the greatest start below this
// one's) where this bracket starts a centavo above that end, off a whole
// peso: a table that writes "over 250,000" as a bracket from 250,000.01
// taxes 250,000.10 at 15 % of 0.10. Elsewhere from the bracket's own start:
// the first bracket; a bracket from a whole peso, whether the one below ends
// a centavo before it ("over 20,833" from 20,833 after a bracket to
// 20,832.99) or a peso before it (a table in whole pesos, "over 33,333" from
// 33,333 after a bracket to 33,332).
//
// Amounts are pesos as doubles; the shares and taxes are rounded half away
// from zero to cents where said, the annual income tax is not rounded.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::payroll {

// The end of the open top bracket.
inline constexpr double kOpenEnd = -1;

// The five SSS amounts of one month, as the bracket states them.
struct SssAmounts {
    double employee = 0;       // EE contribution
    double employer = 0;       // ER contribution
    double compensation = 0;   // EC (employees' compensation), employer-paid
    double employee_fund = 0;  // employee's mandatory provident fund
    double employer_fund = 0;  // employer's mandatory provident fund
    friend bool operator==(const SssAmounts&, const SssAmounts&) = default;
};

// The employee's and the employer's share of a contribution.
struct Shares {
    double employee = 0;
    double employer = 0;
    friend bool operator==(const Shares&, const Shares&) = default;
};

struct SssBracket {
    double start = 0, end = 0;
    SssAmounts amounts;
};

struct PhilHealthBracket {
    double start = 0, end = 0;
    double percent = 0;      // premium rate in percent of the basic pay
    double max_premium = 0;  // the cap of the whole premium (both halves)
};

struct PagIbigBracket {
    double start = 0, end = 0;
    double max_value = 0;  // the cap of each share, on the open top bracket only
    int64_t employee_percent = 0, employer_percent = 0;
};

struct WithholdingBracket {
    double start = 0, end = 0;
    std::string type;  // "D", "W", "SM" or "M", compared exactly
    double base_tax = 0;
    int64_t over_percent = 0;  // of the excess over the range start
};

struct IncomeTaxBracket {
    double start = 0, end = 0;
    double base_tax = 0;
    int64_t over_percent = 0;
};

// The bracket that holds x (see the top of this file), or null.
template <class B>
const B* SelectBracket(std::span<const B> rows, double x) {
    const B* best = nullptr;
    for (const B& row : rows)
        if (row.start <= x && (!best || row.start > best->start)) best = &row;
    return best;
}

// The withholding bracket of salary type `type` that holds x, or null.
const WithholdingBracket* SelectWithholdingBracket(std::span<const WithholdingBracket> rows,
                                                   std::string_view type, double x);

// What `row`'s excess is measured from among `rows` (see the top of this
// file); `same` tells the rows of its kind.
template <class B, class Same>
double ExcessBase(std::span<const B> rows, const B& row, Same same) {
    const double cents = std::round(row.start * 100);
    if (std::fmod(cents, 100) == 0) return row.start;
    const B* below = nullptr;
    for (const B& r : rows)
        if (same(r) && r.start < row.start && (!below || r.start > below->start)) below = &r;
    if (!below || below->end == kOpenEnd) return row.start;
    return cents - std::round(below->end * 100) == 1 ? below->end : row.start;
}

// A bracket's amounts; each of null is 0.
SssAmounts SssContribution(const SssBracket* row);
// premium = x * percent / 100, at most max_premium; each share is half of it,
// rounded to cents by itself.
Shares PhilHealthShares(const PhilHealthBracket* row, double x);
// Each share is its percent of x, rounded to cents; on the open top bracket
// an employee share above max_value makes both shares max_value.
Shares PagIbigShares(const PagIbigBracket* row, double x);
// The tax of x for salary type `type`: base tax + (x - its excess base) *
// over percent / 100 of the bracket that holds x, rounded to cents; 0 when
// no bracket holds it or its over percent is 0 or less (its base tax is then
// not due either).
double WithholdingTax(std::span<const WithholdingBracket> rows, std::string_view type, double x);
// The annual income tax of x: base tax + (x - its excess base) * over
// percent / 100 of the bracket that holds x, not rounded; 0 when none holds it.
double AnnualIncomeTax(std::span<const IncomeTaxBracket> table, double x);
// The same to the centavo, a half centavo of the excess's percentage
// rounded up exactly (the certificate's tax due).
double AnnualIncomeTaxInCents(std::span<const IncomeTaxBracket> table, double x);

// The company's SSS, PhilHealth, Pag-IBIG and withholding tables of one
// payroll computation, read-only once built.
class TimeActivityCalculator {
  public:
    TimeActivityCalculator() = default;
    TimeActivityCalculator(std::vector<SssBracket> sss, std::vector<PhilHealthBracket> philhealth,
                           std::vector<PagIbigBracket> pagibig, std::vector<WithholdingBracket> withholding)
        : sss_(std::move(sss)),
          philhealth_(std::move(philhealth)),
          pagibig_(std::move(pagibig)),
          withholding_(std::move(withholding)) {}

    SssAmounts GetSSSContribution(double amount) const;
    Shares GetPhilHealthContribution(double amount) const;
    Shares GetPagIbigContribution(double amount) const;
    // `type` is the employee's salary type: "D", "W", "SM" or "M".
    double GetWithholdingTax(std::string_view type, double taxable) const;

    std::span<const SssBracket> SSContributions() const { return sss_; }
    std::span<const PhilHealthBracket> PhilHealths() const { return philhealth_; }
    std::span<const PagIbigBracket> PhPagIbigs() const { return pagibig_; }
    std::span<const WithholdingBracket> WithHoldingTaxes() const { return withholding_; }

  private:
    std::vector<SssBracket> sss_;
    std::vector<PhilHealthBracket> philhealth_;
    std::vector<PagIbigBracket> pagibig_;
    std::vector<WithholdingBracket> withholding_;
};

}  // namespace tolva::payroll
