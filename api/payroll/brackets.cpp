#include "api/payroll/brackets.h"

#include <cmath>

namespace tolva::payroll {
namespace {

// Half away from zero to cents, without a negative zero.
double Cents(double a) {
    const double r = std::round(a * 100) / 100;
    return r == 0 ? 0.0 : r;
}

// A percentage of x to the cent: round(percent * x) / 100 keeps the product
// exact where x * percent / 100 * 100 could miss a half cent.
double PercentOf(int64_t percent, double x) {
    const double r = std::round(static_cast<double>(percent) * x) / 100;
    return r == 0 ? 0.0 : r;
}

// The percentage of an excess, in cents rounded half away from zero, exact:
// the excess is first taken to the hundred-thousandth of a peso, so that the
// binary form of two amounts in cents (20,833.10 - 20,833 is 0.0999999999985)
// does not turn a half centavo (15 % of 0.10) into less.
double PercentOfExcessInCents(double excess, int64_t percent) {
    constexpr double kUnits = 100000;  // per peso
    const double units = std::round(excess * kUnits);
    if (!(std::fabs(units) < 9e17) || percent < 0 || percent > 1000000)
        return std::round(excess * static_cast<double>(percent));  // beyond any real pay
    const __int128 product = static_cast<__int128>(static_cast<int64_t>(units)) * percent;  // 1e-7 pesos
    const __int128 half = 50000, unit = 100000;                                             // per cent
    const __int128 cents = product >= 0 ? (product + half) / unit : -((-product + half) / unit);
    return static_cast<double>(cents);
}

}  // namespace

const WithholdingBracket* SelectWithholdingBracket(std::span<const WithholdingBracket> rows,
                                                   std::string_view type, double x) {
    const WithholdingBracket* best = nullptr;
    for (const auto& row : rows)
        if (row.type == type && row.start <= x && (!best || row.start > best->start)) best = &row;
    return best;
}

SssAmounts SssContribution(const SssBracket* row) {
    return row ? row->amounts : SssAmounts{};
}

Shares PhilHealthShares(const PhilHealthBracket* row, double x) {
    if (!row) return {};
    double premium = x * (row->percent / 100);
    if (premium > row->max_premium) premium = row->max_premium;
    const double share = Cents(premium * 0.5);
    return {share, share};
}

Shares PagIbigShares(const PagIbigBracket* row, double x) {
    if (!row) return {};
    Shares s{PercentOf(row->employee_percent, x), PercentOf(row->employer_percent, x)};
    if (row->end == kOpenEnd && s.employee > row->max_value) s = {row->max_value, row->max_value};
    return s;
}

double WithholdingTax(std::span<const WithholdingBracket> rows, std::string_view type, double x) {
    const WithholdingBracket* row = SelectWithholdingBracket(rows, type, x);
    if (!row || row->over_percent <= 0) return 0;
    const double base = ExcessBase(rows, *row, [&](const WithholdingBracket& r) { return r.type == type; });
    return Cents(row->base_tax + PercentOfExcessInCents(x - base, row->over_percent) / 100);
}

double AnnualIncomeTax(std::span<const IncomeTaxBracket> table, double x) {
    const IncomeTaxBracket* row = SelectBracket(table, x);
    if (!row) return 0;
    const double base = ExcessBase(table, *row, [](const IncomeTaxBracket&) { return true; });
    return (static_cast<double>(row->over_percent) / 100) * (x - base) + row->base_tax;
}

double AnnualIncomeTaxInCents(std::span<const IncomeTaxBracket> table, double x) {
    const IncomeTaxBracket* row = SelectBracket(table, x);
    if (!row) return 0;
    const double base = ExcessBase(table, *row, [](const IncomeTaxBracket&) { return true; });
    return Cents(row->base_tax + PercentOfExcessInCents(x - base, row->over_percent) / 100);
}

SssAmounts TimeActivityCalculator::GetSSSContribution(double amount) const {
    return SssContribution(SelectBracket<SssBracket>(sss_, amount));
}

Shares TimeActivityCalculator::GetPhilHealthContribution(double amount) const {
    return PhilHealthShares(SelectBracket<PhilHealthBracket>(philhealth_, amount), amount);
}

Shares TimeActivityCalculator::GetPagIbigContribution(double amount) const {
    return PagIbigShares(SelectBracket<PagIbigBracket>(pagibig_, amount), amount);
}

double TimeActivityCalculator::GetWithholdingTax(std::string_view type, double taxable) const {
    return WithholdingTax(withholding_, type, taxable);
}

}  // namespace tolva::payroll
