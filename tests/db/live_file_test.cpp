// Another program reading the live company file beside the running program
// (the README's sqlcipher example, a backup tool, a file indexer): SQLite
// decides, at that program's close, whether it was the file's last user and
// may fold and delete the log. Our process keeps its locks on the file the
// whole time, so the log it writes into is never deleted under it and every
// acknowledged write survives a kill and a restart.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/program_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class LiveFileTest : public ProgramTest {
  protected:
    // The names of `n` new locations posted over `clients` connections at
    // once, with as many list reads beside them (a burst that grows the
    // connection pool); only those answered as stored are returned.
    std::set<std::string> Burst(const std::string& tag, int clients, int n) {
        std::vector<std::set<std::string>> stored(static_cast<size_t>(clients));
        std::vector<std::thread> threads;
        for (int t = 0; t < clients; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < n; ++i) {
                    const std::string name = tag + " " + std::to_string(t) + "-" + std::to_string(i);
                    auto made = Call("POST", "/location", {{"name", name}});
                    if (made.api_status() == 0) stored[static_cast<size_t>(t)].insert(name);
                    (void)Call("GET", "/location");
                }
            });
        for (auto& th : threads) th.join();
        std::set<std::string> all;
        for (auto& s : stored) all.insert(s.begin(), s.end());
        return all;
    }

    // The program's descriptors that name the company file or a file beside
    // it and point at a file no longer in the folder.
    std::vector<std::string> DeletedDatabaseFiles() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(program_->pid()) + "/fd")) {
            std::error_code ec;
            const std::string target = fs::read_symlink(e.path(), ec).string();
            if (!ec && target.starts_with(ProgramDatabase()) && target.ends_with("(deleted)"))
                out.push_back(target);
        }
        return out;
    }

    // Whether /proc/locks shows a lock of the program on the company file.
    bool ProgramLocksTheFile() {
        struct stat st {};
        if (::stat(ProgramDatabase().c_str(), &st) != 0) return false;
        const std::string inode = ":" + std::to_string(st.st_ino);
        const std::string pid = " " + std::to_string(program_->pid()) + " ";
        std::ifstream locks("/proc/locks");
        for (std::string line; std::getline(locks, line);) {
            if (line.find("POSIX") == std::string::npos || line.find(pid) == std::string::npos) continue;
            std::istringstream fields(line.substr(line.find(pid) + pid.size()));
            std::string file;
            fields >> file;  // major:minor:inode
            if (file.ends_with(inode)) return true;
        }
        return false;
    }

    // An outside sqlcipher process opens the file, reads it and closes it.
    void OutsideRead() {
        json settings;
        std::ifstream(ProgramBase() + "settings.json") >> settings;
        const std::string key = std::string(kAccount) + settings.value("db_key_suffix", "");
        ChildProcess reader("/usr/bin/sqlcipher",
                            {ProgramDatabase(), "PRAGMA key='" + key + "'; SELECT count(*) FROM sqlite_master;"},
                            {}, root_ + "/reader.out", root_ + "/reader.err");
        ASSERT_EQ(reader.wait(std::chrono::minutes(2)), 0) << reader.err();
        EXPECT_GT(std::stol("0" + reader.out()), 0) << reader.out() << reader.err();
    }

    std::set<std::string> Stored() {
        std::set<std::string> names;
        auto list = Call("GET", "/location");
        EXPECT_EQ(list.api_status(), 0) << list.body.substr(0, 300);
        for (const auto& l : list.result()) names.insert(l.value("name", ""));
        return names;
    }
};

TEST_F(LiveFileTest, AnOutsideReaderNeverCostsAnAcknowledgedWrite) {
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_TRUE(LoginAndRun());

    // Logins derive the database key; a burst opens new connections.
    for (int i = 0; i < 3; ++i) {
        auto again = Request(port_, "POST", "/authentication",
                             json{{"username", kOnlineUser}, {"userpass", kOnlinePassword}}.dump());
        ASSERT_EQ(again.api_status(), 0) << again.body;
    }
    std::set<std::string> acknowledged = Burst("Before", 16, 25);
    ASSERT_FALSE(acknowledged.empty());

    ASSERT_NO_FATAL_FAILURE(OutsideRead());
    EXPECT_TRUE(ProgramLocksTheFile());

    auto after = Burst("After", 16, 10);
    acknowledged.insert(after.begin(), after.end());
    auto last = Call("POST", "/location", {{"name", "Last"}});
    ASSERT_EQ(last.api_status(), 0) << last.body;
    acknowledged.insert("Last");

    EXPECT_EQ(DeletedDatabaseFiles(), std::vector<std::string>{});
    EXPECT_TRUE(ProgramLocksTheFile());

    // Killed: what is only in the log must come back from the log.
    ASSERT_NO_FATAL_FAILURE(Kill());
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_TRUE(LoginAndRun());
    auto stored = Stored();
    std::vector<std::string> lost;
    for (const auto& name : acknowledged)
        if (!stored.contains(name)) lost.push_back(name);
    EXPECT_EQ(lost, std::vector<std::string>{}) << lost.size() << " of " << acknowledged.size() << " lost";
}

}  // namespace
}  // namespace tolva::test
