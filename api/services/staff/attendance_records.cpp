// The time records and absences that confirmed attendance entries make,
// derived from the entries (see attendance_records.h).
#include "api/services/staff/attendance_records.h"

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "api/db/orm.h"
#include "api/db/try.h"
#include "api/services/staff/overtime_rates_record.h"
#include "api/services/staff/time_internal.h"

namespace tolva::services {
namespace {

// Whether the entry, as it stands, makes a record.
bool Founds(const TimeAttendance& t) {
    return t.Status == "C" && t.DerivesRecord == 1 && !t.Sync.UUID.empty();
}

// The entry's employee, a deleted one too: an entry confirmed elsewhere
// before the deletion reached it still made its record there.
db::Result<std::optional<Staff>> EmployeeOf(db::Conn& c, int64_t id) {
    auto rows = TRY(db::select_including_deleted<Staff>(c, "id = ?", id));
    if (rows.empty()) return std::optional<Staff>();
    return std::optional<Staff>(std::move(rows.front()));
}

// Whether a row of the table already carries the entry's UUID, a
// soft-deleted one included: a record the user deleted stays deleted.
db::Result<bool> Made(db::Conn& c, std::string_view table, const std::string& uuid) {
    auto found = TRY(db::query_one<int64_t>(
        c, "SELECT count(*) FROM " + db::quote_ident(table) + " WHERE uuid = ?", uuid));
    return found.value_or(0) > 0;
}

// A derived row as the entry names it: the entry's UUID, its own and as its link.
template <class R>
void Identify(R& r, const TimeAttendance& t) {
    r.AttendanceUUID = t.Sync.UUID;
    r.Sync = {};
    r.Sync.UUID = t.Sync.UUID;
    r.Sync.Added = r.Sync.Edited = db::now_unix();
}

// The entry's live record as it was made: no run holds it and it has no
// change of its own (it never went up and is not pending), so it is what a
// confirmation of the entry made and follows the entry. A claimed, corrected
// or deleted record stays as it is.
constexpr std::string_view kAsMade =
    "uuid = ? AND attendance_uuid = uuid AND IFNULL(payroll_id, 0) = 0 AND IFNULL(server_id, 0) <= 0 AND "
    "revision <= acked_revision";

int64_t Micro(double v) {
    return std::llround(v * 1e6);
}

// The entry's time record as made, brought to what the entry makes now;
// the employees whose records changed join `moved`.
db::Status FollowTimeRecord(db::Conn& c, const TimeAttendance& t, const Staff& s, std::set<int64_t>& moved) {
    auto held = TRY(db::select<TimeActivity>(c, std::string(kAsMade), t.Sync.UUID));
    if (held.empty()) return {};
    const TimeActivity& h = held.front();
    if (h.StaffID == t.StaffID && h.Date == t.Date && h.Hours == t.Hours && h.Minutes == t.Minutes &&
        h.LocationID == t.LocationID && h.OverTimeRateID == t.OverTimeRateID)
        return {};
    const TimeActivity r = TRY(AttendanceTimeRecord(c, t, s));
    TRY(db::exec(c,
                 "UPDATE time_activities SET staff_id = ?, location_id = ?, over_time_rate_id = ?, "
                 "overtimerate_rate = ?, overtimerate_type = ?, overtimerate_name = ?, billable_hour = ?, "
                 "date = ?, hours = ?, minutes = ? WHERE id = ?",
                 r.StaffID, r.LocationID, r.OverTimeRateID, r.OvertimerateRate, r.OvertimerateType,
                 r.OvertimerateName, r.BillableHour, r.Date, r.Hours, r.Minutes, h.ID));
    moved.insert(h.StaffID);
    moved.insert(r.StaffID);
    return {};
}

// The same for an absence.
db::Status FollowAbsence(db::Conn& c, const TimeAttendance& t, const Staff& s, std::set<int64_t>& moved) {
    auto held = TRY(db::select<Absences>(c, std::string(kAsMade), t.Sync.UUID));
    if (held.empty()) return {};
    const Absences& h = held.front();
    const Absences a = AttendanceAbsence(t, s);
    if (h.StaffID == a.StaffID && h.Date == a.Date && h.Type == a.Type && Micro(h.Time) == Micro(a.Time))
        return {};
    TRY(db::exec(c,
                 "UPDATE absences SET staff_id = ?, date = ?, type = ?, time = ?, billing_rate_hour = ? "
                 "WHERE id = ?",
                 a.StaffID, a.Date, a.Type, a.Time, a.BillingRateHour, h.ID));
    moved.insert(h.StaffID);
    moved.insert(a.StaffID);
    return {};
}

// The entry's record, made when it is not there and brought to the entry
// when it is there as made; the employees whose records came or changed
// join `moved`.
db::Status MakeRecord(db::Conn& c, const TimeAttendance& t, std::set<int64_t>& moved) {
    const bool worked = t.Type == "DTR";
    if (!worked && t.Type != "ABSENT" && t.Type != "TARDY") return {};
    auto staff = TRY(EmployeeOf(c, t.StaffID));
    if (!staff) return {};  // the reference is there before the entry is stored
    if (TRY(Made(c, worked ? db::Table<TimeActivity>::name : db::Table<Absences>::name, t.Sync.UUID)))
        return worked ? FollowTimeRecord(c, t, *staff, moved) : FollowAbsence(c, t, *staff, moved);
    moved.insert(t.StaffID);
    if (!worked) {
        Absences a = AttendanceAbsence(t, *staff);
        Identify(a, t);
        return db::save(c, a);
    }
    TimeActivity r = TRY(AttendanceTimeRecord(c, t, *staff));
    Identify(r, t);
    return db::save(c, r);
}

// The records made from entries that no longer found them, but those a run
// other than `freed` holds; the employees whose records went join `staff`.
db::Status DropUnfounded(db::Conn& c, int64_t freed, std::set<int64_t>& staff) {
    struct Kind {
        std::string_view table, types;
    };
    static constexpr Kind kinds[] = {{"time_activities", "'DTR'"}, {"absences", "'ABSENT', 'TARDY'"}};
    for (const auto& k : kinds) {
        const std::string table = db::quote_ident(k.table);
        const std::string founding =
            "SELECT 1 FROM time_attendances e WHERE " TOLVA_LIVE_ROW_OF("e") " AND e.uuid = " + table +
            ".attendance_uuid AND e.status = 'C' AND e.derives_record = 1 AND "
            "e.type IN (" +
            std::string(k.types) + ")";
        const std::string made = TOLVA_LIVE_ROW " AND attendance_uuid <> '' AND attendance_uuid = uuid";
        const std::string free = "(payroll_id = 0 OR payroll_id IS NULL OR payroll_id = ?)";
        const std::string where = " WHERE " + made + " AND " + free + " AND NOT EXISTS (" + founding + ")";
        const int64_t run = freed > 0 ? freed : -1;
        TRY(db::query_each(
            c, "SELECT DISTINCT staff_id FROM " + table + where,
            [&](const db::Statement& r) { staff.insert(r.int64(0)); }, run));
        TRY(db::exec(c, "DELETE FROM " + table + where, run));
    }
    return {};
}

// The records that no entry founds any more go; the month rates of the
// employees whose records came or went are derived again from those that stay.
db::Status Settle(db::Conn& c, int64_t freed, std::set<int64_t> staff) {
    TRY(DropUnfounded(c, freed, staff));
    if (staff.empty()) return {};
    const std::vector<int64_t> ids(staff.begin(), staff.end());
    return DeriveMonthRates(c, ids);
}

}  // namespace

db::Result<TimeActivity> AttendanceTimeRecord(db::Conn& c, const TimeAttendance& t, const Staff& s) {
    TimeActivity r;
    r.StaffID = s.ID;
    r.Staff = s;
    r.LocationID = t.LocationID;
    r.OverTimeRateID = t.OverTimeRateID;
    r.Date = t.Date;
    r.Hours = t.Hours;
    r.Minutes = t.Minutes;
    r.BillableHour = time_detail::HourlyRate(s);
    auto rates = TRY(db::select_including_deleted<OvertimeRates>(c, "id = ?", t.OverTimeRateID));
    if (!rates.empty()) {
        r.OvertimerateRate = rates.front().Rate;
        r.OvertimerateType = rates.front().Type;
        r.OvertimerateName = rates.front().Name;
    }
    return r;
}

Absences AttendanceAbsence(const TimeAttendance& t, const Staff& s) {
    Absences a;
    a.StaffID = s.ID;
    a.Staff = s;
    a.Date = t.Date;
    a.Type = t.Type == "ABSENT" ? "A" : "T";
    a.BillingRateHour = time_detail::HourlyRate(s);
    a.Time = static_cast<double>(t.Hours) + static_cast<double>(t.Minutes) * 100 / 60 / 100;
    return a;
}

db::Status DeriveAttendanceRecords(db::Conn& c, std::span<const int64_t> entries) {
    std::set<int64_t> staff;
    for (int64_t id : entries) {
        auto t = TRY(db::find<TimeAttendance>(c, id));
        if (t && Founds(*t)) TRY(MakeRecord(c, *t, staff));
    }
    return Settle(c, 0, std::move(staff));
}

db::Status DropUnfoundedAttendanceRecords(db::Conn& c, std::span<const int64_t>) {
    return Settle(c, 0, {});
}

db::Status DropAttendanceRecordsFreedBy(db::Conn& c, int64_t run) {
    return Settle(c, run, {});
}

}  // namespace tolva::services
