// Runs between two machines and the stand-in: what a run costs when nothing
// changed, and paging with a fault on a later page.
#include <gtest/gtest.h>

#include <chrono>

#include "api/app.h"
#include "api/helpers/clock.h"
#include "tests/support/sync_fixture.h"

namespace tolva::test {
namespace {

class RunStandin : public SyncTest {
  protected:
    // 301 new units on B, sent up by one run of B.
    void RunStandinUnitsOnB(const std::string& prefix) {
        Sql(B(),
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 301) "
            "INSERT INTO units (name, plural, uuid, added, edited, server_id, sync_time) "
            "SELECT '" +
                prefix + "' || i, '" + prefix + "s' || i, '" + prefix + "-' || i, 1, 1, 0, 0 FROM n");
        auto r = Run(B());
        ASSERT_TRUE(r) << r.error();
    }
    int64_t RunStandinPending(Machine& m) {
        return SqlInt(m, "SELECT count(*) FROM units WHERE revision > acked_revision");
    }
    int RunStandinPaths(const std::string& prefix, const std::string& suffix) {
        int n = 0;
        const nlohmann::json stats = Stats();
        for (const auto& [path, count] : stats["paths"].items())
            if (path.starts_with(prefix) && path.ends_with(suffix)) n += count.get<int>();
        return n;
    }
};

TEST_F(RunStandin, WithNothingChangedARunAsksOnlyForTheSyncInformation) {
    Converge();
    if (HasFatalFailure()) return;
    // Rows edited in the second before a run's read go up again with the next
    // run; ten seconds later, and once more exchanged, nothing is pending.
    const auto later = std::chrono::system_clock::now() + std::chrono::seconds(10);
    for (Machine* m : {&A(), &B()}) {
        api::AppScope bound(m->api->app());
        helpers::SetClockForTests([later] { return later; });
    }
    Converge();
    if (HasFatalFailure()) return;
    ResetStandin();
    for (Machine* m : {&A(), &B()}) {
        auto r = Run(*m);
        ASSERT_TRUE(r) << m->name << ": " << r.error();
    }
    auto stats = Stats();
    EXPECT_EQ(stats["total"], 2) << stats.dump();
    EXPECT_EQ(stats["services"]["syncinfo"], 2) << stats.dump();
}

// The service took the upload once its first page came back: a later page
// that fails does not send it again.
TEST_F(RunStandin, AFailedLaterPageLeavesTheUploadAcknowledged) {
    Converge();
    if (HasFatalFailure()) return;
    // A's clock runs ahead: what it sends is known by its revisions, not its times.
    const auto ahead = std::chrono::system_clock::now() + std::chrono::hours(1);
    {
        api::AppScope bound(A().api->app());
        helpers::SetClockForTests([ahead] { return ahead; });
    }
    struct Case {
        const char* kind;
    } cases[] = {{"malformed"}, {"error"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        RunStandinUnitsOnB(c.kind);
        if (HasFatalFailure()) return;
        Sql(A(), std::string("INSERT INTO units (name, plural, uuid) VALUES ('a-") + c.kind + "', 'x', 'a-" +
                     c.kind + "')");
        ASSERT_GT(RunStandinPending(A()), 0);
        ResetStandin();
        Faults({{{"kind", c.kind}, {"service", "Unit"}, {"page", 1}}});
        auto r = Run(A());
        ASSERT_FALSE(r) << "a failed page is the run's failure";
        EXPECT_EQ(r.error(), "Sync failed for Unit");
        EXPECT_EQ(Stats()["services"]["Unit"], 2);
        EXPECT_EQ(RunStandinPaths("/v2/Unit/", "?page=1"), 1);
        EXPECT_EQ(RunStandinPending(A()), 0);
        Faults(nlohmann::json::array());
    }
    Converge();
    EXPECT_EQ(SqlInt(A(), "SELECT count(*) FROM units"), SqlInt(B(), "SELECT count(*) FROM units"));
    {
        api::AppScope bound(A().api->app());
        helpers::SetClockForTests(nullptr);
    }
}

}  // namespace
}  // namespace tolva::test
