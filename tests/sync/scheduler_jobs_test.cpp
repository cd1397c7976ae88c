// The scheduler of the application: one job, due at its minutes of the
// local time; scheduled runs give way to a run under way and to a closed
// database.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <memory>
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
    // Each tick reads the clock once: the ticks are counted, not waited for.
    auto reads = std::make_shared<std::atomic<int>>(0);
    helpers::SetClockForTests([reads] {
        ++*reads;
        return SchedulerLocal(10, 5);
    });
    services::Start(services::Sync{});
    // Ticks at minute 5 find nothing due.
    const auto ticking = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (*reads < 5 && std::chrono::steady_clock::now() < ticking)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polls the count
    EXPECT_GE(reads->load(), 5);
    EXPECT_EQ(Requests().size(), 0u);
    helpers::SetClockForTests([] { return SchedulerLocal(10, 6); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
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
        // Dropped, not queued: a queued run would wait for this very thread.
        auto busy = services::HoldSyncRuns();
        auto r = services::RunScheduled(sync);
        ASSERT_TRUE(r);
        EXPECT_FALSE(*r);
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

// A burst of user changes: one run under way and at most one waiting behind
// it, which every later change joins.
TEST_F(SchedulerJobs, ABurstOfUserChangesStartsAtMostTwoRuns) {
    admin_id_ = AddUser("admin", 1);
    admin_token_ = TokenFor(admin_id_, "admin");
    // The first run lasts as long as the burst does (the changes are slow to
    // answer: each hashes a password).
    std::atomic<int> runs{0};
    std::promise<void> burst_over;
    std::shared_future<void> over = burst_over.get_future().share();
    services::SetSyncRunner([&](int, int, std::string_view, bool) -> std::expected<bool, std::string> {
        if (++runs == 1) over.wait_for(std::chrono::minutes(10));
        return false;
    });
    for (int i = 0; i < 30; ++i) {
        auto made = Post("/users", {{"username", "burst" + std::to_string(i)},
                                    {"userpass", "burst-pass-1"},
                                    {"userpass2", "burst-pass-1"}});
        ASSERT_EQ(made.api_status(), 0) << made.body;
    }
    // Each change asks for its run once its answer is written: all have asked.
    api().api().finish_after_work();
    burst_over.set_value();
    ASSERT_TRUE(services::WaitForStartedRuns(std::chrono::minutes(2)));
    EXPECT_EQ(runs.load(), 2);
    services::SetSyncRunner({});
}

// The program ends during a run: the run stops at its next service, the one
// waiting behind it never starts, and no run task is left.
TEST_F(SchedulerJobs, StoppingEndsTheRunUnderWayAndDropsTheWaitingOne) {
    for (const auto& s : Order()) local[s] = 1;
    std::promise<void> reading, stopped;
    std::shared_future<void> stop_seen = stopped.get_future().share();
    on_read = [&, stop_seen](const std::string& service) {
        if (service == Order()[2]) {
            reading.set_value();
            // The run goes on only once the program has been told to end.
            stop_seen.wait_for(std::chrono::minutes(2));
        }
    };
    services::RequestRun();
    services::RequestRun();  // waits behind the first
    ASSERT_EQ(reading.get_future().wait_for(std::chrono::minutes(2)), std::future_status::ready);
    services::StopRuns();
    stopped.set_value();
    EXPECT_TRUE(services::WaitForStartedRuns(std::chrono::minutes(2)));
    // Nothing past the service being read when the program ended.
    for (const auto& target : Targets())
        EXPECT_EQ(target.find("/v2/" + Order()[4] + "/"), std::string::npos) << target;
    auto runs = [&] {
        const auto t = Targets();
        return std::count(t.begin(), t.end(), "/v2/syncinfo/0");
    };
    EXPECT_EQ(runs(), 1) << "the waiting run never started";
    services::RequestRun();
    EXPECT_TRUE(services::WaitForStartedRuns(std::chrono::seconds(1)));
    EXPECT_EQ(runs(), 1) << "nothing starts once stopped";
}

}  // namespace
}  // namespace tolva::test
