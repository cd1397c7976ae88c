// Two machines that each hold what the other's requests whose answers never
// came said, step by step, with runs killed after their read (their requests
// kept, and one applied by the service later) and no waiting. A's late
// request puts its older version back; A knows it and sends what it holds
// again; B, whose own killed request carried that very version, takes it for
// its own late request and sends what it holds again; and so on. Without a
// revision on the wire neither can tell; each request is applied once at
// most, so each of its entries answers for one return only, and the machines
// go idle.
#include <gtest/gtest.h>

#include <string>

#include "api/app.h"
#include "api/db/orm.h"
#include "api/models/db.h"
#include "api/services/sync/hooks.h"
#include "api/services/sync/protocol.h"
#include "tests/support/sync_fixture.h"

namespace tolva::test {
namespace {

constexpr const char* kEmployee = "turns-emp";

class SyncLateTurnsE2E : public SyncTest {
  protected:
    // A run killed after its read marked the Staff rows sent: its request,
    // to be applied by the service later.
    services::SyncInfo KilledRun(Machine& m) {
        api::AppScope bound(m.api->app());
        services::Sync sync;
        sync.DB = models::GetTolvaDB();
        services::SyncInfo info;
        info.Service = "Staff";
        auto read = services::HooksOf("Staff")->GetSyncData(info, sync);
        EXPECT_TRUE(read) << read.error().text;
        EXPECT_EQ(info.RecordsCount, 1) << m.name;
        return info;
    }
    // The service applies the dead run's request; nobody reads the answer.
    void ApplyLate(Machine& m, services::SyncInfo& info) {
        api::AppScope bound(m.api->app());
        services::Sync sync;
        sync.DB = models::GetTolvaDB();
        sync.Page = 0;
        info.Timestamp = 0;
        (void)services::SyncServicePage(sync, info);
    }
    // A run whose answer is lost after the service applied its upload.
    void LostRun(Machine& m) {
        Faults({{{"kind", "malformed"}, {"service", "Staff"}, {"page", 0}, {"count", 1}}});
        EXPECT_FALSE(Run(m)) << m.name << ": the answer was not lost";
        Faults(nlohmann::json::array());
    }
    void Edit(Machine& m, const std::string& name) {
        Sql(m, "UPDATE staffs SET first_name = '" + name + "' WHERE uuid = '" + kEmployee + "'");
    }
    std::string Name(Machine& m) {
        api::AppScope bound(m.api->app());
        auto r = models::GetTolvaDB()->Database->read([&](db::Conn& c) {
            return db::query_one<std::string>(c, "SELECT first_name FROM staffs WHERE uuid = ?",
                                              std::string(kEmployee));
        });
        EXPECT_TRUE(r && *r) << m.name;
        return r && *r ? **r : std::string("(none)");
    }
    int64_t Pending(Machine& m) {
        return SqlInt(
            m,
            "SELECT (SELECT count(*) FROM staffs WHERE revision > acked_revision) + (SELECT count(*) "
            "FROM departments WHERE revision > acked_revision)");
    }
    // The requests of a service's exchange the stand-in has answered (the
    // synchronisation information aside): a run asks for a service only when
    // it has something to send or the service something new.
    int64_t Exchanges() {
        const auto stats = Stats();
        return stats.value("total", int64_t{0}) - stats["services"].value("syncinfo", int64_t{0});
    }
    // Runs A and B in turns until a round in which neither sends or receives
    // anything (at most `rounds`): whether it came.
    bool RunUntilIdle(int rounds) {
        for (int round = 0; round < rounds; ++round) {
            const int64_t before = Exchanges();
            for (Machine* m : {&A(), &B()}) {
                auto r = Run(*m);
                EXPECT_TRUE(r) << m->name << ": " << (r ? "" : r.error());
            }
            if (Exchanges() == before) return true;
        }
        return false;
    }
};

TEST_F(SyncLateTurnsE2E, MachinesHoldingWhatTheOthersLateRequestsSaidGoIdle) {
    Sql(B(), "INSERT INTO staffs (first_name, last_name, uuid) VALUES ('v0', 'Turns', '" +
                 std::string(kEmployee) + "')");
    ASSERT_TRUE(RunUntilIdle(4));
    ASSERT_EQ(Name(A()), "v0");

    // A's runs die twice after marking y sent; y goes up with the next.
    Edit(A(), "y");
    services::SyncInfo late = KilledRun(A());
    (void)KilledRun(A());  // never applied
    ASSERT_TRUE(Run(A()));
    // B takes y and edits x; its run dies after marking x sent, and x goes
    // up with the next. A takes x: x is the newest edit.
    ASSERT_TRUE(Run(B()));
    ASSERT_EQ(Name(B()), "y");
    Edit(B(), "x");
    (void)KilledRun(B());  // never applied
    ASSERT_TRUE(Run(B()));
    ASSERT_TRUE(Run(A()));
    ASSERT_EQ(Name(A()), "x");

    // The service applies A's first dead request: y is back. B takes it (it
    // is no version of B's); A knows its own older version and sends x again.
    ApplyLate(A(), late);
    ASSERT_TRUE(Run(B()));
    EXPECT_EQ(Name(B()), "y");
    // x comes to B, whose dead request carried x: B sends y once, A x once
    // more (its second request carried y too), and B then takes x.
    ASSERT_TRUE(RunUntilIdle(6)) << "the machines still send after 6 rounds: A holds " << Name(A())
                                 << ", B holds " << Name(B());
    EXPECT_EQ(Name(A()), "x");
    EXPECT_EQ(Name(B()), "x");
    EXPECT_EQ(Differences(), "");

    // Settled: a further run on each machine sends nothing and receives nothing.
    for (Machine* m : {&A(), &B()}) {
        SCOPED_TRACE(m->name);
        EXPECT_EQ(Pending(*m), 0);
        const int64_t before = Exchanges();
        ASSERT_TRUE(Run(*m));
        EXPECT_EQ(Exchanges(), before);
    }
}

}  // namespace
}  // namespace tolva::test
