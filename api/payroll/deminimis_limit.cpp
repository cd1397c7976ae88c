/*
 * Widens a date to the first and last day of its calendar year or month, written back as text.
 */
#include "api/payroll/deminimis_limit.h"

#include <chrono>

#include "api/helpers/dates.h"

namespace tolva::payroll {

std::expected<LimitPeriod, std::string> LimitPeriodOf(std::string_view date, std::string_view group_type) {
    using namespace std::chrono;
    auto d = helpers::ParseDate(date);
    if (!d) return std::unexpected(d.error());
    if (group_type == "A")
        return LimitPeriod{helpers::FormatDate(d->year() / January / 1),
                           helpers::FormatDate(d->year() / December / 31)};
    // Qualified because the variable being declared already hides the plain name; the conversion
    // settles month length and leap years, so 2024-02-10 ends on 2024-02-29.
    const year_month_day last{d->year() / d->month() / std::chrono::last};
    return LimitPeriod{helpers::FormatDate(d->year() / d->month() / 1), helpers::FormatDate(last)};
}

}  // namespace tolva::payroll
