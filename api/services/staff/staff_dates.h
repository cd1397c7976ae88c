// The dates of an employee record that older versions stored as any text:
// the birth date and the previous employment's start and end. A birth date
// that does not read as YYYY-MM-DD is no date; a previous employment counts
// in the year its date names (payroll::PreviousEmploymentCountsIn). The
// opening of a database, and the receipt of a record from another machine,
// rewrite those whose day is beyond doubt (helpers::UnambiguousDate).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api/db/database.h"
#include "api/db/sqlite.h"

namespace tolva::services {

// The rule of a date field of an employee record on a save: empty, or a
// real date written YYYY-MM-DD. A value the save leaves as `stored` is kept
// whatever it is, so that an older version's date does not lock the record;
// otherwise "<name> must be a date written YYYY-MM-DD".
db::Status CheckStaffDate(const std::string& value, const std::string* stored, std::string_view name);

// Rewrites as YYYY-MM-DD the birth and previous-employment dates of live
// employees that helpers::UnambiguousDate reads, in one write transaction; any other
// text stays as it is. The number of dates rewritten.
db::Result<int64_t> MendStaffDates(db::Conn& c);
db::Status MendStaffDates(db::Database& database);

// The same for the employees `ids` that a received page stored or changed, in
// its write transaction and as no edit of the rows' own: a date that another
// machine's older version sent reads the same here from the moment it
// arrives, not from the next opening.
db::Status DeriveStaffDates(db::Conn& c, std::span<const int64_t> ids);

}  // namespace tolva::services
