// Three machines and the stand-in driven through random steps from a fixed
// seed (users creating, editing, linking, clearing links and deleting
// departments and employees; runs; runs killed after marking what they send,
// runs whose answer is lost, a dead run's request handled late by the
// service), then every machine run until idle and compared with a model of
// what the users did: equal, nothing revived, nothing duplicated, no link
// changed that no user changed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "api/app.h"
#include "api/models/db.h"
#include "api/services/sync/hooks.h"
#include "api/services/sync/protocol.h"
#include "tests/support/sync_fixture.h"

namespace tolva::test {
namespace {

struct Department {
    std::string name;
    bool deleted = false;
};
struct Employee {
    std::string name, department;  // the department's UUID, "" for none
    bool deleted = false;
    int owner = 0;  // the machine whose users change it
};

// A request read (its rows marked sent) by a run that died before sending
// it; the service gets it later.
struct DeadRequest {
    int machine = 0;
    services::SyncInfo info;
    std::set<std::string> uuids;
};

class SyncModelE2E : public SyncTest {
  protected:
    void SetUp() override {
        SyncTest::SetUp();
        if (HasFatalFailure()) return;
        StartMachine(c_);
    }
    Machine& M(int i) { return i == 0 ? A() : i == 1 ? B() : c_; }

    // What a machine holds: live rows by UUID.
    std::map<std::string, std::string> Live(Machine& m, const std::string& sql) {
        std::map<std::string, std::string> out;
        api::AppScope bound(m.api->app());
        auto r = models::GetTolvaDB()->Database->read([&](db::Conn& c) -> db::Status {
            return db::query_each(c, sql, [&](const db::Statement& st) {
                const std::string uuid(st.text_view(0));
                if (out.contains(uuid)) out[uuid] += "|duplicate";
                else out[uuid] = std::string(st.text_view(1));
            });
        });
        EXPECT_TRUE(r) << r.error();
        return out;
    }

    // A run killed after its read marked the Staff rows sent: the request is
    // kept, to be handled by the service later (or never).
    void KilledRun(int i, std::vector<DeadRequest>& dead) {
        api::AppScope bound(M(i).api->app());
        services::Sync sync;
        sync.DB = models::GetTolvaDB();
        DeadRequest d;
        d.machine = i;
        d.info.Service = "Staff";
        auto read = services::HooksOf("Staff")->GetSyncData(d.info, sync);
        ASSERT_TRUE(read) << read.error().text;
        for (const auto& r : nlohmann::json::parse(d.info.Records)) d.uuids.insert(r.value("UUID", ""));
        if (!d.uuids.empty()) dead.push_back(std::move(d));
    }
    // The service handles a dead run's request: nobody reads the answer.
    void HandleLate(DeadRequest& d) {
        api::AppScope bound(M(d.machine).api->app());
        services::Sync sync;
        sync.DB = models::GetTolvaDB();
        sync.Page = 0;
        d.info.Timestamp = 0;
        (void)services::SyncServicePage(sync, d.info);
    }
};

TEST_F(SyncModelE2E, RandomStepsOfThreeMachinesEndAsTheUsersLeftThem) {
    const unsigned seed = std::getenv("TOLVA_MODEL_SEED") ? std::stoul(std::getenv("TOLVA_MODEL_SEED")) : 5501u;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return static_cast<size_t>(std::uniform_int_distribution<size_t>(0, n - 1)(rng)); };
    std::map<std::string, Department> departments;
    std::map<std::string, Employee> employees;
    std::vector<DeadRequest> dead;
    std::set<std::string> in_flight;  // employees of requests not handled yet: left alone meanwhile
    int made = 0;
    auto live_here = [&](int m, const std::string& table, const std::string& uuid) {
        return SqlInt(M(m), "SELECT count(*) FROM " + table + " WHERE deleted IS NULL AND uuid = '" + uuid + "'") > 0;
    };
    const int kSteps = 400;
    for (int step = 0; step < kSteps && !HasFatalFailure(); ++step) {
        const int m = static_cast<int>(pick(3));
        const size_t what = pick(12);
        if (what == 0) {
            const std::string uuid = "dep-" + std::to_string(++made);
            departments[uuid] = {"Department " + std::to_string(made)};
            Sql(M(m), "INSERT INTO departments (name, uuid) VALUES ('" + departments[uuid].name + "', '" + uuid + "')");
        } else if (what <= 2) {
            // A new employee, in a department this machine holds (or none).
            std::vector<std::string> here;
            for (const auto& [uuid, d] : departments)
                if (!d.deleted && live_here(m, "departments", uuid)) here.push_back(uuid);
            const std::string uuid = "emp-" + std::to_string(++made);
            Employee e{"Employee " + std::to_string(made), here.empty() || pick(4) == 0 ? "" : here[pick(here.size())],
                       false, m};
            employees[uuid] = e;
            Sql(M(m), "INSERT INTO staffs (first_name, last_name, uuid, department_id) VALUES ('" + e.name +
                          "', 'M', '" + uuid + "', " +
                          (e.department.empty() ? std::string("0")
                                                : "(SELECT id FROM departments WHERE uuid = '" + e.department + "')") +
                          ")");
        } else if (what <= 5) {
            // The owner edits, relinks, clears the link of, or deletes one of its employees.
            std::vector<std::string> own;
            for (const auto& [uuid, e] : employees)
                if (e.owner == m && !e.deleted && !in_flight.contains(uuid)) own.push_back(uuid);
            if (own.empty()) continue;
            const std::string uuid = own[pick(own.size())];
            Employee& e = employees[uuid];
            const std::string where = " WHERE uuid = '" + uuid + "'";
            if (what == 3) {
                e.name += static_cast<char>('a' + pick(26));
                Sql(M(m), "UPDATE staffs SET first_name = '" + e.name + "'" + where);
            } else if (what == 4) {
                std::vector<std::string> here;
                for (const auto& [d, dep] : departments)
                    if (!dep.deleted && live_here(m, "departments", d)) here.push_back(d);
                e.department = here.empty() || pick(3) == 0 ? "" : here[pick(here.size())];
                Sql(M(m), "UPDATE staffs SET department_id = " +
                              (e.department.empty() ? std::string("0")
                                                    : "(SELECT id FROM departments WHERE uuid = '" + e.department + "')") +
                              where);
            } else {
                // As the program deletes: for good when the row never got a
                // server id (its tombstone kept if it may be on the service).
                e.deleted = true;
                Sql(M(m), "DELETE FROM staffs" + where + " AND server_id <= 0");
                Sql(M(m), "UPDATE staffs SET deleted = '2026-01-01T00:00:00Z'" + where + " AND server_id > 0");
            }
        } else if (what <= 8) {
            auto r = Run(M(m));
            (void)r;  // a run may fail (a record waiting for a department another run brings)
        } else if (what == 9) {
            KilledRun(m, dead);
            for (const auto& d : dead)
                for (const auto& u : d.uuids) in_flight.insert(u);
        } else if (what == 10) {
            // The answer to the upload is lost (the connection broke after the service stored it).
            Faults({{{"kind", "malformed"}, {"service", "Staff"}, {"page", 0}, {"count", 1}}});
            (void)Run(M(m));
            Faults(nlohmann::json::array());
        } else if (!dead.empty()) {
            const size_t i = pick(dead.size());
            HandleLate(dead[i]);
            dead.erase(dead.begin() + static_cast<std::ptrdiff_t>(i));
            in_flight.clear();
            for (const auto& d : dead)
                for (const auto& u : d.uuids) in_flight.insert(u);
        }
    }
    for (auto& d : dead) HandleLate(d);
    // Every machine runs until none has anything left to send.
    for (int round = 0; round < 8; ++round) {
        for (int i = 0; i < 3; ++i) (void)Run(M(i));
        int64_t pending = 0;
        for (int i = 0; i < 3; ++i)
            pending += SqlInt(M(i), "SELECT (SELECT count(*) FROM staffs WHERE revision > acked_revision) + "
                                    "(SELECT count(*) FROM departments WHERE revision > acked_revision)");
        if (pending == 0 && round > 0) break;
    }
    std::map<std::string, std::string> want_employees, want_departments;
    for (const auto& [uuid, e] : employees)
        if (!e.deleted) want_employees[uuid] = e.name + "/" + e.department;
    for (const auto& [uuid, d] : departments) want_departments[uuid] = d.name;
    // The steps made a company worth comparing.
    EXPECT_GT(want_employees.size(), 20u);
    EXPECT_GT(want_departments.size(), 10u);
    EXPECT_LT(want_employees.size(), employees.size()) << "some were deleted";
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(M(i).name);
        auto got = Live(M(i), "SELECT s.uuid, s.first_name || '/' || coalesce(d.uuid, '') FROM staffs s LEFT JOIN "
                              "departments d ON d.id = s.department_id WHERE s.deleted IS NULL AND s.uuid LIKE 'emp-%'");
        EXPECT_EQ(got, want_employees);
        EXPECT_EQ(Live(M(i), "SELECT uuid, name FROM departments WHERE deleted IS NULL AND uuid LIKE 'dep-%'"),
                  want_departments);
    }
    // The service holds each live employee once (the account's own staff
    // besides, as every machine holds them).
    const int64_t others = SqlInt(A(), "SELECT count(*) FROM staffs WHERE deleted IS NULL AND uuid NOT LIKE 'emp-%'");
    EXPECT_EQ(StoredOnService("Staff"), static_cast<int64_t>(want_employees.size()) + others);
}

// Payroll lines that went up in a run whose answer was lost (a run killed
// mid-way) and are then taken back and made again by a new confirmation:
// the lines taken back stay as tombstones and their copies on the service
// are deleted, never brought back as new lines of the run.
TEST_F(SyncModelE2E, LinesOfARunWhoseAnswerWasLostNeverComeBackTwice) {
    const std::string make =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
        "INSERT INTO time_activity_summarizeds (date, total_hours, uuid) SELECT '2026-01-31', i, '";
    for (int round = 0; round < 3 && !HasFatalFailure(); ++round) {
        const std::string tag = "line-" + std::to_string(round) + "-";
        Sql(A(), make + tag + "' || i FROM n");
        // The upload is stored by the service; its answer never arrives.
        Faults({{{"kind", "malformed"}, {"service", "TimeActivitySummarized"}, {"page", 0}, {"count", 1}}});
        EXPECT_FALSE(Run(A()));
        Faults(nlohmann::json::array());
        EXPECT_EQ(SqlInt(A(), "SELECT count(*) FROM time_activity_summarizeds WHERE server_id > 0 AND uuid LIKE '" +
                                  tag + "%'"),
                  0);
        // Unconfirmed: the lines are taken back for good here.
        Sql(A(), "DELETE FROM time_activity_summarizeds WHERE uuid LIKE 'line-%'");
    }
    Sql(A(), make + "final-' || i FROM n");
    Settle();
    for (Machine* m : {&A(), &B()}) {
        SCOPED_TRACE(m->name);
        EXPECT_EQ(SqlInt(*m, "SELECT count(*) FROM time_activity_summarizeds WHERE deleted IS NULL"), 300);
        EXPECT_EQ(SqlInt(*m, "SELECT count(*) FROM time_activity_summarizeds WHERE deleted IS NULL AND uuid "
                             "LIKE 'final-%'"),
                  300);
    }
    EXPECT_EQ(StoredOnService("TimeActivitySummarized"), 300);
}

}  // namespace
}  // namespace tolva::test
