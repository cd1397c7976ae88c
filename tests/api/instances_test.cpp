// Several APIs in one process, as the tests run them: each keeps the state of
// its own application (settings, notification list) whatever the other does.
#include <gtest/gtest.h>

#include "api/app.h"
#include "api/helpers/notifications.h"
#include "tests/support/test_api.h"

using namespace std::chrono_literals;
using tolva::test::SseReader;
using tolva::test::TestApi;

namespace {

TestApi::Options WithContainer(const std::string& address) {
    return TestApi::Options{.settings = [address](nlohmann::json& s) { s["container_address"] = address; }};
}

// The envelope's status of the answer to a page of `origin`: 1 when refused.
int StatusFrom(TestApi& api, const std::string& origin) {
    return api.request("GET", "/appmenu", "", {{"Origin", origin}}).api_status();
}

}  // namespace

TEST(Instances, TwoApisKeepTheirOwnSettingsAndNotifications) {
    TestApi a(WithContainer("127.0.0.1:3001"));
    TestApi b(WithContainer("127.0.0.1:4001"));

    // Each admits its own shell's origin only: the second start did not
    // replace the first one's settings.
    EXPECT_EQ(StatusFrom(a, "http://127.0.0.1:3001"), 0);
    EXPECT_EQ(StatusFrom(a, "http://127.0.0.1:4001"), 1);
    EXPECT_EQ(StatusFrom(b, "http://127.0.0.1:4001"), 0);
    EXPECT_EQ(StatusFrom(b, "http://127.0.0.1:3001"), 1);

    // Each page gets its own API's list when it connects.
    SseReader page_a(a.port()), page_b(b.port());
    EXPECT_EQ(page_a.next(), "{}");
    EXPECT_EQ(page_b.next(), "{}");

    // A notification raised for one reaches only that one's pages.
    {
        tolva::api::AppScope on_a(a.app());
        tolva::helpers::AddNotification("sync", "INFO", "sync", "Sync", "Running");
    }
    auto sent = page_a.next();
    ASSERT_TRUE(sent);
    EXPECT_EQ(nlohmann::json::parse(*sent)["sync"]["message"], "Running");
    EXPECT_EQ(page_b.next(300ms), std::nullopt);
    EXPECT_TRUE(tolva::helpers::NotificationsSnapshot().empty());  // this thread serves b, the newest
}
