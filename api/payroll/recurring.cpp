/*
 * Checks the length of a recurring series and builds its dates by stepping one month at a time
 * from the first.
 */
#include "api/payroll/recurring.h"

#include <algorithm>

#include "api/helpers/dates.h"

namespace tolva::payroll {

std::chrono::year_month_day NextMonth(std::chrono::year_month_day d) {
    using namespace std::chrono;
    // Year and month are added without the day, so December moves on to January of the next year.
    const year_month next = year_month{d.year(), d.month()} + months{1};
    const year_month_day_last last{next.year(), month_day_last{next.month()}};
    if (d.day() <= last.day()) return {next.year(), next.month(), d.day()};
    // From 31 January 2023 the last day is 28, so 3 days run over and give 3 March.
    const auto over = static_cast<unsigned>(d.day()) - static_cast<unsigned>(last.day());
    return year_month_day{sys_days{last} + days{over}};
}

std::expected<void, std::string> CheckRecurringPeriod(int64_t is_recurring, int64_t period) {
    if (is_recurring <= 0) return {};
    if (period <= 0) return std::unexpected(std::string(kPeriodUndefined));
    if (period > kMaxRecurringMonths) return std::unexpected(std::string(kPeriodTooLong));
    return {};
}

std::expected<std::vector<std::string>, std::string> SeriesDates(std::string_view first, int64_t months) {
    auto d = helpers::ParseDate(first);
    if (!d) return std::unexpected(d.error());
    const int64_t n = std::clamp<int64_t>(months, 1, kMaxRecurringMonths);
    std::vector<std::string> out;
    out.reserve(static_cast<size_t>(n));
    std::chrono::year_month_day at = *d;
    for (int64_t k = 0; k < n; ++k) {
        // Steps from the previous date, not the first, so a day that ran over stays changed: 3
        // March is followed by 3 April.
        if (k > 0) at = NextMonth(at);
        out.push_back(helpers::FormatDate(at));
    }
    return out;
}

}  // namespace tolva::payroll
