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

// Live stray lines among those `cond` picks (bound to `id`), by an index; a
// deletion of one that waits to go up stays.
db::Status DropWhere(db::Conn& c, std::string_view cond, int64_t id) {
    TRY(db::exec(c,
                 "DELETE FROM time_activity_summarizeds WHERE " TOLVA_LIVE_ROW " AND " + std::string(cond) +
                     " AND " + std::string(kStray),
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
