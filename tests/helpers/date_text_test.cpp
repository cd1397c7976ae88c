#include "api/helpers/date_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "api/helpers/dates.h"
#include "tests/support/pinned_zone.h"

namespace tolva::helpers {
namespace {

// The zone is pinned to UTC+8 without daylight saving, so that a time with a
// zone lands on another day than in UTC, on any machine.
class DateText : public ::testing::Test {
  private:
    test::PinnedZone zone_{test::kUtcPlus8};
};

// Each text: the day it is rewritten as ("" where the day is in doubt) and
// the year it names (0 for none).
TEST_F(DateText, TheDayWhereCertainAndTheYearWhereNamed) {
    struct Case {
        const char* text;
        const char* day;
        int year;
    } cases[] = {
        {"2025-03-31", "2025-03-31", 2025},
        {" 2025-03-31 ", "2025-03-31", 2025},
        {"2025/3/31", "2025-03-31", 2025},
        {"03/31/2025", "2025-03-31", 2025},
        {"31/03/2025", "2025-03-31", 2025},
        {"31.03.2025", "2025-03-31", 2025},
        {"05/05/2025", "2025-05-05", 2025},
        {"31/12/2024", "2024-12-31", 2024},
        // Either day of one year: the year alone is certain.
        {"01/05/2025", "", 2025},
        {"12/01/2024", "", 2024},
        // An impossible day still names its year.
        {"2025-02-30", "", 2025},
        {"31/02/2025", "", 2025},
        {"02/30/2025", "", 2025},
        {"2025-13-01", "", 2025},
        {"13/13/2025", "", 2025},
        {"March 2025", "", 2025},
        {"June 30, 2025", "", 2025},
        {"2025-03-31 late", "", 2025},
        // Eight digits: a year, a month and a day.
        {"20250513", "2025-05-13", 2025},
        {" 20241231 ", "2024-12-31", 2024},
        {"20251340", "", 0},
        // Two-digit years after a day and a month.
        {"13/05/25", "", 2025},
        {"03/31/25", "", 2025},
        {"01/05/24", "", 2024},
        {"31/12/99", "", 1999},
        {"01/05/26 08:00", "", 2026},
        // No year.
        {"22", "", 0},
        {"garbage", "", 0},
        {"01/05", "", 0},
        {"40/40/25", "", 0},
        {"25/05/13/01", "", 0},
        {"2024 or 2025", "", 0},
        {"", "", 0},
        // Times: without a zone they are wall-clock times already; with one
        // they are instants, read here in UTC+8.
        {"2025-03-31 00:00:00", "2025-03-31", 2025},
        {"2024-12-31 23:59", "2024-12-31", 2024},
        {"2025-03-31T08:00:00Z", "2025-03-31", 2025},
        {"2024-12-31T16:00:00Z", "2025-01-01", 2025},
        {"2024-12-31T15:59:59.999Z", "2024-12-31", 2024},
        {"2025-01-01T00:30:00+09:00", "2024-12-31", 2024},
        {"2025-01-01 07:00:00 -0100", "2025-01-01", 2025},
        {"12/31/2024 20:00 +00:00", "2025-01-01", 2025},
        {"2024-12-31T16:00:00 UTC", "2025-01-01", 2025},
        // A zone or a time that does not read leaves the day in doubt.
        {"2024-12-31T16:00:00 PST", "", 2024},
        {"2024-12-31T25:00:00Z", "", 2024},
        {"2024-12-31T16:00:00+99:00", "", 2024},
        {"01/05/2025T16:00:00Z", "", 2025},
    };
    for (const auto& c : cases) {
        const auto day = UnambiguousDate(c.text);
        EXPECT_EQ(day ? FormatDate(*day) : "", c.day) << c.text;
        EXPECT_EQ(YearOfDateText(c.text).value_or(0), c.year) << c.text;
    }
}

}  // namespace
}  // namespace tolva::helpers
