// A confirmed payroll run keeps what it paid on every machine. The rows it
// takes stay taken, with the values it paid, whichever machine's correction
// made before the claim was known arrives after it; and its lines reach
// every machine, even when they arrive before the run's confirmation does.
#include <expected>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/sync_fixture.h"

namespace tolva::test {
namespace run_claims {

using nlohmann::json;

class SyncRunClaimsE2E : public SyncTest {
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
    void TimeRecord(const std::string& last, const std::string& date, int64_t hours) {
        Create(A(), "/timeactivity",
               {{"staff_id", StaffOn(A(), last)},
                {"overtimerate_id",
                 SqlInt(A(), "SELECT min(id) FROM overtime_rates WHERE type = 'basic' AND deleted IS NULL")},
                {"date", date},
                {"hours", hours},
                {"billable_hour", 100}});
    }
    // A run of the employees for the period, made (a draft) on A: its UUID.
    std::string Draft(const std::vector<std::string>& staff, const std::string& start,
                      const std::string& end) {
        json ids = json::array();
        for (const auto& last : staff) ids.push_back(StaffOn(A(), last));
        const int64_t id =
            Create(A(), "/payroll",
                   {{"date_start", start}, {"date_end", end}, {"salary_type", "SM"}, {"employees", ids}});
        return SqlText(A(), "SELECT uuid FROM payrolls WHERE id = " + S(id));
    }
    std::string RunPath(Machine& m, const std::string& route, const std::string& uuid) {
        return "/payroll/" + route + S(SqlInt(m, "SELECT id FROM payrolls WHERE uuid = '" + uuid + "'"));
    }
    void Ok(const Answer& a, const std::string& what) {
        EXPECT_EQ(a.api_status(), 0) << what << ": " << a.body;
    }
    void Confirm(Machine& m, const std::string& uuid) {
        Ok(m.Get(RunPath(m, "confirm/", uuid) + "?month_covered=4&cut_off=1"), m.name + " confirms");
    }
    int64_t Pending(Machine& m) {
        int64_t n = 0;
        for (const char* t :
             {"time_activities", "absences", "employee_deductions", "payrolls", "time_activity_summarizeds"})
            n += SqlInt(m, std::string("SELECT count(*) FROM ") + t + " WHERE revision > acked_revision");
        return n;
    }
};

// The rows a run takes, each with the value A's run pays and the correction
// B makes before it knows of the run.
struct Taken {
    const char* name;
    const char* table;
    const char* route;
    const char* field;   // the JSON key corrected
    const char* column;  // its column
    int64_t paid, corrected;
};

const Taken kTaken[] = {
    {"a time record", "time_activities", "/timeactivity/", "hours", "hours", 8, 4},
    {"an absence", "absences", "/absences/", "time", "CAST(time AS INTEGER)", 8, 4},
    {"an employee deduction", "employee_deductions", "/employeededuction/", "amount",
     "CAST(amount AS INTEGER)", 500, 200},
};

enum class Step { BCorrects, BRuns, APays, ARuns };

struct Order {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const Order& o, std::ostream* os) {
    *os << o.name;
}

const Order kOrders[] = {
    {"B's correction went up before A paid", {Step::BCorrects, Step::BRuns, Step::APays, Step::ARuns}},
    {"B corrected before A paid, and ran after A", {Step::BCorrects, Step::APays, Step::ARuns, Step::BRuns}},
    {"B corrected while A's run was unsent", {Step::APays, Step::BCorrects, Step::ARuns, Step::BRuns}},
    {"B corrected after A's run went up", {Step::APays, Step::ARuns, Step::BCorrects, Step::BRuns}},
};

class SyncRunClaimsOrderE2E : public SyncRunClaimsE2E, public testing::WithParamInterface<Order> {};

// Whatever the order, both machines end with the rows taken by the paid run
// at the values it paid, the run's line as paid, and nothing of the period
// offered again.
TEST_P(SyncRunClaimsOrderE2E, APaidRunKeepsTheRowsItTookEverywhere) {
    Employee("Garcia");
    TimeRecord("Garcia", "2024-04-02", 8);
    Create(A(), "/absences",
           {{"staff_id", StaffOn(A(), "Garcia")}, {"date", "2024-04-03"}, {"type", "A"}, {"time", 8}});
    const int64_t kind = Create(A(), "/deduction", {{"name", "Cash advance"}, {"type", ""}});
    Create(A(), "/employeededuction",
           {{"staff_id", StaffOn(A(), "Garcia")},
            {"date", "2024-04-10"},
            {"deduction_id", kind},
            {"amount", 500}});
    Settle();
    if (HasFatalFailure()) return;
    const std::string staff_b = S(StaffOn(B(), "Garcia"));
    std::string run;
    for (Step step : GetParam().steps) {
        NextSecond();
        switch (step) {
            case Step::BCorrects:
                for (const Taken& t : kTaken) {
                    const std::string path =
                        t.route + S(SqlInt(B(), std::string("SELECT id FROM ") + t.table +
                                                    " WHERE staff_id = " + staff_b));
                    json body = B().Get(path).result();
                    body[t.field] = t.corrected;
                    Ok(B().Put(path, body), std::string("B corrects ") + t.name);
                }
                break;
            case Step::BRuns:
                ASSERT_TRUE(Run(B()));
                break;
            case Step::APays:
                run = Draft({"Garcia"}, "2024-04-01", "2024-04-15");
                Confirm(A(), run);
                break;
            case Step::ARuns:
                ASSERT_TRUE(Run(A()));
                break;
        }
        if (HasFatalFailure()) return;
    }
    Settle();
    if (HasFatalFailure()) return;
    for (Machine* m : {&A(), &B()}) {
        const std::string id = S(SqlInt(*m, "SELECT id FROM payrolls WHERE uuid = '" + run + "'"));
        for (const Taken& t : kTaken) {
            SCOPED_TRACE(m->name + ": " + t.name);
            EXPECT_EQ(SqlInt(*m, std::string("SELECT payroll_id * 10 + confirmed FROM ") + t.table +
                                     " WHERE deleted IS NULL"),
                      SqlInt(*m, "SELECT " + id + " * 10 + 1"))
                << "taken by the paid run";
            EXPECT_EQ(
                SqlInt(*m, std::string("SELECT ") + t.column + " FROM " + t.table + " WHERE deleted IS NULL"),
                t.paid)
                << "as it was paid";
        }
        SCOPED_TRACE(m->name);
        EXPECT_EQ(SqlInt(*m,
                         "SELECT total_hours * 1000 + CAST(other_deductions AS INTEGER) FROM "
                         "time_activity_summarizeds WHERE deleted IS NULL AND payroll_id = " +
                             id),
                  8500);
        auto preview = m->Get("/timeactivity/2024-04-01/2024-04-15");
        EXPECT_EQ(preview.api_status(), 0) << preview.body;
        EXPECT_EQ(preview.result(), json::array()) << "the paid period offers no one again";
        EXPECT_EQ(Pending(*m), 0);
    }
    EXPECT_EQ(Differences(), "");
}

INSTANTIATE_TEST_SUITE_P(Orders, SyncRunClaimsOrderE2E, testing::ValuesIn(kOrders),
                         [](const testing::TestParamInfo<Order>& info) {
                             return std::to_string(info.index);
                         });

// B corrects a record while its run waits at the service for the page that
// brings A's claim of it (B already holds the paid run): the correction, made
// before B knew of the claim, gives way to it at once, rather than going up
// and being undone by A.
TEST_F(SyncRunClaimsE2E, AnOwnPendingCorrectionGivesWayToTheClaimThatArrives) {
    Employee("Reyes");
    TimeRecord("Reyes", "2024-04-02", 8);
    Settle();
    if (HasFatalFailure()) return;
    const std::string run = Draft({"Reyes"}, "2024-04-01", "2024-04-15");
    Confirm(A(), run);
    ASSERT_TRUE(Run(A()));
    NextSecond();
    ResetStandin();
    Faults({{{"kind", "hold"}, {"service", "TimeActivity"}, {"seconds", 120}, {"count", 1}}});
    std::expected<bool, std::string> ran = false;
    std::thread runner([&] { ran = Run(B()); });
    const bool held = WaitForRequest("TimeActivity");
    const std::string path = "/timeactivity/" + S(SqlInt(B(), "SELECT id FROM time_activities"));
    json body = B().Get(path).result();
    body["hours"] = 4;
    Ok(B().Put(path, body), "B corrects while its run waits");
    Release();
    runner.join();
    ASSERT_TRUE(held);
    ASSERT_TRUE(ran) << ran.error();
    const std::string paid =
        "SELECT count(*) FROM time_activities t JOIN payrolls p ON p.id = t.payroll_id WHERE "
        "t.hours = 8 AND t.confirmed = 1 AND p.uuid = '" +
        run + "'";
    EXPECT_EQ(SqlInt(B(), paid), 1) << "the claim took the place of B's correction";
    EXPECT_EQ(Pending(B()), 0);
    Faults(json::array());
    Settle();
    if (HasFatalFailure()) return;
    for (Machine* m : {&A(), &B()}) EXPECT_EQ(SqlInt(*m, paid), 1) << m->name;
    EXPECT_EQ(Differences(), "");
}

// Where the run stands on B when its lines arrive: not there yet, a draft,
// or confirmed before A took it back and confirmed it again.
enum class OnB { Absent, Draft, Earlier };

struct Fault {
    const char* name;
    OnB on_b;
    bool at_a;  // the service fails A's exchange of runs (else B's)
};

void PrintTo(const Fault& f, std::ostream* os) {
    *os << f.name;
}

const Fault kFaults[] = {
    {"B's runs fail, the run not on B yet", OnB::Absent, false},
    {"B's runs fail, the run a draft on B", OnB::Draft, false},
    {"B's runs fail, an earlier confirmation on B", OnB::Earlier, false},
    {"A's runs fail, the run not on B yet", OnB::Absent, true},
    {"A's runs fail, the run a draft on B", OnB::Draft, true},
    {"A's runs fail, an earlier confirmation on B", OnB::Earlier, true},
};

class SyncRunLinesFaultE2E : public SyncRunClaimsE2E, public testing::WithParamInterface<Fault> {};

// A's confirmation reaches B whole once the fault clears: a line that came
// before its run's confirmation waited for it, however many runs B made
// meanwhile, and none is lost.
TEST_P(SyncRunLinesFaultE2E, LinesWaitForTheirRunsConfirmation) {
    const Fault& f = GetParam();
    for (const char* last : {"Cruz", "Lim"}) {
        Employee(last);
        TimeRecord(last, "2024-04-02", 8);
    }
    const std::string run = Draft({"Cruz", "Lim"}, "2024-04-01", "2024-04-15");
    if (f.on_b != OnB::Absent) Settle();
    if (f.on_b == OnB::Earlier) {
        Confirm(A(), run);
        Settle();
        if (HasFatalFailure()) return;
        ASSERT_EQ(SqlInt(B(), "SELECT count(*) FROM time_activity_summarizeds WHERE deleted IS NULL"), 2);
        NextSecond();
        Ok(A().Get(RunPath(A(), "unconfirm/", run)), "A takes it back");
    }
    Confirm(A(), run);
    if (HasFatalFailure()) return;
    const std::string confirmation =
        SqlText(A(), "SELECT confirmation FROM payrolls WHERE uuid = '" + run + "'");
    const std::string lines =
        "SELECT count(*) FROM time_activity_summarizeds WHERE deleted IS NULL AND "
        "confirmation = '" +
        confirmation + "'";
    json fault = {{"kind", "error"}, {"service", "Payroll"}};
    if (f.at_a) {
        fault["count"] = 1;
        Faults(json::array({fault}));
        EXPECT_FALSE(Run(A()));
    } else {
        ASSERT_TRUE(Run(A()));
        Faults(json::array({fault}));
    }
    // B runs twice before the fault clears.
    for (int i = 0; i < 2; ++i) {
        NextSecond();
        auto b = Run(B());
        EXPECT_EQ(b.has_value(), f.at_a) << (b ? "" : b.error());
        EXPECT_EQ(SqlInt(B(), lines), 0) << "the confirmation is not on B yet";
    }
    Faults(json::array());
    Settle();
    if (HasFatalFailure()) return;
    for (Machine* m : {&A(), &B()}) {
        SCOPED_TRACE(m->name);
        EXPECT_EQ(
            SqlText(*m, "SELECT confirmed || ' ' || confirmation FROM payrolls WHERE uuid = '" + run + "'"),
            "1 " + confirmation);
        EXPECT_EQ(SqlInt(*m, lines), 2);
        EXPECT_EQ(SqlInt(*m, "SELECT count(*) FROM time_activity_summarizeds WHERE deleted IS NULL"), 2);
        EXPECT_EQ(Pending(*m), 0);
    }
    EXPECT_EQ(Differences(), "");
}

INSTANTIATE_TEST_SUITE_P(Faults, SyncRunLinesFaultE2E, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<Fault>& info) {
                             return std::to_string(info.index);
                         });

}  // namespace run_claims
}  // namespace tolva::test
