// The month rate of a fixed salary's time records is derived on every
// machine from the rows it holds: B edits a time record and a vacation leave
// of the month; A, which has not received them, reads the payroll preview
// and creates and deletes a record of the same employee and month. The
// preview writes nothing, A's derived rates never go up as A's own, B's
// edits stand everywhere and both machines end with the rate that one
// machine doing all of it gives, whichever order the runs come in.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "api/app.h"
#include "api/models/db.h"
#include "tests/support/sync_fixture.h"

namespace {

using nlohmann::json;
using tolva::test::Machine;
using tolva::test::SyncTest;

enum class Step { BEdits, BRuns, AReads, AActs, ARuns };

struct Order {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const Order& o, std::ostream* os) {
    *os << o.name;
}

const Order kOrders[] = {
    {"B's edits went up before A acted", {Step::BEdits, Step::BRuns, Step::AReads, Step::AActs, Step::ARuns}},
    {"B's edits unsent while A acted and ran",
     {Step::BEdits, Step::AReads, Step::AActs, Step::ARuns, Step::BRuns}},
    {"B edits after A's work reached it",
     {Step::AReads, Step::AActs, Step::ARuns, Step::BRuns, Step::BEdits, Step::BRuns}},
};

class SyncDerivedHoursE2E : public SyncTest, public testing::WithParamInterface<Order> {
  protected:
    // A monthly salary in a Philippine company: the month's unpaid hours
    // share the whole salary less the leave, at the leave's own hourly
    // amount (the standard rate, 150).
    static constexpr double kSalary = 26100;
    static constexpr const char* kPeriod = "/timeactivity/2024-03-01/2024-03-31";

    int64_t Staff(Machine& m) { return SqlInt(m, "SELECT id FROM staffs WHERE last_name = 'Salaried'"); }
    int64_t Record(Machine& m, const std::string& date) {
        return SqlInt(m, "SELECT id FROM time_activities WHERE date = '" + date + "'");
    }
    int64_t Leave(Machine& m) { return SqlInt(m, "SELECT id FROM absences WHERE date = '2024-03-06'"); }
    json Day(Machine& m, const std::string& date) {
        return {{"staff_id", Staff(m)},
                {"date", date},
                {"hours", 8},
                {"minutes", 0},
                {"description", "worked"},
                {"overtimerate_id",
                 SqlInt(m, "SELECT min(id) FROM overtime_rates WHERE type = 'basic' AND deleted IS NULL")}};
    }
    // The file's version: any commit changes it.
    uint64_t Version(Machine& m) {
        tolva::api::AppScope bound(m.api->app());
        return tolva::models::GetTolvaDB()->Database->version();
    }

    // A has the employee, two days of March and a day of vacation leave; B
    // has received them.
    void SetUp() override {
        SyncTest::SetUp();
        if (HasFatalFailure()) return;
        Create(A(), "/staff",
               {{"firstname", "Sol"},
                {"lastname", "Salaried"},
                {"hired_date", "2024-01-15"},
                {"salary_type", "M"},
                {"salary", kSalary},
                {"workdays_in_week", 5},
                {"workhours_in_day", 8},
                {"leave_vl", 10}});
        Create(A(), "/timeactivity", Day(A(), "2024-03-04"));
        Create(A(), "/timeactivity", Day(A(), "2024-03-05"));
        Create(
            A(), "/absences",
            {{"staff_id", Staff(A())}, {"date", "2024-03-06"}, {"type", "A"}, {"leave", "VL"}, {"time", 8}});
        if (HasFatalFailure()) return;
        Settle();
        ASSERT_EQ(SqlInt(B(), "SELECT count(*) FROM time_activities WHERE deleted IS NULL"), 2);
    }

    // B: the 4th was 7 hours, not 8; the leave 4 hours, not 8.
    void EditOnB() {
        NextSecond();
        const std::string record = "/timeactivity/" + std::to_string(Record(B(), "2024-03-04"));
        json t = B().Get(record).result();
        t["hours"] = 7;
        t["description"] = "left early";
        auto put = B().Put(record, t);
        ASSERT_EQ(put.api_status(), 0) << put.body;
        const std::string leave = "/absences/" + std::to_string(Leave(B()));
        json a = B().Get(leave).result();
        a["time"] = 4;
        put = B().Put(leave, a);
        ASSERT_EQ(put.api_status(), 0) << put.body;
    }

    // A's preview answers and commits nothing.
    void ReadOnA() {
        const uint64_t version = Version(A());
        const int64_t revision = SqlInt(A(), "SELECT value FROM sync_revision");
        auto preview = A().Get(kPeriod);
        ASSERT_EQ(preview.api_status(), 0) << preview.body;
        ASSERT_EQ(preview.result().size(), 1u) << preview.body;
        EXPECT_EQ(Version(A()), version) << "the read committed a write";
        EXPECT_EQ(SqlInt(A(), "SELECT value FROM sync_revision"), revision);
    }

    // A records the 7th and deletes the 5th: the month rate of the other
    // records changes on A, and none of them becomes A's to send.
    void ActOnA() {
        NextSecond();
        Create(A(), "/timeactivity", Day(A(), "2024-03-07"));
        auto gone = A().Del("/timeactivity/" + std::to_string(Record(A(), "2024-03-05")));
        ASSERT_EQ(gone.api_status(), 0) << gone.body;
        EXPECT_EQ(SqlInt(A(),
                         "SELECT count(*) FROM time_activities WHERE date = '2024-03-04' "
                         "AND revision > acked_revision"),
                  0)
            << "a derived rate went up as A's edit";
    }
};

TEST_P(SyncDerivedHoursE2E, EditsStandAndTheMonthRateAgrees) {
    for (Step step : GetParam().steps) {
        switch (step) {
            case Step::BEdits:
                EditOnB();
                break;
            case Step::BRuns:
                ASSERT_TRUE(Run(B()));
                break;
            case Step::AReads:
                ReadOnA();
                break;
            case Step::AActs:
                ActOnA();
                break;
            case Step::ARuns:
                ASSERT_TRUE(Run(A()));
                break;
        }
        if (HasFatalFailure()) return;
    }
    Settle();

    // One machine doing all of it: 7 + 8 hours worked share the salary less
    // 4 hours of leave at 150 (the machines agree to the bit: Differences).
    for (Machine* m : {&A(), &B()}) {
        SCOPED_TRACE(m->name);
        EXPECT_EQ(SqlInt(*m,
                         "SELECT count(*) FROM time_activities WHERE date = '2024-03-04' AND hours = 7 "
                         "AND description = 'left early' AND deleted IS NULL"),
                  1)
            << "B's edit stands";
        EXPECT_EQ(
            SqlInt(*m, "SELECT count(*) FROM absences WHERE CAST(time AS REAL) = 4 AND deleted IS NULL"), 1);
        EXPECT_EQ(
            SqlInt(*m, "SELECT count(*) FROM time_activities WHERE date = '2024-03-05' AND deleted IS NULL"),
            0);
        EXPECT_EQ(SqlInt(*m,
                         "SELECT count(*) FROM time_activities WHERE deleted IS NULL "
                         "AND abs(billable_hour - (26100 - 4 * 150) / 15.0) < 1e-9"),
                  2)
            << "the 4th and the 7th share the month rate";
        EXPECT_EQ(SqlInt(*m, "SELECT count(*) FROM time_activities WHERE revision > acked_revision"), 0);
    }
    EXPECT_EQ(Differences(), "");
}

INSTANTIATE_TEST_SUITE_P(Orders, SyncDerivedHoursE2E, testing::ValuesIn(kOrders),
                         [](const testing::TestParamInfo<Order>& info) {
                             return std::to_string(info.index);
                         });

// A draft run takes the 4th and the 5th at the rate its period showed; the
// 7th is recorded after it. Deleting the draft frees both, which then share
// the month's rate with the 7th, on the machine that deleted it and on the
// one that received the deletion.
class SyncFreedRatesE2E : public SyncDerivedHoursE2E {
  protected:
    void DeleteDraftOn(Machine& deleter) {
        const int64_t run = Create(A(), "/payroll",
                                   {{"date_start", "2024-03-01"},
                                    {"date_end", "2024-03-05"},
                                    {"salary_type", "M"},
                                    {"employees", {Staff(A())}}});
        Create(A(), "/timeactivity", Day(A(), "2024-03-07"));
        ASSERT_EQ(
            SqlInt(A(), "SELECT count(*) FROM time_activities WHERE payroll_id = " + std::to_string(run)), 2);
        Settle();
        if (HasFatalFailure()) return;
        NextSecond();
        const int64_t here = SqlInt(deleter, "SELECT id FROM payrolls WHERE deleted IS NULL");
        auto gone = deleter.Del("/payroll/" + std::to_string(here));
        ASSERT_EQ(gone.api_status(), 0) << gone.body;
        Settle();
        if (HasFatalFailure()) return;
        for (Machine* m : {&A(), &B()}) {
            SCOPED_TRACE(m->name);
            EXPECT_EQ(
                SqlInt(*m, "SELECT count(*) FROM time_activities WHERE deleted IS NULL AND payroll_id = 0"),
                3);
            EXPECT_EQ(
                SqlInt(*m, "SELECT count(DISTINCT billable_hour) FROM time_activities WHERE deleted IS NULL"),
                1)
                << "the freed records take the month's rate";
            EXPECT_EQ(SqlInt(*m, "SELECT count(*) FROM time_activities WHERE revision > acked_revision"), 0);
        }
        EXPECT_EQ(Differences(), "");
    }
};

TEST_F(SyncFreedRatesE2E, ARunDeletedHereFreesItsRecordsAtTheMonthsRate) {
    DeleteDraftOn(A());
}

TEST_F(SyncFreedRatesE2E, ARunDeletedElsewhereFreesItsRecordsAtTheMonthsRate) {
    DeleteDraftOn(B());
}

}  // namespace
