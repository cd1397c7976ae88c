// What attendance and payroll confirmations make counts once on two
// machines: B works and runs, then A, not run since, acts and runs, then
// both run. An attendance entry's time record or absence follows the entry
// as it finally stands; a payroll run holds one line per employee, those of
// the confirmation that stands; a run pays the records as the machine that
// confirmed it held them, everywhere.
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "api/app.h"
#include "api/db/orm.h"
#include "api/models/db.h"
#include "tests/support/sync_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

class SyncDerivedStaffE2E : public SyncTest {
  protected:
    static std::string S(int64_t v) { return std::to_string(v); }

    // An hourly employee (100 an hour) made on A.
    void Employee(const std::string& last) {
        Create(A(), "/staff",
               {{"firstname", "Ana"},
                {"lastname", last},
                {"hired_date", "2024-01-01"},
                {"billing_rate", 100},
                {"salary", 0},
                {"salary_type", "SM"},
                {"workdays_in_week", 5},
                {"workhours_in_day", 8}});
    }
    int64_t StaffOn(Machine& m, const std::string& last) {
        return SqlInt(m, "SELECT id FROM staffs WHERE last_name = '" + last + "'");
    }
    int64_t RegularRate(Machine& m) {
        return SqlInt(m,
                      "SELECT id FROM overtime_rates WHERE type = 'basic' AND deleted IS NULL ORDER BY id");
    }
    // An attendance entry of the employee made on A, pending.
    std::string Entry(const std::string& last, const std::string& type, const std::string& date,
                      int64_t hours) {
        const int64_t id = Create(A(), "/timeattendance",
                                  {{"staff_id", StaffOn(A(), last)},
                                   {"date", date},
                                   {"hours", hours},
                                   {"minutes", 0},
                                   {"custom_type", type},
                                   {"overtimerate_id", type == "DTR" ? RegularRate(A()) : 0}});
        return TextOf(A(), "SELECT uuid FROM time_attendances WHERE id = " + S(id));
    }
    // A text the statement reads on the machine's database.
    std::string TextOf(Machine& m, const std::string& sql) {
        api::AppScope bound(m.api->app());
        auto r = models::GetTolvaDB()->Database->read(
            [&](db::Conn& c) { return db::query_one<std::string>(c, sql); });
        EXPECT_TRUE(r && *r) << m.name << ": " << sql;
        return r && *r ? **r : std::string();
    }
    int64_t EntryOn(Machine& m, const std::string& uuid) {
        return SqlInt(m, "SELECT id FROM time_attendances WHERE uuid = '" + uuid + "'");
    }
    // The route answers success.
    void Ok(const Answer& a, const std::string& what) {
        EXPECT_EQ(a.api_status(), 0) << what << ": " << a.body;
    }
    // The live time records and absences made from the entry on the machine.
    int64_t Made(Machine& m, const std::string& uuid) {
        return SqlInt(m,
                      "SELECT (SELECT count(*) FROM time_activities WHERE deleted IS NULL AND "
                      "attendance_uuid = '" +
                          uuid +
                          "') + (SELECT count(*) FROM absences WHERE deleted IS NULL AND "
                          "attendance_uuid = '" +
                          uuid + "')");
    }
    int64_t Pending(Machine& m) {
        int64_t n = 0;
        for (const char* t : {"time_activities", "absences", "time_activity_summarizeds"})
            n += SqlInt(m, std::string("SELECT count(*) FROM ") + t + " WHERE revision > acked_revision");
        return n;
    }
};

// The same entry confirmed on both machines before either ran makes one
// record on both, a time record for worked time and an absence for an
// absence, made by neither machine's upload.
TEST_F(SyncDerivedStaffE2E, AnEntryConfirmedOnBothMachinesMakesOneRecord) {
    Employee("Cruz");
    struct Case {
        std::string type, table;
        std::string uuid;
    } cases[] = {{"DTR", "time_activities", {}}, {"ABSENT", "absences", {}}};
    for (auto& c : cases) c.uuid = Entry("Cruz", c.type, c.type == "DTR" ? "2024-03-04" : "2024-03-05", 8);
    Settle();
    if (HasFatalFailure()) return;
    for (const auto& c : cases)
        Ok(B().Get("/timeattendance/confirm/" + S(EntryOn(B(), c.uuid))), "B confirms");
    ASSERT_TRUE(Run(B()));
    NextSecond();
    for (const auto& c : cases)
        Ok(A().Get("/timeattendance/confirm/" + S(EntryOn(A(), c.uuid))), "A confirms");
    EXPECT_EQ(Pending(A()), 0) << "a record an entry makes does not go up";
    ASSERT_TRUE(Run(A()));
    Settle();
    if (HasFatalFailure()) return;
    for (const auto& c : cases)
        for (Machine* m : {&A(), &B()}) {
            SCOPED_TRACE(m->name + ": " + c.type);
            EXPECT_EQ(Made(*m, c.uuid), 1);
            EXPECT_EQ(SqlInt(*m, "SELECT count(*) FROM " + c.table + " WHERE deleted IS NULL"), 1);
            EXPECT_EQ(SqlInt(*m, "SELECT count(*) FROM " + c.table + " WHERE uuid = '" + c.uuid + "'"), 1);
        }
    EXPECT_EQ(StoredOnService("TimeActivity"), 0);
    EXPECT_EQ(StoredOnService("Absences"), 0);
    EXPECT_EQ(Differences(), "");
}

// Whatever B did to the entry before A acted on it unaware, both machines
// end with A's status, and with its record exactly when that status is
// confirmed.
TEST_F(SyncDerivedStaffE2E, AnEntryEndsWithOneStatusAndARecordExactlyWhenConfirmed) {
    Employee("Reyes");
    const std::string pay = "/timeattendance/";
    struct Case {
        std::string name, type;
        std::string on_b, on_a;  // confirm, reject, edit, delete
        std::string status;      // as both end; "gone": deleted
        int64_t made;
        std::string uuid;
    } cases[] = {
        {"rejected on B, confirmed on A", "DTR", "reject", "confirm", "C", 1, {}},
        {"confirmed on B, rejected on A", "DTR", "confirm", "reject", "R", 0, {}},
        {"an absence rejected on B, confirmed on A", "TARDY", "reject", "confirm", "C", 1, {}},
        {"an absence confirmed on B, rejected on A", "TARDY", "confirm", "reject", "R", 0, {}},
        {"confirmed on B, edited while pending on A", "DTR", "confirm", "edit", "", 0, {}},
        {"confirmed on B, deleted on A", "DTR", "confirm", "delete", "gone", 0, {}},
    };
    int day = 10;
    for (auto& c : cases) c.uuid = Entry("Reyes", c.type, "2024-03-" + S(day++), 8);
    Settle();
    if (HasFatalFailure()) return;
    auto act = [&](Machine& m, const Case& c, const std::string& what) {
        const std::string id = S(EntryOn(m, c.uuid));
        if (what == "confirm" || what == "reject")
            return Ok(m.Get(pay + what + "/" + id), m.name + " " + what);
        if (what == "delete") return Ok(m.Del(pay + id), m.name + " deletes");
        auto read = m.Get(pay + id);
        json body = read.result();
        body["hours"] = 6;
        Ok(m.Put(pay + id, body), m.name + " edits");
    };
    for (const auto& c : cases) act(B(), c, c.on_b);
    ASSERT_TRUE(Run(B()));
    NextSecond();
    for (const auto& c : cases) act(A(), c, c.on_a);
    ASSERT_TRUE(Run(A()));
    Settle();
    if (HasFatalFailure()) return;
    for (const auto& c : cases)
        for (Machine* m : {&A(), &B()}) {
            SCOPED_TRACE(m->name + ": " + c.name);
            const std::string live =
                "FROM time_attendances WHERE deleted IS NULL AND uuid = '" + c.uuid + "'";
            EXPECT_EQ(SqlInt(*m, "SELECT count(*) " + live), c.status == "gone" ? 0 : 1);
            if (c.status != "gone") {
                EXPECT_EQ(TextOf(*m, "SELECT status " + live), c.status);
            }
            EXPECT_EQ(Made(*m, c.uuid), c.made);
        }
    EXPECT_EQ(Differences(), "");
}

// B edits a pending entry from 8 to 6 hours and confirms it; A confirms it
// at 8 hours before either runs. Whichever runs first, the entry ends with
// one number of hours on both, and so does the record it made on both,
// worked time and absence alike.
TEST_F(SyncDerivedStaffE2E, ARecordEndsWithTheHoursItsEntryEndsWith) {
    Employee("Tan");
    const std::string pay = "/timeattendance/";
    struct Case {
        std::string type, table, hours;  // hours: the record's column
        bool b_first;
        std::string date, uuid;
    } cases[] = {
        {"DTR", "time_activities", "hours", true, "2024-04-08", {}},
        {"DTR", "time_activities", "hours", false, "2024-04-09", {}},
        {"ABSENT", "absences", "CAST(time AS INTEGER)", true, "2024-04-10", {}},
        {"ABSENT", "absences", "CAST(time AS INTEGER)", false, "2024-04-11", {}},
    };
    for (auto& c : cases) c.uuid = Entry("Tan", c.type, c.date, 8);
    Settle();
    if (HasFatalFailure()) return;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type + (c.b_first ? ", B runs first" : ", A runs first"));
        const std::string b_id = S(EntryOn(B(), c.uuid));
        json body = B().Get(pay + b_id).result();
        body["hours"] = 6;
        Ok(B().Put(pay + b_id, body), "B edits");
        Ok(B().Get(pay + "confirm/" + b_id), "B confirms");
        NextSecond();
        Ok(A().Get(pay + "confirm/" + S(EntryOn(A(), c.uuid))), "A confirms");
        ASSERT_TRUE(Run(c.b_first ? B() : A()));
        ASSERT_TRUE(Run(c.b_first ? A() : B()));
        Settle();
        if (HasFatalFailure()) return;
        const std::string entry = "FROM time_attendances WHERE uuid = '" + c.uuid + "'";
        const int64_t hours = SqlInt(A(), "SELECT hours " + entry);
        for (Machine* m : {&A(), &B()}) {
            SCOPED_TRACE(m->name);
            EXPECT_EQ(TextOf(*m, "SELECT status " + entry), "C");
            EXPECT_EQ(SqlInt(*m, "SELECT hours " + entry), hours);
            EXPECT_EQ(Made(*m, c.uuid), 1);
            EXPECT_EQ(SqlInt(*m, "SELECT " + c.hours + " FROM " + c.table + " WHERE deleted IS NULL AND uuid = '" +
                                     c.uuid + "'"),
                      hours);
        }
        EXPECT_EQ(Differences(), "");
    }
    EXPECT_EQ(StoredOnService("TimeActivity"), 0);
    EXPECT_EQ(StoredOnService("Absences"), 0);
}

// One draft run confirmed on both machines before either ran: one line per
// employee on both, the figures of the confirmation that stands; a draft
// confirmed on B while A deletes it is deleted everywhere, with no line and
// its records free again.
TEST_F(SyncDerivedStaffE2E, ARunConfirmedOnBothMachinesHoldsOneLinePerEmployee) {
    for (const char* last : {"Santos", "Lim", "Tan"}) Employee(last);
    auto hours = [&](const std::string& last, const std::string& date, int64_t h) {
        Create(A(), "/timeactivity",
               {{"staff_id", StaffOn(A(), last)},
                {"overtimerate_id", RegularRate(A())},
                {"date", date},
                {"hours", h},
                {"billable_hour", 100}});
    };
    hours("Santos", "2024-03-04", 8);
    hours("Santos", "2024-03-05", 6);
    hours("Lim", "2024-03-04", 7);
    hours("Tan", "2024-03-20", 5);
    const int64_t both = Create(A(), "/payroll",
                                {{"date_start", "2024-03-01"},
                                 {"date_end", "2024-03-15"},
                                 {"salary_type", "SM"},
                                 {"employees", {StaffOn(A(), "Santos"), StaffOn(A(), "Lim")}}});
    const int64_t dropped = Create(A(), "/payroll",
                                   {{"date_start", "2024-03-16"},
                                    {"date_end", "2024-03-31"},
                                    {"salary_type", "SM"},
                                    {"employees", {StaffOn(A(), "Tan")}}});
    Settle();
    if (HasFatalFailure()) return;
    const std::string run_uuid = TextOf(A(), "SELECT uuid FROM payrolls WHERE id = " + S(both));
    const std::string dropped_uuid = TextOf(A(), "SELECT uuid FROM payrolls WHERE id = " + S(dropped));
    auto run_on = [&](Machine& m, const std::string& uuid) {
        return SqlInt(m, "SELECT id FROM payrolls WHERE uuid = '" + uuid + "'");
    };
    for (const std::string& uuid : {run_uuid, dropped_uuid})
        Ok(B().Get("/payroll/confirm/" + S(run_on(B(), uuid)) + "?month_covered=3&cut_off=1"), "B confirms");
    ASSERT_TRUE(Run(B()));
    NextSecond();
    Ok(A().Get("/payroll/confirm/" + S(both) + "?month_covered=3&cut_off=2"), "A confirms");
    Ok(A().Del("/payroll/" + S(dropped)), "A deletes the draft");
    ASSERT_TRUE(Run(A()));
    Settle();
    if (HasFatalFailure()) return;
    for (Machine* m : {&A(), &B()}) {
        SCOPED_TRACE(m->name);
        const std::string run = S(run_on(*m, run_uuid));
        EXPECT_EQ(SqlInt(*m, "SELECT confirmed * 10 + cut_off FROM payrolls WHERE id = " + run), 12)
            << "A's confirmation stands";
        EXPECT_EQ(SqlInt(*m,
                         "SELECT count(*) FROM time_activity_summarizeds WHERE deleted IS NULL AND "
                         "payroll_id = " +
                             run),
                  2);
        EXPECT_EQ(SqlInt(*m,
                         "SELECT count(DISTINCT staff_id) FROM time_activity_summarizeds WHERE deleted IS "
                         "NULL AND payroll_id = " +
                             run),
                  2);
        EXPECT_EQ(SqlInt(*m,
                         "SELECT count(*) FROM time_activity_summarizeds l JOIN payrolls p ON p.id = "
                         "l.payroll_id WHERE l.deleted IS NULL AND l.confirmation <> p.confirmation"),
                  0);
        EXPECT_EQ(SqlInt(*m,
                         "SELECT round(total_hours_decimal * 100) FROM time_activity_summarizeds WHERE "
                         "deleted IS NULL AND staff_id = " +
                             S(StaffOn(*m, "Santos"))),
                  1400);
        EXPECT_EQ(SqlInt(*m, "SELECT count(*) FROM payrolls WHERE deleted IS NULL AND uuid = '" +
                                 dropped_uuid + "'"),
                  0);
        EXPECT_EQ(SqlInt(*m,
                         "SELECT count(*) FROM time_activity_summarizeds WHERE deleted IS NULL AND "
                         "staff_id = " +
                             S(StaffOn(*m, "Tan"))),
                  0);
        EXPECT_EQ(SqlInt(*m, "SELECT payroll_id * 10 + confirmed FROM time_activities WHERE staff_id = " +
                                 S(StaffOn(*m, "Tan"))),
                  0)
            << "freed by the deletion";
    }
    // The deleted run keeps, on each machine, the content it had there when
    // it was deleted (a received deletion changes nothing else of a row):
    // the rest agrees.
    std::string rest;
    std::istringstream lines(Differences());
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("payrolls " + dropped_uuid + ":", 0) != 0) rest += line + "\n";
    EXPECT_EQ(rest, "");
}

// A confirmed run taken back on one machine and confirmed again on the
// other ends as the machine that ran last left it: confirmed with the lines
// of its new confirmation alone, or a draft without lines.
TEST_F(SyncDerivedStaffE2E, ARunTakenBackOnOneMachineEndsAsTheLastMachineLeftIt) {
    Employee("Bautista");
    Employee("Ramos");
    for (const char* last : {"Bautista", "Ramos"})
        Create(A(), "/timeactivity",
               {{"staff_id", StaffOn(A(), last)},
                {"overtimerate_id", RegularRate(A())},
                {"date", last == std::string("Bautista") ? "2024-03-04" : "2024-04-04"},
                {"hours", 8},
                {"billable_hour", 100}});
    auto make = [&](const char* last, const char* start, const char* end) {
        const int64_t id = Create(A(), "/payroll",
                                  {{"date_start", start},
                                   {"date_end", end},
                                   {"salary_type", "SM"},
                                   {"employees", {StaffOn(A(), last)}}});
        Ok(A().Get("/payroll/confirm/" + S(id) + "?month_covered=3&cut_off=1"), "A confirms");
        return TextOf(A(), "SELECT uuid FROM payrolls WHERE id = " + S(id));
    };
    const std::string again = make("Bautista", "2024-03-01", "2024-03-15");
    const std::string back = make("Ramos", "2024-04-01", "2024-04-15");
    Settle();
    if (HasFatalFailure()) return;
    auto path = [&](Machine& m, const std::string& route, const std::string& uuid,
                    const std::string& query = "") {
        return "/payroll/" + route + S(SqlInt(m, "SELECT id FROM payrolls WHERE uuid = '" + uuid + "'")) +
               query;
    };
    // B takes the first run back and runs; A, unaware, takes both back and
    // confirms them again, and runs; B, unaware of that, takes the second
    // back, and runs.
    Ok(B().Get(path(B(), "unconfirm/", again)), "B takes the first back");
    ASSERT_TRUE(Run(B()));
    NextSecond();
    Ok(A().Get(path(A(), "unconfirm/", back)), "A takes the second back");
    Ok(A().Get(path(A(), "unconfirm/", again)), "A takes the first back");
    Ok(A().Get(path(A(), "confirm/", again, "?month_covered=3&cut_off=2")), "A confirms the first again");
    Ok(A().Get(path(A(), "confirm/", back, "?month_covered=4&cut_off=2")), "A confirms the second again");
    ASSERT_TRUE(Run(A()));
    NextSecond();
    Ok(B().Get(path(B(), "unconfirm/", back)), "B takes the second back");
    ASSERT_TRUE(Run(B()));
    Settle();
    if (HasFatalFailure()) return;
    for (Machine* m : {&A(), &B()}) {
        SCOPED_TRACE(m->name);
        auto of = [&](const std::string& uuid, const std::string& what) {
            return SqlInt(*m, "SELECT " + what + " FROM payrolls p WHERE p.uuid = '" + uuid + "'");
        };
        const std::string lines =
            "(SELECT count(*) FROM time_activity_summarizeds l WHERE l.deleted IS NULL AND "
            "l.payroll_id = p.id";
        EXPECT_EQ(of(again, "confirmed * 10 + cut_off"), 12);
        EXPECT_EQ(of(again, lines + ")"), 1);
        EXPECT_EQ(of(again, lines + " AND l.confirmation = p.confirmation)"), 1);
        EXPECT_EQ(of(back, "confirmed"), 0);
        EXPECT_EQ(of(back, lines + ")"), 0);
        EXPECT_EQ(of(back, "(SELECT sum(confirmed) FROM time_activities t WHERE t.payroll_id = p.id)"), 0);
    }
    EXPECT_EQ(Differences(), "");
}

// A run confirmed on A pays the time records as A held them: B's correction,
// made and sent before A's claim reached B, yields to the paid run on both
// machines, for a record made by hand and for one an attendance entry made.
TEST_F(SyncDerivedStaffE2E, APaidRunKeepsTheValuesItPaidEverywhere) {
    Employee("Garcia");
    Employee("Flores");
    Create(A(), "/timeactivity",
           {{"staff_id", StaffOn(A(), "Garcia")},
            {"overtimerate_id", RegularRate(A())},
            {"date", "2024-03-04"},
            {"hours", 8},
            {"description", "by hand"},
            {"billable_hour", 100}});
    const std::string entry = Entry("Flores", "DTR", "2024-03-04", 8);
    Ok(A().Get("/timeattendance/confirm/" + S(EntryOn(A(), entry))), "A confirms the entry");
    Settle();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Made(B(), entry), 1);
    // B corrects both records to 7 hours and runs.
    for (const char* last : {"Garcia", "Flores"}) {
        const std::string path =
            "/timeactivity/" +
            S(SqlInt(B(), "SELECT id FROM time_activities WHERE staff_id = " + S(StaffOn(B(), last))));
        json body = B().Get(path).result();
        body["hours"] = 7;
        body["description"] = "corrected";
        Ok(B().Put(path, body), std::string("B corrects ") + last);
    }
    ASSERT_TRUE(Run(B()));
    NextSecond();
    // A, not run since, pays both at 8 hours.
    const int64_t run = Create(A(), "/payroll",
                               {{"date_start", "2024-03-01"},
                                {"date_end", "2024-03-15"},
                                {"salary_type", "SM"},
                                {"employees", {StaffOn(A(), "Garcia"), StaffOn(A(), "Flores")}}});
    Ok(A().Get("/payroll/confirm/" + S(run) + "?month_covered=3"), "A confirms the run");
    ASSERT_TRUE(Run(A()));
    Settle();
    if (HasFatalFailure()) return;
    for (Machine* m : {&A(), &B()})
        for (const char* last : {"Garcia", "Flores"}) {
            SCOPED_TRACE(m->name + ": " + last);
            const std::string staff = S(StaffOn(*m, last));
            EXPECT_EQ(
                SqlInt(*m, "SELECT hours FROM time_activities WHERE deleted IS NULL AND staff_id = " + staff),
                8);
            EXPECT_EQ(SqlInt(*m,
                             "SELECT count(*) FROM time_activities t JOIN payrolls p ON p.id = t.payroll_id "
                             "WHERE t.deleted IS NULL AND t.confirmed = 1 AND p.confirmed = 1 AND "
                             "t.description <> 'corrected' AND t.staff_id = " +
                                 staff),
                      1);
            EXPECT_EQ(SqlInt(*m,
                             "SELECT total_hours FROM time_activity_summarizeds WHERE deleted IS NULL AND "
                             "staff_id = " +
                                 staff),
                      8);
        }
    EXPECT_EQ(Made(A(), entry), 1);
    EXPECT_EQ(Differences(), "");
}

// What a confirmed run worked out that no other machine can work out alike,
// its lines' deductions and the contribution schedules it copied, reaches
// the other machine with it (the API never shows these).
TEST_F(SyncDerivedStaffE2E, ARunsDeductionsAndSchedulesReachTheOtherMachine) {
    Ok(A().Post("/company", {{"name", "Acme"},
                             {"country", "PH"},
                             {"sss_deduction", "LP"},
                             {"pagibig_deduction", "EP"},
                             {"phic_deduction", "EP"}}),
       "A's schedules");
    Create(A(), "/staff",
           {{"firstname", "Rosa"},
            {"lastname", "Reyes"},
            {"hired_date", "2024-01-01"},
            {"billing_rate", 500},
            {"salary", 0},
            {"salary_type", "SM"},
            {"workdays_in_week", 5},
            {"workhours_in_day", 8}});
    for (int day = 4; day <= 8; ++day)
        Create(A(), "/timeactivity",
               {{"staff_id", StaffOn(A(), "Reyes")},
                {"overtimerate_id", RegularRate(A())},
                {"date", "2024-03-0" + S(day)},
                {"hours", 8},
                {"billable_hour", 500}});
    for (const auto& [name, type, amount] : {std::tuple{"SSS loan", "SSS", 250}, {"Cash advance", "", 120}}) {
        const int64_t kind = Create(A(), "/deduction", {{"name", name}, {"type", type}});
        Create(A(), "/employeededuction",
               {{"staff_id", StaffOn(A(), "Reyes")},
                {"date", "2024-03-10"},
                {"deduction_id", kind},
                {"amount", amount}});
    }
    const int64_t run = Create(A(), "/payroll",
                               {{"date_start", "2024-03-01"},
                                {"date_end", "2024-03-15"},
                                {"salary_type", "SM"},
                                {"employees", {StaffOn(A(), "Reyes")}}});
    Ok(A().Get("/payroll/confirm/" + S(run) + "?month_covered=3&cut_off=2"), "A confirms the run");
    const std::string figures =
        "SELECT printf('%.2f %.2f %.2f %.2f %s %s %s', l.sss_deductions, l.phil_health_deductions, "
        "l.pag_ibig_deductions, l.other_deductions, p.sss_deduction, p.pag_ibig_deduction, "
        "p.phic_deduction) FROM time_activity_summarizeds l JOIN payrolls p ON p.id = l.payroll_id "
        "WHERE l.deleted IS NULL";
    const std::string on_a = TextOf(A(), figures);
    ASSERT_EQ(on_a, "250.00 0.00 0.00 120.00 LP EP EP");
    Settle();
    if (HasFatalFailure()) return;
    EXPECT_EQ(TextOf(B(), figures), on_a);
    EXPECT_EQ(Differences(), "");
}

}  // namespace
}  // namespace tolva::test
