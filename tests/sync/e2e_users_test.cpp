// Users between machines: the online user who logs in on each machine is one
// user everywhere, and the users made on either machine reach the other.
#include <string>

#include "api/app.h"
#include "api/services/sync/sync.h"
#include "tests/support/sync_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

class SyncUsersE2E : public SyncTest {
  protected:
    // Soft-deleted rows are left out, so 0 means the user never arrived or was deleted, and 2
    // means one person became two live users.
    int64_t Users(Machine& m, const std::string& name) {
        return SqlInt(m, "SELECT count(*) FROM users WHERE deleted IS NULL AND username = '" + name + "'");
    }
};

TEST_F(SyncUsersE2E, TheUserWhoLogsInOnBothMachinesIsOneUser) {
    for (Machine* m : {&A(), &B()}) {
        auto login = m->api->post("/authentication",
                                  json{{"username", kOnlineUser}, {"userpass", kOnlinePassword}}.dump());
        ASSERT_EQ(login.api_status(), 0) << m->name << ": " << login.body;
    }
    // A runs before B in each round, so what B sends up in the first round can reach A only in the
    // second.
    for (int i = 0; i < 2; ++i)
        for (Machine* m : {&A(), &B()}) {
            auto r = Run(*m);
            ASSERT_TRUE(r) << m->name << ": " << r.error();
        }
    for (Machine* m : {&A(), &B()}) {
        api::AppScope bound(m->api->app());
        services::End();
    }
    for (Machine* m : {&A(), &B()}) {
        EXPECT_EQ(Users(*m, kOnlineUser), 1) << m->name;
        // A server_id of 0 marks a row without a server id yet. Unlike Users(), this count
        // includes soft-deleted rows, so a deleted leftover fails it too.
        EXPECT_EQ(SqlInt(*m, "SELECT count(*) FROM users WHERE server_id = 0"), 0) << m->name;
    }
    for (Machine* m : {&A(), &B()}) {
        // The names differ by machine, so after Settle() each machine must hold one clerk made
        // there and one received.
        const std::string clerk = "clerk-" + m->name;
        auto made =
            m->Post("/users", {{"username", clerk}, {"userpass", "password1"}, {"userpass2", "password1"}});
        ASSERT_EQ(made.api_status(), 0) << m->name << ": " << made.body;
    }
    Settle();
    for (Machine* m : {&A(), &B()}) {
        EXPECT_EQ(Users(*m, kOnlineUser), 1) << m->name;
        EXPECT_EQ(Users(*m, "clerk-A"), 1) << m->name;
        EXPECT_EQ(Users(*m, "clerk-B"), 1) << m->name;
    }
    EXPECT_EQ(Differences(), "");
    // The machines already agree here, so these runs start with no differences to carry. The total
    // spans both runs: 2 for the pair, and any extra traffic counted there fails the test.
    ResetStandin();
    ASSERT_TRUE(Run(A()));
    ASSERT_TRUE(Run(B()));
    EXPECT_EQ(Stats()["total"], 2) << Stats().dump();
}

}  // namespace
}  // namespace tolva::test
