// What a kill leaves of a restore or an update is finished when the real
// program next starts: the database a restore had moved to its ".bak" is put
// back, the temporary copies and downloads are gone, and a live database is
// never replaced by a ".bak" that stands beside it.
#include <signal.h>

#include <fstream>

#include "api/helpers/nlohmann_json.h"
#include "tests/update/update_fixture.h"

namespace tolva::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void StartWrite(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

bool StartHasUser(int port, const std::string& token, const std::string& name) {
    auto users = Request(port, "GET", "/users", "", {{"Authorization", "Bearer " + token}});
    if (users.api_status() != 0 || !users.result().is_array()) return false;
    for (const auto& u : users.result())
        if (u.value("username", "") == name) return true;
    return false;
}

TEST_F(ProgramUpdateTest, StartFinishesWhatAKilledRestoreOrUpdateLeft) {
    ASSERT_NO_FATAL_FAILURE(StartProgram(keys_.public_key));
    std::string admin = AdminToken();
    ASSERT_FALSE(admin.empty());
    nlohmann::json clerk = {{"username", "clerk"},
                            {"userpass", "clerk-pass1"},
                            {"userpass2", "clerk-pass1"},
                            {"userrights", ""},
                            {"is_admin", 0},
                            {"userroles", nlohmann::json::array()}};
    auto made = Request(api_port_, "POST", "/users", clerk.dump(), {{"Authorization", "Bearer " + admin}});
    ASSERT_EQ(made.api_status(), 0) << made.body;

    // Killed between the restore's two renames, with a copy half downloaded
    // and an update's download under way.
    program_->signal(SIGKILL);
    ASSERT_TRUE(program_->wait(std::chrono::minutes(2)));
    const fs::path live = base() / (std::string(kToken) + ".db");
    for (const char* side : {"", "-wal", "-shm"})
        if (fs::exists(live.string() + side)) fs::rename(live.string() + side, live.string() + ".bak" + side);
    const std::string copy = "." + std::string(kToken) + ".restore-Ab12Cd";
    const std::vector<fs::path> leftovers = {base() / copy, base() / (copy + "-wal"),
                                             base() / (copy + "-shm"),
                                             base() / ("." + std::string(kToken) + ".upload-Xy34Zw"),
                                             executable().parent_path() / ".Tolva-update-Qw12Er"};
    for (const auto& f : leftovers) StartWrite(f, "partial");
    const std::vector<fs::path> unrelated = {base() / "notes.txt", executable().parent_path() / "notes.txt"};
    for (const auto& f : unrelated) StartWrite(f, "mine");

    ASSERT_NO_FATAL_FAILURE(StartProgram(keys_.public_key));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_FALSE(fs::exists(live.string() + ".bak"));
    for (const auto& f : leftovers) EXPECT_FALSE(fs::exists(f)) << f;
    for (const auto& f : unrelated) EXPECT_TRUE(fs::exists(f)) << f;
    admin = AdminToken();
    ASSERT_FALSE(admin.empty());
    EXPECT_TRUE(StartHasUser(api_port_, admin, "clerk"));

    // A ".bak" beside a live database that checks is what a restore killed
    // before its end left: the restore is finished and the old file is kept
    // aside.
    program_->signal(SIGKILL);
    ASSERT_TRUE(program_->wait(std::chrono::minutes(2)));
    StartWrite(live.string() + ".bak", "stale");
    ASSERT_NO_FATAL_FAILURE(StartProgram(keys_.public_key));
    EXPECT_FALSE(fs::exists(live.string() + ".bak"));
    int kept = 0;
    for (const auto& e : fs::directory_iterator(base()))
        if (e.path().filename().string().starts_with(std::string(kToken) + ".db.before-restore-")) {
            ++kept;
            EXPECT_EQ(ReadAll(e.path().string()), "stale");
        }
    EXPECT_EQ(kept, 1);
    admin = AdminToken();
    ASSERT_FALSE(admin.empty());
    EXPECT_TRUE(StartHasUser(api_port_, admin, "clerk"));
}

}  // namespace
}  // namespace tolva::test
