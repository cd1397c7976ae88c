// The dates and period rules of recurring series, by tables of cases.
#include "api/payroll/recurring.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "api/payroll/name_amounts.h"

namespace tolva::payroll {
namespace {

// A date is one month after the row before it, not after the first, and a day the month lacks runs
// on into the next. From 2024-01-31 the 31st of February becomes 2 March, two days past the 29th,
// and the series then stays on the 2nd.
TEST(RecurringSeries, DatesRunOverMissingDaysFromTheRowBefore) {
    struct Case {
        std::string first;
        int64_t months;
        std::vector<std::string> dates;
    };
    const Case cases[] = {
        {"2024-01-31", 3, {"2024-01-31", "2024-03-02", "2024-04-02"}},  // leap year
        {"2023-01-31", 3, {"2023-01-31", "2023-03-03", "2023-04-03"}},
        {"2024-03-31", 2, {"2024-03-31", "2024-05-01"}},
        {"2024-11-30", 3, {"2024-11-30", "2024-12-30", "2025-01-30"}},
        {"2024-12-31", 2, {"2024-12-31", "2025-01-31"}},
        {"2024-01-15", 1, {"2024-01-15"}},
        {"2024-01-15", 0, {"2024-01-15"}},  // one row at least
    };
    for (const auto& c : cases) {
        auto dates = SeriesDates(c.first, c.months);
        ASSERT_TRUE(dates) << c.first;
        EXPECT_EQ(*dates, c.dates) << c.first << " x" << c.months;
    }
}

TEST(RecurringSeries, SixtyMonthsAtMostAndFourYearsFromTheFirst) {
    // 500 months are cut to 60 rows, the last one 59 months after the first. A date without its
    // leading zero, or one that does not exist, gives no series at all.
    auto dates = SeriesDates("2024-01-10", 500);
    ASSERT_TRUE(dates);
    ASSERT_EQ(dates->size(), 60u);
    EXPECT_EQ(dates->back(), "2028-12-10");
    EXPECT_FALSE(SeriesDates("2024-1-10", 2));
    EXPECT_FALSE(SeriesDates("2024-02-30", 2));
}

TEST(RecurringSeries, PeriodRules) {
    struct Case {
        int64_t is_recurring, period;
        std::string refusal;  // empty: accepted
    };
    // The limits of 1 to 60 bind when the flag is 1; with 0 or -1 a period outside them passes.
    const Case cases[] = {
        {1, 1, ""},
        {1, 60, ""},
        {1, 0, std::string(kPeriodUndefined)},
        {1, -3, std::string(kPeriodUndefined)},
        {1, 61, std::string(kPeriodTooLong)},
        {0, 0, ""},
        {0, 61, ""},  // a single row whatever its period
        {-1, -1, ""},
    };
    for (const auto& c : cases) {
        auto r = CheckRecurringPeriod(c.is_recurring, c.period);
        // error() may be read only after a refusal, so an accepted period is compared as an empty
        // text.
        EXPECT_EQ(r ? std::string() : r.error(), c.refusal) << c.is_recurring << " " << c.period;
    }
}

TEST(NameAmounts, ObjectsOfNumbersOnly) {
    using M = std::map<std::string, double>;
    // A member that is not a number is left out without failing the rest, and a zero is kept.
    EXPECT_EQ(ReadNameAmounts(R"({"Loan":100.5,"SSS Loan":0,"Note":"x","Nested":{"a":1}})"),
              (M{{"Loan", 100.5}, {"SSS Loan", 0}}));
    // Text that is not a complete JSON object gives an empty map and no exception.
    for (const char* text : {"", "not json", "[1,2]", "12", "null", R"({"Loan":)"})
        EXPECT_TRUE(ReadNameAmounts(text).empty()) << text;
}

}  // namespace
}  // namespace tolva::payroll
