/*
 * Runs the real program as a child process for a test and talks to it over HTTP. StartProgram
 * writes its settings, starts it and waits until it answers; a login then stores the token that
 * Call sends along. The port is new at each start while the base folder stays, so a restarted
 * program finds what the one before it left. Runs are followed through the event stream, whose
 * notification lists Shown reduces to an outcome.
 */
#include "tests/support/program_fixture.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tolva::test {

using nlohmann::json;
using namespace std::chrono_literals;

void ProgramTest::TearDown() {
    // The program ends before its folders are copied, so the copy is not taken while it still
    // writes.
    program_.reset();
    if (HasFailure() && std::getenv("TOLVA_KEEP_PROGRAM_LOG")) {
        std::error_code ec;
        // A copy that fails is dropped in ec and leaves the test's own result alone.
        std::filesystem::copy(root_, std::getenv("TOLVA_KEEP_PROGRAM_LOG"),
                              std::filesystem::copy_options::recursive, ec);
    }
    SyncTest::TearDown();
}

void ProgramTest::StartProgram(const std::vector<std::string>& env) {
    std::filesystem::create_directories(ProgramBase());
    port_ = FreePort();
    json s;
    std::ifstream(root_ + "/settings.json") >> s;  // the secrets the stand-in shares
    s["api_address"] = "127.0.0.1:" + std::to_string(port_);
    s["container_address"] = "127.0.0.1:" + std::to_string(FreePort());
    for (const char* k : {"sync_url", "sync_dev_url", "backup_url", "backup_dev_url", "auth_url", "auth_dev_url",
                          "account_url", "container_url"})
        s[k] = standin_->url();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the program starts.
    std::ofstream(ProgramBase() + "settings.json") << s.dump(2);
    // The old process must be gone first: a plain assignment would start the new one while the old
    // still had the same folder open.
    program_.reset();
    std::vector<std::string> vars{"PROGRAMDATA=" + root_ + "/program"};
    vars.insert(vars.end(), env.begin(), env.end());
    program_ = std::make_unique<ChildProcess>(BuildDir() + "/tolva", std::vector<std::string>{}, vars,
                                              root_ + "/program.out", root_ + "/program.err");
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // An empty wait means still running; an exit with any code, 0 included, ends the loop at once
    // instead of after two minutes.
    while (std::chrono::steady_clock::now() < until && !program_->wait(0ms)) {
        if (Request(port_, "GET", "/appmenu").status == 200) return;
        std::this_thread::sleep_for(50ms);  // polls for the program's start
    }
    FAIL() << "the program did not start: " << program_->err();
}

void ProgramTest::Kill() {
    program_->signal(SIGKILL);
    // Waiting for the end makes sure a following StartProgram or a look at the database does not
    // meet a live process.
    ASSERT_TRUE(program_->wait(std::chrono::minutes(2)));
}

Answer ProgramTest::Call(const std::string& method, const std::string& path, const json& body) {
    std::multimap<std::string, std::string> h;
    if (!token_.empty()) h.emplace("Authorization", "Bearer " + token_);
    // A null body is sent as no body at all; dump() would give the text "null".
    return Request(port_, method, path, body.is_null() ? "" : body.dump(), h);
}

Answer ProgramTest::Login() {
    (void)Request(port_, "POST", "/certificate/update", json{{"token", kAccount}}.dump());
    (void)Request(port_, "GET", std::string("/certificate/validate?cert_file=") + kAccount + ".pem");
    auto login = Request(port_, "POST", "/authentication",
                         json{{"username", kOnlineUser}, {"userpass", kOnlinePassword}}.dump());
    // A refused login leaves the earlier token in place.
    if (login.api_status() == 0) token_ = login.result()["token"].get<std::string>();
    return login;
}

bool ProgramTest::LoginAndRun() {
    // Connected before the login, so that a run that ends quickly is not missed.
    SseReader events(port_);
    EXPECT_EQ(events.status(), 200);
    auto login = Login();
    EXPECT_EQ(login.api_status(), 0) << login.body;
    if (login.api_status() != 0) return false;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < until) {
        // Short waits let the deadline be looked at even when no event comes.
        auto e = events.next(2s);
        if (!e) continue;
        // The end of a run of the login's kind: the account's initial run
        // ends before the login's has taken everything.
        const std::string shown = Shown(*e);
        if (shown == "Sync finished") return true;
        if (shown == "Sync failed") {
            ADD_FAILURE() << "the program's run failed: " << *e;
            return false;
        }
    }
    ADD_FAILURE() << "the program's run did not end";
    return false;
}

std::string ProgramTest::Shown(const std::string& event) {
    // Without exceptions, unreadable text gives a discarded value, which is neither object nor
    // array and so yields "".
    auto list = json::parse(event, nullptr, false);  // the notifications by id
    if (!list.is_object() && !list.is_array()) return {};
    for (const auto& n : list) {
        if (!n.is_object() || n.value("service", "") != "sync") continue;
        const std::string caption = n.value("caption", "");
        if (caption == "Sync finished" || caption == "Sync failed") return caption;
    }
    return {};
}

void ProgramTest::LoginUntilKilled() {
    (void)Login();
    auto code = program_->wait(120s);
    ASSERT_TRUE(code.has_value()) << "the program did not reach its kill point";
    // A death by signal is reported as 128 plus its number, here 128 + 9 = 137.
    EXPECT_EQ(*code, 128 + SIGKILL);
    // The next program is called without a token until someone logs in again.
    token_.clear();
}

}  // namespace tolva::test
