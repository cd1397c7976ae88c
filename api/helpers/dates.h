// Dates travel and are stored as "YYYY-MM-DD" text. "Today" and "now" are
// local time from the program's clock (clock.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tolva::helpers {

// A date and time of day as read on some zone's wall clock; a date text is
// midnight of its day.
using CivilTime = std::chrono::local_time<std::chrono::nanoseconds>;

struct YearMonth {
    int year = 0;
    int month = 0;  // 1..12
};

struct DateRange {
    std::string from, to;
};

// Strict date text: four-digit year, two-digit month and day, nothing else;
// the day must exist in its month. The error names the input and the part.
std::expected<std::chrono::year_month_day, std::string> ParseDate(std::string_view text);
std::string FormatDate(const std::chrono::year_month_day& d);
std::string FormatDate(const CivilTime& t);
CivilTime ToCivil(const std::chrono::year_month_day& d);
// The clock's now on the local wall clock.
CivilTime LocalNow();
std::chrono::year_month_day Today();

// The same date in date-text form, or the parse error.
std::expected<std::string, std::string> GetISO8601Date(std::string_view text);
// Whether end lies strictly after start.
std::expected<bool, std::string> IsEndDateValid(std::string_view start, std::string_view end);
std::string GetCurrentDate();
// Hours from start to end divided by 24, rounded up; negative when end is before start.
std::expected<double, std::string> GetDaysBetween(std::string_view start, std::string_view end);
// -1 when end is before start, else the month boundaries crossed going from start to end.
std::expected<int64_t, std::string> GetMonthBetween(std::string_view start, std::string_view end);
std::string GetFirstDayOfCurrentMonth();
std::string GetFirstDayOfPreviousMonth();
std::string GetLastDayOfPreviousMonth();
YearMonth GetCurrentMonthAndYear();
YearMonth GetPreviousMonthAndYear();

CivilTime BeginningOfYear(const CivilTime& t);
// The start of the next year less one nanosecond.
CivilTime EndOfYear(const CivilTime& t);
CivilTime BeginningOfMonth(const CivilTime& t);
// The start of the next month less one nanosecond.
CivilTime EndOfMonth(const CivilTime& t);

// From the first day of the month 13 months before the date's month to the
// last day of the month before it; empty texts for a date that does not parse.
DateRange GetDatesOnPreviousYear(std::string_view date);

}  // namespace tolva::helpers
