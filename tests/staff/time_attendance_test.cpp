// The attendance review through /timeattendance: the server owns the status,
// confirmation makes an absence or a time record, and the two GET routes
// that change a record ask their own right.
#include "tests/staff/time_fixture.h"

namespace tolva::test {
namespace time_attendance {

using nlohmann::json;

class AttendanceTest : public TimeTest {
  protected:
    // Each body claims the status C, so a server that took the status from the request would store
    // a record as already confirmed.
    json Body(int64_t staff, const std::string& type, int64_t hours, int64_t minutes, int64_t rate = 0) {
        return {{"staff_id", staff},   {"date", "2024-03-04"},    {"hours", hours}, {"minutes", minutes},
                {"custom_type", type}, {"overtimerate_id", rate}, {"status", "C"}};
    }
    // Uses EXPECT because gtest's ASSERT macros need a function that returns void. A failed create
    // is recorded and gives the id 0, and the test runs on.
    int64_t Create(const json& body) {
        auto a = Post("/timeattendance", body);
        EXPECT_EQ(a.api_status(), 0) << a.body;
        return a.api_status() == 0 ? a.result()["id"].get<int64_t>() : 0;
    }
    static std::string Id(int64_t id) { return std::to_string(id); }
};

TEST_F(AttendanceTest, ConfirmingATardinessMakesAnAbsenceOfItsHours) {
    int64_t s = AddStaff();
    // The type goes in as lower case and is expected back as TARDY. An empty status is what a
    // record waiting for review carries.
    int64_t id = Create(Body(s, "tardy", 1, 30));
    auto stored = Get("/timeattendance/" + Id(id));
    EXPECT_EQ(stored.result()["status"], "");  // the body's status is not taken
    EXPECT_EQ(stored.result()["custom_type"], "TARDY");
    auto a = Get("/timeattendance/confirm/" + Id(id));
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["status"], "C");
    auto absences = Get("/absences?date_start=2024-03-01&date_end=2024-03-31&employee_id=0");
    ASSERT_EQ(absences.result().size(), 1u) << absences.body;
    EXPECT_EQ(absences.result()[0]["type"], "T");
    // 1 hour and 30 minutes become 1 + 30 / 60 = 1.5 hours.
    EXPECT_EQ(absences.result()[0]["time"], 1.5);
    // The attendance body has no hourly amount; 100 is the default billing_rate_hour that AddStaff
    // gives the employee.
    EXPECT_EQ(absences.result()[0]["BillingRateHour"], 100);
    // A record is reviewed once.
    EXPECT_EQ(Get("/timeattendance/confirm/" + Id(id)).error_reason(), "Record status is not pending");
    EXPECT_EQ(Get("/timeattendance/reject/" + Id(id)).error_reason(), "Record status is not pending");
    EXPECT_EQ(Put("/timeattendance/" + Id(id), Body(s, "TARDY", 2, 0)).error_reason(),
              "Record is not in pending status");
    // The review closes the record to changes and to a second verdict, but not to deletion.
    EXPECT_EQ(Del("/timeattendance/" + Id(id)).api_status(), 0);
}

TEST_F(AttendanceTest, ConfirmingWorkedTimeMakesATimeRecordOrChangesNothing) {
    // The default salary is 0 too, so there is nothing to derive an hourly amount from, and the
    // time record cannot be made.
    int64_t unpaid = AddStaff({{"billing_rate_hour", "0"}});
    int64_t id = Create(Body(unpaid, "DTR", 8, 0, regular_));
    EXPECT_EQ(Get("/timeattendance/confirm/" + Id(id)).error_reason(), "BillableHour is mandatory");
    // The refused confirmation must leave the record pending, not confirmed without a time record
    // behind it.
    EXPECT_EQ(Get("/timeattendance/" + Id(id)).result()["status"], "");

    int64_t paid = AddStaff({{"employee_id", "'E2'"}});
    int64_t dtr = Create(Body(paid, "DTR", 7, 45, regular_));
    ASSERT_EQ(Get("/timeattendance/confirm/" + Id(dtr)).api_status(), 0);
    // Packs both columns into one number, as SqlInt reads a single value: 7 * 100 + 45 = 745.
    EXPECT_EQ(SqlInt("SELECT hours * 100 + minutes FROM time_activities WHERE staff_id = " + Id(paid)), 745);
    // Any other type keeps no pay rate; an update keeps the stored status.
    int64_t absent = Create(Body(paid, "ABSENT", 8, 0, regular_));
    EXPECT_EQ(SqlInt("SELECT over_time_rate_id FROM time_attendances WHERE id = " + Id(absent)), 0);
    // This body claims status C again, and the answer must still show the record as pending, or
    // the reject below would be refused.
    auto changed = Put("/timeattendance/" + Id(absent), Body(paid, "ABSENT", 4, 0));
    ASSERT_EQ(changed.api_status(), 0) << changed.body;
    EXPECT_EQ(changed.result()["status"], "");
    ASSERT_EQ(Get("/timeattendance/reject/" + Id(absent)).api_status(), 0);
    // Neither creating, changing nor rejecting the ABSENT record may leave an absence behind.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM absences"), 0);
}

// What a confirmed record made carries its UUID and goes with it, unless a
// payroll run took it (the run paid it); a rejected record makes nothing.
TEST_F(AttendanceTest, WhatAConfirmedRecordMadeGoesWithItUnlessARunTookIt) {
    int64_t s = AddStaff();
    struct Case {
        std::string type, table;
        bool taken;
    } cases[] = {{"DTR", "time_activities", false},
                 {"DTR", "time_activities", true},
                 {"ABSENT", "absences", false},
                 {"TARDY", "absences", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type + (c.taken ? " taken by a run" : ""));
        // All cases share one employee and one day. A run left over from the case before covers 1
        // to 15 March and would get in the way of the next record on 4 March.
        Sql("DELETE FROM payrolls");
        Sql("DELETE FROM " + c.table);
        int64_t id = Create(Body(s, c.type, 8, 0, regular_));
        ASSERT_EQ(Get("/timeattendance/confirm/" + Id(id)).api_status(), 0);
        // Counts the rows that carry the attendance record's UUID in both uuid and
        // attendance_uuid. Exactly one is expected, so a missing link or a second row fails alike.
        const std::string made =
            "SELECT count(*) FROM " + c.table +
            " r JOIN time_attendances e ON e.uuid = r.uuid AND e.uuid = r.attendance_uuid "
            "WHERE r.deleted IS NULL AND e.id = " +
            Id(id);
        EXPECT_EQ(SqlInt(made), 1);
        if (c.taken) {
            // The run is made through the API and not with AddPayroll, which would insert a run
            // that has taken no records.
            auto run = Post("/payroll",
                            {{"date_start", "2024-03-01"}, {"date_end", "2024-03-15"}, {"employees", {s}}});
            ASSERT_EQ(run.api_status(), 0) << run.body;
        }
        // The attendance record can be deleted in either case; what differs is whether the row it
        // made stays. The count below skips rows with a deletion mark, so it finds 1 for a row
        // taken by a run and 0 otherwise.
        ASSERT_EQ(Del("/timeattendance/" + Id(id)).api_status(), 0);
        EXPECT_EQ(SqlInt("SELECT count(*) FROM " + c.table + " WHERE deleted IS NULL"), c.taken ? 1 : 0);
    }
    int64_t rejected = Create(Body(s, "DTR", 8, 0, regular_));
    ASSERT_EQ(Get("/timeattendance/reject/" + Id(rejected)).api_status(), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM time_activities WHERE deleted IS NULL"), 0);
}

TEST_F(AttendanceTest, ListShowsPendingRecordsUnlessAskedOtherwise) {
    int64_t s = AddStaff();
    // One record is confirmed and the other stays pending, so each filter has its own count: 1
    // without a status, 2 for all, 1 for C and 0 for R.
    int64_t confirmed = Create(Body(s, "ABSENT", 8, 0));
    Create(Body(s, "TARDY", 1, 0));
    ASSERT_EQ(Get("/timeattendance/confirm/" + Id(confirmed)).api_status(), 0);
    const std::string base =
        "/timeattendance?date_start=2024-03-01&end_date=2024-03-31&employee_id=0&department_id=0&location_id="
        "0";
    struct Case {
        std::string status;
        size_t rows;
    } cases[] = {{"", 1}, {"&status=all", 2}, {"&status=C", 1}, {"&status=R", 0}};
    for (const auto& c : cases) {
        auto a = Get(base + c.status);
        ASSERT_EQ(a.api_status(), 0) << a.body;
        EXPECT_EQ(a.result().size(), c.rows) << c.status;
    }
    // The pending and the confirmed filter both give one row, so the count alone would not show
    // which record came back.
    EXPECT_EQ(Get(base).result()[0]["custom_type"], "TARDY");
    EXPECT_EQ(Get(base).result()[0]["staff"]["id"], s);
}

TEST_F(AttendanceTest, ConfirmAndRejectAskTheirOwnRights) {
    int64_t s = AddStaff();
    int64_t id = Create(Body(s, "ABSENT", 8, 0));
    // The order matters, as all cases act on the same pending record. The three refusals come
    // first and must leave it pending; the one allowed call comes last and uses up its single
    // review.
    struct Case {
        const char* rights;
        const char* route;
        bool allowed;
    } cases[] = {
        {R"({"TimeAttendance":"VX"})", "confirm", false},
        {R"({"TimeAttendance":"VXUX"})", "confirm", false},
        {R"({"TimeAttendance":"VXCX"})", "reject", false},
        {R"({"TimeAttendance":"VXUX"})", "reject", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rights) + " " + c.route);
        // Each case gets a user of its own, with a new name and just the rights under test.
        const std::string name = "clerk" + std::to_string(++n);
        std::string token = TokenFor(AddUser(name, 0, c.rights), name);
        // Sent with the clerk's token, since the administrator's would not put the clerk's rights
        // to the test.
        auto a = api().get("/timeattendance/" + std::string(c.route) + "/" + Id(id), token);
        EXPECT_EQ(a.api_status() == 0, c.allowed) << a.body;
    }
    // Had one of the refused calls confirmed the record after all, the last reject would have
    // failed and the status would not be R.
    EXPECT_EQ(Get("/timeattendance/" + Id(id)).result()["status"], "R");
}

}  // namespace time_attendance
}  // namespace tolva::test
