#include "tests/backups/backup_fixture.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "api/helpers/settings.h"
#include "api/services/backupmanager/backup_manager.h"

namespace tolva::test {

namespace {

const nlohmann::json& BackupSecrets() {
    static const nlohmann::json secrets = {{"service_key", "BackupTestSvc1234567"},
                                           {"db_key_suffix", "BackupTestDbSuffix0123456789abcd"}};
    return secrets;
}

}  // namespace

void BackupTest::SetUp() {
    ResetProcessState();
    std::string tmpl = (std::filesystem::temp_directory_path() / "tolva-backups-XXXXXX").string();
    // mkdtemp puts the real name over the X's in place, so tmpl is the folder's path only after
    // this call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    std::ofstream(root_ + "/settings.json") << BackupSecrets().dump(2);
    standin_ = std::make_unique<StandIn>(root_ + "/settings.json", root_ + "/data", root_ + "/standin", true);
    const std::string url = standin_->url();
    OpenCompany({.account = "backup-books", .name = "Backup Books", .settings = [url](nlohmann::json& s) {
                     for (auto& [k, v] : BackupSecrets().items()) s[k] = v;
                     s["backup_url"] = url;
                     s["backup_dev_url"] = url;
                     // Runs a test asks for go to the stand-in too.
                     s["sync_url"] = url;
                     s["sync_dev_url"] = url;
                 }});
    // A failed ASSERT in a called function returns from that function alone; without this check
    // the user would be added to a company that did not open.
    if (HasFatalFailure()) return;
    admin_id_ = AddUser("admin", 1);
    admin_token_ = TokenFor(admin_id_, "admin");
    // Limits a loaded machine stays within; a test of a silent service sets
    // its own short one.
    services::SetBackupTimeouts(
        {.connect_ms = 30000, .read_ms = 60000, .list_total_ms = 120000, .transfer_total_ms = 600000});
}

void BackupTest::TearDown() {
    CompanyTest::TearDown();
    standin_.reset();
    ResetProcessState();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

void BackupTest::SetDownloadMode(const std::string& mode) {
    auto a =
        Request(standin_->port(), "POST", "/control/backup/download", nlohmann::json{{"mode", mode}}.dump());
    ASSERT_EQ(a.status, 200) << a.body;
}

std::string BackupTest::StoredBackup(const std::string& name) const {
    return root_ + "/data/backups/" + account_ + "/" + name;
}

std::set<std::string> BackupTest::DatabaseFolderFiles() const {
    std::set<std::string> names;
    // Not recursive: files in subfolders, such as an archive folder named by date, are left out.
    for (const auto& e : std::filesystem::directory_iterator(api_->base()))
        if (e.is_regular_file()) names.insert(e.path().filename().string());
    return names;
}

std::string BackupTest::DatabaseKey() const {
    return account_ + BackupSecrets()["db_key_suffix"].get<std::string>();
}

std::set<std::string> BackupTest::Usernames() {
    std::set<std::string> names;
    auto a = Get("/users");
    EXPECT_EQ(a.api_status(), 0) << a.body;
    // A refused request is recorded as a failure above and yields an empty set, so the caller
    // still runs on.
    if (a.result().is_array())
        for (const auto& u : a.result()) names.insert(u.value("username", ""));
    return names;
}

}  // namespace tolva::test
