// The tax-form records over HTTP: building a period's draft (the alphalist
// stands for every form), listing, confirming, recording a remittance,
// deleting, printing, and the rights each route asks.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/forms/forms_fixture.h"

namespace tolva::test {
namespace {

// Drives the report routes through HTTP requests and checks two things: the answer, and the rows
// the request leaves in table reports. Employees, payrolls and ready-made reports are written
// straight into the database, so a test can start from a state without calling the routes that
// lead to it. Together the tests follow a report's life: a build stores a draft, a later build of
// the same period replaces it, confirming closes the period to further builds, a payment adds its
// reference and date, and deleting frees the period again. Refusals are checked against the stored
// rows too, because an error answer alone would not show that nothing was written.
class TaxFormsTest : public FormsTest {};

// Names match by case and by length: "%20" arrives as a trailing blank and is enough to make
// BIR1604C unknown. The correct names get past that check and fail on their own sources, since
// this test adds no employee, payroll or report.
TEST_F(TaxFormsTest, BuildsOnlyTheFormsItKnowsByTheirExactName) {
    struct Case {
        std::string query, answer;
    } cases[] = {
        {"year=2023", "Unknown report"},
        {"name=&year=2023", "Unknown report"},
        {"name=bir1604calphalist&year=2023", "Unknown report"},
        {"name=bir1601c&year=2023&month=5", "Unknown report"},
        {"name=BIR1604C%20&year=2023", "Unknown report"},
        // Forms without their sources.
        {"name=BIR1601C&year=2023&month=5", "Payrolls for selected period are not created or unconfirmed"},
        {"name=BIR1604C&year=2023", "No confirmed BIR 1601-C reports were found on a given year"},
        {"name=BIR2316&start_date=2023-01-01&end_date=2023-12-31", "Employee(s) not found"},
        {"name=PAYROLLREGISTER&year=2023&month=5", "Payroll(s) not found"},  // the register's own answer
        // Numbers from the query stay within their range.
        {"name=BIR1604CALPHALIST&year=10000", "Year is not valid"},
        {"name=BIR1604CALPHALIST&year=2023&month=13", "Month is not valid"},
        {"name=BIR1604CALPHALIST&year=-1", "Year is not valid"},
    };
    for (const auto& c : cases) EXPECT_EQ(Build(c.query).error_reason(), c.answer) << c.query;
    // Counts rows of every status, deleted ones included, so a refused build may not leave even a
    // draft behind.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM reports"), 0);
}

// A parameter that names nothing is refused before any employee is built:
// an employee id that is no number (or past 64 bits) never means every
// employee, a year that is none never builds a year 0.
TEST_F(TaxFormsTest, AParameterThatNamesNothingIsRefusedAndBuildsNothing) {
    // With two employees present, an id wrongly read as "every employee" would build certificates
    // and show up in the count below. On an empty table the same mistake would go unnoticed.
    AddStaff({{"last_name", "'Reyes'"}});
    AddStaff({{"last_name", "'Santos'"}, {"minimum_salary", "1"}});
    const std::string period = "name=BIR2316&start_date=2023-01-01&end_date=2023-12-31";
    struct Case {
        std::string query, answer;
    } cases[] = {
        {period + "&employee_id=abc", "Employee is not valid"},
        {period + "&employee_id=1x", "Employee is not valid"},
        {period + "&employee_id=-1", "Employee is not valid"},
        {period + "&employee_id=99999999999999999999", "Employee is not valid"},
        {"name=BIR1604CALPHALIST&year=0", "Report year is undefined"},
        {"name=BIR1604CALPHALIST&year=abc", "Report year is undefined"},
        {"name=BIR1604CALPHALIST&year=20x3", "Report year is undefined"},
        {"name=BIR1604CALPHALIST", "Report year is undefined"},
        {"name=BIR1604CALPHALIST&year=", "Report year is undefined"},
        {"name=BIR1604C&year=abc", "Report year is undefined"},
    };
    // The 20-digit id is past the largest signed 64-bit number, 9223372036854775807, which has 19
    // digits. "1x" and "20x3" begin with digits, so a parser that stops at the first letter would
    // wrongly accept them.
    for (const auto& c : cases) EXPECT_EQ(Build(c.query).error_reason(), c.answer) << c.query;
    EXPECT_EQ(SqlInt("SELECT count(*) FROM reports"), 0);
    // An empty employee id is no id: every employee, as without one.
    EXPECT_EQ(Build(period + "&employee_id=").result(), "done");
    // One certificate for each of the two employees added above.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM reports WHERE name = 'BIR2316'"), 2);
}

// A company profile that cannot be read is answered, never taken for an
// empty company: no form is stored without its withholding agent.
TEST_F(TaxFormsTest, ACompanyThatCannotBeReadIsAnsweredNotTakenForNone) {
    // The employee, the confirmed payroll and its summary row give the 1601-C and the 2316 their
    // sources. Without them these forms would be refused for that reason, and the test would pass
    // without the company ever mattering.
    const int64_t staff = AddStaff({{"last_name", "'Reyes'"}});
    Sql("INSERT INTO payrolls (date_start, date_end, confirmed) VALUES ('2023-05-01', '2023-05-31', 1)");
    Sql("INSERT INTO time_activity_summarizeds (payroll_id, staff_id, date, compensation) VALUES ((SELECT "
        "max(id) FROM payrolls), " +
        std::to_string(staff) + ", '2023-05-31', 1000)");
    // Renaming the table makes any query on companies fail while its data stays intact, which
    // differs from a table that is merely empty.
    Sql("ALTER TABLE companies RENAME TO companies_gone");
    for (const std::string path :
         {"/reports?name=BIR1604CALPHALIST&year=2023", "/reports?name=BIR1601C&year=2023&month=5",
          "/reports?name=BIR2316&start_date=2023-01-01&end_date=2023-12-31",
          "/reports/PH-BIR-1601C/2023/5"}) {
        auto a = Get(path);
        // Only an error with some reason is asked for; its wording is left open.
        EXPECT_EQ(a.api_status(), 1) << path << " " << a.body;
        EXPECT_FALSE(a.error_reason().empty()) << path;
    }
    EXPECT_EQ(SqlInt("SELECT count(*) FROM reports"), 0);
    Sql("ALTER TABLE companies_gone RENAME TO companies");
    // The same build succeeds once the table is back, so the refusals above came from the
    // unreadable company alone.
    EXPECT_EQ(Build("name=BIR1604CALPHALIST&year=2023").result(), "done");
}

TEST_F(TaxFormsTest, ADraftIsReplacedInPlaceAndAConfirmedPeriodBlocks) {
    AddStaff({{"last_name", "'Reyes'"}});
    ASSERT_EQ(Build("name=BIR1604CALPHALIST&year=2023").result(), "done");
    const int64_t id = SqlInt("SELECT id FROM reports WHERE year = 2023");
    // Kept to prove later that the rebuild updates this very row: a row deleted and inserted anew
    // would carry another uuid.
    const std::string uuid = Column(id, "uuid"), added = Column(id, "added");
    EXPECT_EQ(Column(id, "status"), "D");
    // Joins three columns so that one comparison checks them all; the text fits only if each has
    // its expected value.
    EXPECT_EQ(Column(id, "country") + Column(id, "submission") + Column(id, "is_payroll"), "PHBIR1");
    // Synchronised once, its payment recorded; then the employees change.
    Sql("UPDATE reports SET server_id = 77, sync_time = 5, payment_date = '2024-01-10', payment_ref = 'R1' "
        "WHERE id = " +
        std::to_string(id));
    AddStaff({{"last_name", "'Santos'"}});

    ASSERT_EQ(Build("name=BIR1604CALPHALIST&year=2023").result(), "done");
    // No filter on deleted here: a rebuild that softly deleted the old draft and added a new one
    // would count 2.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM reports"), 1);
    EXPECT_EQ(Column(id, "uuid"), uuid);
    EXPECT_EQ(Column(id, "server_id"), "77");
    EXPECT_EQ(Column(id, "added"), added);
    // NULL reads as "", so the joined text is empty only when both payment columns are.
    EXPECT_EQ(Column(id, "payment_date") + Column(id, "payment_ref"), "");
    // Reyes and Santos: the content was built again, not just the row touched.
    EXPECT_EQ(Alphalist(2023)["active_resigned"].size(), 2u);

    // Confirming one report is a DELETE request, although it removes nothing.
    ASSERT_EQ(Del("/reports/confirm/" + std::to_string(id)).api_status(), 0);
    // Taken after the confirmation, so that its own changes to the row are not mistaken for
    // changes by the refused build.
    const std::string content = Column(id, "data_json"), edited = Column(id, "edited");
    // A third employee makes a wrongly accepted build visible, as its content would differ from
    // the saved one.
    AddStaff({{"last_name", "'Lopez'"}});
    EXPECT_EQ(Build("name=BIR1604CALPHALIST&year=2023").error_reason(),
              "Confirmed report of selected period already exist");
    EXPECT_EQ(Column(id, "data_json"), content);
    EXPECT_EQ(Column(id, "status") + Column(id, "edited"), "C" + edited);
    // Another year is another period.
    EXPECT_EQ(Build("name=BIR1604CALPHALIST&year=2024").result(), "done");

    // Deleted (soft: it was synchronised), the period builds a new draft.
    ASSERT_EQ(Del("/reports/" + std::to_string(id)).api_status(), 0);
    ASSERT_EQ(Build("name=BIR1604CALPHALIST&year=2023").result(), "done");
    // The softly deleted report still has its row for 2023, hence the conditions on deleted and
    // id: exactly one other, live report must exist.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM reports WHERE year = 2023 AND deleted IS NULL AND id <> " +
                     std::to_string(id)),
              1);
    // Lopez, added while the period was blocked, is counted now: Reyes, Santos and Lopez make 3.
    EXPECT_EQ(Alphalist(2023)["active_resigned"].size(), 3u);
}

TEST_F(TaxFormsTest, ConcurrentBuildsOfOnePeriodStoreOneDraft) {
    AddStaff();
    constexpr int kClients = 8;
    std::atomic<int> done{0};
    std::vector<std::thread> clients;
    // Odd k asks for 2023 and even k for 2024, so four clients compete for each period while the
    // two periods also run side by side. k is captured by value because the loop changes it while
    // the threads run.
    for (int k = 0; k < kClients; ++k)
        clients.emplace_back([&, k] {
            auto a = api().get("/reports?name=BIR1604CALPHALIST&year=" + std::string(k % 2 ? "2023" : "2024"),
                               admin_token_);
            if (a.result() == "done") ++done;
        });
    // All threads must have ended before the counter and the table are read.
    for (auto& t : clients) t.join();
    // Losing the race is no error: the other builds of a period must also answer "done", and the
    // counts below show that they left no second draft.
    EXPECT_EQ(done.load(), kClients);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM reports WHERE year = 2023"), 1);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM reports WHERE year = 2024"), 1);
}

TEST_F(TaxFormsTest, ListsByKindNewestFirstWithTheEmployeeOfACertificate) {
    const int64_t kept = AddStaff({{"last_name", "'Kept'"}});
    const int64_t gone = AddStaff({{"last_name", "'Gone'"}});
    // The added values differ from the order of insertion: b 300, d 250, c 200, a 100. A list
    // sorted by id would therefore fail.
    const int64_t a = AddReport({{"added", "100"}});
    const int64_t b =
        AddReport({{"name", "'BIR2316'"}, {"staff_id", std::to_string(kept)}, {"added", "300"}});
    const int64_t c =
        AddReport({{"name", "'BIR2316'"}, {"staff_id", std::to_string(gone)}, {"added", "200"}});
    const int64_t d =
        AddReport({{"name", "'VAT'"}, {"is_payroll", "0"}, {"is_accounting", "1"}, {"added", "250"}});
    // The newest of all, but deleted: it would head the payroll list if deleted rows were not left
    // out.
    AddReport({{"added", "400"}, {"deleted", "'2024-01-01T00:00:00Z'"}});
    Sql("UPDATE staffs SET deleted = '2024-01-01T00:00:00Z' WHERE id = " + std::to_string(gone));

    auto ids = [&](const std::string& type) {
        std::vector<int64_t> out;
        auto answer = Get("/reports/list/" + type);
        EXPECT_EQ(answer.api_status(), 0) << answer.body;
        for (const auto& r : answer.result()) out.push_back(r["id"].get<int64_t>());
        return out;
    };
    EXPECT_EQ(ids("payroll"), (std::vector<int64_t>{b, c, a}));
    EXPECT_EQ(ids("accounting"), (std::vector<int64_t>{d}));
    EXPECT_EQ(ids("all"), (std::vector<int64_t>{b, d, c, a}));
    // The kind is matched by case as well, and an unknown one is an HTTP 404 rather than an error
    // inside an API answer.
    EXPECT_EQ(Get("/reports/list/Payroll").status, 404);

    auto list = Get("/reports/list/payroll").result();
    EXPECT_EQ(list[0]["employee"]["lastname"], "Kept");
    // Index 1 is c, whose employee was deleted. It stays listed, with the same id 0 that a report
    // without an employee has at index 2.
    EXPECT_EQ(list[1]["employee"]["lastname"], "");
    EXPECT_EQ(list[1]["employee"]["id"], 0);
    EXPECT_EQ(list[2]["employee"]["id"], 0);
    Sql("DELETE FROM reports");
    // With no rows the result is an empty array, not null, so a client can loop over it unchecked.
    EXPECT_EQ(Get("/reports/list/payroll").result(), nlohmann::json::array());
}

TEST_F(TaxFormsTest, ConfirmsADraftOnly) {
    const int64_t id = AddReport();
    auto first = Del("/reports/confirm/" + std::to_string(id));
    ASSERT_EQ(first.api_status(), 0) << first.body;
    EXPECT_EQ(first.result()["status"], "C");
    EXPECT_EQ(Column(id, "status"), "C");
    // The second confirmation is refused, so a client that repeats the request gets an error
    // rather than a silent success.
    EXPECT_EQ(Del("/reports/confirm/" + std::to_string(id)).error_reason(), "Report is not in draft status");
    EXPECT_EQ(Del("/reports/confirm/999").error_reason(), "record not found");
}

TEST_F(TaxFormsTest, ConfirmsSeveralByTheirIdsOrNone) {
    // In the fresh table the reports get ids 1 to 8; only 7 starts out confirmed, giving
    // "DDDDDDCD".
    for (int i = 1; i <= 8; ++i) AddReport({{"status", i == 7 ? "'C'" : "'D'"}});
    // One id and 500 repeats make 501, one past the limit. Repeats count towards it, although they
    // all name report 1.
    const std::string many = [] {
        std::string s = "1";
        for (int i = 0; i < 500; ++i) s += ",1";
        return s;
    }();
    struct Case {
        std::string ids, error;
        std::string statuses;  // of reports 1..8 afterwards
    } cases[] = {
        {"3,,7", "Record id is not integer", "DDDDDDCD"},
        {"3,x", "Record id is not integer", "DDDDDDCD"},
        {"3,", "Record id is not integer", "DDDDDDCD"},
        {"3,%207", "Record id is not integer", "DDDDDDCD"},
        {"99999999999999999999", "Record id is not integer", "DDDDDDCD"},
        {many, "Too many record ids: at most 500 at once", "DDDDDDCD"},
        {"3,7,99", "", "DDCDDDCD"},
        {"-4,5", "", "DDCDCDCD"},
    };
    // The cases share the reports and run in order. One bad id refuses the whole list, so 3 stays
    // a draft in "3,x". In "3,7,99" the confirmed 7 and the unknown 99 are passed over and 3 is
    // confirmed. "-4" is an integer that matches no report, so only 5 changes after it.
    for (const auto& c : cases) {
        auto a = Get("/reports/confirm-multiple/" + c.ids);
        EXPECT_EQ(a.error_reason(), c.error) << c.ids;
        if (c.error.empty()) {
            EXPECT_EQ(a.result(), "") << c.ids;
        }
        std::string statuses;
        for (int i = 1; i <= 8; ++i) statuses += Column(i, "status");
        EXPECT_EQ(statuses, c.statuses) << c.ids;
    }
}

TEST_F(TaxFormsTest, RecordsARemittanceWithAReferenceAndAValidDate) {
    const int64_t id = AddReport({{"status", "'C'"}});
    const std::string path = "/reports/payment/" + std::to_string(id);
    struct Case {
        std::string body, error;
    } cases[] = {
        {R"({"payment_ref":"","payment_date":"not a date"})", "Missing reference number"},
        {R"({"payment_date":"2023-01-05"})", "Missing reference number"},
        {R"({"payment_ref":"R-1","payment_date":"2023-1-05"})", "Date is not valid date"},
        {R"({"payment_ref":"R-1","payment_date":"2023-02-30"})", "Date is not valid date"},
        {R"({"payment_ref":"R-1"})", "Date is not valid date"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(api().post(path, c.body, admin_token_).error_reason(), c.error) << c.body;
    EXPECT_FALSE(api().post(path, "{not json", admin_token_).error_reason().empty());
    // None of the refused bodies stored its reference, not even those that failed only on the
    // date.
    EXPECT_EQ(Column(id, "payment_ref"), "");

    auto a = Post(path, {{"payment_ref", "R-1"}, {"payment_date", "2023-01-05"}});
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["payment_date"], "2023-01-05");
    EXPECT_EQ(a.result()["status"], "C");
    // A second remittance overwrites the first; no history of payments is kept in the row.
    ASSERT_EQ(Post(path, {{"payment_ref", "R-2"}, {"payment_date", "2023-02-06"}}).api_status(), 0);
    EXPECT_EQ(Column(id, "payment_ref") + " " + Column(id, "payment_date"), "R-2 2023-02-06");
    EXPECT_EQ(
        Post("/reports/payment/999", {{"payment_ref", "R"}, {"payment_date", "2023-01-05"}}).error_reason(),
        "record not found");
}

TEST_F(TaxFormsTest, DeletesASynchronisedReportSoftlyAndAnyOtherForGood) {
    // All that sets this report apart from the next is its server_id. Both are confirmed, so the
    // status cannot be what decides between marking and removing.
    const int64_t synced = AddReport({{"status", "'C'"}, {"server_id", "12"}});
    const int64_t local = AddReport({{"status", "'C'"}});
    const int64_t draft = AddReport();
    for (int64_t id : {synced, local, draft}) {
        auto a = Del("/reports/" + std::to_string(id));
        EXPECT_EQ(a.api_status(), 0) << a.body;
        EXPECT_EQ(a.result(), "");
    }
    EXPECT_EQ(SqlInt("SELECT count(*) FROM reports"), 1);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM reports WHERE deleted IS NOT NULL AND status = 'C' AND id = " +
                     std::to_string(synced)),
              1);
    EXPECT_EQ(Get("/reports/list/all").result(), nlohmann::json::array());
    // For the routes a softly deleted report no longer exists, so deleting it twice answers as for
    // an unknown id.
    EXPECT_EQ(Del("/reports/" + std::to_string(synced)).error_reason(), "record not found");
}

TEST_F(TaxFormsTest, PrintsByTheStoredName) {
    // Starts with a known name but has one letter more, so a comparison by prefix would print it.
    const int64_t other = AddReport({{"name", "'BIR1601Cx'"}});
    const int64_t pdf = AddReport({{"name", "'BIR2316'"}, {"data_json", "'{}'"}});
    const int64_t broken = AddReport({{"name", "'BIR2316'"}, {"data_json", "'{\"row19\": 5}'"}});
    EXPECT_EQ(Get("/reports/output/" + std::to_string(other)).error_reason(), "Unknown report");
    // The PDF as base64: "%PDF-" is "JVBERi0".
    const auto printed = Get("/reports/output/" + std::to_string(pdf));
    ASSERT_EQ(printed.api_status(), 0) << printed.body;
    // rfind from position 0 is a test for the beginning of the text. The seventh character also
    // takes two bits from the byte after "%PDF-"; they are 00 for any digit, so "0" holds whatever
    // the version.
    EXPECT_EQ(printed.result().get<std::string>().rfind("JVBERi0", 0), 0u);
    // A stored content that the form cannot read prints nothing.
    EXPECT_EQ(Get("/reports/output/" + std::to_string(broken)).api_status(), 1);
    EXPECT_EQ(Get("/reports/output/999").error_reason(), "record not found");

    // The 1601-C of a month is found by its period first.
    EXPECT_EQ(Get("/reports/BIR1601C/2023/5").error_reason(), "No reports found");
    AddReport({{"name", "'BIR1601C'"}, {"month", "5"}, {"data_json", "'{}'"}});
    EXPECT_EQ(Get("/reports/BIR1601C/2023/5").api_status(), 0);
    // A confirmed report beside the draft of the same month: both count, and the route refuses to
    // choose between them.
    AddReport({{"name", "'BIR1601C'"}, {"month", "5"}, {"status", "'C'"}});
    EXPECT_EQ(Get("/reports/BIR1601C/2023/5").error_reason(), "Multiple reports found");
    // A month too large for an integer is answered like a month without reports.
    EXPECT_EQ(Get("/reports/BIR1601C/2023/99999999999999999999").error_reason(), "No reports found");
}

// Each route asks its own letter on Reports: a user with the letters the
// route's method passes but without the route's own is refused and changes
// nothing; with it, served.
TEST_F(TaxFormsTest, EachRouteAsksItsRightOnReports) {
    AddStaff();
    const std::string one = std::to_string(AddReport()), two = std::to_string(AddReport());
    // Sums up everything the changing routes can touch: the number of reports, the status and
    // payment of the first, and the status of the second.
    auto state = [&] {
        return std::to_string(SqlInt("SELECT count(*) FROM reports")) + Column(std::stoll(one), "status") +
               Column(std::stoll(one), "payment_ref") + Column(std::stoll(two), "status");
    };
    struct Case {
        std::string what, method, path, body;
        std::string without, with;  // rights on Reports
        bool changes;
    } cases[] = {
        {"build", "GET", "/reports?name=BIR1604CALPHALIST&year=2030", "", "VXCXEXDX", "VXAX", true},
        {"list", "GET", "/reports/list/all", "", "AXCXEXDX", "VX", false},
        {"print", "GET", "/reports/output/" + one, "", "AXCXEXDX", "VX", false},
        {"pay", "POST", "/reports/payment/" + one, R"({"payment_ref":"R","payment_date":"2023-01-05"})",
         "VXAXCXDX", "AXEX", true},
        {"confirm", "DELETE", "/reports/confirm/" + one, "", "VXAXEXDX", "DXCX", true},
        {"confirm several", "GET", "/reports/confirm-multiple/" + two, "", "VXAXEXDX", "VXCX", true},
        {"delete", "DELETE", "/reports/" + one, "", "VXAXCXEX", "DX", true},
    };
    int n = 0;
    // The order matters, as the cases share two reports: the first is printed, paid and confirmed
    // before the last case deletes it. Each "without" holds four of the letters V, A, C, E and D
    // and leaves out the route's own. Confirming one report is a DELETE, so its "with" is D and C;
    // confirming several is a GET and takes V and C.
    for (const auto& c : cases) {
        auto as = [&](const std::string& rights) {
            // The counter gives every call a new user name, two per case, so no rights carry over
            // from an earlier user.
            const std::string token =
                UserToken("user" + std::to_string(++n), R"({"Reports":")" + rights + R"("})");
            return api().request(c.method, c.path, c.body, {{"Authorization", "Bearer " + token}});
        };
        // Read anew for each case, because the cases before it have changed the reports.
        const std::string before = state();
        auto refused = as(c.without);
        EXPECT_EQ(refused.api_status(), 1) << c.what << ": " << refused.body;
        EXPECT_EQ(state(), before) << c.what;
        auto served = as(c.with);
        // A served request may answer with a plain file instead of the JSON envelope, so either
        // form counts as success.
        const bool file = served.status == 200 && served.header("Content-Type") == "application/octet-stream";
        EXPECT_TRUE(served.api_status() == 0 || file) << c.what << ": " << served.body;
        if (c.changes) {
            EXPECT_NE(state(), before) << c.what;
        }
    }
}

}  // namespace
}  // namespace tolva::test
