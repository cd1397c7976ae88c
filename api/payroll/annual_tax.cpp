#include "api/payroll/annual_tax.h"

#include <cstdio>

#include "api/helpers/date_text.h"
#include "api/helpers/dates.h"
#include "api/payroll/benefits.h"

namespace tolva::payroll {

using helpers::Cents;

void YearSums::add(const YearLine& l) {
    compensation.add(l.Compensation);
    thirteenth.add(l.AdditionalPay);
    for (double c : {l.SSSEE, l.PhilHealthEE, l.PagIbigEE, l.SSSEEMPF}) contributions.add(c);
    withheld.add(l.WithHoldingTax);
    holiday.add(l.HolidayPay);
    overtime.add(l.OTPay);
    const auto b =
        BenefitsOf(l.AdditionalPay, l.Deminimis, l.TaxableOtherIncome, l.TaxedOtherIncome, l.DeminimisExcess);
    exempt_thirteenth += b.exempt_other;
    exempt_deminimis += b.exempt_deminimis;
    above_limitation += b.above_limitation;
    taxable_groups += b.taxable_groups;
}

// The gross (item 19) is all the employer paid: the lines' compensation and
// the thirteenth-month pay granted beside it. The non-taxable items hold
// what the runs left untaxed: the thirteenth-month pay and other benefits
// within the limitation (item 34, de minimis above their own ceilings among
// them), the de minimis within their own ceilings (item 35) and the
// contributions (item 36); what they taxed stands as taxable: the benefits
// above the limitation (item 48) and the de minimis of taxable groups (item
// 51A). So items 19 = 38 + 52 and
// the taxable income is the runs' own. A minimum-wage earner's pay is exempt
// whole and each part counts once: the basic wage (item 29) is what is left
// of the gross once every other item is taken out. Anyone else's overtime
// is taxable and counted in item 50 alone, never again in item 39. The tax
// due (item 24) is on this employer's and the previous employer's taxable
// compensation together, and both employers' withholding is credited.
YearFigures YearFiguresOf(const YearSums& pay, const YearEmployee& who,
                          std::span<const IncomeTaxBracket> table) {
    const bool mwe = who.minimum_wage;
    const Cents zero;
    YearFigures f;
    f.r19 = pay.compensation + pay.thirteenth;
    f.r30 = mwe ? pay.holiday : zero;
    f.r31 = mwe ? pay.overtime : zero;
    f.r34 = pay.exempt_thirteenth;
    f.r35 = pay.exempt_deminimis;
    f.r36 = pay.contributions;
    f.r48 = pay.above_limitation;
    f.r51A = pay.taxable_groups;
    f.r50 = mwe ? zero : pay.overtime;
    f.r29 = mwe ? f.r19 - f.r30 - f.r31 - f.r34 - f.r35 - f.r36 - f.r48 - f.r51A : zero;
    f.r38 = f.r29 + f.r30 + f.r31 + f.r34 + f.r35 + f.r36;
    f.r39 = mwe ? zero : f.r19 - f.r38 - f.r48 - f.r50 - f.r51A;
    f.r52 = f.r39 + f.r48 + f.r50 + f.r51A;
    f.r20 = f.r19 - f.r52;
    const YearEnd end = YearEndOf(f.r19 - f.r20, pay.withheld, who, table);
    f.r21 = end.r21;
    f.r22 = end.r22;
    f.r23 = end.r23;
    f.r24 = end.r24;
    f.r25A = end.r25A;
    f.r25B = end.r25B;
    f.r26 = end.r26;
    f.r28 = end.r28;
    return f;
}

YearEnd YearEndOf(Cents taxable_here, Cents withheld_here, const YearEmployee& who,
                  std::span<const IncomeTaxBracket> table) {
    const Cents zero;
    YearEnd e;
    e.r21 = taxable_here;
    const Cents prev = Cents::Of(who.prev_taxable_comp_income);
    e.r22 = prev.positive() ? prev : zero;
    e.r23 = e.r21 + e.r22;
    e.r24 = Cents::Of(AnnualIncomeTaxInCents(table, e.r23.value()));
    e.r25A = withheld_here;
    e.r25B = Cents::Of(who.prev_taxes_withheld);
    e.r26 = e.r25A + e.r25B;
    e.r28 = e.r26;  // no 5 % tax credit (item 27)
    return e;
}

bool PreviousEmploymentCountsIn(std::string_view from, std::string_view to, int year) {
    const auto blank = [](std::string_view s) { return s.find_first_not_of(" \t") == std::string_view::npos; };
    if (blank(from) && blank(to)) return true;
    // The year a date names decides, even where its day is in doubt
    // ("01/05/2025"); one naming no year places the employment in no year of
    // its own: it counts as one without dates rather than in a year guessed
    // from the other date, or in none.
    const auto named = helpers::YearOfDateText(blank(to) ? from : to);
    return !named || *named == year;
}

bool EndsInYear(std::string_view date_end, int year) {
    if (year < 0 || year > 9999) return false;
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "%04d-", year);
    return date_end.starts_with(prefix);
}

std::vector<AnnualIncomeTaxRow> ReconcileAnnualIncomeTax(
    int year, std::span<const AnnualRun> runs, const std::unordered_map<int64_t, YearEmployee>& employees,
    std::span<const IncomeTaxBracket> table) {
    std::vector<AnnualIncomeTaxRow> rows;
    std::vector<Cents> salary;
    std::vector<YearSums> sums;
    std::unordered_map<int64_t, size_t> at;
    for (const AnnualRun& run : runs) {
        if (run.Confirmed != 1 || !EndsInYear(run.DateEnd, year)) continue;
        for (const AnnualLine& l : run.lines) {
            auto [it, added] = at.try_emplace(l.StaffID, rows.size());
            if (added) {
                rows.push_back({.StaffID = l.StaffID});
                salary.emplace_back();
                sums.emplace_back();
            }
            salary[it->second].add(l.GrossPay);
            sums[it->second].add(l.figures);
        }
    }
    const YearEmployee none;
    for (size_t i = 0; i < rows.size(); ++i) {
        AnnualIncomeTaxRow& r = rows[i];
        auto who = employees.find(r.StaffID);
        const YearFigures f = YearFiguresOf(sums[i], who == employees.end() ? none : who->second, table);
        r.Salary = salary[i].value();
        r.Tax = f.r25A.value();
        r.TaxableIncome = f.r21.value();
        r.PrevEmployerTaxableIncome = f.r22.value();
        r.PrevEmployerTaxesWithheld = f.r25B.value();
        r.RequiredTax = f.r24.value();
        r.Adjustment = (f.r26 - f.r24).value();
    }
    return rows;
}

}  // namespace tolva::payroll
