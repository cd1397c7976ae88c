// The lines a payroll run holds, by its confirmation (see run_confirmations.h).
#include "api/services/payroll/run_confirmations.h"

#include <string>

#include "api/db/orm.h"
#include "api/db/try.h"
#include "api/services/staff/attendance_records.h"

namespace tolva::services {
namespace {

// A line its run does not hold: the run is not live, not confirmed or
// confirmed by another confirmation (a line without a run is stray too).
constexpr std::string_view kStray =
    "NOT EXISTS (SELECT 1 FROM payrolls p WHERE p.id = time_activity_summarizeds.payroll_id AND "
    "p.deleted IS NULL AND p.confirmed = 1 AND coalesce(p.confirmation, '') = "
    "coalesce(time_activity_summarizeds.confirmation, ''))";

// Live stray lines among those `cond` picks (bound to `id`), by an index. One
// the service holds stays deleted, as the machine that took it back keeps it
// and as its deletion, when one comes, leaves it; any other goes for good. A
// deletion of one that waits to go up stays.
db::Status DropWhere(db::Conn& c, std::string_view cond, int64_t id) {
    const std::string where =
        " WHERE " TOLVA_LIVE_ROW " AND " + std::string(cond) + " AND " + std::string(kStray);
    TRY(db::exec(c, "UPDATE time_activity_summarizeds SET deleted = ?" + where + " AND server_id > 0",
                 db::deleted_time(db::now_unix()), id));
    TRY(db::exec(c, "DELETE FROM time_activity_summarizeds" + where + " AND coalesce(server_id, 0) <= 0",
                 id));
    return {};
}

// The tables whose rows a run takes.
constexpr std::string_view kTaken[] = {"time_activities", "absences", "employee_deductions", "deminimis"};

// Whether the run the row names is live and confirmed, as 0 or 1.
std::string RunConfirmed(std::string_view table) {
    const std::string t = db::quote_ident(table);
    return "(SELECT count(*) FROM payrolls p WHERE p.id = " + t +
           ".payroll_id AND p.deleted IS NULL AND p.confirmed = 1)";
}

// The flag of the rows of `table` that `cond` picks (bound to `id`) set from
// their run, where it says otherwise.
db::Status FlagWhere(db::Conn& c, std::string_view table, std::string_view cond, int64_t id) {
    const std::string run = RunConfirmed(table);
    TRY(db::exec(c,
                 "UPDATE " + db::quote_ident(table) + " SET confirmed = " + run + " WHERE " +
                     std::string(cond) + " AND coalesce(confirmed, 0) <> " + run,
                 id));
    return {};
}

db::Status FlagRows(db::Conn& c, std::string_view table, std::span<const int64_t> rows) {
    for (int64_t row : rows) TRY(FlagWhere(c, table, "id = ?", row));
    return {};
}

// Whether the query finds a row; prepared once per connection, since the
// synchronisation asks it for each received row it settles.
template <class... A>
db::Result<bool> Finds(db::Conn& c, std::string_view sql, const A&... args) {
    auto st = TRY(c.cached(sql));
    TRY(db::bind_all(*st, 1, args...));
    const bool found = TRY(st->step());
    st->reset();
    return found;
}

}  // namespace

db::Status FlagTakenTimeRecords(db::Conn& c, std::span<const int64_t> rows) {
    return FlagRows(c, kTaken[0], rows);
}
db::Status FlagTakenAbsences(db::Conn& c, std::span<const int64_t> rows) {
    return FlagRows(c, kTaken[1], rows);
}
db::Status FlagTakenDeductions(db::Conn& c, std::span<const int64_t> rows) {
    return FlagRows(c, kTaken[2], rows);
}
db::Status FlagTakenDeminimis(db::Conn& c, std::span<const int64_t> rows) {
    return FlagRows(c, kTaken[3], rows);
}

bool TakenByRuns(std::string_view table) {
    for (std::string_view t : kTaken)
        if (t == table) return true;
    return false;
}

db::Result<bool> RunStandsConfirmed(db::Conn& c, int64_t run) {
    if (run <= 0) return false;
    return Finds(c, "SELECT 1 FROM payrolls WHERE id = ? AND " TOLVA_LIVE_ROW " AND confirmed = 1", run);
}

db::Result<bool> LineAheadOfRun(db::Conn& c, int64_t run, std::string_view confirmation) {
    if (run <= 0) return false;
    return Finds(
        c, "SELECT 1 FROM payrolls WHERE id = ? AND " TOLVA_LIVE_ROW " AND coalesce(confirmation, '') <> ?",
        run, std::string(confirmation));
}

db::Status DropStrayLinesOfRuns(db::Conn& c, std::span<const int64_t> runs) {
    for (int64_t run : runs) TRY(DropWhere(c, "payroll_id = ?", run));
    return DropWhere(c, "(payroll_id = ? OR payroll_id IS NULL)", 0);
}

db::Status DropStrayLines(db::Conn& c, std::span<const int64_t> lines) {
    for (int64_t line : lines) TRY(DropWhere(c, "id = ?", line));
    return {};
}

db::Status DeriveFromRuns(db::Conn& c, std::span<const int64_t> runs) {
    TRY(DropStrayLinesOfRuns(c, runs));
    for (std::string_view table : kTaken) {
        for (int64_t run : runs) TRY(FlagWhere(c, table, "payroll_id = ?", run));
        TRY(FlagWhere(c, table, "(payroll_id = ? OR payroll_id IS NULL)", 0));
    }
    return DropUnfoundedAttendanceRecords(c, runs);
}

}  // namespace tolva::services
