// The payroll's lookups on the statutory tables of the company database, and
// the outdated-table checks against the built-in rows.
#include <algorithm>

#include "api/db/orm.h"
#include "api/db/try.h"
#include "api/services/auth/certificates.h"
#include "api/services/payroll/statutory_tables.h"

namespace tolva::services {
namespace {

// The greatest range start at or below the amount, the lower id on a tie
// (the rule of api/payroll/brackets.h); the indexes on the range start serve
// the read whatever the size of the table.
constexpr std::string_view kBracketOf = "range_start <= ? ORDER BY range_start DESC, id";
constexpr std::string_view kBracketOfStart = "rangestart <= ? ORDER BY rangestart DESC, id";
constexpr std::string_view kWithholdingBracketOf =
    "type = ? AND rangestart <= ? ORDER BY rangestart DESC, id";

payroll::SssBracket Bracket(const SSContribution& r) {
    return {r.RangeStart,
            r.RangeEnd,
            {r.EEContribution, r.ERContribution, r.ECContribution, r.EEMandatoryProvidentFund,
             r.ERMandatoryProvidentFund}};
}

payroll::PhilHealthBracket Bracket(const PhilHealth& r, bool decimal_rate) {
    const double percent =
        decimal_rate && r.PercentageFloat > 0 ? r.PercentageFloat : static_cast<double>(r.Percentage);
    return {r.RangeStart, r.RangeEnd, percent, r.MaxPremium};
}

payroll::PagIbigBracket Bracket(const PhPagIbig& r) {
    return {r.Rangestart, r.Rangeend, r.MaxValue, r.Eeshare, r.Ershare};
}

payroll::WithholdingBracket Bracket(const WithHoldingTax& r) {
    return {r.Rangestart, r.Rangeend, r.Type, r.Tax, r.OverPercentage};
}

payroll::IncomeTaxBracket Bracket(const IncomeTax& r) {
    return {r.Rangestart, r.Rangeend, r.Tax, r.OverPercentage};
}

// The selected row, or none when there is none or the read fails.
template <class T, class... A>
std::optional<T> Selected(db::Conn& c, std::string_view where, const A&... args) {
    auto row = db::first<T>(c, where, args...);
    if (!row) return std::nullopt;
    return std::move(*row);
}

template <class T>
std::vector<T> ListOf(db::Conn& c, std::string_view order) {
    auto rows = db::select<T>(c, order);
    return rows ? std::move(*rows) : std::vector<T>();
}

double MaxOf(db::Conn& c, std::string_view sql) {
    auto v = db::query_one<double>(c, sql);
    return v && *v ? **v : 0;
}

// True when a built-in row has no stored live row that `equal` pairs with it.
template <class T, class Equal>
db::Result<bool> Lags(db::Conn& c, const std::vector<T>& builtins, Equal equal) {
    auto stored = TRY(db::select<T>(c));
    for (const auto& b : builtins)
        if (std::none_of(stored.begin(), stored.end(), [&](const T& s) { return equal(b, s); })) return true;
    return false;
}

}  // namespace

payroll::SssAmounts GetSSContributions(db::Conn& c, double compensation) {
    auto row = Selected<SSContribution>(c, kBracketOf, compensation);
    if (!row) return {};
    const auto b = Bracket(*row);
    return payroll::SssContribution(&b);
}

payroll::Shares GetPhilHealthContributions(db::Conn& c, double basic_pay) {
    auto row = Selected<PhilHealth>(c, kBracketOf, basic_pay);
    if (!row) return {};
    const auto b = Bracket(*row, false);
    return payroll::PhilHealthShares(&b, basic_pay);
}

payroll::Shares GetPagIbigContributions(db::Conn& c, double compensation) {
    auto row = Selected<PhPagIbig>(c, kBracketOfStart, compensation);
    if (!row) return {};
    const auto b = Bracket(*row);
    return payroll::PagIbigShares(&b, compensation);
}

double GetWithHoldingTax(db::Conn& c, std::string_view type, double taxable) {
    auto row = Selected<WithHoldingTax>(c, kWithholdingBracketOf, std::string(type), taxable);
    if (!row) return 0;
    const auto b = Bracket(*row);
    return payroll::WithholdingTax(&b, taxable);
}

db::Result<double> GetRequiredAnnualIncomeTax(db::Conn& c, double income) {
    auto row = TRY(db::first<IncomeTax>(c, kBracketOfStart, income));
    if (!row) return std::unexpected(db::Error::not_found("record not found"));
    return payroll::AnnualIncomeTax(Bracket(*row), income);
}

std::vector<SSContribution> GetSSContributionsList(db::Conn& c) {
    return ListOf<SSContribution>(c, "ORDER BY range_start DESC, id");
}

std::vector<PhilHealth> GetPhilHealthList(db::Conn& c) {
    return ListOf<PhilHealth>(c, "ORDER BY range_start DESC, id");
}

std::vector<PhPagIbig> GetPagIbigList(db::Conn& c) {
    return ListOf<PhPagIbig>(c, "ORDER BY rangestart DESC, id");
}

std::vector<WithHoldingTax> GetWithHoldingTaxList(db::Conn& c) {
    return ListOf<WithHoldingTax>(c, "ORDER BY rangestart DESC, id");
}

payroll::TimeActivityCalculator MakeTimeActivityCalculator(const std::vector<SSContribution>& sss,
                                                           const std::vector<PhilHealth>& philhealth,
                                                           const std::vector<PhPagIbig>& pagibig,
                                                           const std::vector<WithHoldingTax>& withholding) {
    std::vector<payroll::SssBracket> s;
    std::vector<payroll::PhilHealthBracket> p;
    std::vector<payroll::PagIbigBracket> g;
    std::vector<payroll::WithholdingBracket> w;
    for (const auto& r : sss) s.push_back(Bracket(r));
    for (const auto& r : philhealth) p.push_back(Bracket(r, true));
    for (const auto& r : pagibig) g.push_back(Bracket(r));
    for (const auto& r : withholding) w.push_back(Bracket(r));
    return {std::move(s), std::move(p), std::move(g), std::move(w)};
}

payroll::TimeActivityCalculator LoadTimeActivityCalculator(db::Conn& c) {
    return MakeTimeActivityCalculator(GetSSContributionsList(c), GetPhilHealthList(c), GetPagIbigList(c),
                                      GetWithHoldingTaxList(c));
}

double GetMaxSSSEmployeeContribution(db::Conn& c) {
    return MaxOf(c, "SELECT coalesce(max(ee_contribution), 0) FROM ss_contributions");
}

double GetMaxPhilHealthEmployeeContribution(db::Conn& c) {
    return MaxOf(c, "SELECT coalesce(max(max_premium), 0) FROM phil_healths") / 2;
}

double GetMaxPagIbigEmployeeContribution(db::Conn& c) {
    return MaxOf(c, "SELECT coalesce(max(max_value), 0) FROM ph_pag_ibigs");
}

db::Result<bool> SSContributionsOutdated(db::Conn& c) {
    return Lags(c, GetDefaultSSContributions(CurrentBusinessType()),
                [](const SSContribution& b, const SSContribution& s) {
                    return b.RangeStart == s.RangeStart && b.RangeEnd == s.RangeEnd &&
                           b.EEContribution == s.EEContribution && b.ERContribution == s.ERContribution &&
                           b.ECContribution == s.ECContribution &&
                           b.ERMandatoryProvidentFund == s.ERMandatoryProvidentFund &&
                           b.EEMandatoryProvidentFund == s.EEMandatoryProvidentFund;
                });
}

db::Result<bool> PhilHealthOutdated(db::Conn& c) {
    return Lags(c, GetDefaultPhilHealth(), [](const PhilHealth& b, const PhilHealth& s) {
        return b.RangeStart == s.RangeStart && b.RangeEnd == s.RangeEnd &&
               b.PercentageFloat == s.PercentageFloat && b.MinPremium == s.MinPremium &&
               b.MaxPremium == s.MaxPremium && b.Percentage == s.Percentage;
    });
}

db::Result<bool> WithholdingTaxesOutdated(db::Conn& c) {
    return Lags(c, GetDefaultWithholdingTaxes(), [](const WithHoldingTax& b, const WithHoldingTax& s) {
        return b.Rangestart == s.Rangestart && b.Rangeend == s.Rangeend && b.Type == s.Type &&
               b.Tax == s.Tax && b.OverPercentage == s.OverPercentage;
    });
}

db::Result<bool> IncomeTaxesOutdated(db::Conn& c) {
    return Lags(c, GetDefaultIncomeTaxes(), [](const IncomeTax& b, const IncomeTax& s) {
        return b.Rangestart == s.Rangestart && b.Rangeend == s.Rangeend && b.Tax == s.Tax &&
               b.OverPercentage == s.OverPercentage;
    });
}

}  // namespace tolva::services
