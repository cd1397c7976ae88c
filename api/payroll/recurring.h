// Recurring series of payroll amounts (employee deductions, de minimis
// benefits): one row per month, each dated one calendar month after the row
// before it. A day that the next month lacks runs over into the month after
// (from 31 January: 2 March in a leap year, then 2 April), the way the dates
// have always been counted, so stored series keep their shape.
//
//   TRY(payroll::CheckRecurringPeriod(rec.IsRecurring, rec.RecurringPeriod));
//   auto dates = TRY(payroll::SeriesDates(rec.Date, rec.IsRecurring > 0 ? rec.RecurringPeriod : 1));
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::payroll {

// The longest series a request or an import may ask for.
inline constexpr int64_t kMaxRecurringMonths = 60;

inline constexpr std::string_view kPeriodUndefined = "Record is recurring but period is undefined";
inline constexpr std::string_view kPeriodTooLong = "Maximum recurring period is 60 months";

// One calendar month after `d`, a missing day running over into the month after.
std::chrono::year_month_day NextMonth(std::chrono::year_month_day d);

// The refusal of a recurring request whose period is 0 or less, or longer
// than kMaxRecurringMonths; a request that is not recurring passes whatever
// its period.
std::expected<void, std::string> CheckRecurringPeriod(int64_t is_recurring, int64_t period);

// The dates of a series of `months` rows starting on `first` (year-month-day
// text), each one month after the one before; the date parser's text for a
// first date that does not parse. `months` is taken as 1 below 1 and as
// kMaxRecurringMonths above it: callers check the period first.
std::expected<std::vector<std::string>, std::string> SeriesDates(std::string_view first, int64_t months);

}  // namespace tolva::payroll
