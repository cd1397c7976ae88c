// Notifications reach the pages as server-sent events on /notifications.
#include "api/helpers/notifications.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <thread>

#include "tests/support/test_api.h"

using namespace std::chrono_literals;
using tolva::helpers::AddNotification;
using tolva::helpers::RemoveNotificationByID;
using tolva::test::SseReader;
using tolva::test::TestApi;

namespace {

const std::string kSetup =
    R"({"accounts":{"ID":"","type":"WARNING","service":"accounts","caption":"Setup","message":"No chart \u0026 lines","data":null}})";

}  // namespace

TEST(Notifications, ListGoesOutAfterConnectAndAfterEachChange) {
    TestApi api;
    SseReader page(api.port());
    ASSERT_EQ(page.status(), 200);
    EXPECT_EQ(page.header("Content-Type"), "text/event-stream");
    EXPECT_EQ(page.header("Content-Encoding"), "");  // browsers ask for gzip: events stay plain
    EXPECT_EQ(page.header("Access-Control-Allow-Methods"), "GET, OPTIONS");
    EXPECT_EQ(page.header("Access-Control-Allow-Headers"),
              "Keep-Alive,X-Requested-With,Cache-Control,Content-Type,Last-Event-ID");

    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(page.next(), "{}");  // the resend after the connect
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 50ms);

    AddNotification("accounts", "WARNING", "accounts", "Setup", "No chart & lines");
    EXPECT_EQ(page.next(), kSetup);
    // The same id again replaces it and sends again.
    AddNotification("accounts", "WARNING", "accounts", "Setup", "No chart & lines");
    EXPECT_EQ(page.next(), kSetup);
    EXPECT_EQ(tolva::helpers::NotificationsSnapshot().size(), 1u);

    nlohmann::json progress = {{"done", 3}, {"total", 10}};
    AddNotification("sync", "INFO", "sync", "Sync", "Running", progress);
    auto both = page.next();
    ASSERT_TRUE(both);
    auto j = nlohmann::json::parse(*both);
    EXPECT_EQ(j["sync"]["data"], progress);
    EXPECT_EQ(j.begin().key(), "accounts");  // ids in sorted order

    RemoveNotificationByID("absent");
    RemoveNotificationByID("sync");
    EXPECT_EQ(page.next(), kSetup);  // only the removal of a present id sends
    EXPECT_EQ(page.next(300ms), std::nullopt);

    tolva::helpers::EmptyNotificationMessages();
    EXPECT_EQ(page.next(300ms), std::nullopt);
    tolva::helpers::SendMessage();
    EXPECT_EQ(page.next(), "{}");
}

TEST(Notifications, EveryPageGetsTheListWhenAnotherConnects) {
    TestApi api;
    SseReader first(api.port());
    EXPECT_EQ(first.next(), "{}");
    SseReader second(api.port());
    EXPECT_EQ(second.next(), "{}");
    EXPECT_EQ(first.next(), "{}");
}

TEST(Notifications, UnencodableDataBlocksSendingUntilRemoved) {
    TestApi api;
    SseReader page(api.port());
    EXPECT_EQ(page.next(), "{}");
    AddNotification("bad", "ERROR", "x", "c", "m", std::nan(""));
    EXPECT_EQ(page.next(300ms), std::nullopt);
    RemoveNotificationByID("bad");
    EXPECT_EQ(page.next(), "{}");
}

TEST(Notifications, EventClientsAreCappedAndFreedWhenPagesLeave) {
    TestApi api(TestApi::Options{.settings = [](nlohmann::json& s) { s["max_event_clients"] = 2; }});
    auto a = std::make_unique<SseReader>(api.port());
    SseReader b(api.port());
    ASSERT_EQ(a->status(), 200);
    ASSERT_EQ(b.status(), 200);
    SseReader c(api.port());
    EXPECT_EQ(c.status(), 503);

    a.reset();  // the page goes away; its slot frees once a write fails or the stream notices
    tolva::helpers::SendMessage();
    tolva::helpers::SendMessage();
    bool admitted = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!admitted && std::chrono::steady_clock::now() < until) {
        SseReader d(api.port());
        admitted = d.status() == 200;
        if (!admitted) std::this_thread::sleep_for(100ms);  // polls for the freed slot
    }
    EXPECT_TRUE(admitted);
}

TEST(Notifications, StoppingTheApiEndsOpenStreamsPromptly) {
    TestApi api;
    SseReader page(api.port());
    EXPECT_EQ(page.next(), "{}");
    // The page keeps its stream open: a stop that waited for the pages to go
    // would never end (the two minutes are for a loaded machine).
    auto stopping = std::async(std::launch::async, [&] { api.stop(); });
    ASSERT_EQ(stopping.wait_for(std::chrono::minutes(2)), std::future_status::ready)
        << "the stop waits for the open stream";
    EXPECT_EQ(page.next(1s), std::nullopt);
}
