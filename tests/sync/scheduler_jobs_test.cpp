// The scheduler of the application: one job, due at its minutes of the
// local time; scheduled runs give way to a run under way and to a closed
// database.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "api/app.h"
#include "api/helpers/clock.h"
#include "api/models/db.h"
#include "api/services/sync/engine.h"
#include "api/services/sync/scheduler.h"
#include "api/services/sync/sync.h"
#include "tests/sync/run_fixture.h"

namespace tolva::test {
namespace {

class SchedulerJobs : public RunSyncTest {};

// Today at hh:mm local time.
std::chrono::system_clock::time_point SchedulerLocal(int hour, int minute) {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = 30;
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

TEST_F(SchedulerJobs, OneJobDueEveryThirdMinuteAndGoneAfterEnd) {
    EXPECT_EQ(services::SchedulerJobCount(), 0u);
    EXPECT_EQ(services::TickSchedulerForTests(SchedulerLocal(10, 3)), 0u) << "no scheduler before Start";
    services::Start(services::Sync{});
    services::Start(services::Sync{});
    EXPECT_EQ(services::SchedulerJobCount(), 1u) << "a Start replaces the scheduler";

    EXPECT_EQ(services::TickSchedulerForTests(SchedulerLocal(10, 4)), 0u);
    EXPECT_EQ(Requests().size(), 0u);
    EXPECT_EQ(services::TickSchedulerForTests(SchedulerLocal(10, 3)), 1u);
    EXPECT_EQ(Targets(), std::vector<std::string>{"/v2/syncinfo/0"});
    EXPECT_EQ(services::TickSchedulerForTests(SchedulerLocal(0, 0)), 1u);
    EXPECT_EQ(Requests().size(), 2u);

    services::End();
    EXPECT_EQ(services::SchedulerJobCount(), 0u);
    EXPECT_EQ(services::TickSchedulerForTests(SchedulerLocal(10, 3)), 0u);
    EXPECT_EQ(Requests().size(), 2u);
}

TEST_F(SchedulerJobs, DevelopmentRunsEveryMinute) {
    api().app().development = true;
    services::Start(services::Sync{});
    EXPECT_EQ(services::TickSchedulerForTests(SchedulerLocal(10, 4)), 1u);
    EXPECT_EQ(Requests().size(), 1u);
    api().app().development = false;
}

TEST_F(SchedulerJobs, TheTickerStartsTheJobAtItsMinute) {
    services::SetSchedulerTickForTests(std::chrono::milliseconds(20));
    helpers::SetClockForTests([] { return SchedulerLocal(10, 5); });
    services::Start(services::Sync{});
    // Ticks at minute 5 find nothing due.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Requests().size(), 0u);
    helpers::SetClockForTests([] { return SchedulerLocal(10, 6); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Requests().empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(Requests().empty());
    services::End();
    // Let a run started by the last ticks end before the database goes.
    auto hold = services::HoldSyncRuns();
}

TEST_F(SchedulerJobs, AScheduledRunGivesWayToARunUnderWayAndToAClosedDatabase) {
    services::Sync sync;
    {
        auto busy = services::HoldSyncRuns();
        const auto t0 = std::chrono::steady_clock::now();
        auto r = services::RunScheduled(sync);
        ASSERT_TRUE(r);
        EXPECT_FALSE(*r);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << "dropped, not queued";
    }
    EXPECT_EQ(Requests().size(), 0u);

    auto open = models::GetTolvaDB();
    models::SetTolvaDB(nullptr);
    auto r = services::RunScheduled(sync);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    EXPECT_EQ(Requests().size(), 0u);

    models::SetTolvaDB(open);
    r = services::RunScheduled(sync);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(*r);
    EXPECT_EQ(Requests().size(), 1u);
}

}  // namespace
}  // namespace tolva::test
