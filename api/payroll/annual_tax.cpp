#include "api/payroll/annual_tax.h"

#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "api/helpers/cents.h"

namespace tolva::payroll {

bool EndsInYear(std::string_view date_end, int year) {
    if (year < 0 || year > 9999) return false;
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "%04d-", year);
    return date_end.starts_with(prefix);
}

std::vector<AnnualIncomeTaxRow> ReconcileAnnualIncomeTax(int year, std::span<const AnnualRun> runs,
                                                         std::span<const IncomeTaxBracket> table) {
    struct Sums {
        helpers::Cents salary, tax, taxable;
    };
    std::vector<AnnualIncomeTaxRow> rows;
    std::vector<Sums> sums;
    std::unordered_map<int64_t, size_t> at;
    for (const AnnualRun& run : runs) {
        if (run.Confirmed != 1 || !EndsInYear(run.DateEnd, year)) continue;
        for (const AnnualLine& l : run.lines) {
            auto [it, added] = at.try_emplace(l.StaffID, rows.size());
            if (added) {
                rows.push_back({.StaffID = l.StaffID});
                sums.emplace_back();
            }
            Sums& s = sums[it->second];
            s.salary.add(l.GrossPay);
            s.tax.add(l.WithHoldingTax);
            s.taxable.add(l.TaxableIncome);
        }
    }
    // The sums in exact cents; the tax the table asks and the difference
    // stay as computed, unrounded.
    for (size_t i = 0; i < rows.size(); ++i) {
        AnnualIncomeTaxRow& r = rows[i];
        r.Salary = sums[i].salary.value();
        r.Tax = sums[i].tax.value();
        r.TaxableIncome = sums[i].taxable.value();
        r.RequiredTax = AnnualIncomeTax(table, r.TaxableIncome);
        if (!std::isfinite(r.RequiredTax)) r.RequiredTax = 0;
        r.Adjustment = r.Tax - r.RequiredTax;
    }
    return rows;
}

}  // namespace tolva::payroll
