// The real program in a child process: flags, exit codes, signals, and a
// whole start against the stand-in's repository.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>

#include "api/db/sqlite.h"
#include "api/helpers/http_client.h"
#include "api/helpers/nlohmann_json.h"
#include "tests/support/child_process.h"
#include "tests/support/standin.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolva::test::BuildDir;
using tolva::test::ChildProcess;
using tolva::test::ReadAll;

namespace {

// A loopback socket bound to a free port; listening only when asked.
struct Port {
    int fd = -1;
    int port = 0;
    explicit Port(bool keep) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        if (!keep) {
            ::close(fd);
            fd = -1;
        }
    }
    ~Port() {
        if (fd >= 0) ::close(fd);
    }
};

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("tolva-program-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(base());
    }
    void TearDown() override {
        standin_.reset();
        fs::remove_all(root_);
    }
    fs::path base() const { return root_ / "Tolva"; }

    // settings.json with free ports and the stand-in as the repository.
    void configure(int api_port, const std::string& repository = "") {
        nlohmann::json s = {{"api_address", "127.0.0.1:" + std::to_string(api_port)},
                            {"container_address", "127.0.0.1:" + std::to_string(container_port_)}};
        std::ofstream(base() / "settings.json") << s.dump();
        if (!standin_)
            standin_ = std::make_unique<tolva::test::StandIn>((base() / "settings.json").string(),
                                                              (root_ / "standin").string(),
                                                              (root_ / "standin").string());
        s["container_url"] = repository.empty() ? standin_->url() : repository;
        std::ofstream(base() / "settings.json") << s.dump();
    }

    // The loader goes from step to step without the pause that shows each.
    // `data`: another PROGRAMDATA than the test's own.
    std::unique_ptr<ChildProcess> run(const std::vector<std::string>& args, const std::string& name,
                                      const fs::path& data = {}) {
        return std::make_unique<ChildProcess>(
            BuildDir() + "/tolva", args,
            std::vector<std::string>{"PROGRAMDATA=" + (data.empty() ? root_ : data).string(),
                                     "TOLVA_LOADER_PAUSE_MS=0"},
            (root_ / (name + ".out")).string(), (root_ / (name + ".err")).string());
    }

    // Waits until the container server answers the main page (two minutes
    // at most, for a loaded machine).
    bool serving(ChildProcess& p) {
        auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        std::string url = "http://127.0.0.1:" + std::to_string(container_port_) + "/app/container/main.html";
        while (std::chrono::steady_clock::now() < until && !p.wait(0ms)) {
            tolva::helpers::HttpOptions o;
            o.connect_timeout_ms = 200;
            if (auto a = tolva::helpers::HttpGet(url, o); a && a->status == 200) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    fs::path root_;
    int container_port_ = Port(false).port;
    std::unique_ptr<tolva::test::StandIn> standin_;
};

TEST_F(ProgramTest, FlagsEndTheProgramWithTheirExitCodes) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err;
    };
    const Case cases[] = {
        {{"-h"}, 0, "Usage of "},
        {{"-help"}, 0, "Version for testing purposes"},
        {{"-nope"}, 2, "flag provided but not defined: -nope"},
        {{"-dev=maybe"}, 2, "invalid boolean value"},
        {{"-version"}, 2, "flag needs an argument: -version"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        auto p = run(c.args, "flags" + std::to_string(n++));
        EXPECT_EQ(p->wait(std::chrono::minutes(2)), c.code);
        EXPECT_NE(p->err().find(c.err), std::string::npos) << p->err();
    }
    EXPECT_FALSE(fs::exists(base() / "logs"));  // nothing else happened
}

TEST_F(ProgramTest, StartsServesAndEndsOnSignals) {
    Port api(false);
    configure(api.port);
    // An installed runtime of another version is moved aside and provisioned anew.
    fs::create_directories(base() / "vendor");
    std::ofstream(base() / "vendor" / "status.json")
        << R"({"electron":{"windows-amd64":{"version":"9.0.0"}}})";

    auto first = run({"-version", "1.2.3", "-dev"}, "first");
    ASSERT_TRUE(serving(*first)) << first->err();
    EXPECT_TRUE(fs::exists(base() / "container.zip"));
    EXPECT_TRUE(fs::exists(base() / "912_vendor" / "status.json"));
    EXPECT_NE(ReadAll((base() / "vendor" / "status.json").string()).find("11.2.3"), std::string::npos);
    EXPECT_NE(first->err().find("Please wait, downloading container ..."), std::string::npos);
    first->signal(SIGTERM);
    EXPECT_EQ(first->wait(std::chrono::minutes(2)), 0);
    auto log = ReadAll((base() / "logs" / "Tolva.log").string());
    EXPECT_NE(log.substr(0, log.find('\n')).find("1.2.3"), std::string::npos) << log.substr(0, 200);

    // Second start: the container is there and nothing is downloaded.
    auto second = run({}, "second");
    ASSERT_TRUE(serving(*second)) << second->err();
    EXPECT_EQ(second->err().find("Please wait, downloading container ..."), std::string::npos);
    second->signal(SIGINT);
    EXPECT_EQ(second->wait(std::chrono::minutes(2)), 0);
}

TEST_F(ProgramTest, FailedStartsShowTheErrorAndEndWithCodeZero) {
    // A repository where nothing answers: the container cannot be downloaded.
    Port api(false);
    Port dead(false);
    configure(api.port, "http://127.0.0.1:" + std::to_string(dead.port));
    auto p = run({}, "repository");
    EXPECT_EQ(p->wait(std::chrono::minutes(2)), 0) << p->err();
    EXPECT_NE(
        p->err().find(
            R"({"eventName": "error-msg", "eventTitle": "Error! No such file or directory", "progress": 50})"),
        std::string::npos)
        << p->err();
    EXPECT_FALSE(fs::exists(base() / "container.zip"));
}

// A program started while another holds one of its ports (the API's, the
// container server's) ends at once with code 1 and an error naming the
// port, in the log and on the standard error; the other one goes on serving.
TEST_F(ProgramTest, APortAnotherProgramHoldsEndsTheStartNamingIt) {
    Port api(false);
    configure(api.port);
    auto holder = run({}, "holder");
    ASSERT_TRUE(serving(*holder)) << holder->err();
    // A port bound without listening: nothing answers there either.
    Port idle(true);
    struct Case {
        const char* name;
        int api, container;  // the ports taken, 0 for a free one
    };
    const Case cases[] = {{"api", api.port, 0},
                          {"container", 0, container_port_},
                          {"both", api.port, container_port_},
                          {"api bound, not listening", idle.port, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path data = root_ / (std::string("second-") + c.name);
        fs::create_directories(data / "Tolva");
        nlohmann::json s = {{"api_address", "127.0.0.1:" + std::to_string(c.api ? c.api : Port(false).port)},
                            {"container_address",
                             "127.0.0.1:" + std::to_string(c.container ? c.container : Port(false).port)},
                            {"container_url", standin_->url()}};
        std::ofstream(data / "Tolva" / "settings.json") << s.dump();
        auto second = run({}, std::string("second-") + c.name, data);
        EXPECT_EQ(second->wait(std::chrono::minutes(2)), 1) << second->err();
        const std::string log = ReadAll((data / "Tolva" / "logs" / "Tolva.log").string());
        const std::pair<int, std::string> named[] = {
            {c.api, "The API cannot listen on port "},
            {c.container, "The container server cannot listen on port "}};
        for (const auto& [port, what] : named) {
            const std::string said = what + std::to_string(port) + " (";
            EXPECT_EQ(second->err().find("tolva: " + said) != std::string::npos, port != 0) << second->err();
            EXPECT_EQ(log.find(said) != std::string::npos, port != 0) << log;
        }
        EXPECT_FALSE(fs::exists(data / "Tolva" / "container.zip"));
    }
    EXPECT_TRUE(serving(*holder));
    holder->signal(SIGTERM);
    EXPECT_EQ(holder->wait(std::chrono::minutes(2)), 0);
}

// A restore killed after its last rename left a broken live file beside the
// database from before the restore. An instance that cannot take the API's
// port (another one has it) touches neither; one that can puts the old
// database back before it serves and keeps the broken file.
TEST_F(ProgramTest, RecoversACutRestoreOnlyOnceItHoldsThePort) {
    const std::string token = "program-books", suffix = "ProgramTestDbSuffix0123456789abc";
    const fs::path live = base() / (token + ".db"), bak = base() / (token + ".db.bak");
    {
        auto c = tolva::db::Connection::open(live.string(), token + suffix);
        ASSERT_TRUE(c) << c.error();
        ASSERT_TRUE(
            (*c)->exec("CREATE TABLE companies (id INTEGER); CREATE TABLE users (id INTEGER); "
                       "CREATE TABLE configurations (id INTEGER); CREATE TABLE filler (x BLOB); "
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
                       "INSERT INTO filler SELECT randomblob(1000) FROM n"));
    }
    fs::copy_file(live, bak);
    fs::resize_file(live, fs::file_size(live) / 2 / 4096 * 4096);
    const std::string broken = ReadAll(live.string()), old = ReadAll(bak.string());
    auto with_key = [&] {
        auto s = nlohmann::json::parse(ReadAll((base() / "settings.json").string()));
        s["db_key_suffix"] = suffix;
        std::ofstream(base() / "settings.json") << s.dump();
    };
    auto kept_aside = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(base()))
            if (e.path().filename().string().starts_with(token + ".db.broken-"))
                names.push_back(e.path().filename().string());
        return names;
    };
    {
        Port taken(true);
        configure(taken.port);
        with_key();
        auto second = run({}, "second-instance");
        EXPECT_EQ(second->wait(std::chrono::minutes(2)), 1) << second->err();
        EXPECT_EQ(ReadAll(live.string()), broken) << second->err();
        EXPECT_EQ(ReadAll(bak.string()), old);
        EXPECT_TRUE(kept_aside().empty());
    }
    Port api(false);
    configure(api.port);
    with_key();
    auto p = run({}, "recovering");
    // The API answers once recovery is done.
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() < until && !p->wait(0ms)) {
        tolva::helpers::HttpOptions o;
        o.connect_timeout_ms = 200;
        auto a = tolva::helpers::HttpGet("http://127.0.0.1:" + std::to_string(api.port) + "/appmenu", o);
        answered = a && a->status == 200;
        if (!answered) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(answered) << p->err();
    EXPECT_FALSE(fs::exists(bak)) << p->err();
    EXPECT_EQ(ReadAll(live.string()), old);
    const auto aside = kept_aside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(aside[0].ends_with("-1")) << aside[0];
    EXPECT_EQ(ReadAll((base() / aside[0]).string()), broken);
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait(std::chrono::minutes(2)), 0) << p->err();
}

}  // namespace
