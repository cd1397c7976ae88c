/*
 * Tests the strict reading of date texts, the differences between two dates, and the first and
 * last days of months and years. Tests whose result depends on today use a fixture that pins the
 * zone to UTC+8; they call At to fix the clock before they ask for a date, and the clock is reset
 * after each of them. The other tests depend on their arguments alone.
 */
#include "api/helpers/dates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "api/helpers/clock.h"
#include "tests/support/pinned_zone.h"

namespace tolva::helpers {
namespace {

using namespace std::chrono;

// Fixes the clock at a local wall-clock time (the zone is pinned to UTC+8
// without daylight saving so that "local" differs from UTC).
class LocalClock : public ::testing::Test {
  protected:
    // The clock is set through a free function, not held by the fixture, so a fixed time would
    // otherwise stay in force for later tests of the same process.
    void TearDown() override { SetClockForTests(nullptr); }
    // Sets now to the given local time (UTC+8).
    void At(int y, unsigned m, unsigned d, int h = 12, int min = 0) {
        // Builds the wall-clock time as if it were UTC, then takes off the eight hours of the
        // pinned zone: 00:30 on 1 April becomes 16:30 UTC on 31 March.
        auto local = sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min};
        auto utc = time_point_cast<system_clock::duration>(local - hours{8});
        SetClockForTests([utc] { return utc; });
    }

  private:
    test::PinnedZone zone_{test::kUtcPlus8};
};

// The date is read from left to right, and the error quotes the text left at the point of failure
// beside the layout part expected there: "2006" for the year, "01" for the month, "02" for the
// day. So "2024-2-9" stops at "2-9", since a month needs two digits. Spaces on either side are
// refused too.
TEST(ParseDate, AcceptsOnlyTheStrictForm) {
    struct Case {
        const char* text;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {"2024-02-29", nullptr},
        {"0001-01-01", nullptr},
        {"2023-02-29", "parsing time \"2023-02-29\": day out of range"},
        {"2024-04-31", "day out of range"},
        {"2024-02-00", "day out of range"},
        {"2024-13-01", "parsing time \"2024-13-01\": month out of range"},
        {"2024-00-10", "month out of range"},
        {"2024-2-9", "cannot parse \"2-9\" as \"01\""},
        {"2024-02-9", "cannot parse \"9\" as \"02\""},
        {"24-02-09", "cannot parse \"24-02-09\" as \"2006\""},
        {"2024-02-09T10:00", "extra text: \"T10:00\""},
        {"2024-02-09 ", "extra text: \" \""},
        {" 2024-02-09", "as \"2006\""},
        {"2024/02/09", "cannot parse \"/02/09\" as \"-\""},
        {"", "parsing time \"\" as \"2006-01-02\": cannot parse \"\" as \"2006\""},
    };
    for (const auto& c : cases) {
        auto r = GetISO8601Date(c.text);
        if (!c.error) {
            ASSERT_TRUE(r) << c.text << ": " << r.error();
            EXPECT_EQ(*r, c.text);
            continue;
        }
        ASSERT_FALSE(r) << c.text;
        // The table may hold just a fragment of the message, so it is searched for, not compared
        // whole.
        EXPECT_NE(r.error().find(c.error), std::string::npos) << c.text << ": " << r.error();
    }
}

// Months count the change of calendar month, not full months elapsed: 31 January to 1 February is
// 1, though a day apart, and 1 to 31 January is 0. An end before the start within one month gives
// -1. The 366 days from January 2024 to January 2025 include 29 February.
TEST(DateDifferences, DaysMonthsAndOrder) {
    struct Case {
        const char *start, *end;
        bool end_after;
        double days;
        int64_t months;
    } cases[] = {
        {"2024-03-01", "2024-03-01", false, 0, 0},   {"2024-03-01", "2024-03-02", true, 1, 0},
        {"2024-03-10", "2024-03-01", false, -9, -1}, {"2024-02-28", "2024-03-01", true, 2, 1},
        {"2024-01-31", "2024-02-01", true, 1, 1},    {"2024-01-01", "2024-01-31", true, 30, 0},
        {"2024-01-15", "2025-01-15", true, 366, 12}, {"2024-01-15", "2024-03-01", true, 46, 2},
        {"2023-01-01", "2023-06-30", true, 180, 5},  {"2023-12-31", "2024-01-01", true, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " .. " + c.end);
        EXPECT_EQ(IsEndDateValid(c.start, c.end).value(), c.end_after);
        EXPECT_EQ(GetDaysBetween(c.start, c.end).value(), c.days);
        EXPECT_EQ(GetMonthBetween(c.start, c.end).value(), c.months);
    }
    // A text that does not parse, as start or as end, gives an error and no number.
    EXPECT_FALSE(IsEndDateValid("2024-03-01", "2024-3-2"));
    EXPECT_FALSE(GetDaysBetween("bad", "2024-03-01"));
    EXPECT_FALSE(GetMonthBetween("2024-03-01", "2024-02-30"));
}

TEST_F(LocalClock, TodayIsTheLocalDate) {
    At(2024, 3, 31, 23, 30);  // 15:30 UTC: the same day
    EXPECT_EQ(GetCurrentDate(), "2024-03-31");
    At(2024, 4, 1, 0, 30);  // still 31 March in UTC
    EXPECT_EQ(GetCurrentDate(), "2024-04-01");
    EXPECT_EQ(GetFirstDayOfCurrentMonth(), "2024-04-01");
}

// Going back a month from the day itself would turn 31 March into 31 February. Counted from the
// first of the month, it gives 1 to 29 February 2024. January also has to step back a year.
TEST_F(LocalClock, PreviousMonthCountsFromTheFirstOfTheMonth) {
    struct Case {
        int y;
        unsigned m, d;
        const char *first_prev, *last_prev;
        YearMonth current, previous;
    } cases[] = {
        {2024, 5, 31, "2024-04-01", "2024-04-30", {2024, 5}, {2024, 4}},
        {2024, 3, 31, "2024-02-01", "2024-02-29", {2024, 3}, {2024, 2}},
        {2024, 1, 15, "2023-12-01", "2023-12-31", {2024, 1}, {2023, 12}},
    };
    for (const auto& c : cases) {
        At(c.y, c.m, c.d);
        SCOPED_TRACE(GetCurrentDate());
        EXPECT_EQ(GetFirstDayOfPreviousMonth(), c.first_prev);
        EXPECT_EQ(GetLastDayOfPreviousMonth(), c.last_prev);
        auto cur = GetCurrentMonthAndYear();
        auto prev = GetPreviousMonthAndYear();
        EXPECT_EQ(cur.year, c.current.year);
        EXPECT_EQ(cur.month, c.current.month);
        EXPECT_EQ(prev.year, c.previous.year);
        EXPECT_EQ(prev.month, c.previous.month);
    }
}

// The day within the month has no effect: any date in May 2024 gives April 2023 to April 2024,
// thirteen whole months. A text that is no date gives an empty start instead of an error.
TEST(GetDatesOnPreviousYear, ThirteenMonthsBackToTheMonthBefore) {
    for (const char* d : {"2024-05-01", "2024-05-31"}) {
        auto r = GetDatesOnPreviousYear(d);
        EXPECT_EQ(r.from, "2023-04-01") << d;
        EXPECT_EQ(r.to, "2024-04-30") << d;
    }
    auto jan = GetDatesOnPreviousYear("2024-01-20");
    EXPECT_EQ(jan.from, "2022-12-01");
    EXPECT_EQ(jan.to, "2023-12-31");
    EXPECT_EQ(GetDatesOnPreviousYear("nonsense").from, "");
}

TEST(MonthAndYearBounds, FirstAndLastInstants) {
    // The 13 hours show that the bounds drop the time of day.
    CivilTime t = ToCivil(ParseDate("2024-02-15").value()) + hours{13};
    EXPECT_EQ(BeginningOfMonth(t), ToCivil(2024y / February / 1));
    // The end is the last nanosecond of the month, one before the next month begins, so it still
    // formats as the month's last day.
    EXPECT_EQ(EndOfMonth(t), ToCivil(2024y / March / 1) - nanoseconds{1});
    EXPECT_EQ(FormatDate(EndOfMonth(t)), "2024-02-29");
    EXPECT_EQ(BeginningOfYear(t), ToCivil(2024y / January / 1));
    EXPECT_EQ(FormatDate(EndOfYear(t)), "2024-12-31");
    EXPECT_EQ(EndOfYear(t) + nanoseconds{1}, ToCivil(2025y / January / 1));
    // December is the case where the next month lies in another year.
    CivilTime dec = ToCivil(2023y / December / 31) + hours{23};
    EXPECT_EQ(FormatDate(EndOfMonth(dec)), "2023-12-31");
    EXPECT_EQ(EndOfMonth(dec) + nanoseconds{1}, ToCivil(2024y / January / 1));
}

TEST_F(LocalClock, YearBoundsOfTheLocalNow) {
    At(2024, 1, 1, 1, 0);  // 31 December 2023 in UTC
    EXPECT_EQ(FormatDate(BeginningOfYear(LocalNow())), "2024-01-01");
    EXPECT_EQ(FormatDate(EndOfYear(LocalNow())), "2024-12-31");
}

}  // namespace
}  // namespace tolva::helpers
