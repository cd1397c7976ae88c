// Faults of the synchronisation service between two machines: each stops or
// skips what the client must stop or skip, no mark passes data that was not
// written, and once the fault is cleared the machines converge.
#include <chrono>
#include <string>
#include <thread>

#include "api/app.h"
#include "api/helpers/settings.h"
#include "api/services/sync/protocol.h"
#include "tests/support/sync_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

class SyncFaultsE2E : public SyncTest {
  protected:
    // The seconds machine `m` waits for the service's answer.
    static void ReadTimeout(Machine& m, int seconds) {
        api::AppScope bound(m.api->app());
        auto s = helpers::GetSettings();
        s.sync_read_timeout_s = seconds;
        helpers::SetSettings(s);
    }
    int64_t Units(Machine& m, const std::string& name) {
        return SqlInt(m, "SELECT count(*) FROM units WHERE name = '" + name + "'");
    }
    // Clears the faults and checks that the machines converge.
    void ClearAndConverge(const std::string& what) {
        SCOPED_TRACE(what);
        Faults(json::array());
        Converge();
        EXPECT_EQ(Differences(), "");
    }
};

TEST_F(SyncFaultsE2E, EachFaultOfAnExchangeThenConvergence) {
    struct Case {
        const char* name;
        json faults;
        bool a_fails;    // A's run ends with an error (the service's failure names it)
        bool b_fails;    // so does B's, whose Unit exchange meets the fault too
        bool reaches_b;  // the new unit is on B after one run each
    };
    const Case cases[] = {
        {"syncinfo refused", {{{"kind", "error"}, {"service", "syncinfo"}}}, true, true, false},
        {"page 0 refused", {{{"kind", "error"}, {"service", "Unit"}, {"page", 0}}}, true, true, false},
        {"HTTP 500 with a good body", {{{"kind", "http500"}, {"service", "Unit"}}}, false, false, true},
        {"an extra key", {{{"kind", "extra_key"}, {"service", "Unit"}}}, true, true, false},
        {"a malformed body", {{{"kind", "malformed"}, {"service", "Unit"}}}, true, true, false},
        {"a malformed syncinfo", {{{"kind", "malformed"}, {"service", "syncinfo"}}}, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A unit's name holds 20 characters.
        const std::string name = (std::string("unit ") + c.name).substr(0, 20);
        Create(A(), "/units", {{"name", name}, {"plural", "x"}});
        // B has a unit of its own to send, so that its run exchanges Unit
        // whatever the marks left by the case before.
        Create(B(), "/units", {{"name", ("b-" + name).substr(0, 20)}, {"plural", "x"}});
        Faults(c.faults);
        auto a = Run(A());
        EXPECT_EQ(!a.has_value(), c.a_fails) << (a ? "" : a.error());
        auto b = Run(B());
        EXPECT_EQ(!b.has_value(), c.b_fails) << (b ? "" : b.error());
        EXPECT_EQ(Units(B(), name), c.reaches_b ? 1 : 0);
        ClearAndConverge(c.name);
        // Sent again where the first answer was lost, and stored once.
        EXPECT_EQ(Units(B(), name), 1);
        EXPECT_EQ(Units(A(), name), 1);
    }
}

TEST_F(SyncFaultsE2E, ALaterPageRefusedKeepsTheRestForTheNextRun) {
    // Nothing of the setup left to go again (a row edited in the second of a
    // read goes once more), so that B's first page holds only the new units.
    Settle();
    Sql(A(),
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 350) "
        "INSERT INTO units (name, plural, uuid, added, edited) SELECT 'paged ' || i, 'x', 'paged-' || i, "
        "strftime('%s', 'now'), strftime('%s', 'now') FROM n");
    ASSERT_TRUE(Run(A()));
    Faults({{{"kind", "error"}, {"service", "Unit"}, {"page", 1}}});
    auto refused = Run(B());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Sync failed for Unit");
    EXPECT_EQ(SqlInt(B(), "SELECT count(*) FROM units WHERE uuid LIKE 'paged-%'"), 300);
    ClearAndConverge("page 1 refused");
    EXPECT_EQ(SqlInt(B(), "SELECT count(*) FROM units WHERE uuid LIKE 'paged-%'"), 350);
}

TEST_F(SyncFaultsE2E, UnknownReferencesAreFetchedAgainOnceTheyResolve) {
    ASSERT_EQ(
        A().Post("/accounts", {{"name", "Receivable 3"}, {"code", "1996"}, {"type", "BSL"}}).api_status(), 0);
    Converge();
    int64_t account = SqlInt(A(), "SELECT id FROM accounts WHERE code = '1996'");
    Create(A(), "/customers", {{"name", "Referring"}, {"account_receivable_id", account}});
    Faults({{{"kind", "unknown_ref"}, {"service", "Contact"}, {"field", "account_receivable_id"}}});
    ASSERT_TRUE(Run(A()));
    ASSERT_TRUE(Run(B()));
    // B keeps the contact waiting for its account, never stored with the
    // reference 0; A never lost its own reference.
    EXPECT_EQ(SqlInt(B(), "SELECT count(*) FROM contacts WHERE name = 'Referring'"), 0);
    EXPECT_EQ(SqlInt(A(), "SELECT account_receivable_id FROM contacts WHERE name = 'Referring'"), account);
    ClearAndConverge("unknown references");
    EXPECT_EQ(SqlInt(B(),
                     "SELECT count(*) FROM contacts c JOIN accounts a ON a.id = c.account_receivable_id "
                     "WHERE c.name = 'Referring' AND a.code = '1996'"),
              1);
}

// What went up in a request is recorded until its outcome is known (a late
// application of an older version is told by it). A request the service
// answered, whatever the answer said, is settled at once, however often it
// fails; one it never answered stays, since the service may still apply it,
// until an exchange that began when the service could no longer hold it.
TEST_F(SyncFaultsE2E, SentVersionsAreSpentOnceTheirOutcomeIsKnown) {
    const std::string entries = "SELECT count(*) FROM sync_sent_versions WHERE tbl = 'units'";
    const int64_t unit = Create(A(), "/units", {{"name", "spent"}, {"plural", "x"}});
    ASSERT_TRUE(Run(A()));
    const std::string edit = "UPDATE units SET plural = plural || 'x' WHERE id = " + std::to_string(unit);
    const json answered[] = {
        {{"kind", "error"}, {"service", "Unit"}, {"page", 0}},
        {{"kind", "extra_key"}, {"service", "Unit"}, {"page", 0}},
        {{"kind", "malformed"}, {"service", "Unit"}, {"page", 0}},
    };
    for (const auto& fault : answered) {
        SCOPED_TRACE(fault.dump());
        for (int round = 0; round < 3; ++round) {
            Sql(A(), edit);
            Faults(json::array({fault}));
            ASSERT_FALSE(Run(A()));
            EXPECT_EQ(SqlInt(A(), entries), 0) << "round " << round;
        }
        Faults(json::array());
        ASSERT_TRUE(Run(A()));
        EXPECT_EQ(SqlInt(A(), entries), 0);
        EXPECT_EQ(SqlInt(A(), "SELECT count(*) FROM units WHERE revision > acked_revision"), 0);
    }

    // The service holds the upload until the test lets it go on; the client
    // gives up on it after two seconds.
    Sql(A(), edit);
    Faults({{{"kind", "hold"}, {"service", "Unit"}, {"page", 0}, {"count", 1}}});
    ReadTimeout(A(), 2);
    ASSERT_FALSE(Run(A()));
    ReadTimeout(A(), 60);
    ASSERT_EQ(SqlInt(A(), entries), 1);
    Faults(json::array());
    ASSERT_TRUE(Run(A()));
    EXPECT_EQ(SqlInt(A(), entries), 1) << "the held request may still be applied";
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (Stats().value("held", int64_t{0}) != 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polls the stand-in's word
    Release();
    ASSERT_TRUE(Run(A()));
    EXPECT_EQ(SqlInt(A(), entries), 1) << "the run began while the service could hold it";
    int64_t held_at_most = 0;
    {
        api::AppScope bound(A().api->app());
        held_at_most = services::LongestHeldSeconds();
    }
    *ahead_ += std::chrono::nanoseconds(std::chrono::seconds(held_at_most + 1)).count();
    ASSERT_TRUE(Run(A()));
    EXPECT_EQ(SqlInt(A(), entries), 0);
    Converge();
    EXPECT_EQ(Differences(), "");
}

TEST_F(SyncFaultsE2E, AHangBeyondTheClientsTimeOutLeavesTheUploadForTheNextRun) {
    Create(A(), "/units", {{"name", "hung"}, {"plural", "x"}});
    // The client gives up after sync_read_timeout_s without an answer (60 s
    // shipped; 2 s here, so that the test does not wait out the shipped one).
    {
        api::AppScope bound(A().api->app());
        auto s = helpers::GetSettings();
        s.sync_read_timeout_s = 2;
        helpers::SetSettings(s);
    }
    // The service keeps the upload unanswered until the test lets it go on
    // (a hang with no end of its own: nothing waits for it).
    Faults({{{"kind", "hold"}, {"service", "Unit"}, {"seconds", 120}, {"count", 1}}});
    // The run goes on with the other services, and says that Unit failed.
    auto a = Run(A());
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "Sync failed for Unit");
    ClearAndConverge("a hang");
    EXPECT_EQ(Units(B(), "hung"), 1);
    EXPECT_EQ(Units(A(), "hung"), 1);
    // The hung upload applied at last adds nothing.
    Release();
    ClearAndConverge("the hung upload applied");
    EXPECT_EQ(Units(B(), "hung"), 1);
    EXPECT_EQ(Units(A(), "hung"), 1);
}

}  // namespace
}  // namespace tolva::test
