// Dates that older versions stored as any text (an employee's birth date and
// previous employment): what such a text means, where it is beyond doubt.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace tolva::helpers {

// The day a date text means, when its order is beyond doubt: YYYY-MM-DD;
// year, month and day split by "/", "-" or "." ("2025/3/31"); day and month
// before a four-digit year where one of the two is above 12, or both are the
// same ("31/03/2025", "03/31/2025", "05/05/2025"); any of these with a time
// after it ("2025-03-31 00:00:00"). A time with a zone ("Z", "+08:00",
// "-0500") is an instant, and its day is the one on this machine's wall
// clock, as every other time is read ("2024-12-31T16:00:00Z" is 1 January in
// UTC+8); a time without one is already a wall-clock time. Nothing for any
// other text: "01/05/2025" may be either day, and a zone that does not read
// leaves the day in doubt.
std::optional<std::chrono::year_month_day> UnambiguousDate(std::string_view text);

// The year a date text names, even when its day is in doubt or impossible:
// the year of UnambiguousDate where there is one; else the one four-digit
// number of its date ("01/05/2025", "2025-02-30", "31/02/2025", "March 2025";
// two different ones name none); else a two-digit year after a day and a
// month, the one place only a year can stand ("13/05/25": 2025; 69 to 99 are
// of the 1900s, as POSIX reads them). Nothing for a text that names no year
// ("22", "June").
std::optional<int> YearOfDateText(std::string_view text);

}  // namespace tolva::helpers
