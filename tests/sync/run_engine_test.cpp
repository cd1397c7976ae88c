// The run against a scripted synchronisation service: the requests it makes,
// its paging, when a service's watermark may be stored, the progress it
// shows, the kinds of run and switching it off.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "api/crypto/jwt.h"
#include "api/helpers/clock.h"
#include "api/helpers/notifications.h"
#include "api/helpers/settings.h"
#include "api/models/db.h"
#include "api/services/sync/engine.h"
#include "api/services/sync/hooks.h"
#include "api/services/sync/protocol.h"
#include "api/services/sync/sync.h"
#include "tests/sync/run_fixture.h"

namespace tolva::test {
namespace {

using services::Sync;

// gtest builds a new fixture object for each test, so the script maps and recordings start empty;
// a test that makes several runs has to clear what it compares.
class RunEngine : public RunSyncTest {};

// Looks the notice up in a snapshot and returns its own copy, so the result stays usable after
// later runs change the notices. nullopt covers both a notice that was withdrawn and one that was
// not shown at all.
std::optional<helpers::NotificationMessage> RunEngineNotice(const std::string& id) {
    auto all = helpers::NotificationsSnapshot();
    auto it = all.find(id);
    if (it == all.end()) return std::nullopt;
    return it->second;
}

TEST_F(RunEngine, NothingToExchangeAsksOnceForEveryServiceInOrder) {
    auto r = Sync{}.synchronize(1, 1, "sync", false);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(*r);

    auto requests = Requests();
    ASSERT_EQ(requests.size(), 1u) << ::testing::PrintToString(Targets());
    EXPECT_EQ(requests[0].target, "/v2/syncinfo/0");
    const auto& body = requests[0].body;
    ASSERT_TRUE(body.is_object());
    EXPECT_TRUE(body["records"].is_null());
    const auto order = Order();
    ASSERT_EQ(order.size(), 55u);
    ASSERT_EQ(body["syncinfo"].size(), 55u);
    for (size_t i = 0; i < order.size(); ++i) {
        const auto& e = body["syncinfo"][i];
        EXPECT_EQ(e["service"], order[i]);
        EXPECT_EQ(e["timestamp"], 0);
        EXPECT_EQ(e["records_updated"], 0);
        EXPECT_TRUE(e["Data"].is_null());
        EXPECT_TRUE(e["Records"].is_null());
        EXPECT_EQ(e["RecordsCount"], 0);
    }
    auto claims = helpers::VerifyHS256(requests[0].bearer, helpers::GetSettings().service_key);
    ASSERT_TRUE(claims) << claims.error();
    EXPECT_EQ((*claims)["account"], "run-books");
    EXPECT_EQ((*claims)["user_id"], 1);

    EXPECT_TRUE(marks.empty()) << "no service exchanged, no watermark";
    EXPECT_FALSE(RunEngineNotice("sync")) << "withdrawn at the end";
    auto unsynced = RunEngineNotice("unsynced_items");
    ASSERT_TRUE(unsynced);
    EXPECT_EQ(unsynced->Message, "0");
}

TEST_F(RunEngine, PagesFollowTheServersCountAndOnlyPageZeroCarriesLocalChanges) {
    const auto t0 = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
    helpers::SetClockForTests([t0] { return t0; });
    // 300 changes fit into page 0, while 301 need a second request with page=1; together they pin
    // the page boundary.
    server_updated = {{"Currency", 300}, {"Country", 301}};
    server_mark = {{"Country", 42}};
    // Country has changes on both sides, Currency on the service's side and Deduction on the local
    // side, so one run covers the three reasons for an exchange. Deduction is exchanged although
    // the service reports 0 for it.
    local = {{"Deduction", 2}, {"Country", 1}};

    auto r = Sync{}.synchronize(1, 1, "sync", false);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(Targets(), (std::vector<std::string>{"/v2/syncinfo/0", "/v2/Currency/0", "/v2/Country/42",
                                                   "/v2/Country/42?page=1", "/v2/Deduction/0"}));
    auto requests = Requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_TRUE(requests[1].body["syncinfo"].is_null());
    EXPECT_EQ(requests[1].body["records"], nlohmann::json::array());
    EXPECT_EQ(requests[2].body["records"].size(), 1u);
    EXPECT_EQ(requests[3].body["records"], nlohmann::json::array()) << "later pages send nothing again";
    EXPECT_EQ(requests[4].body["records"].size(), 2u);

    // The watermark candidate is taken before the read, less a second.
    ASSERT_FALSE(read_times.empty());
    EXPECT_EQ(read_times[0], 1'800'000'000 - 1);
    ASSERT_EQ(marks.size(), 3u);
    // The number is the service's place in the order counted from 0, and not the number of
    // exchanges done, as the Accounts test below shows with a single exchange.
    const char* progress[] = {"Syncing Currency service 0/55", "Syncing Country service 1/55",
                              "Syncing Deduction service 2/55"};
    for (size_t i = 0; i < marks.size(); ++i) {
        EXPECT_TRUE(marks[i].update) << marks[i].service;
        EXPECT_EQ(marks[i].local_time, 1'800'000'000 - 1);
        EXPECT_EQ(marks[i].progress, progress[i]);
    }
    auto unsynced = RunEngineNotice("unsynced_items");
    ASSERT_TRUE(unsynced);
    // Deduction's 2 and Country's 1 make 3. The recording hooks leave `local` as it is, so rows
    // that went up in this run still count.
    EXPECT_EQ(unsynced->Message, "3");
}

// The answer to an upload comes after every other change: the pages that hold
// it are read in the same run, beyond the run's page limit too (then with
// the marks held, so that the pages between come with the next run).
TEST_F(RunEngine, ThePagesHoldingTheAnswerToAnUploadAreReadBeyondThePageLimit) {
    // Pages count from 0, so the run's own limit ends at page kMaxPagesPerRun - 1. The 200 extra
    // rows and the 10 rows of the answer lie on page kMaxPagesPerRun, one past that limit.
    const int64_t others = services::kMaxPagesPerRun * services::kMaxInPage + 200;
    server_updated = {{"Unit", others}};
    // Syncinfo reports the count before the upload, and the pages report it with the 10 uploaded
    // rows added. Without this entry Answer would give 0 as the pages' recordsTotal.
    page_total = {{"Unit", others + 10}};
    local = {{"Unit", 10}};
    auto r = Sync{}.synchronize(1, 1, "sync", false);
    ASSERT_TRUE(r) << r.error();
    const auto targets = Targets();
    const std::string last = "/v2/Unit/0?page=" + std::to_string(services::kMaxPagesPerRun - 1);
    const std::string answer = "/v2/Unit/0?page=" + std::to_string(services::kMaxPagesPerRun);
    EXPECT_EQ(std::count(targets.begin(), targets.end(), last), 1);
    EXPECT_EQ(std::count(targets.begin(), targets.end(), answer), 1);
    EXPECT_EQ(targets.size(), static_cast<size_t>(services::kMaxPagesPerRun) + 2);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_TRUE(marks[0].update);
    EXPECT_TRUE(marks[0].error) << "the marks stay below the pages between";
}

// Country has 301 changes in each case, so a run that is not stopped asks for 2 pages. The faults
// differ in the page they strike and in whether the body can be decoded, and both decide if the
// watermark may be stored.
TEST_F(RunEngine, OnlyAFaultBeforeTheUploadWentThroughKeepsTheWatermark) {
    struct Case {
        int64_t page;
        RunFault fault;
        bool stored;  // UpdateLocalTimestamp when the exchange ends
        size_t requests;
        bool failed;  // the run reports the service's failure
    } cases[] = {
        {1, RunFault::Malformed, false, 2, true},  // a failed request, even after a clean page 0
        {1, RunFault::Error, true, 2, true},       // a refused later page stops paging only
        {0, RunFault::Error, false, 1, true},     {0, RunFault::ExtraKey, false, 1, true},  // undecodable
        {0, RunFault::Http500, true, 2, false},  // a decodable body is the answer, whatever the status
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "page " << c.page << " fault " << int(c.fault));
        {
            // Answer appends to requests_ from the server's side, so the test takes the lock to
            // clear it. The block ends before Requests() is called, as that locks the same
            // non-recursive mutex.
            std::lock_guard lock(mu_);
            requests_.clear();
        }
        marks.clear();
        server_updated = {{"Country", 301}};
        page_faults = {{{"Country", c.page}, c.fault}};
        Sync sync;
        auto r = sync.synchronize(1, 1, "sync", false);
        if (c.failed) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), "Sync failed for Country");
            EXPECT_EQ(sync.Failed.size(), 1u);
            EXPECT_TRUE(sync.Failed.contains("Country"));
        } else {
            ASSERT_TRUE(r) << r.error();
            EXPECT_TRUE(sync.Failed.empty());
        }
        EXPECT_EQ(Requests().size(), 1 + c.requests);
        // A failed exchange still reaches store_mark once; UpdateLocalTimestamp then tells whether
        // the time may be kept.
        ASSERT_EQ(marks.size(), 1u);
        EXPECT_EQ(marks[0].update, c.stored);
    }
}

// Country's 700 changes take three pages (300, 300 and 100). The write of page 0 is reported as
// partial, and the two that follow must still be fetched and written, now with the exchange marked
// as not clean.
TEST_F(RunEngine, APageNotWrittenWholeHoldsTheMarksForTheRestOfTheExchange) {
    server_updated = {{"Country", 700}, {"Currency", 1}};
    write_fails = {{"Country", 0}};
    // HookRead fills in its 4 records before it fails, so the empty upload checked below shows
    // that the run drops them.
    read_fails = {"Deduction"};
    local = {{"Deduction", 4}};
    auto r = Sync{}.synchronize(1, 1, "sync", false);
    // A page stored in part is no failure (what was left arrives again); a
    // read that failed is.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Sync failed for Deduction");
    // Each flag is taken before the write returns its outcome, so Country/0 still shows false and
    // the effect of its partial write is first seen at Country/1.
    EXPECT_EQ(writes, (std::vector<std::pair<std::string, bool>>{{"Currency/0", false},
                                                                 {"Country/0", false},
                                                                 {"Country/1", true},
                                                                 {"Country/2", true},
                                                                 {"Deduction/0", true}}));
    // A read that failed sends nothing, and its watermark stays; what arrives
    // is written with the failure set, so that its marks stay too.
    auto requests = Requests();
    ASSERT_EQ(requests.size(), 6u) << ::testing::PrintToString(Targets());
    EXPECT_EQ(requests[5].target, "/v2/Deduction/0");
    EXPECT_EQ(requests[5].body["records"], nlohmann::json::array());
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(marks[1].service, "Country");
    EXPECT_TRUE(marks[1].error);
    EXPECT_EQ(marks[2].service, "Deduction");
    EXPECT_FALSE(marks[2].update);
    // The pending count leaves out the service whose read failed.
    EXPECT_EQ(RunEngineNotice("unsynced_items")->Message, "0");
}

// HeldOnSelf stands for rows held back by a reference to their own service. The run exchanges the
// service again while this set changes from one read to the next, up to a limit, and a refused
// exchange ends the series.
TEST_F(RunEngine, RowsHeldOnTheirOwnServiceGoAgainWhileTheExchangeFreesThem) {
    const auto order = Order();
    const auto place = std::find(order.begin(), order.end(), "Accounts") - order.begin();
    const std::string progress = "Syncing Accounts service " + std::to_string(place) + "/55";
    struct Case {
        const char* name;
        std::vector<std::set<int64_t>> held;  // per read of the service
        RunFault fault;                       // of the first exchange's page 0
        size_t exchanges;
    } cases[] = {
        {"freed by the exchange", {{2}, {}}, RunFault::None, 2},
        {"a chain freed a step at a time", {{2, 3}, {3}, {}}, RunFault::None, 3},
        {"nothing freed", {{2}, {2}}, RunFault::None, 1},
        {"refused exchange", {{2}, {}}, RunFault::Error, 1},
        {"freed forever", {{1}, {2}, {1}, {2}, {1}, {2}, {1}, {2}, {1}, {2}, {1}, {2}}, RunFault::None, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(mu_);
            requests_.clear();
        }
        marks.clear();
        // HookRead picks the held set by this counter, so without the reset the next case would
        // start in the middle of its script.
        reads.clear();
        local = {{"Accounts", 3}};
        server_mark = {{"Accounts", 42}};
        held_on_self = {{"Accounts", c.held}};
        page_faults = {{{"Accounts", 0}, c.fault}};
        auto r = Sync{}.synchronize(1, 1, "sync", false);
        EXPECT_EQ(r.has_value(), c.fault == RunFault::None);

        // The repeat is the same request, from the mark the exchange left,
        // with the service's local changes read again.
        const std::string again =
            "/v2/Accounts/" + std::to_string(SqlInt("SELECT coalesce(max(sync_time), 0) FROM accounts"));
        std::vector<std::string> expected = {"/v2/syncinfo/0", "/v2/Accounts/42"};
        // Grows the list to the syncinfo request plus one per exchange: 9 exchanges give 10
        // targets, the last 8 of them repeats. With 1 exchange the size is already 2 and nothing
        // is added.
        expected.resize(c.exchanges + 1, again);
        EXPECT_EQ(Targets(), expected);
        for (const auto& req : Requests()) {
            if (req.target != "/v2/syncinfo/0") {
                EXPECT_EQ(req.body["records"].size(), 3u);
            }
        }
        ASSERT_EQ(marks.size(), c.exchanges);
        for (const auto& m : marks) {
            EXPECT_EQ(m.service, "Accounts");
            EXPECT_EQ(m.progress, progress) << "a repeat is not another service";
        }
    }
}

// The total is 55 services times 3 runs, 165, and each run starts where the one before ended: run
// 2 goes from 55 to 109.
TEST_F(RunEngine, ProgressCountsAcrossTheUploadRunsOfASeries) {
    for (const auto& name : Order()) server_updated[name] = 1;
    Sync sync;
    for (int cycle = 1; cycle <= 3; ++cycle) {
        marks.clear();
        auto r = sync.synchronize(cycle, 3, "upsync", false);
        ASSERT_TRUE(r) << r.error();
        ASSERT_EQ(marks.size(), 55u);
        const int first = (cycle - 1) * 55;
        EXPECT_EQ(marks.front().progress, "Syncing Currency service " + std::to_string(first) + "/165");
        EXPECT_EQ(marks.back().progress, "Syncing Report service " + std::to_string(first + 54) + "/165");
        auto shown = RunEngineNotice("sync");
        EXPECT_EQ(shown.has_value(), cycle < 3) << "only the last run of the series withdraws it";
        if (shown) {
            EXPECT_EQ(shown->Service, "upsync");
        }
    }
    EXPECT_EQ(Requests().size(), 3u * 56u);

    marks.clear();
    ASSERT_TRUE(Sync{}.synchronize(0, 1, "sync", false));  // cycle 0 counts as 1
    EXPECT_EQ(marks.front().progress, "Syncing Currency service 0/55");
    EXPECT_EQ(marks.back().progress, "Syncing Report service 54/55");
}

TEST_F(RunEngine, InitialRunAsksForTheSixAndTellsWhetherAnythingArrived) {
    auto none = Sync{}.synchronize(1, 1, "initial", true);
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);
    auto requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    std::vector<std::string> asked;
    for (const auto& e : requests[0].body["syncinfo"]) asked.push_back(e["service"]);
    EXPECT_EQ(asked, (std::vector<std::string>(services::InitialSyncOrder().begin(),
                                               services::InitialSyncOrder().end())));

    server_updated = {{"Staff", 3}};
    auto some = Sync{}.synchronize(1, 1, "initial", true);
    ASSERT_TRUE(some) << some.error();
    // Answer gives an empty result array for the page, so true does not depend on rows being in
    // it.
    EXPECT_TRUE(*some);
    EXPECT_EQ(Targets().back(), "/v2/Staff/0");
    EXPECT_EQ(marks.size(), 1u);
}

TEST_F(RunEngine, SyncInfoThatFailsEndsTheRunWithItsError) {
    for (RunFault f : {RunFault::Error, RunFault::ExtraKey, RunFault::Malformed}) {
        // Without this, the notice left by an earlier round could satisfy the check on
        // unsynced_items.
        helpers::EmptyNotificationMessages();
        syncinfo_fault = f;
        auto r = Sync{}.synchronize(1, 1, "sync", false);
        ASSERT_FALSE(r) << int(f);
        EXPECT_EQ(r.error(), "Initial sync could not be performed");
        EXPECT_TRUE(RunEngineNotice("unsynced_items")) << "refreshed on failure";
    }
    EXPECT_EQ(Requests().size(), 3u) << "nothing exchanged";
    // The status is 500 but the body is a normal success, so the run reads it and goes on to
    // exchange Currency.
    syncinfo_fault = RunFault::Http500;
    server_updated = {{"Currency", 2}};
    auto r = Sync{}.synchronize(1, 1, "sync", false);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(Targets().back(), "/v2/Currency/0");
}

// A token that cannot be signed sends nothing (no empty bearer) and fails
// the run.
TEST_F(RunEngine, ATokenThatCannotBeSignedFailsTheRequest) {
    auto settings = helpers::GetSettings();
    // An empty key makes the signing fail. This happens before the syncinfo request, so the
    // service records no request at all.
    settings.service_key.clear();
    helpers::SetSettings(settings);
    server_updated = {{"Currency", 2}};
    auto r = Sync{}.synchronize(1, 1, "sync", false);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Requests().empty()) << ::testing::PrintToString(Targets());
}

// The pending count is a count of every pending row, beyond the upload cap
// too, and reading it moves nothing: the next run sends the same rows.
TEST_F(RunEngine, PendingRowsAreCountedInTheirTablesWithoutMovingAnything) {
    // Takes the recording hooks out again, since the count has to come from the real tables here.
    services::SetSyncSeamsForTests({});
    Sync sync;
    sync.DB = models::GetTolvaDB();
    services::SyncNotification(sync);
    ASSERT_TRUE(RunEngineNotice("unsynced_items"));
    // What the company already has pending is taken as the base, so the checks below rest on the
    // added units alone.
    const int64_t others = std::stoll(RunEngineNotice("unsynced_items")->Message);
    Sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 700) "
        "INSERT INTO units (name, plural, uuid, added, edited) SELECT 'u' || i, 'x', 'u' || i, 5, 5 FROM n");
    services::SyncNotification(sync);
    EXPECT_EQ(RunEngineNotice("unsynced_items")->Message, std::to_string(others + 700));
    // Rows above id 50 get a server id and their current revision as acknowledged, so 50 of the
    // 700 stay pending.
    Sql("UPDATE units SET server_id = id + 1000, acked_revision = revision WHERE id > 50");
    services::SyncNotification(sync);
    EXPECT_EQ(RunEngineNotice("unsynced_items")->Message, std::to_string(others + 50));
    EXPECT_TRUE(sync.DependenciesMap.empty());
    EXPECT_EQ(SqlInt("SELECT count(*) FROM units WHERE sent_revision > 0"), 0) << "counting sends nothing";
}


TEST_F(RunEngine, SwitchedOffOnlyByExactlyOne) {
    struct Case {
        const char* line;
        bool off;
    } cases[] = {{"DISABLE_SYNC=1", true},
                 {"DISABLE_SYNC=true", false},
                 {"DISABLE_SYNC=\" 1\"", false},
                 {"DISABLE_SYNC=yes", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ::unsetenv("DISABLE_SYNC");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the run starts.
        std::ofstream(api().base() + ".env") << c.line << "\n";
        const size_t before = Requests().size();
        // Opened before the run, because the notice is withdrawn at once and a later reader could
        // miss it.
        SseReader events(api().port());
        ASSERT_EQ(events.status(), 200);
        // Run 1 of a series of 3 would leave its notice standing, as the upload series above
        // shows, so its absence at the end comes from the switch and not from the end of a series.
        auto r = Sync{}.synchronize(1, 3, "upsync", false);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, !c.off);
        EXPECT_EQ(Requests().size() - before, c.off ? 0u : 1u);
        if (!c.off) continue;
        // Shown, then withdrawn at once.
        bool shown = false;
        // An empty result from next() ends the loop, so a missing notice fails the check below
        // after the wait instead of looping on.
        while (!shown)
            if (auto e = events.next(std::chrono::minutes(2)))
                shown = e->find("Sync is disabled") != std::string::npos;
            else
                break;
        EXPECT_TRUE(shown);
        EXPECT_FALSE(RunEngineNotice("sync"));
    }
    ::unsetenv("DISABLE_SYNC");
}

}  // namespace
}  // namespace tolva::test
