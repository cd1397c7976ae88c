// The allowance limit of a de minimis group: the period a limit runs over
// and the test of a new amount against it, in whole cents so that a total
// equal to the limit passes however the amounts were summed.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tolva::payroll {

struct LimitPeriod {
    std::string first, last;  // YYYY-MM-DD, both included
};

// The calendar year of `date` for an annual group ("A"), else its calendar
// month; the date parser's text for a date that does not parse.
std::expected<LimitPeriod, std::string> LimitPeriodOf(std::string_view date, std::string_view group_type);

// Whether `count` more amounts of `amount_cents` on top of `given_cents`
// pass beyond `limit_cents`.
constexpr bool ExceedsLimit(int64_t limit_cents, int64_t amount_cents, int64_t count, int64_t given_cents) {
    return limit_cents < count * amount_cents + given_cents;
}

}  // namespace tolva::payroll
