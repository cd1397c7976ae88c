// Runs between two machines of one company: the initial run of a newly added
// machine, a run with nothing to exchange, paging and the upload cap, the
// switch in .env, and the cases where the client departs from the plain
// protocol (a same-second edit, a forward reference, an edit during the
// exchange, a local id the machine never sent).
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "api/app.h"
#include "api/db/orm.h"
#include "api/models/db.h"
#include "api/services/entity_registry.h"
#include "api/services/sync/scheduler.h"
#include "tests/support/sync_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

class SyncRunsE2E : public SyncTest {
  protected:
    // Inserts `n` units named <prefix><i> straight into A's table, as new
    // rows edited at `edited` (an SQL expression of i).
    void BulkUnits(const std::string& prefix, int n, const std::string& edited) {
        Sql(A(), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                     std::to_string(n) + ") INSERT INTO units (name, plural, uuid, added, edited) SELECT '" +
                     prefix + "' || i, 'x', '" + prefix + "' || i, " + edited + ", " + edited + " FROM n");
    }
    int64_t Count(Machine& m, const std::string& where) {
        return SqlInt(m, "SELECT count(*) FROM units WHERE " + where);
    }
    // The live rows of every synchronised table, by table.
    std::map<std::string, int64_t> LiveRows(Machine& m) {
        std::map<std::string, int64_t> out;
        for (const auto& e : services::Entities())
            if (e.sync > 0 && e.built())
                out[std::string(e.table)] =
                    SqlInt(m, "SELECT count(*) FROM \"" + std::string(e.table) + "\" WHERE deleted IS NULL");
        return out;
    }
    // Codes that more than one live row of the table holds, one line each.
    std::string Twice(Machine& m, const std::string& table, const std::string& column) {
        api::AppScope bound(m.api->app());
        std::string out;
        auto r = models::GetTolvaDB()->Database->read([&](db::Conn& c) {
            return db::query<std::tuple<std::string, int64_t>>(
                c, "SELECT " + column + ", count(*) FROM " + table + " WHERE deleted IS NULL GROUP BY " +
                       column + " HAVING count(*) > 1");
        });
        EXPECT_TRUE(r) << r.error();
        if (r)
            for (const auto& [code, n] : *r)
                out += m.name + " " + table + " " + code + " x" + std::to_string(n) + "\n";
        return out;
    }
};

TEST_F(SyncRunsE2E, InitialRunOfANewMachineBringsItsSixServicesOnly) {
    Converge();
    ResetStandin();
    StartMachine(c_);
    ASSERT_FALSE(HasFatalFailure());
    const std::set<std::string> initial = {"syncinfo", "Company",        "Department", "Location",
                                           "Staff",    "NumberSequence", "Users"};
    auto stats = Stats();
    ASSERT_TRUE(stats["services"].contains("Company")) << stats.dump();
    for (auto& [service, n] : stats["services"].items())
        EXPECT_TRUE(initial.contains(service)) << service << " requested by the initial run";
    // The company arrived; no defaults were made (A's accounts are not here yet).
    EXPECT_EQ(SqlInt(c_, "SELECT count(*) FROM companies"), 1);
    EXPECT_EQ(SqlInt(c_, "SELECT count(*) FROM companies WHERE uuid = (SELECT uuid FROM companies LIMIT 1)"),
              1);
    EXPECT_EQ(SqlInt(c_, "SELECT count(*) FROM accounts"), 0);
    EXPECT_EQ(SqlInt(c_, "SELECT count(*) FROM users WHERE username = 'admin'"), 1);
}

TEST_F(SyncRunsE2E, ARunWithNothingToExchangeSendsOnlyItsSyncInfo) {
    Settle();
    ASSERT_EQ(Differences(), "");
    ResetStandin();
    for (Machine* m : {&A(), &B()}) {
        auto r = Run(*m);
        ASSERT_TRUE(r) << m->name << ": " << r.error();
    }
    auto stats = Stats();
    EXPECT_EQ(stats["total"], 2) << stats.dump();
    EXPECT_EQ(stats["services"]["syncinfo"], 2) << stats.dump();
}

TEST_F(SyncRunsE2E, SevenHundredRecordsGoUpUnderTheCapAndComeDownInThreePages) {
    // Made over the last minutes, one a second.
    BulkUnits("bulk-", 700, "strftime('%s', 'now') - 2000 + i");
    ASSERT_TRUE(Run(A()));  // the 500 oldest
    ASSERT_TRUE(Run(A()));  // the other 200
    ResetStandin();
    ASSERT_TRUE(Run(B()));
    EXPECT_EQ(Count(B(), "uuid LIKE 'bulk-%'"), 700);
    auto stats = Stats();
    EXPECT_EQ(stats["services"]["Unit"], 3) << stats.dump();
    int pages = 0;
    for (auto& [path, n] : stats["paths"].items())
        if (path.starts_with("/v2/Unit/"))
            pages += path.ends_with("?page=1") || path.ends_with("?page=2") ? 1 : 0;
    EXPECT_EQ(pages, 2) << stats.dump();
    ASSERT_TRUE(Run(A()));
    EXPECT_EQ(Differences(), "");

    // 700 edits of synchronised rows since the last upload: the 500 sent
    // first do not carry the upload watermark past the 200 left for the next
    // run.
    Sql(A(),
        "UPDATE configurations SET value = CAST(strftime('%s', 'now') - 3000 AS TEXT) "
        "WHERE name = 'Unit-local-time'");
    Sql(A(),
        "UPDATE units SET plural = 'edited', edited = strftime('%s', 'now') - 2000 + "
        "CAST(substr(uuid, 6) AS INTEGER) WHERE uuid LIKE 'bulk-%'");
    ASSERT_TRUE(Run(A()));
    ASSERT_TRUE(Run(A()));
    ASSERT_TRUE(Run(B()));
    EXPECT_EQ(Count(B(), "uuid LIKE 'bulk-%' AND plural = 'edited'"), 700);
    EXPECT_EQ(Differences(), "");
}

// An upload's echo beyond the first page is fetched in the same run: every
// row sent gets its server id, and none goes up again as new.
TEST_F(SyncRunsE2E, EveryRowOfALargeUploadGetsItsServerIdInOneRun) {
    BulkUnits("echo-", 450, "strftime('%s', 'now') - 2000 + i");
    ASSERT_TRUE(Run(A()));
    EXPECT_EQ(Count(A(), "uuid LIKE 'echo-%' AND server_id > 0"), 450);
    EXPECT_EQ(SqlInt(A(), "SELECT count(DISTINCT server_id) FROM units WHERE uuid LIKE 'echo-%'"), 450);
}

// More rows than the cap written in one second that is over by the runs:
// every run goes on within that second where the last one stopped.
TEST_F(SyncRunsE2E, SevenHundredRowsWrittenInOneSecondAllGoUp) {
    BulkUnits("same-", 700, "strftime('%s', 'now') - 10");
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Run(A()));
    ASSERT_TRUE(Run(B()));
    EXPECT_EQ(Count(B(), "uuid LIKE 'same-%'"), 700);
}

TEST_F(SyncRunsE2E, SwitchedOffInEnvExchangesNothing) {
    Create(A(), "/units", {{"name", "offline"}, {"plural", "offline"}});
    std::ofstream(A().api->base() + ".env") << "DISABLE_SYNC=1\n";
    ResetStandin();
    auto r = Run(A());
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(*r);
    EXPECT_EQ(Stats()["total"], 0);
    ASSERT_TRUE(Run(B()));
    EXPECT_EQ(Count(B(), "name = 'offline'"), 0);
}

TEST_F(SyncRunsE2E, AnEditInTheSecondOfTheReadIsSentByTheNextRun) {
    int64_t id = Create(A(), "/units", {{"name", "early"}, {"plural", "early"}});
    ASSERT_TRUE(Run(A()));
    // An edit that keeps the row's edit time (the read's second) is a change all the same.
    Sql(A(), "UPDATE units SET name = 'late' WHERE id = " + std::to_string(id));
    ASSERT_TRUE(Run(A()));
    ASSERT_TRUE(Run(B()));
    EXPECT_EQ(Count(B(), "name = 'late'"), 1);
    EXPECT_EQ(Differences(), "");
}

TEST_F(SyncRunsE2E, AForwardReferenceSentAsZeroIsSentAgainWithItsTarget) {
    // Contacts come before accounts in the order: in A's first run the new
    // account has no server id yet when the contact goes up.
    ASSERT_EQ(
        A().Post("/accounts", {{"name", "Receivable 2"}, {"code", "1995"}, {"type", "BSL"}}).api_status(), 0);
    int64_t account = SqlInt(A(), "SELECT id FROM accounts WHERE code = '1995'");
    Create(A(), "/customers", {{"name", "Forward"}, {"account_receivable_id", account}});
    ASSERT_TRUE(Run(A()));
    ASSERT_TRUE(Run(A()));
    // B meets the reference before its target too: stored as 0 with mark 0,
    // it is fetched again by the next run.
    ASSERT_TRUE(Run(B()));
    ASSERT_TRUE(Run(B()));
    EXPECT_EQ(SqlInt(B(),
                     "SELECT count(*) FROM contacts c JOIN accounts a ON a.id = c.account_receivable_id "
                     "WHERE c.name = 'Forward' AND a.code = '1995'"),
              1);
    // A kept its reference all along.
    EXPECT_EQ(SqlInt(A(), "SELECT account_receivable_id FROM contacts WHERE name = 'Forward'"), account);
    EXPECT_EQ(Differences(), "");
}

TEST_F(SyncRunsE2E, AnEditMadeDuringTheExchangeIsNotOverwrittenAndGoesUpNext) {
    int64_t id = Create(A(), "/units", {{"name", "first"}, {"plural", "first"}});
    Settle();
    int64_t on_b = SqlInt(B(), "SELECT id FROM units WHERE name = 'first'");
    ASSERT_EQ(B().Put("/units/" + std::to_string(on_b), {{"name", "from B"}, {"plural", "b"}}).api_status(),
              0);
    // B's edit goes up (a second time after the second of its read has passed).
    ASSERT_TRUE(Run(B()));
    NextSecond();
    ASSERT_TRUE(Run(B()));

    // A's exchange of units waits at the service; meanwhile A's user edits
    // the unit that B's change is about to overwrite.
    ResetStandin();
    Faults({{{"kind", "hold"}, {"service", "Unit"}, {"seconds", 120}, {"count", 1}}});
    std::expected<bool, std::string> r = false;
    std::thread runner([&] { r = Run(A()); });
    EXPECT_TRUE(WaitForRequest("Unit"));
    const int edited =
        A().Put("/units/" + std::to_string(id), {{"name", "from A, late"}, {"plural", "a"}}).api_status();
    // The service answers only after the edit.
    Release();
    runner.join();
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(edited, 0);
    EXPECT_EQ(SqlInt(A(), "SELECT count(*) FROM units WHERE name = 'from A, late'"), 1);

    Faults(json::array());
    Converge();
    EXPECT_EQ(Count(B(), "name = 'from A, late'"), 1);
    EXPECT_EQ(Differences(), "");
}

TEST_F(SyncRunsE2E, ALocalIdThisMachineNeverSentMakesANewRow) {
    int64_t mine = Create(B(), "/units", {{"name", "B's own"}, {"plural", "own"}});
    Settle();  // B sends nothing in the exchange below
    Create(A(), "/units", {{"name", "fresh"}, {"plural", "fresh"}});
    ASSERT_TRUE(Run(A()));
    // The service answers B with a local id naming B's own unit.
    Faults({{{"kind", "local_id"}, {"service", "Unit"}, {"value", mine}}});
    ASSERT_TRUE(Run(B()));
    EXPECT_EQ(SqlInt(B(), "SELECT count(*) FROM units WHERE id = " + std::to_string(mine) +
                              " AND name = 'B''s own'"),
              1);
    EXPECT_EQ(Count(B(), "name = 'fresh'"), 1);
    Faults(json::array());
    Converge();
    EXPECT_EQ(Differences(), "");
}

// B was added after A put the company online: B holds A's company once, with
// no default rows of its own, and sends nothing of its own back.
TEST_F(SyncRunsE2E, AMachineAddedLaterHoldsTheCompanyOnce) {
    const auto on_a = LiveRows(A());
    ASSERT_GT(on_a.at("accounts"), 0);
    ASSERT_GT(on_a.at("countries"), 0);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(Run(B()));
    EXPECT_EQ(LiveRows(B()), on_a);
    ASSERT_TRUE(Run(A()));
    EXPECT_EQ(LiveRows(A()), on_a);
    for (Machine* m : {&A(), &B()}) {
        EXPECT_EQ(Twice(*m, "accounts", "code"), "");
        EXPECT_EQ(Twice(*m, "countries", "code"), "");
        EXPECT_EQ(Twice(*m, "currencies", "code"), "");
    }
    EXPECT_EQ(Differences(), "");

    // An addition of B that stopped before it was complete is completed by the
    // next one, which finds the company here already: still no defaults, even
    // when its initial run finds nothing new (B holds the six services whole).
    Sql(B(), "DELETE FROM account_setup WHERE step = 'complete'");
    for (const char* table : {"companies", "departments", "locations", "staffs", "number_sequences", "users"})
        Sql(B(), std::string("UPDATE ") + table + " SET sync_time = 4000000000");
    auto again = B().api->post("/certificate/update", json{{"token", kAccount}}.dump());
    ASSERT_EQ(again.api_status(), 0) << again.body;
    {
        api::AppScope bound(B().api->app());
        auto h = std::make_shared<models::DB>();
        ASSERT_TRUE(h->OpenExisting(kAccount));
        models::SetTolvaDB(h);
    }
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(Run(B()));
    EXPECT_EQ(LiveRows(B()), on_a);
    EXPECT_EQ(SqlInt(B(), "SELECT count(*) FROM account_setup WHERE step = 'complete'"), 1);
    EXPECT_EQ(Twice(B(), "accounts", "code"), "");
    ASSERT_TRUE(Run(A()));
    EXPECT_EQ(LiveRows(A()), on_a);
}

// The service answers another machine's record with the local id of a row
// this machine sent in the same exchange: that row keeps what it is, and the
// other record is stored as a row of its own.
TEST_F(SyncRunsE2E, ALocalIdNamingARowThisMachineSentLosesNothing) {
    Settle();
    Create(A(), "/units", {{"name", "A's new"}, {"plural", "a"}});
    ASSERT_TRUE(Run(A()));
    int64_t mine = Create(B(), "/units", {{"name", "B's new"}, {"plural", "b"}});
    Faults({{{"kind", "local_id"}, {"service", "Unit"}, {"value", mine}}});
    ASSERT_TRUE(Run(B()));
    EXPECT_EQ(SqlInt(B(), "SELECT count(*) FROM units WHERE id = " + std::to_string(mine) +
                              " AND name = 'B''s new'"),
              1);
    Faults(json::array());
    Settle();
    for (Machine* m : {&A(), &B()}) {
        EXPECT_EQ(Count(*m, "name = 'A''s new' AND deleted IS NULL"), 1) << m->name;
        EXPECT_EQ(Count(*m, "name = 'B''s new' AND deleted IS NULL"), 1) << m->name;
    }
    EXPECT_EQ(Differences(), "");
    EXPECT_EQ(StoredOnService("Unit"), Count(A(), "deleted IS NULL"));
}

}  // namespace
}  // namespace tolva::test

namespace tolva::test {
namespace {

// A run stopped by the upload cap asks for the next at once: one request of
// a run (a login's) takes 1,100 new customers up in three runs.
TEST_F(SyncRunsE2E, ARunStoppedByTheCapIsFollowedAtOnce) {
    Sql(A(), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1100) "
             "INSERT INTO contacts (name, uuid) SELECT 'Customer ' || i, 'cust-' || i FROM n");
    {
        api::AppScope bound(A().api->app());
        services::RequestRun();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    int64_t pending = -1;
    while (std::chrono::steady_clock::now() < deadline) {
        pending = SqlInt(A(), "SELECT count(*) FROM contacts WHERE revision > acked_revision");
        if (pending == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(pending, 0) << "the follow-up runs did not take everything up";
    {
        api::AppScope bound(A().api->app());
        EXPECT_TRUE(services::WaitForStartedRuns(std::chrono::minutes(2)));
    }
    ASSERT_TRUE(Run(B()));
    EXPECT_EQ(SqlInt(B(), "SELECT count(*) FROM contacts WHERE uuid LIKE 'cust-%'"), 1100);
}

}  // namespace
}  // namespace tolva::test
