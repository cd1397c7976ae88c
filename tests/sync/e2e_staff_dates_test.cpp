// An employee's dates that another machine's older version stored as any
// text are rewritten as YYYY-MM-DD where they arrive, by the rule the opening
// of a database follows, in the received page's transaction and as no edit
// of the row's own: the employee's payroll figures are the same before and
// after a restart, and neither machine sends its rewrite as a change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "api/app.h"
#include "api/models/db.h"
#include "api/payroll/annual_tax.h"
#include "api/services/staff/staff_dates.h"
#include "tests/support/pinned_zone.h"
#include "tests/support/sync_fixture.h"

namespace {

using tolva::test::Machine;
using tolva::test::SyncTest;

// A date text as B's older version stored it in the birth date and both
// previous-employment dates, as it stands once received (or B opens its file
// again), and the years of 2024 to 2026 that previous employer counts in. The
// machines' wall clock is UTC+8.
struct OlderDate {
    std::string text, stored, years;
};

const OlderDate kOlderDates[] = {
    {"03/31/2025", "2025-03-31", "2025"},
    {"31.03.2025", "2025-03-31", "2025"},
    {"2025/3/31", "2025-03-31", "2025"},
    {"05/05/2025", "2025-05-05", "2025"},
    {"2025-03-31 00:00:00", "2025-03-31", "2025"},
    {"2024-12-31T16:00:00Z", "2025-01-01", "2025"},
    {"2025-01-01T00:30:00+09:00", "2024-12-31", "2024"},
    {"01/05/2025", "01/05/2025", "2025"},
    {"12/01/2024", "12/01/2024", "2024"},
    {"31/02/2025", "31/02/2025", "2025"},
    {"2025-02-30", "2025-02-30", "2025"},
    {"13/05/25", "13/05/25", "2025"},
    {"01/05/26", "01/05/26", "2026"},
    {"June 30, 2025", "June 30, 2025", "2025"},
    {"2024-12-31T16:00:00 PST", "2024-12-31T16:00:00 PST", "2024"},
    {"22", "22", "2024 2025 2026"},
};

class SyncStaffDatesE2E : public SyncTest {
  protected:
    std::string Dates(Machine& m, size_t i) {
        return SqlText(m,
                       "SELECT date_of_birth || '|' || prev_employment_from || '|' || prev_employment_to "
                       "FROM staffs WHERE uuid = 'old-" +
                           std::to_string(i) + "'");
    }
    std::string Years(Machine& m, size_t i) {
        const std::string where = " FROM staffs WHERE uuid = 'old-" + std::to_string(i) + "'";
        const std::string from = SqlText(m, "SELECT prev_employment_from" + where);
        const std::string to = SqlText(m, "SELECT prev_employment_to" + where);
        std::string years;
        for (int year : {2024, 2025, 2026})
            if (tolva::payroll::PreviousEmploymentCountsIn(from, to, year))
                years += (years.empty() ? "" : " ") + std::to_string(year);
        return years;
    }

  private:
    // Pinned before the machines start, restored after they stop.
    tolva::test::PinnedZone zone_{tolva::test::kUtcPlus8};
};

TEST_F(SyncStaffDatesE2E, ADateInAnotherFormIsRewrittenWhereItArrives) {
    // B's older version stores the employees and sends them.
    for (size_t i = 0; i < std::size(kOlderDates); ++i) {
        const std::string& t = kOlderDates[i].text;
        Sql(B(),
            "INSERT INTO staffs (first_name, last_name, hired_date, salary_type, uuid, date_of_birth, "
            "prev_employment_from, prev_employment_to) VALUES ('P', 'Old', '2020-01-01', 'M', 'old-" +
                std::to_string(i) + "', '" + t + "', '" + t + "', '" + t + "')");
    }
    ASSERT_TRUE(Run(B()));

    // A, not run since, edits an employee of its own, then receives B's.
    const int64_t own = Create(A(), "/staff",
                               {{"firstname", "Ana"},
                                {"lastname", "Own"},
                                {"hired_date", "2024-01-15"},
                                {"salary_type", "M"},
                                {"prev_employment_to", "2024-06-30"}});
    ASSERT_TRUE(Run(A()));
    for (size_t i = 0; i < std::size(kOlderDates); ++i) {
        const OlderDate& c = kOlderDates[i];
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Dates(A(), i), c.stored + "|" + c.stored + "|" + c.stored);
        EXPECT_EQ(Years(A(), i), c.years);
        // The rewrite is no change of A's: nothing of it goes up.
        EXPECT_EQ(SqlInt(A(), "SELECT revision > acked_revision FROM staffs WHERE uuid = 'old-" +
                                  std::to_string(i) + "'"),
                  0);
    }
    EXPECT_EQ(SqlText(A(), "SELECT prev_employment_to FROM staffs WHERE id = " + std::to_string(own)),
              "2024-06-30");

    // B opens its file with this version: the same rewrite, and both agree.
    {
        tolva::api::AppScope bound(B().api->app());
        ASSERT_TRUE(tolva::services::MendStaffDates(*tolva::models::GetTolvaDB()->Database));
    }
    Settle();
    EXPECT_EQ(Differences(), "");
    for (size_t i = 0; i < std::size(kOlderDates); ++i) {
        EXPECT_EQ(Dates(B(), i), Dates(A(), i)) << kOlderDates[i].text;
        EXPECT_EQ(Years(B(), i), kOlderDates[i].years) << kOlderDates[i].text;
    }
}

}  // namespace
