// Two machines editing and deleting the same records: an edit goes up once,
// so the latest edit anyone made stands on both; every row that went up gets
// its server id in the run that sent it, so a deletion right after the run
// reaches the other machine and the service.
#include <chrono>
#include <string>
#include <thread>

#include "api/app.h"
#include "api/db/orm.h"
#include "api/models/db.h"
#include "api/services/sync/hooks.h"
#include "tests/support/sync_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

class SyncExactE2E : public SyncTest {
  protected:
    // Rows of the service the machine would send now.
    int64_t Pending(Machine& m, const std::string& service) {
        api::AppScope bound(m.api->app());
        services::Sync sync;
        sync.DB = models::GetTolvaDB();
        auto n = services::CountPending(service, sync);
        EXPECT_TRUE(n) << n.error().text;
        return n ? *n : -1;
    }
    std::string NameOn(Machine& m, const std::string& uuid) {
        api::AppScope bound(m.api->app());
        auto r = models::GetTolvaDB()->Database->read([&](db::Conn& c) {
            return db::query_one<std::string>(c, "SELECT name FROM contacts WHERE uuid = ?", uuid);
        });
        return r && *r ? **r : std::string("<none>");
    }
};

// B edits and its run reads in the same second; a second later A edits the
// same contact and runs; B's next run has nothing to send, and A's edit stands
// on both machines, round after round.
TEST_F(SyncExactE2E, AnEditGoesUpOnceAndTheLaterEditStands) {
    const int64_t on_a = Create(A(), "/customers", {{"name", "X"}});
    Settle();
    const std::string uuid = A().Get("/customers/" + std::to_string(on_a)).result().value("UUID", "");
    ASSERT_FALSE(uuid.empty());
    const int64_t on_b = SqlInt(B(), "SELECT id FROM contacts WHERE uuid = '" + uuid + "'");
    ASSERT_GT(on_b, 0);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const std::string from_b = "B's " + std::to_string(round), from_a = "A's " + std::to_string(round);
        NextSecond();
        ASSERT_EQ(B().Put("/customers/" + std::to_string(on_b), {{"name", from_b}}).api_status(), 0);
        ASSERT_TRUE(Run(B()));
        // A's edit is stamped in a second after B's read.
        NextSecond();
        ASSERT_EQ(A().Put("/customers/" + std::to_string(on_a), {{"name", from_a}}).api_status(), 0);
        ASSERT_TRUE(Run(A()));
        EXPECT_EQ(Pending(B(), "Contact"), 0) << "B's unchanged row would go up again";
        ASSERT_TRUE(Run(B()));
        ASSERT_TRUE(Run(A()));
        EXPECT_EQ(NameOn(A(), uuid), from_a);
        EXPECT_EQ(NameOn(B(), uuid), from_a);
    }
}

// Other machines' changes fill more pages than an upload's answer used to be
// looked for in: A's new contacts still get their server ids in A's run, and
// those A deletes right after it are gone everywhere.
TEST_F(SyncExactE2E, EveryRowThatWentUpGetsItsServerIdAndItsDeletionTravels) {
    Settle();
    Sql(B(),
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000) "
        "INSERT INTO contacts (name, is_customer, uuid, added, edited) SELECT 'bulk ' || i, 1, 'bulk-' || i, "
        "strftime('%s', 'now') - 7000 + i, strftime('%s', 'now') - 7000 + i FROM n");
    for (int i = 0; i < 13 && Pending(B(), "Contact") > 0; ++i) ASSERT_TRUE(Run(B()));
    ASSERT_EQ(Pending(B(), "Contact"), 0);
    std::vector<int64_t> mine;
    for (int i = 0; i < 10; ++i)
        mine.push_back(Create(A(), "/customers", {{"name", "A new " + std::to_string(i)}}));
    ASSERT_TRUE(Run(A()));
    EXPECT_EQ(SqlInt(A(), "SELECT count(*) FROM contacts WHERE name LIKE 'A new %' AND server_id > 0"), 10);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(A().Del("/customers/" + std::to_string(mine[static_cast<size_t>(i)])).api_status(), 0);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(Run(A()));
        ASSERT_TRUE(Run(B()));
    }
    for (Machine* m : {&A(), &B()})
        EXPECT_EQ(SqlInt(*m, "SELECT count(*) FROM contacts WHERE name LIKE 'A new %' AND deleted IS NULL"),
                  5)
            << m->name;
    EXPECT_EQ(StoredOnService("Contact"), SqlInt(A(), "SELECT count(*) FROM contacts WHERE deleted IS NULL"));
}

}  // namespace
}  // namespace tolva::test
