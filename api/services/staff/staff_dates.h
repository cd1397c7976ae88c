// The dates of an employee record that older versions stored as any text:
// the birth date and the previous employment's start and end. Everything
// that reads them takes a date that does not read as YYYY-MM-DD as no date;
// the opening of a database rewrites those whose day is beyond doubt.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/db/database.h"
#include "api/db/sqlite.h"

namespace tolva::services {

// The day an older version's date text means, when its order is beyond
// doubt: YYYY-MM-DD with a time after it ("2025-03-31 00:00:00",
// "2025-03-31T08:00:00Z"); year, month and day split by "/", "-" or "."
// ("2025/3/31"); or day and month before a four-digit year where one of the
// two is above 12, or both are the same ("31/03/2025", "03/31/2025",
// "05/05/2025"). Nothing for any other text: "01/05/2025" may be either day.
std::optional<std::chrono::year_month_day> UnambiguousDate(std::string_view text);

// The rule of a date field of an employee record on a save: empty, or a
// real date written YYYY-MM-DD. A value the save leaves as `stored` is kept
// whatever it is, so that an older version's date does not lock the record;
// otherwise "<name> must be a date written YYYY-MM-DD".
db::Status CheckStaffDate(const std::string& value, const std::string* stored, std::string_view name);

// Rewrites as YYYY-MM-DD the birth and previous-employment dates of live
// employees that UnambiguousDate reads, in one write transaction; any other
// text stays as it is. The number of dates rewritten.
db::Result<int64_t> MendStaffDates(db::Conn& c);
db::Status MendStaffDates(db::Database& database);

}  // namespace tolva::services
