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
// The same rule for ph_pag_ibigs, whose column has no underscore. With starts 0, 1000 (id 7) and
// 1000 (id 9), an amount of 1500 gets id 7.
constexpr std::string_view kBracketOfStart = "rangestart <= ? ORDER BY rangestart DESC, id";

// The initialiser is positional and puts the employee's amount before the employer's, the reverse
// of the record. The fields are all doubles, so a swap would compile and silently exchange the two
// shares.
payroll::SssBracket Bracket(const SSContribution& r) {
    return {r.RangeStart,
            r.RangeEnd,
            {r.EEContribution, r.ERContribution, r.ECContribution, r.EEMandatoryProvidentFund,
             r.ERMandatoryProvidentFund}};
}

// The decimal rate, when set, replaces the whole-number one: in memory and on
// the database alike, so that a draft and its recalculation agree.
payroll::PhilHealthBracket Bracket(const PhilHealth& r) {
    // A PercentageFloat of 4.5 beside a Percentage of 4 gives 4.5; with a PercentageFloat of 0 the
    // rate is 4.
    const double percent = r.PercentageFloat > 0 ? r.PercentageFloat : static_cast<double>(r.Percentage);
    // MinPremium is not handed on, so changing it does not change a computed share.
    return {r.RangeStart, r.RangeEnd, percent, r.MaxPremium};
}

// A range end of -1 is passed on as it stands, since the bracket code needs it to recognise the
// open top bracket.
payroll::PagIbigBracket Bracket(const PhPagIbig& r) {
    return {r.Rangestart, r.Rangeend, r.MaxValue, r.Eeshare, r.Ershare};
}

// Active is not carried over, so the flag has no effect on the tax computed from the row.
payroll::WithholdingBracket Bracket(const WithHoldingTax& r) {
    return {r.Rangestart, r.Rangeend, r.Type, r.Tax, r.OverPercentage};
}

payroll::IncomeTaxBracket Bracket(const IncomeTax& r) {
    return {r.Rangestart, r.Rangeend, r.Tax, r.OverPercentage};
}

// The greatest of a column over every stored row; 0 for an empty table.
db::Result<double> MaxOf(db::Conn& c, std::string_view sql) {
    // An aggregate without GROUP BY answers one row even on an empty table, with a NULL maximum;
    // the callers' coalesce turns that into 0, and the fallback below covers an answer without a
    // row.
    auto v = TRY(db::query_one<double>(c, sql));
    return v ? *v : 0;
}

// True when a built-in row has no stored live row that `equal` pairs with it.
template <class T, class Equal>
db::Result<bool> Lags(db::Conn& c, const std::vector<T>& builtins, Equal equal) {
    auto stored = TRY(db::select<T>(c));
    // The check goes one way: extra stored rows do not count as lagging, while an empty table lags
    // as soon as there is one built-in row.
    for (const auto& b : builtins)
        if (std::none_of(stored.begin(), stored.end(), [&](const T& s) { return equal(b, s); })) return true;
    return false;
}

}  // namespace

db::Result<payroll::SssAmounts> GetSSContributions(db::Conn& c, double compensation) {
    // The query does not look at the range end, so an amount in a gap takes the bracket below it:
    // with 1000 to 2000 followed by 3000 to 4000, 2500 gets the first.
    auto row = TRY(db::first<SSContribution>(c, kBracketOf, compensation));
    // An amount below the lowest start, or an empty table, yields default amounts and no error, so
    // a caller cannot tell it from a bracket without contributions.
    if (!row) return payroll::SssAmounts{};
    const auto b = Bracket(*row);
    // The compensation is not passed on: SSS amounts are fixed per bracket, and it served only to
    // choose the row.
    return payroll::SssContribution(&b);
}

db::Result<payroll::Shares> GetPhilHealthContributions(db::Conn& c, double basic_pay) {
    auto row = TRY(db::first<PhilHealth>(c, kBracketOf, basic_pay));
    if (!row) return payroll::Shares{};
    const auto b = Bracket(*row);
    // Unlike SSS, the pay is needed again here, because the premium is a percentage of it.
    return payroll::PhilHealthShares(&b, basic_pay);
}

// Same path as the PhilHealth lookup, but with the column spelling of ph_pag_ibigs; no matching
// row again gives default shares and no error.
db::Result<payroll::Shares> GetPagIbigContributions(db::Conn& c, double compensation) {
    auto row = TRY(db::first<PhPagIbig>(c, kBracketOfStart, compensation));
    if (!row) return payroll::Shares{};
    const auto b = Bracket(*row);
    return payroll::PagIbigShares(&b, compensation);
}

// The excess of a bracket is measured from the end of the one below it
// (api/payroll/brackets.h): the salary type's few rows are read whole.
db::Result<double> GetWithHoldingTax(db::Conn& c, std::string_view type, double taxable) {
    // One row would not be enough: for 1500 in a bracket that follows one ending at 1000, the
    // excess is 500, and the 1000 stands in the other row.
    std::vector<payroll::WithholdingBracket> rows;
    for (const auto& r :
         TRY(db::select<WithHoldingTax>(c, "type = ? ORDER BY rangestart DESC, id", std::string(type))))
        rows.push_back(Bracket(r));
    return payroll::WithholdingTax(rows, type, taxable);
}

db::Result<double> GetRequiredAnnualIncomeTax(db::Conn& c, double income) {
    const auto table = TRY(GetIncomeTaxBrackets(c));
    // No bracket is an error here, where the contribution lookups answer defaults. It keeps an
    // empty table from passing for an income that owes nothing; a bracket whose tax is 0 still
    // succeeds.
    if (!payroll::SelectBracket<payroll::IncomeTaxBracket>(table, income))
        return std::unexpected(db::Error::not_found("record not found"));
    return payroll::AnnualIncomeTax(table, income);
}

// Descending start, then id, as in kBracketOf: the first row whose start is at or below an amount
// is the one the single-row lookup would pick.
db::Result<std::vector<SSContribution>> GetSSContributionsList(db::Conn& c) {
    return db::select<SSContribution>(c, "ORDER BY range_start DESC, id");
}

db::Result<std::vector<PhilHealth>> GetPhilHealthList(db::Conn& c) {
    return db::select<PhilHealth>(c, "ORDER BY range_start DESC, id");
}

db::Result<std::vector<PhPagIbig>> GetPagIbigList(db::Conn& c) {
    return db::select<PhPagIbig>(c, "ORDER BY rangestart DESC, id");
}

db::Result<std::vector<WithHoldingTax>> GetWithHoldingTaxList(db::Conn& c) {
    return db::select<WithHoldingTax>(c, "ORDER BY rangestart DESC, id");
}

// Answers brackets and not records, so GetRequiredAnnualIncomeTax can use them directly; the
// descending order is kept.
db::Result<std::vector<payroll::IncomeTaxBracket>> GetIncomeTaxBrackets(db::Conn& c) {
    auto rows = TRY(db::select<IncomeTax>(c, "ORDER BY rangestart DESC, id"));
    std::vector<payroll::IncomeTaxBracket> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back(Bracket(r));
    return out;
}

// Touches no database. It uses the same Bracket conversions as the single-row lookups, so both
// paths derive rates and caps alike, and it keeps the order of the lists it is given.
payroll::TimeActivityCalculator MakeTimeActivityCalculator(const std::vector<SSContribution>& sss,
                                                           const std::vector<PhilHealth>& philhealth,
                                                           const std::vector<PhPagIbig>& pagibig,
                                                           const std::vector<WithHoldingTax>& withholding) {
    std::vector<payroll::SssBracket> s;
    std::vector<payroll::PhilHealthBracket> p;
    std::vector<payroll::PagIbigBracket> g;
    std::vector<payroll::WithholdingBracket> w;
    for (const auto& r : sss) s.push_back(Bracket(r));
    for (const auto& r : philhealth) p.push_back(Bracket(r));
    for (const auto& r : pagibig) g.push_back(Bracket(r));
    for (const auto& r : withholding) w.push_back(Bracket(r));
    return {std::move(s), std::move(p), std::move(g), std::move(w)};
}

// The first failing read ends the load with its error. The four reads share the caller's
// connection, so whether they see one state of the tables depends on the transaction held on it.
db::Result<payroll::TimeActivityCalculator> LoadTimeActivityCalculator(db::Conn& c) {
    auto sss = TRY(GetSSContributionsList(c));
    auto philhealth = TRY(GetPhilHealthList(c));
    auto pagibig = TRY(GetPagIbigList(c));
    auto withholding = TRY(GetWithHoldingTaxList(c));
    return MakeTimeActivityCalculator(sss, philhealth, pagibig, withholding);
}

db::Result<double> GetMaxSSSEmployeeContribution(db::Conn& c) {
    // The employee's mandatory provident fund has its own column and is not part of this maximum.
    return MaxOf(c, "SELECT coalesce(max(ee_contribution), 0) FROM ss_contributions");
}

db::Result<double> GetMaxPhilHealthEmployeeContribution(db::Conn& c) {
    // max_premium covers both parties, who split it equally, so a greatest premium of 5000 gives
    // an employee maximum of 2500.
    return TRY(MaxOf(c, "SELECT coalesce(max(max_premium), 0) FROM phil_healths")) / 2;
}

db::Result<double> GetMaxPagIbigEmployeeContribution(db::Conn& c) {
    // No halving here: max_value already caps each share separately.
    return MaxOf(c, "SELECT coalesce(max(max_value), 0) FROM ph_pag_ibigs");
}

db::Result<bool> SSContributionsOutdated(db::Conn& c) {
    // The built-in rows depend on the business type, so a table holding another type's schedule
    // counts as outdated wherever the two differ.
    return Lags(c, GetDefaultSSContributions(CurrentBusinessType()),
                [](const SSContribution& b, const SSContribution& s) {
                    // Compares the amounts too, where restoreSss matches on the range alone: a row
                    // with an altered amount is reported here, and the restore then corrects it in
                    // place. The sync fields stay out, as they differ between companies.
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
    // Type must agree here, though the restore pairs rows by range alone. Active is not compared,
    // so a change to that flag does not make the table outdated.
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
