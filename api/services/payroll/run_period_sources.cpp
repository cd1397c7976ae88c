// The sources of a payroll computation that the period's runs hold (see
// run_sources.h): absences, de minimis (with what lies above each employee's
// ceilings) and deductions, of the runs its time records name and, when
// unlinked records count, of the period. Amounts read from storage are
// summed in whole cents.
#include <map>
#include <string>
#include <unordered_map>

#include "api/db/orm.h"
#include "api/db/try.h"
#include "api/helpers/cents.h"
#include "api/helpers/json.h"
#include "api/payroll/benefits.h"
#include "api/payroll/deminimis_limit.h"
#include "api/services/payroll/deminimis_record.h"
#include "api/services/payroll/employee_deduction_record.h"
#include "api/services/payroll/payroll_inputs.h"
#include "api/services/payroll/run_queries.h"
#include "api/services/payroll/run_sources.h"

namespace tolva::services::run_detail {
namespace {

// The employee's ceiling of a de minimis group: the allowance limit the
// employee record gives it, 0 when it gives none.
helpers::Cents CeilingOf(const Staff& s, int64_t group_id) {
    std::vector<Allowance> list;
    if (s.Allowances.empty() || !json::decode(s.Allowances, list)) return {};
    for (const Allowance& a : list)
        if (a.ID == group_id) return helpers::Cents::Of(a.Amount);
    return {};
}

}  // namespace

db::Result<std::map<int64_t, double>> PeriodExcess(db::Conn& c, const Links& links, const Period& s,
                                                   const std::unordered_map<int64_t, Staff>& staff) {
    struct Key {
        int64_t staff, group;
        std::string first, last;
        auto operator<=>(const Key&) const = default;
    };
    std::map<Key, helpers::Cents> now;
    const auto rows = OfRuns(links.runs, links.unlinked, s.start, s.end, "d");
    TRY(db::query_each(
        c,
        "SELECT d.staff_id, d.deminimis_group_id, ifnull(g.type, ''), d.date, "
        "CAST(round(d.amount * 100) AS INTEGER) FROM deminimis d LEFT JOIN deminimis_groups g ON g.id = "
        "d.deminimis_group_id AND " + db::live_row("g") + " WHERE " + db::live_row("d") +
            " AND ifnull(g.is_taxable, 0) <> 1 AND (" + rows.cond + ")",
        [&](const db::Statement& r) {
            auto period = payroll::LimitPeriodOf(r.text(3), r.text(2));
            if (!period) period = payroll::LimitPeriodOf(s.end, r.text(2));  // a malformed date: the run's
            if (!period) return;
            now[{r.int64(0), r.int64(1), period->first, period->last}] += helpers::Cents::FromCents(r.int64(4));
        },
        rows.args));
    std::string others = "d.payroll_id > 0";
    if (!links.runs.empty()) others += " AND d.payroll_id NOT IN (" + IdList(links.runs) + ")";
    std::map<int64_t, helpers::Cents> excess;
    // Prepared once for every employee and group: prepared per key, the
    // preparing took three times as long as the sums.
    auto earlier = TRY(c.prepare(
        "SELECT coalesce(sum(CAST(round(d.amount * 100) AS INTEGER)), 0) FROM deminimis d JOIN payrolls p "
        "ON p.id = d.payroll_id AND p.confirmed = 1 AND " + db::live_row("p") + " WHERE " + db::live_row("d") +
        " AND " + others + " AND d.staff_id = ? AND d.deminimis_group_id = ? AND d.date BETWEEN ? AND ?"));
    for (const auto& [key, amount] : now) {
        earlier.reset();
        TRY(db::bind_all(earlier, 1, key.staff, key.group, key.first, key.last));
        const bool row = TRY(earlier.step());
        const int64_t before = row ? earlier.int64(0) : 0;
        const auto it = staff.find(key.staff);
        const helpers::Cents ceiling = it == staff.end() ? helpers::Cents{} : CeilingOf(it->second, key.group);
        excess[key.staff] += payroll::ExcessOverCeiling(ceiling, helpers::Cents::FromCents(before), amount);
    }
    std::map<int64_t, double> out;
    for (const auto& [id, cents] : excess)
        if (cents.positive()) out[id] = cents.value();
    return out;
}

db::Result<payroll::PeriodDeminimis> PeriodBenefits(db::Conn& c, const Links& links, const Period& s) {
    payroll::PeriodDeminimis out;
    // The rows are read once for both sums.
    auto sums = TRY(GetDeminimisSumsInPeriod(c, links.unlinked, links.runs, s.start, s.end));
    out.totals = std::move(sums.totals);
    out.by_group = std::move(sums.by_group);
    for (auto& name : TRY(db::query<std::string>(
             c, "SELECT name FROM deminimis_groups WHERE " TOLVA_LIVE_ROW " AND is_taxable = 1")))
        out.taxable_groups.insert(std::move(name));
    return out;
}

db::Result<std::vector<payroll::Absence>> PeriodAbsences(db::Conn& c, const Links& links, const Period& s) {
    const auto rows = OfRuns(links.runs, links.unlinked, s.start, s.end);
    // Each row read into one record: an absence record has room for a whole
    // employee, and hundreds of them at once would be megabytes.
    std::vector<payroll::Absence> out;
    TRY(db::select_each<Absences>(
        c, "type IN ('A', 'T') AND (" + rows.cond + ") ORDER BY date, id",
        [&](const Absences& a) { out.push_back(AbsenceInput(a)); }, rows.args));
    return out;
}

db::Result<payroll::PeriodDeductions> PeriodDeductions(db::Conn& c, const Links& links, const Period& s) {
    payroll::PeriodDeductions out;
    // The rows are read once for both sums.
    auto sums_of = TRY(GetDeductionSumsInPeriod(c, links.unlinked, links.runs, s.start, s.end));
    out.by_name = std::move(sums_of.by_name);
    for (const auto& [key, amount] : sums_of.by_code) {
        auto& sums = out.by_type[key.first];
        const std::string_view code = key.second;
        if (code == "SSS")
            sums.SSS = amount;
        else if (code == "PHIC")
            sums.PhilHealth = amount;
        else if (code == "PAGIBIG")
            sums.PagIbig = amount;
        else if (code.empty())
            sums.Other = amount;
    }
    return out;
}

}  // namespace tolva::services::run_detail
