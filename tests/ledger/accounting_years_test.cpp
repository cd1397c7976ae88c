// Accounting years: the containment rule, the active-year gate of posting,
// the setup-status notification; periods and their closed state.
#include "api/helpers/notifications.h"
#include "tests/ledger/journal_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

// Sends accounting years, journal entries and periods through the API and checks both the answers
// and what is stored. Year() builds the request body, active unless told otherwise, and the tests
// run directly on JournalFixture. Years matter to the rest in two ways: posting an entry needs an
// active one that covers its date, and creating or deleting one refreshes a notification kept in
// memory. Periods are opened and closed by GET routes, and their tests follow the is_closed flag
// through refusals and reopening.
json Year(const std::string& start, const std::string& end, int active = 1) {
    return {{"start_date", start}, {"end_date", end}, {"active", active}};
}

TEST_F(JournalFixture, YearsMayNotContainOneAnother) {
    auto stored = Post("/accountingyears", Year("2023-01-01", "2023-12-31"));
    ASSERT_EQ(stored.api_status(), 0) << stored.body;
    int64_t id = stored.result()["id"];

    struct Case {
        std::string start, end, error;  // "" = accepted
    };
    // The accepted case comes last because it stores a second year; until then each case meets
    // only the year 2023. Equal dates are refused, so the shortest year runs over two days.
    const Case cases[] = {
        {"2024-01-01", "2024-01-01", "Accounting year start date must be earlier than end date"},
        {"2024-02-01", "2024-01-31", "Accounting year start date must be earlier than end date"},
        {"", "2024-12-31", "Accounting year start date is mandatory"},
        {"2024-01-01", "", "Accounting year end date is mandatory"},
        {"2023-03-01", "2023-09-30", "Accounting year in period already exist"},  // inside
        {"2022-01-01", "2024-12-31", "Accounting year in period already exist"},  // around
        {"2023-01-01", "2023-12-31", "Accounting year in period already exist"},  // the same
        {"2023-07-01", "2024-06-30", ""},                                         // a partial overlap passes
    };
    for (const auto& c : cases) {
        // A full year is sent each time, so only the pair of dates differs between the cases.
        auto a = Post("/accountingyears", Year(c.start, c.end));
        if (c.error.empty())
            EXPECT_EQ(a.api_status(), 0) << c.start << " " << a.body;
        else
            EXPECT_EQ(a.error_reason(), c.error) << c.start << " " << c.end;
    }
    // A date that does not parse answers the parser's text.
    auto bad = Post("/accountingyears", Year("2025-1-01", "2025-12-31"));
    // The month has a single digit. The answer must quote the text that failed, so the user can
    // find it.
    EXPECT_EQ(bad.api_status(), 1);
    EXPECT_NE(bad.error_reason().find("2025-1-01"), std::string::npos) << bad.error_reason();

    // The year itself does not count against its own update.
    auto shrunk = Put("/accountingyears/" + std::to_string(id), Year("2023-01-01", "2023-06-30"));
    // The new range lies wholly inside the stored 2023, so comparing the year with its own row
    // would refuse the change.
    EXPECT_EQ(shrunk.api_status(), 0) << shrunk.body;
    EXPECT_EQ(shrunk.result()["end_date"], "2023-06-30");
    // The first year and the partial overlap: no refused case left a row.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM accounting_years"), 2);

    // Active values above 1 are stored as 1; the list is ordered by start.
    auto five = Post("/accountingyears", Year("2030-01-01", "2030-12-31", 5));
    EXPECT_EQ(five.result()["active"], 1);
    auto list = Get("/accountingyears");
    // The years now start on 2023-01-01, 2023-07-01 and 2030-01-01, which puts 2030 at index 2.
    ASSERT_EQ(list.result().size(), 3u);
    EXPECT_EQ(list.result()[0]["start_date"], "2023-01-01");
    EXPECT_EQ(list.result()[2]["start_date"], "2030-01-01");
    EXPECT_EQ(Get("/accountingyears/999").error_reason(), "record not found");
}

TEST_F(JournalFixture, OnlyAnActiveYearCoveringTheDateLetsAnEntryPost) {
    AddYear("2024-01-01", "2024-12-31", 1);
    AddYear("2025-01-01", "2025-12-31", 0);
    // Each entry has 10 on both sides, so only the date can decide whether it posts.
    auto post = [&](const std::string& date) {
        return Post("/journalentries", Entry(date, {{chart_.cash, 10, 0}, {chart_.capital, 0, 10}}));
    };
    // Both end dates belong to the year, so its first and last day must post.
    EXPECT_EQ(post("2024-01-01").api_status(), 0);
    EXPECT_EQ(post("2024-12-31").api_status(), 0);
    // A year does cover this date but is not active; the date after it has no year at all. Both
    // get the same answer.
    EXPECT_EQ(post("2025-01-01").error_reason(), "No active accounting year found");
    EXPECT_EQ(post("2023-12-31").error_reason(), "No active accounting year found");
}

// A failed read of the years is answered as the read error, never as "no
// active year" (which would send the user to create one).
TEST_F(JournalFixture, AFailedYearReadIsNotTakenForNoActiveYear) {
    AddYear("2024-01-01", "2024-12-31", 1);
    // The draft is made while the years can still be read, because confirming it below is the
    // second way into the check.
    auto draft =
        Post("/journalentries", Entry("2024-02-01", {{chart_.cash, 10, 0}, {chart_.capital, 0, 10}}));
    ASSERT_EQ(draft.api_status(), 0) << draft.body;
    // Renaming the table makes any read of it fail, while the active year for this date still
    // exists under the other name.
    Sql("ALTER TABLE accounting_years RENAME TO accounting_years_gone");
    const std::string paths[] = {"/journalentries",
                                 "/journalentries/confirm/" + std::to_string(int64_t(draft.result()["id"]))};
    // Creating and confirming both check the year, so both have to report the failed read.
    for (const auto& path : paths) {
        auto a = path == "/journalentries"
                     ? Post(path, Entry("2024-02-01", {{chart_.cash, 10, 0}, {chart_.capital, 0, 10}}))
                     : Put(path, json::object());
        EXPECT_EQ(a.api_status(), 1) << path;
        EXPECT_EQ(a.error_reason(), "Database error") << path;
    }
    // Neither request may leave a confirmed entry behind when the check could not be made.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entries WHERE status = 'C'"), 0);
}

TEST_F(JournalFixture, SetupStatusFollowsTheActiveYears) {
    // The snapshot is taken anew on each call, so the result follows every change to the years. A
    // key that was never set gives none, which differs from both real states.
    auto status = [] {
        auto all = helpers::NotificationsSnapshot();
        auto it = all.find("wizard_accountingyear");
        return it == all.end() ? std::string("none") : it->second.Type + "/" + it->second.Message;
    };
    auto a = Post("/accountingyears", Year("2024-01-01", "2024-12-31"));
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(status(), "SUCCESS/Accounting year is good");
    auto snapshot = helpers::NotificationsSnapshot().at("wizard_accountingyear");
    EXPECT_EQ(snapshot.Service, "accountingyears");
    EXPECT_EQ(snapshot.Caption, "Accounting Years");

    // A year that is active but long past still counts; an inactive one not.
    auto old = Post("/accountingyears", Year("2001-01-01", "2001-12-31"));
    // With 2024 gone, the year 2001 is the only active one left.
    EXPECT_EQ(Del("/accountingyears/" + std::to_string(int64_t(a.result()["id"]))).api_status(), 0);
    EXPECT_EQ(status(), "SUCCESS/Accounting year is good");
    EXPECT_EQ(Post("/accountingyears", Year("2010-01-01", "2010-12-31", 0)).api_status(), 0);
    // Now only the inactive 2010 remains. A check that merely counted years would still report
    // success.
    EXPECT_EQ(Del("/accountingyears/" + std::to_string(int64_t(old.result()["id"]))).api_status(), 0);
    EXPECT_EQ(status(), "ERROR/No active accountng year");
    // Deleting the same year again is an error, not a silent success.
    EXPECT_EQ(Del("/accountingyears/" + std::to_string(int64_t(old.result()["id"]))).error_reason(),
              "record not found");
}

TEST_F(JournalFixture, YearsAndPeriodsCheckTheCallersRights) {
    // /periods belongs to AccountingYears: the route check needs the
    // method's letter there, and opening and closing (GET) need E as well.
    int64_t viewer = AddUser("viewer", 0, R"({"AccountingYears":"VX"})");
    std::string token = TokenFor(viewer, "viewer");
    const std::string unauthorized = "Unauthorized access";
    auto year = api().post("/accountingyears", Year("2024-01-01", "2024-12-31").dump(), token);
    EXPECT_EQ(year.error_reason(), unauthorized);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM accounting_years"), 0);
    auto q = json{{"label", "Q1"}, {"date", "2024-03-31"}};
    EXPECT_EQ(api().post("/periods", q.dump(), token).error_reason(), unauthorized);

    // A second user with A creates the period, so the viewer has an existing one to try to change.
    int64_t adder = AddUser("adder", 0, R"({"AccountingYears":"VXAX"})");
    auto p = api().post("/periods", q.dump(), TokenFor(adder, "adder"));
    ASSERT_EQ(p.api_status(), 0) << p.body;
    std::string id = std::to_string(int64_t(p.result()["id"]));
    const std::string denied = "Access is denied. Please check user rights";
    // As a GET this passes the route check with V and is refused by the second check for E. The
    // two checks have different texts, which shows which one answered.
    EXPECT_EQ(api().get("/periods/close/" + id, token).error_reason(), denied);
    EXPECT_EQ(api().get("/periods/open/" + id, token).error_reason(), denied);
    // A PUT needs E already at the route, so the route's text comes back here.
    EXPECT_EQ(api().put("/periods/" + id, json{{"date", "2024-04-30"}}.dump(), token).error_reason(),
              unauthorized);
    // There is one period in the table, so the query needs no id. It must still be open after the
    // three refusals.
    EXPECT_EQ(SqlInt("SELECT is_closed FROM periods"), 0);
    EXPECT_EQ(Get("/periods/close/" + id).api_status(), 0);
    EXPECT_EQ(SqlInt("SELECT is_closed FROM periods"), 1);
}

TEST_F(JournalFixture, ClosedPeriodsRefuseChangeAndDeletion) {
    // The label alone is not enough; a period is refused without its date.
    EXPECT_EQ(Post("/periods", json{{"label", "Q1"}}).error_reason(), "Date is mandatory");
    auto p = Post("/periods", json{{"label", "Q1"}, {"date", "2024-03-31"}});
    ASSERT_EQ(p.api_status(), 0) << p.body;
    std::string id = std::to_string(int64_t(p.result()["id"]));

    auto closed = Get("/periods/close/" + id);
    // Closing answers with the changed period, so the flag can be read from the result.
    EXPECT_EQ(closed.result()["is_closed"], 1);
    EXPECT_EQ(Del("/periods/" + id).error_reason(), "Can`t delate closed period");
    // The body repeats the stored values with is_closed 1. It is the flag sent that matters: the
    // same request with 0 goes through below.
    EXPECT_EQ(
        Put("/periods/" + id, json{{"label", "Q1"}, {"date", "2024-03-31"}, {"is_closed", 1}}).error_reason(),
        "Can`t update closed period");
    // An update that says open is stored, and so reopens the period.
    auto reopened = Put("/periods/" + id, json{{"label", "First"}, {"date", "2024-03-31"}, {"is_closed", 0}});
    EXPECT_EQ(reopened.api_status(), 0) << reopened.body;
    EXPECT_EQ(SqlInt("SELECT is_closed FROM periods"), 0);

    // The update above reopened the period, so it is closed again to give the open route something
    // to change.
    Get("/periods/close/" + id);
    EXPECT_EQ(Get("/periods/open/" + id).result()["is_closed"], 0);
    // The deletion refused earlier succeeds now that the period is open.
    EXPECT_EQ(Del("/periods/" + id).api_status(), 0);
    // The period is gone for the open route as well as for the list.
    EXPECT_EQ(Get("/periods/open/" + id).error_reason(), "Period not found");
    EXPECT_EQ(Get("/periods").result().size(), 0u);
}

}  // namespace
}  // namespace tolva::test
