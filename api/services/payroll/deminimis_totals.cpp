// The period totals of de minimis benefits that the payroll reads, summed in
// whole cents: the rows of the listed runs and, for a computation over
// unlinked records, the unlinked rows of the period (as deductions and
// absences are read).
#include <algorithm>

#include "api/db/orm.h"
#include "api/db/try.h"
#include "api/helpers/money.h"
#include "api/services/payroll/deminimis_record.h"
#include "api/services/payroll/run_queries.h"

namespace tolva::services {
namespace {

struct Total {
    int64_t staff_id = 0;
    int64_t group_id = 0;
    int64_t cents = 0;
};

constexpr std::string_view kCents = "coalesce(sum(CAST(round(amount * 100) AS INTEGER)), 0)";

// The sums by employee and group of the rows `rows` selects, with `groups`
// a further condition ending in AND, or empty.
db::Result<std::vector<Total>> ReadTotals(db::Conn& c, const RunRows& rows, std::string_view groups) {
    std::vector<Total> totals;
    TRY(db::query_each(
        c,
        "SELECT staff_id, deminimis_group_id, " + std::string(kCents) + " FROM deminimis WHERE " TOLVA_LIVE_ROW
            " AND " + std::string(groups) + "(" + rows.cond + ") GROUP BY staff_id, deminimis_group_id",
        [&](const db::Statement& row) { totals.push_back({row.int64(0), row.int64(1), row.int64(2)}); },
        rows.args));
    return totals;
}

// Employee id -> group name -> amount over the sums of rows that name a
// group; entry 0 maps every group name to 0.
std::map<int64_t, std::map<std::string, double>> ByGroupName(const std::vector<DeminimisGroup>& groups,
                                                             const std::vector<Total>& totals) {
    std::map<int64_t, std::map<std::string, double>> out;
    std::map<std::string, double> zero;
    for (const auto& g : groups) zero[g.Name] = 0;
    out[0] = zero;
    // Groups are matched by name: cents of groups that share a name add up.
    std::map<int64_t, std::map<std::string, int64_t>> cents;
    for (const auto& t : totals) {
        if (t.group_id <= 0) continue;
        auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& x) { return x.ID == t.group_id; });
        if (g == groups.end()) continue;
        cents[t.staff_id][g->Name] += t.cents;
    }
    for (const auto& [staff, by_name] : cents) {
        auto& entry = out[staff] = zero;
        for (const auto& [name, sum] : by_name) entry[name] = helpers::FromCents(sum);
    }
    return out;
}

}  // namespace

db::Result<std::map<int64_t, std::map<std::string, double>>> GetEmployeesGroupedDeminimisTotalsInPeriod(
    db::Conn& c, bool isNoPayroll, const std::vector<int64_t>& payrollIDs, std::string_view startDate,
    std::string_view endDate) {
    const auto groups = TRY(db::select<DeminimisGroup>(c, "ORDER BY name, id"));
    // A benefit is paid by one run only.
    const auto rows = OfRuns(payrollIDs, isNoPayroll, startDate, endDate);
    return ByGroupName(groups, TRY(ReadTotals(c, rows, "deminimis_group_id > 0 AND ")));
}

db::Result<PeriodDeminimisSums> GetDeminimisSumsInPeriod(db::Conn& c, bool isNoPayroll,
                                                         const std::vector<int64_t>& payrollIDs,
                                                         std::string_view startDate, std::string_view endDate) {
    const auto groups = TRY(db::select<DeminimisGroup>(c, "ORDER BY name, id"));
    const auto rows = OfRuns(payrollIDs, isNoPayroll, startDate, endDate);
    // Every row's sum, those without a group too: an employee's total adds
    // up the employee's sums of every group, in whole cents.
    const auto totals = TRY(ReadTotals(c, rows, ""));
    PeriodDeminimisSums out;
    std::map<int64_t, int64_t> cents;
    for (const auto& t : totals) cents[t.staff_id] += t.cents;
    for (const auto& [staff, sum] : cents) out.totals[staff] = helpers::FromCents(sum);
    out.by_group = ByGroupName(groups, totals);
    return out;
}

db::Result<std::map<int64_t, double>> GetEmployeesDeminimisTotalsInPeriod(db::Conn& c, bool isNoPayroll,
                                                                          const std::vector<int64_t>& payrollIDs,
                                                                          std::string_view startDate,
                                                                          std::string_view endDate) {
    std::map<int64_t, double> out;
    const auto rows = OfRuns(payrollIDs, isNoPayroll, startDate, endDate);
    TRY(db::query_each(
        c,
        "SELECT staff_id, " + std::string(kCents) + " FROM deminimis WHERE " TOLVA_LIVE_ROW " AND (" + rows.cond +
            ") GROUP BY staff_id",
        [&](const db::Statement& row) { out[row.int64(0)] = helpers::FromCents(row.int64(1)); },
        rows.args));
    return out;
}

double GetEmployeeDeminimisTotalInPeriod(db::Conn& c, std::string_view startDate, std::string_view endDate,
                                         int64_t staffID) {
    auto sum = db::query_one<int64_t>(c,
                                      "SELECT " + std::string(kCents) +
                                          " FROM deminimis WHERE " TOLVA_LIVE_ROW " AND staff_id = ? AND date "
                                          "BETWEEN ? AND ?",
                                      staffID, std::string(startDate), std::string(endDate));
    if (!sum || !*sum) return 0;
    return helpers::FromCents(**sum);
}

}  // namespace tolva::services
