#include "tests/support/program_fixture.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tolva::test {

using nlohmann::json;
using namespace std::chrono_literals;

void ProgramTest::TearDown() {
    program_.reset();
    SyncTest::TearDown();
}

void ProgramTest::StartProgram() {
    std::filesystem::create_directories(ProgramBase());
    port_ = FreePort();
    json s;
    std::ifstream(root_ + "/settings.json") >> s;  // the secrets the stand-in shares
    s["api_address"] = "127.0.0.1:" + std::to_string(port_);
    s["container_address"] = "127.0.0.1:" + std::to_string(FreePort());
    for (const char* k : {"sync_url", "sync_dev_url", "backup_url", "backup_dev_url", "auth_url", "auth_dev_url",
                          "account_url", "container_url"})
        s[k] = standin_->url();
    std::ofstream(ProgramBase() + "settings.json") << s.dump(2);
    program_.reset();
    program_ = std::make_unique<ChildProcess>(BuildDir() + "/tolva", std::vector<std::string>{},
                                              std::vector<std::string>{"PROGRAMDATA=" + root_ + "/program"},
                                              root_ + "/program.out", root_ + "/program.err");
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until && !program_->wait(0ms)) {
        if (Request(port_, "GET", "/appmenu").status == 200) return;
        std::this_thread::sleep_for(50ms);
    }
    FAIL() << "the program did not start: " << program_->err();
}

void ProgramTest::Kill() {
    program_->signal(SIGKILL);
    ASSERT_TRUE(program_->wait(20s));
}

Answer ProgramTest::Call(const std::string& method, const std::string& path, const json& body) {
    std::multimap<std::string, std::string> h;
    if (!token_.empty()) h.emplace("Authorization", "Bearer " + token_);
    return Request(port_, method, path, body.is_null() ? "" : body.dump(), h);
}

bool ProgramTest::LoginAndRun() {
    auto added = Request(port_, "POST", "/certificate/update", json{{"token", kAccount}}.dump());
    EXPECT_EQ(added.api_status(), 0) << added.body;
    auto chosen = Request(port_, "GET", std::string("/certificate/validate?cert_file=") + kAccount + ".pem");
    EXPECT_EQ(chosen.api_status(), 0) << chosen.body;
    SseReader events(port_);
    EXPECT_EQ(events.status(), 200);
    auto login = Request(port_, "POST", "/authentication",
                         json{{"username", kOnlineUser}, {"userpass", kOnlinePassword}}.dump());
    EXPECT_EQ(login.api_status(), 0) << login.body;
    if (login.api_status() != 0) return false;
    token_ = login.result()["token"].get<std::string>();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < until) {
        auto e = events.next(2s);
        if (!e) continue;
        if (e->find("Sync finished") != std::string::npos) return true;
        if (e->find("Sync failed") != std::string::npos) {
            ADD_FAILURE() << "the program's run failed: " << *e;
            return false;
        }
    }
    ADD_FAILURE() << "the program's run did not end";
    return false;
}

}  // namespace tolva::test
