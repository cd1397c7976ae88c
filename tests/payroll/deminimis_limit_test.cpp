// The period of an allowance limit and the test against it, by tables.
#include "api/payroll/deminimis_limit.h"

#include <gtest/gtest.h>

namespace tolva::payroll {
namespace {

// February gives both month lengths, 29 days in 2024 and 28 in 2023, and a period always starts on
// the first day, even when the date is the last one.
TEST(DeminimisLimit, PeriodIsTheMonthOrTheYearOfTheDate) {
    const struct {
        const char *date, *type, *first, *last;
    } cases[] = {
        {"2024-02-10", "M", "2024-02-01", "2024-02-29"}, {"2023-02-10", "M", "2023-02-01", "2023-02-28"},
        {"2024-12-31", "M", "2024-12-01", "2024-12-31"}, {"2024-07-04", "A", "2024-01-01", "2024-12-31"},
        {"2024-07-04", "", "2024-07-01", "2024-07-31"},  // any type but "A" runs by month
    };
    for (const auto& c : cases) {
        auto p = LimitPeriodOf(c.date, c.type);
        // A false result carries no period, so the test stops here before p is dereferenced.
        ASSERT_TRUE(p) << c.date;
        EXPECT_EQ(p->first, c.first) << c.date << c.type;
        EXPECT_EQ(p->last, c.last) << c.date << c.type;
    }
    // 30 February has the right form but is no day of the calendar, and it must give no period
    // rather than roll over into March.
    EXPECT_FALSE(LimitPeriodOf("2024-02-30", "M"));
}

TEST(DeminimisLimit, ATotalEqualToTheLimitPasses) {
    const struct {
        int64_t limit, amount, count, given;
        bool exceeds;
    } cases[] = {
        {100000, 40000, 1, 60000, false},
        {100000, 40001, 1, 60000, true},
        {1200000, 100000, 12, 0, false},
        {1200000, 100000, 13, 0, true},
        {1200000, 100000, 12, 1, true},
        {0, 1, 1, 0, true},
        {-100, 1, 1, 0, true},
        {100000000000000, 100000000000000, 1, 0, false},
    };
    // The sum tested is amount times count plus given: 40000 x 1 + 60000 equals 100000 and passes,
    // one unit more exceeds.
    for (const auto& c : cases)
        EXPECT_EQ(ExceedsLimit(c.limit, c.amount, c.count, c.given), c.exceeds)
            << c.limit << " " << c.amount << " x" << c.count << " + " << c.given;
}

}  // namespace
}  // namespace tolva::payroll
