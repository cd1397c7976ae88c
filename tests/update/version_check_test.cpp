// GET /base/versioninfo against the stand-in's repository: versions compare
// as numbers, the repository's version is announced as it reads, and only
// the update notification is raised or withdrawn.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "api/helpers/notifications.h"
#include "api/helpers/settings.h"
#include "tests/support/standin.h"
#include "tests/support/test_api.h"

namespace tolva::test {
namespace {

TEST(VersionCheckRoute, AnnouncesANewerRepositoryVersionAndTouchesNoOtherNotification) {
    ResetProcessState();
    TestApi api;
    const std::string data = api.base() + "standin-data";
    StandIn standin(api.base() + "settings.json", data);
    auto settings = helpers::GetSettings();
    settings.container_url = standin.url();
    helpers::SetSettings(settings);
    // Another check's warning: it must outlive every version check.
    helpers::AddNotification("wizard_accountingyear", "WARNING", "wizard", "Setup", "Add an accounting year");

    struct Case {
        std::string local, server;
        bool update;
    };
    // In order: each check starts from the notifications the one before left.
    const Case cases[] = {
        {"0.5.91", "0.5.92", true},  {"0.5.91", "0.5.91", false}, {"0.5.91", "0.6.0", true},
        {"0.5.91", "0.5.90", false}, {"0.5.91", "1.0.0", true},   {"development", "0.5.91", true},
        {"0.9.5", "0.10.0", true},   {"1.0.0", "0.99.99", false}, {"0.5.91", "1.0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.local + " against " + c.server);
        std::filesystem::create_directories(data + "/repository");
        std::ofstream(data + "/repository/versioninfo.json", std::ios::trunc)
            << R"({"app":{"serverVersion":")" << c.server << R"(","versions":[")" << c.server << R"("]}})";
        api.app().version = c.local;

        auto a = api.get("/base/versioninfo");
        ASSERT_EQ(a.api_status(), 0) << a.body;
        const auto& app = a.result()["app"];
        EXPECT_EQ(app["localVersion"], c.local);
        EXPECT_EQ(app["serverVersion"], c.server);
        EXPECT_EQ(app["maxAvailableVersion"], c.server);
        EXPECT_EQ(app["isUpdateAvailable"], c.update);
        auto shown = helpers::NotificationsSnapshot();
        EXPECT_EQ(shown.contains("update_available"), c.update);
        EXPECT_TRUE(shown.contains("wizard_accountingyear"));
    }
}

}  // namespace
}  // namespace tolva::test
