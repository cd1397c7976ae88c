// What a confirmed attendance entry makes: a time record ("DTR") or an
// absence ("ABSENT", "TARDY"), derived from the entry on every machine from
// the entry as it finally stands there, so that one entry confirmed on two
// machines counts once and an entry that ends rejected, pending or deleted
// pays nothing.
//
// The record is identified by its entry: it carries the entry's UUID as its
// own and in attendance_uuid. Copies made on two machines are therefore one
// record on the service and on every machine; a record made here never goes
// up for being made (it is made under Derive), only with a change of its own:
// a payroll run's claim, which must reach every machine with the values it
// paid, or the user's correction. A record a run has taken stays whatever
// becomes of its entry: the books show what was paid; so does one the user
// corrected or deleted. Any other follows its entry as it finally stands (an
// entry confirmed on two machines with different hours ends with the hours
// that stand, on both), as a journal entry follows its document.
//
// An entry confirmed by an older version (derives_record 0) derives nothing:
// its time record or absence was made once and travels as any other.
//
//   TRY(Derive(c, [&] { return DeriveAttendanceRecords(c, ids); }));
#pragma once

#include <cstdint>
#include <span>

#include "api/db/sqlite.h"
#include "api/services/staff/absences_record.h"
#include "api/services/staff/time_activity_record.h"
#include "api/services/staff/time_attendance_record.h"

namespace tolva::services {

// The time record and the absence a confirmation of `t` makes, from the entry
// and its employee `s` as they stand (the pay rate copied from its row, a
// deleted one too). Nothing is stored.
db::Result<TimeActivity> AttendanceTimeRecord(db::Conn& c, const TimeAttendance& t, const Staff& s);
Absences AttendanceAbsence(const TimeAttendance& t, const Staff& s);

// Each entry of `entries` (local ids; a gone one is passed over) gets its
// record when it is live, confirmed and derives one, unless a row of its
// UUID is there already (a user's deletion of it stands); a record there as
// made is brought to the entry as it stands; then every record
// that no entry founds any more goes (DropUnfoundedAttendanceRecords). The
// month rates of the employees whose records came or went are derived again
// (DeriveMonthRates). Call under Derive.
db::Status DeriveAttendanceRecords(db::Conn& c, std::span<const int64_t> entries);

// Removes, for good, the live time records and absences made from an entry
// that is no longer live, confirmed and of their kind, unless a payroll run
// holds them. `ids` is not read: the rule is the same for every row (after a
// received page of time records, absences or runs, whose deletion frees
// rows). Call under Derive.
db::Status DropUnfoundedAttendanceRecords(db::Conn& c, std::span<const int64_t> ids);
// The same while run `run` is being deleted: its rows count as free.
db::Status DropAttendanceRecordsFreedBy(db::Conn& c, int64_t run);

}  // namespace tolva::services
