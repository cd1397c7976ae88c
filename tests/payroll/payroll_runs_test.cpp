// Payroll runs through the API: creation and what it takes over, the list by
// the month of a run, confirmation, unconfirming and deleting, and rights.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/db/orm.h"
#include "api/db/try.h"
#include "tests/payroll/payroll_fixture.h"

namespace tolva::test {
namespace {

// Checks payroll runs by calling the HTTP routes and then reading the same database with SQL.
// Tests insert runs, stored lines and source rows directly where a state must be exact, and use
// POST /payroll where creation itself matters. The tables listed here hold the rows a run takes
// over: payroll_id links a row to its run, 0 meaning untaken, while confirmed and edited show what
// a route did to it. Several tests loop over the list, so a table added to it needs the columns
// that RunsSource and those tests name.
const std::vector<std::string> kRunSources = {"time_activities", "absences", "employee_deductions",
                                              "deminimis"};

// Holds helpers only and keeps no state between calls, so whatever a test needs has to be inserted
// by that test or by PayrollTest.
class PayrollRunsTest : public PayrollTest {
  protected:
    // A row of a source table: employee, date, payroll link.
    int64_t RunsSource(const std::string& table, int64_t staff, const std::string& date, int64_t payroll = 0,
                       const std::string& extra_column = "", const std::string& extra_value = "") {
        // The values are pasted into the SQL text. The date gets its quotes here, but extra_value
        // goes in as it is, so a text must bring its own, as "'T'" does. Starting confirmed and
        // edited at 0 lets a later non-zero value prove that a route touched the row.
        Sql("INSERT INTO " + table + " (staff_id, date, payroll_id, confirmed, edited" +
            (extra_column.empty() ? "" : ", " + extra_column) + ") VALUES (" + std::to_string(staff) + ", '" +
            date + "', " + std::to_string(payroll) + ", 0, 0" +
            (extra_column.empty() ? "" : ", " + extra_value) + ")");
        // Reading the highest id right after the insert gives the new row, which relies on ids
        // that grow with each insert.
        return SqlInt("SELECT max(id) FROM " + table);
    }
    // Gives "" for a missing row as well as for an empty text, so a test that expects "" cannot
    // tell the two apart.
    std::string RunsText(const std::string& sql) {
        auto v = database().read([&](db::Conn& c) -> db::Result<std::string> {
            auto t = TRY(db::query_one<std::string>(c, sql));
            return t.value_or("");
        });
        // A failed read marks the test as failed but still returns "", because a gtest ASSERT
        // cannot be used in a function that returns a value.
        EXPECT_TRUE(v) << v.error();
        return v ? *v : "";
    }
    Answer RunsCreate(const std::string& start, const std::string& end, const std::vector<int64_t>& employees,
                      nlohmann::json extra = nlohmann::json::object()) {
        // The three named fields are written after extra was passed in, so they win over keys of
        // the same name in it.
        extra["date_start"] = start;
        extra["date_end"] = end;
        extra["employees"] = employees;
        return Post("/payroll", extra);
    }
    int64_t RunsCreated(const std::string& start, const std::string& end,
                        const std::vector<int64_t>& employees,
                        nlohmann::json extra = nlohmann::json::object()) {
        auto a = RunsCreate(start, end, employees, std::move(extra));
        EXPECT_EQ(a.api_status(), 0) << a.body;
        // A result object without an id gives 0, so a caller that needs the run can check for an
        // id above 0.
        return a.result().value("id", int64_t{0});
    }
    // A confirmed run with a stored line of each employee (server id 0).
    int64_t RunsConfirmed(const std::string& start, const std::string& end,
                          const std::vector<int64_t>& staff) {
        // The run is written as confirmed straight into the table. This skips the confirm route
        // with its checks, and leaves the sources unflagged unless the test flags them.
        int64_t id = AddPayroll(start, end, 1);
        for (int64_t s : staff) AddLine(s, id, end, "");
        return id;
    }
    // The route brings its own slash: "confirm/" with id 7 and "?month_covered=3" gives
    // /payroll/confirm/7?month_covered=3, and an empty route gives /payroll/7.
    std::string Path(const std::string& route, int64_t id, const std::string& query = "") {
        return "/payroll/" + route + std::to_string(id) + query;
    }
};

// The period's untaken rows of the chosen employees, both ends included, in
// all four tables; nobody else's, none outside, none already taken or deleted.
TEST_F(PayrollRunsTest, CreationTakesThePeriodsUntakenRowsOfItsEmployees) {
    const int64_t ann = AddStaff("A"), ben = AddStaff("B"), cid = AddStaff("C");
    // This draft overlaps the new run's period, so a row linked to it passes the date and employee
    // conditions and is kept out by its link alone.
    const int64_t other = AddPayroll("2024-02-20", "2024-03-20", 0);
    struct Row {
        int64_t id;
        bool taken;
    };
    // Ids are counted per table, so the expected rows are kept under the table's name.
    std::map<std::string, std::vector<Row>> rows;
    for (const auto& t : kRunSources) {
        // The dates sit on both sides of each border: 1 and 15 March are in, 29 February (2024 is
        // a leap year) and 16 March are out by one day. The last two rows are inside the period
        // but belong to an employee who was not chosen or to another run.
        rows[t] = {
            {RunsSource(t, ann, "2024-03-01"), true},  {RunsSource(t, ben, "2024-03-15"), true},
            {RunsSource(t, ann, "2024-02-29"), false}, {RunsSource(t, ben, "2024-03-16"), false},
            {RunsSource(t, cid, "2024-03-05"), false}, {RunsSource(t, ann, "2024-03-05", other), false}};
        // This row matches by employee, date and link, so only its deleted mark can keep it from
        // being taken.
        Sql("UPDATE " + t + " SET deleted = '2024-03-01T00:00:00Z' WHERE id = " +
            std::to_string(RunsSource(t, ann, "2024-03-06")));
    }
    // Tardiness is taken as absences are.
    const int64_t tardy = RunsSource("absences", ben, "2024-03-07", 0, "type", "'T'");

    // The sources have to be in place before this call, since it is the creation that links them.
    const int64_t run = RunsCreated("2024-03-01", "2024-03-15", {ann, ben});
    ASSERT_GT(run, 0);
    for (const auto& t : kRunSources) {
        for (const auto& r : rows[t]) {
            const std::string where = " FROM " + t + " WHERE id = " + std::to_string(r.id);
            const int64_t link = SqlInt("SELECT payroll_id" + where);
            if (r.taken) {
                EXPECT_EQ(link, run) << t << " " << r.id;
                // Taking a row also sets its edit time. For the rows left behind edited must still
                // be 0, which would also reveal an update that changed them without linking them.
                EXPECT_GT(SqlInt("SELECT edited" + where), 0) << t << " " << r.id;
            } else {
                EXPECT_NE(link, run) << t << " " << r.id;
                EXPECT_EQ(SqlInt("SELECT edited" + where), 0) << t << " " << r.id;
            }
        }
        // Exactly one row per table was soft-deleted above, and it must still be unlinked.
        EXPECT_EQ(SqlInt("SELECT count(*) FROM " + t + " WHERE deleted IS NOT NULL AND payroll_id = 0"), 1)
            << t;
    }
    EXPECT_EQ(SqlInt("SELECT payroll_id FROM absences WHERE id = " + std::to_string(tardy)), run);
    // Creation gives a draft with a uuid of its own; neither was sent in the request.
    EXPECT_EQ(SqlInt("SELECT confirmed FROM payrolls WHERE id = " + std::to_string(run)), 0);
    EXPECT_FALSE(RunsText("SELECT uuid FROM payrolls WHERE id = " + std::to_string(run)).empty());
}

// adjustment_data is built from the list by position: zeros and missing
// entries are left out, and what the body says of it is never stored.
TEST_F(PayrollRunsTest, AdjustmentsAreStoredOnlyForEmployeesThatHaveOne) {
    const int64_t ann = AddStaff("A"), ben = AddStaff("B");
    const std::string b = std::to_string(ben), a = std::to_string(ann);
    // Positions follow the employees list, here ann and then ben. {0, 250.5} drops ann's zero and
    // stores ben's 250.5; {-10} is ann's and leaves ben without an entry; in {1, 2, 3} the 3 has
    // no employee and is ignored.
    struct Case {
        nlohmann::json adjustments;
        std::string stored;
    } cases[] = {
        {{0, 250.5}, R"([{"employee_id":)" + b + R"(,"adjustment":250.5}])"},
        {{-10}, R"([{"employee_id":)" + a + R"(,"adjustment":-10}])"},
        {{0, 0}, ""},
        {nlohmann::json::array(), ""},
        {{1, 2, 3},
         R"([{"employee_id":)" + a + R"(,"adjustment":1},{"employee_id":)" + b + R"(,"adjustment":2}])"},
    };
    for (const auto& c : cases) {
        // The same period and employees are used for each case, which works because an earlier
        // draft does not block a new one. The body also sends its own adjustment_data, which must
        // not show up in the column.
        const int64_t run = RunsCreated("2024-03-01", "2024-03-15", {ann, ben},
                                        {{"adjustments", c.adjustments}, {"adjustment_data", "[{\"x\":1}]"}});
        // The column is compared as text, so the order of the keys and the form of the numbers (1,
        // not 1.0) are part of the check. Without an adjustment the column is empty, not "[]".
        EXPECT_EQ(RunsText("SELECT adjustment_data FROM payrolls WHERE id = " + std::to_string(run)),
                  c.stored)
            << c.adjustments.dump();
    }
}

// A refused creation stores nothing and takes nothing.
TEST_F(PayrollRunsTest, RefusedCreationStoresNothing) {
    const int64_t ann = AddStaff("A"), ben = AddStaff("B");
    // An untaken row of ann's inside the period; its link shows after the loop whether a refused
    // request took something.
    const int64_t row = RunsSource("time_activities", ann, "2024-03-05");
    // The status is pasted in as SQL, so callers pass the quotes too. An empty status is a pending
    // record, and 'C' stands for a reviewed one in this test.
    const auto attendance = [&](int64_t staff, const std::string& date, const std::string& status) {
        Sql("INSERT INTO time_attendances (staff_id, date, status) VALUES (" + std::to_string(staff) + ", '" +
            date + "', " + status + ")");
    };
    attendance(ben, "2024-03-10", "''");
    // The first two cases fail on the dates, a month of one digit and a 30 February. In the fifth,
    // ben's pending record blocks the whole run although ann has none. The sixth is a period of
    // one day, which shows that the borders count for attendance too.
    struct Case {
        std::string start, end;
        std::vector<int64_t> employees;
        nlohmann::json extra;
        std::string answer;  // empty: any error text
    } cases[] = {
        {"2024-3-01", "2024-03-15", {ann}, nlohmann::json::object(), ""},
        {"2024-03-01", "2024-02-30", {ann}, nlohmann::json::object(), ""},
        {"2024-03-01", "2024-03-15", {}, nlohmann::json::object(), "No employees selected for payroll"},
        {"2024-03-01", "2024-03-15", {ann}, {{"adjustments", {1e13}}}, ""},
        {"2024-03-01",
         "2024-03-15",
         {ann, ben},
         nlohmann::json::object(),
         "Employee(s) has pending time and attendance"},
        {"2024-03-10",
         "2024-03-10",
         {ben},
         nlohmann::json::object(),
         "Employee(s) has pending time and attendance"},
    };
    for (const auto& c : cases) {
        auto a = RunsCreate(c.start, c.end, c.employees, c.extra);
        EXPECT_EQ(a.api_status(), 1) << a.body;
        EXPECT_FALSE(a.error_reason().empty()) << a.body;
        if (!c.answer.empty()) {
            EXPECT_EQ(a.error_reason(), c.answer);
        }
    }
    // Checked once after the loop, so a run left behind by any of the refused requests would be
    // counted here.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM payrolls"), 0);
    EXPECT_EQ(SqlInt("SELECT payroll_id FROM time_activities WHERE id = " + std::to_string(row)), 0);

    // Another employee's pending record, or one outside the period or reviewed, does not block.
    attendance(ann, "2024-03-16", "''");
    attendance(ann, "2024-03-05", "'C'");
    // Ann's pending record lies one day after the period and the one inside it is reviewed. Ben's
    // record still blocks nothing here, as he is not in this run.
    EXPECT_GT(RunsCreated("2024-03-01", "2024-03-15", {ann}), 0);
    // Starting on 11 March leaves ben's pending 10 March outside by one day.
    EXPECT_GT(RunsCreated("2024-03-11", "2024-03-15", {ben}), 0);
}

// The list goes by the month of a run: month_covered in the end date's year,
// else the end date's month; newest end date first.
TEST_F(PayrollRunsTest, ListGoesByTheMonthOfARun) {
    // Ends in January but covers month 12, so it belongs to December 2023: the month comes from
    // month_covered and the year from the end date.
    const int64_t covered_dec = AddPayroll("2023-01-01", "2023-01-10", 1);
    Sql("UPDATE payrolls SET month_covered = 12 WHERE id = " + std::to_string(covered_dec));
    // Ends on 31 December 2023 and covers month 1. It is listed under January 2023, not January
    // 2024, because the year is still that of the end date.
    const int64_t covered_jan = AddPayroll("2023-12-16", "2023-12-31", 1);
    Sql("UPDATE payrolls SET month_covered = 1 WHERE id = " + std::to_string(covered_jan));
    // No month_covered is set for this run or the next, so they go by the month of their end date.
    const int64_t draft_dec = AddPayroll("2023-12-01", "2023-12-15", 0);
    const int64_t dec_2022 = AddPayroll("2022-12-01", "2022-12-15", 0);
    // Keeps the order of the answer, so comparing the vectors checks the sorting as well as the
    // choice of runs.
    const auto ids = [&](const std::string& query) {
        std::vector<int64_t> out;
        auto a = Get("/payroll" + query);
        EXPECT_EQ(a.api_status(), 0) << a.body;
        for (const auto& r : a.result()) out.push_back(r["id"].get<int64_t>());
        return out;
    };
    // The draft ends on 15 December and comes before the run that ends on 10 January, although
    // that one was added first. The run of December 2022 is left out by its year.
    EXPECT_EQ(ids("?year=2023&month=12"), (std::vector<int64_t>{draft_dec, covered_dec}));
    EXPECT_EQ(ids("?year=2023&month=1"), (std::vector<int64_t>{covered_jan}));
    EXPECT_EQ(ids("?year=2022&month=12"), (std::vector<int64_t>{dec_2022}));
    EXPECT_EQ(ids("?year=2023&month=2"), (std::vector<int64_t>{}));
}

// The month number is checked before the run is read; cut_off that is no
// number is 0.
TEST_F(PayrollRunsTest, ConfirmChecksTheMonthBeforeTheRun) {
    const int64_t run = AddPayroll("2024-03-01", "2024-03-15", 0);
    // There are two different refusals: text that is not a plain whole number, which includes
    // "3.0" and "1e1", and a whole number outside 1 to 12.
    struct Case {
        std::string query;
        std::string answer;
    } cases[] = {
        {"", "Month number is invalid"},
        {"?month_covered=abc", "Month number is invalid"},
        {"?month_covered=3.0", "Month number is invalid"},
        {"?month_covered=1e1", "Month number is invalid"},
        {"?month_covered=0", "Month number is invalid (must be between 1 to 12)"},
        {"?month_covered=13", "Month number is invalid (must be between 1 to 12)"},
        {"?month_covered=-1", "Month number is invalid (must be between 1 to 12)"},
    };
    for (const auto& c : cases) {
        // Run 999 does not exist, yet the answer is about the month. That is what shows the order
        // of the two checks.
        EXPECT_EQ(Get(Path("confirm/", 999, c.query)).error_reason(), c.answer) << c.query;
        EXPECT_EQ(Get(Path("confirm/", run, c.query)).error_reason(), c.answer) << c.query;
    }
    EXPECT_EQ(Get(Path("confirm/", 999, "?month_covered=3")).error_reason(), "Payroll not found");
    // None of the refused requests may have confirmed the existing draft.
    EXPECT_EQ(SqlInt("SELECT confirmed FROM payrolls WHERE id = " + std::to_string(run)), 0);

    // The month need not match the run's dates: this run ends in March and is confirmed for month
    // 4. "x2" is not refused and not read as 2.
    auto a = Get(Path("confirm/", run, "?month_covered=4&cut_off=x2"));
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["confirmed"], 1);
    EXPECT_EQ(a.result()["month_covered"], 4);
    EXPECT_EQ(a.result()["cut_off"], 0);
}

// A confirmed run that starts after this run's end blocks its confirmation;
// one that overlaps does not. A confirmed run cannot be confirmed again.
TEST_F(PayrollRunsTest, ConfirmIsRefusedWhileALaterRunIsConfirmed) {
    const int64_t ann = AddStaff("A");
    const int64_t run = RunsCreated("2024-03-01", "2024-03-15", {ann});
    // Linked by hand after the creation, so that the refused confirmation has a source it could
    // wrongly flag.
    const int64_t row = RunsSource("absences", ann, "2024-03-02", run);
    // Starts one day after the run's end. No line or record ties an employee to it, so this check
    // goes by dates alone, unlike the one made when unconfirming.
    const int64_t later = AddPayroll("2024-03-16", "2024-03-31", 1);
    AddPayroll("2024-03-10", "2024-03-20", 1);
    const std::string confirm = Path("confirm/", run, "?month_covered=3&cut_off=2");
    EXPECT_EQ(Get(confirm).error_reason(),
              "Confirm failed: a payroll with a later date is already confirmed");
    // The sum is 0 only while none of the three columns was written, so one query shows that the
    // refusal changed nothing on the run.
    EXPECT_EQ(
        SqlInt("SELECT confirmed + month_covered + cut_off FROM payrolls WHERE id = " + std::to_string(run)),
        0);
    EXPECT_EQ(SqlInt("SELECT confirmed FROM absences WHERE id = " + std::to_string(row)), 0);

    // This is the only change between the refusal and the success. The overlapping run of 10 to 20
    // March stays confirmed, which proves that it does not block.
    Sql("UPDATE payrolls SET confirmed = 0 WHERE id = " + std::to_string(later));
    auto a = Get(confirm);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["cut_off"], 2);
    EXPECT_EQ(Get(confirm).error_reason(), "Payroll already confirmed");
}

// Confirmation copies the company's schedules onto the run and flags the
// run's sources confirmed; other runs' rows are left alone.
TEST_F(PayrollRunsTest, ConfirmCopiesTheSchedulesAndFlagsTheSources) {
    const int64_t ann = AddStaff("A");
    // Three different codes make the joined text below show that each one reached its own column.
    // The names differ slightly: pagibig_deduction of the company goes to pag_ibig_deduction of
    // the run.
    Sql("INSERT INTO companies (name, country, sss_deduction, pagibig_deduction, phic_deduction) VALUES "
        "('Payroll Test', 'PH', 'LP', 'EP', 'FP')");
    const int64_t run = RunsCreated("2024-03-01", "2024-03-15", {ann});
    // Has the same period, and its rows the same employee, so payroll_id is the only thing that
    // separates them from the run being confirmed.
    const int64_t other = AddPayroll("2024-03-01", "2024-03-15", 0);
    std::vector<std::pair<std::string, int64_t>> mine, theirs;
    for (const auto& t : kRunSources) {
        mine.emplace_back(t, RunsSource(t, ann, "2024-03-03", run));
        theirs.emplace_back(t, RunsSource(t, ann, "2024-03-04", other));
    }
    ASSERT_EQ(Get(Path("confirm/", run, "?month_covered=3")).api_status(), 0);
    EXPECT_EQ(
        RunsText("SELECT sss_deduction || pag_ibig_deduction || phic_deduction FROM payrolls WHERE id = " +
                 std::to_string(run)),
        "LPEPFP");
    for (const auto& [t, id] : mine) {
        EXPECT_EQ(SqlInt("SELECT confirmed FROM " + t + " WHERE id = " + std::to_string(id)), 1) << t;
        // Confirming counts as an edit of the source row, so its edit time moves along with the
        // flag.
        EXPECT_GT(SqlInt("SELECT edited FROM " + t + " WHERE id = " + std::to_string(id)), 0) << t;
    }
    for (const auto& [t, id] : theirs)
        EXPECT_EQ(SqlInt("SELECT confirmed + edited FROM " + t + " WHERE id = " + std::to_string(id)), 0)
            << t;
}

// Unconfirming removes the stored lines by the deletion convention and
// unflags the sources, which stay linked; a draft goes through and stays one.
TEST_F(PayrollRunsTest, UnconfirmRemovesTheLinesAndKeepsTheLinks) {
    const int64_t ann = AddStaff("A"), ben = AddStaff("B");
    const int64_t run = RunsConfirmed("2024-03-01", "2024-03-15", {ann, ben});
    // Set so that the answer can show month_covered surviving the unconfirming.
    Sql("UPDATE payrolls SET month_covered = 3, cut_off = 1 WHERE id = " + std::to_string(run));
    // Gives ann's line a server id while ben's keeps 0. The two lines must then be removed in
    // different ways.
    Sql("UPDATE time_activity_summarizeds SET server_id = 5 WHERE staff_id = " + std::to_string(ann));
    const int64_t other = RunsConfirmed("2024-02-01", "2024-02-15", {ann});
    std::vector<std::pair<std::string, int64_t>> sources;
    for (const auto& t : kRunSources) {
        sources.emplace_back(t, RunsSource(t, ann, "2024-03-03", run));
        // Has no WHERE, which is fine because the row just inserted is the one this test put in
        // the table.
        Sql("UPDATE " + t + " SET confirmed = 1");
    }
    auto a = Get(Path("unconfirm/", run));
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["confirmed"], 0);
    EXPECT_EQ(a.result()["month_covered"], 3);
    EXPECT_TRUE(a.result()["summary"].is_null());
    const std::string lines =
        "SELECT count(*) FROM time_activity_summarizeds WHERE payroll_id = " + std::to_string(run);
    // Ann's line, which has a server id, stays as a row marked deleted. The total of 1 in the next
    // check means that ben's row is gone altogether.
    EXPECT_EQ(SqlInt(lines + " AND deleted IS NOT NULL AND staff_id = " + std::to_string(ann)), 1);
    EXPECT_EQ(SqlInt(lines), 1);
    EXPECT_EQ(
        SqlInt("SELECT count(*) FROM time_activity_summarizeds WHERE payroll_id = " + std::to_string(other)),
        1);
    // Packs two checks in one number: for run 1 the value 10 means linked and unflagged, 11 would
    // mean still flagged, and 0 a lost link.
    for (const auto& [t, id] : sources)
        EXPECT_EQ(
            SqlInt("SELECT payroll_id * 10 + confirmed FROM " + t + " WHERE id = " + std::to_string(id)),
            run * 10)
            << t;

    // The run is a draft by now, and asking again is answered as a success rather than an error.
    a = Get(Path("unconfirm/", run));
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["confirmed"], 0);
    EXPECT_EQ(Get(Path("unconfirm/", 999)).error_reason(), "record not found");
}

// Unconfirming waits while a later confirmed run pays one of the run's
// employees; a later run of other employees does not block.
TEST_F(PayrollRunsTest, UnconfirmIsRefusedWhileALaterRunPaysItsEmployees) {
    const int64_t ann = AddStaff("A"), ben = AddStaff("B");
    // A later run can be tied to ann by a stored line or by a linked record, and either is enough
    // to refuse. In the last case both ties exist, but the run starts on 15 March, the very day
    // this one ends, so it is not a later run.
    struct Case {
        std::string later_start;
        bool later_line_of_ann, later_record_of_ann;
        bool refused;
    } cases[] = {
        {"2024-03-16", true, false, true},
        {"2024-03-16", false, true, true},
        {"2024-03-16", false, false, false},
        {"2024-03-15", true, true, false},
    };
    for (const auto& c : cases) {
        // Each case starts from empty tables. Otherwise the later confirmed run that pays ann in
        // the first case would still refuse the third.
        Sql("DELETE FROM payrolls");
        Sql("DELETE FROM time_activity_summarizeds");
        Sql("DELETE FROM time_activities");
        const int64_t run = RunsConfirmed("2024-03-01", "2024-03-15", {ann});
        const int64_t later = RunsConfirmed(c.later_start, "2024-03-31", {c.later_line_of_ann ? ann : ben});
        // The record is linked but its own confirmed flag is 0, so the link to a confirmed run is
        // what counts. Ben takes ann's place when the case wants no tie.
        RunsSource("time_activities", c.later_record_of_ann ? ann : ben, "2024-03-20", later);
        auto a = Get(Path("unconfirm/", run));
        if (c.refused) {
            EXPECT_EQ(a.error_reason(), "Unconfirm failed: a payroll with a later date is already confirmed")
                << c.later_start;
            EXPECT_EQ(SqlInt("SELECT confirmed FROM payrolls WHERE id = " + std::to_string(run)), 1);
        } else {
            EXPECT_EQ(a.api_status(), 0) << a.body;
        }
    }
}

// Only a draft is deleted: its rows are freed by the deletion's triggers
// (no change of those rows' own: their edit time stays and they are not
// pending), a row naming no run
// is left to the login's repair, a synchronised run is soft-deleted, and
// reading it finds nothing.
TEST_F(PayrollRunsTest, DeleteFreesADraftsRowsAndRefusesAConfirmedRun) {
    const int64_t ann = AddStaff("A");
    const int64_t confirmed = RunsConfirmed("2024-02-01", "2024-02-15", {ann});
    // A source of the confirmed run; its link is checked after the refusal and again after the
    // draft has been deleted.
    const int64_t kept = RunsSource("deminimis", ann, "2024-02-02", confirmed);
    EXPECT_EQ(Del(Path("", confirmed)).error_reason(), "Confirmed payroll can't be deleted");
    EXPECT_EQ(SqlInt("SELECT payroll_id FROM deminimis WHERE id = " + std::to_string(kept)), confirmed);

    const int64_t draft = AddPayroll("2024-03-01", "2024-03-15", 0);
    // The server id is what makes this run differ from the draft above: its row stays and is
    // marked deleted, while the draft's row disappears.
    const int64_t synced = AddPayroll("2024-04-01", "2024-04-15", 0);
    Sql("UPDATE payrolls SET server_id = 9 WHERE id = " + std::to_string(synced));
    std::vector<std::pair<std::string, int64_t>> freed, orphans;
    for (const auto& t : kRunSources) {
        freed.emplace_back(t, RunsSource(t, ann, "2024-03-03", draft));
        orphans.emplace_back(t, RunsSource(t, ann, "2024-03-03", 777));  // names no run
    }
    // The rows went up before: the service holds them as they are.
    for (const auto& t : kRunSources)
        Sql("UPDATE " + t + " SET acked_revision = revision, sent_revision = revision");
    auto a = Del(Path("", draft));
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result(), "");
    // The sum is 0 when the link is cleared, edited is still 0 and revision equals acked_revision.
    // The two were made equal just before, so a deletion that raised the revision would give 1
    // here.
    for (const auto& [t, id] : freed)
        EXPECT_EQ(SqlInt("SELECT payroll_id * 10 + edited + revision - acked_revision FROM " + t +
                         " WHERE id = " + std::to_string(id)),
                  0)
            << t;
    for (const auto& [t, id] : orphans)
        EXPECT_EQ(SqlInt("SELECT payroll_id FROM " + t + " WHERE id = " + std::to_string(id)), 777) << t;
    EXPECT_EQ(SqlInt("SELECT count(*) FROM payrolls WHERE id = " + std::to_string(draft)), 0);
    EXPECT_EQ(Get(Path("", draft)).error_reason(), "Payroll not found");
    EXPECT_EQ(SqlInt("SELECT payroll_id FROM deminimis WHERE id = " + std::to_string(kept)), confirmed);

    ASSERT_EQ(Del(Path("", synced)).api_status(), 0);
    EXPECT_EQ(
        SqlInt("SELECT count(*) FROM payrolls WHERE deleted IS NOT NULL AND id = " + std::to_string(synced)),
        1);
    // Deleting a run that is gone answers "record not found", while reading it answers "Payroll
    // not found"; callers see different texts for the two routes.
    EXPECT_EQ(Del(Path("", draft)).error_reason(), "record not found");
}

// A confirmed run answers its stored lines, by employee name; a draft with
// nothing to compute answers no summary.
TEST_F(PayrollRunsTest, ReadAnswersTheStoredLinesOfAConfirmedRun) {
    // Zed is added first, so his id is lower and his line is stored first. Amy at the top of the
    // summary can then only come from sorting by name.
    const int64_t zed = AddStaff("Z", {{"first_name", "'Zed'"}}),
                  amy = AddStaff("Y", {{"first_name", "'Amy'"}});
    const int64_t run = RunsConfirmed("2024-03-01", "2024-03-15", {zed, amy});
    auto a = Get(Path("", run));
    ASSERT_EQ(a.api_status(), 0) << a.body;
    ASSERT_EQ(a.result()["summary"].size(), 2u);
    EXPECT_EQ(a.result()["summary"][0]["staff"]["firstname"], "Amy");
    EXPECT_EQ(a.result()["summary"][1]["staff_id"], zed);

    // The period has no source rows for zed, and the summary is then null rather than an empty
    // list.
    a = Get(Path("", RunsCreated("2024-03-01", "2024-03-15", {zed})));
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_TRUE(a.result()["summary"].is_null());
    EXPECT_EQ(Get(Path("", 999)).error_reason(), "Payroll not found");
}

// Confirming asks right C and unconfirming right U of the caller.
TEST_F(PayrollRunsTest, ConfirmAsksCAndUnconfirmU) {
    const int64_t run = AddPayroll("2024-03-01", "2024-03-15", 0);
    const std::string denied = "Access is denied. Please check user rights";
    // The three rights strings share "VX" and differ in what follows, so a different answer comes
    // from the added C or U part.
    const std::string viewer = UserToken("viewer", R"({"Payroll":"VX"})");
    const std::string confirmer = UserToken("confirmer", R"({"Payroll":"VXCX"})");
    const std::string undoer = UserToken("undoer", R"({"Payroll":"VXUX"})");
    const std::string confirm = Path("confirm/", run, "?month_covered=3"),
                      unconfirm = Path("unconfirm/", run);
    EXPECT_EQ(api().get(confirm, viewer).error_reason(), denied);
    EXPECT_EQ(api().get(confirm, undoer).error_reason(), denied);
    // No WHERE is needed, as this test has a single run.
    EXPECT_EQ(SqlInt("SELECT confirmed FROM payrolls"), 0);
    EXPECT_EQ(api().get(confirm, confirmer).api_status(), 0);
    // The right to confirm does not include undoing it, just as undoer was refused the
    // confirmation above.
    EXPECT_EQ(api().get(unconfirm, confirmer).error_reason(), denied);
    // This check matters for the next step: unconfirming a draft also succeeds, so the run must be
    // seen confirmed first for the change to 0 to mean something.
    EXPECT_EQ(SqlInt("SELECT confirmed FROM payrolls"), 1);
    EXPECT_EQ(api().get(unconfirm, undoer).api_status(), 0);
    EXPECT_EQ(SqlInt("SELECT confirmed FROM payrolls"), 0);
}

}  // namespace
}  // namespace tolva::test
