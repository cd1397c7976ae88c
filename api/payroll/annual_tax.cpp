#include "api/payroll/annual_tax.h"

#include <cstdio>
#include <unordered_map>

#include "api/payroll/rounding.h"

namespace tolva::payroll {

bool EndsInYear(std::string_view date_end, int year) {
    if (year < 0 || year > 9999) return false;
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "%04d-", year);
    return date_end.starts_with(prefix);
}

std::vector<AnnualIncomeTaxRow> ReconcileAnnualIncomeTax(int year, std::span<const AnnualRun> runs,
                                                         std::span<const IncomeTaxBracket> table) {
    std::vector<AnnualIncomeTaxRow> rows;
    std::unordered_map<int64_t, size_t> at;
    for (const AnnualRun& run : runs) {
        if (run.Confirmed != 1 || !EndsInYear(run.DateEnd, year)) continue;
        for (const AnnualLine& l : run.lines) {
            auto [it, added] = at.try_emplace(l.StaffID, rows.size());
            if (added) rows.push_back({.StaffID = l.StaffID});
            AnnualIncomeTaxRow& r = rows[it->second];
            r.Salary = Round2(r.Salary + l.GrossPay);
            r.Tax = Round2(r.Tax + l.WithHoldingTax);
            r.TaxableIncome = Round2(r.TaxableIncome + l.TaxableIncome);
        }
    }
    for (AnnualIncomeTaxRow& r : rows) {
        const IncomeTaxBracket* b = SelectBracket(table, r.TaxableIncome);
        r.RequiredTax = b ? Round2(AnnualIncomeTax(*b, r.TaxableIncome)) : 0;
        r.Adjustment = Round2(r.Tax - r.RequiredTax);
    }
    return rows;
}

}  // namespace tolva::payroll
