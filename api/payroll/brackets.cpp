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

double WithholdingTax(const WithholdingBracket* row, double x) {
    if (!row || row->over_percent <= 0) return 0;
    return Cents((x - row->start) * (static_cast<double>(row->over_percent) / 100) + row->base_tax);
}

double AnnualIncomeTax(const IncomeTaxBracket& row, double x) {
    return (static_cast<double>(row.over_percent) / 100) * (x - row.start) + row.base_tax;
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
    return WithholdingTax(SelectWithholdingBracket(withholding_, type, taxable), taxable);
}

}  // namespace tolva::payroll
