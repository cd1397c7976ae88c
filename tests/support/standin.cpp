#include "tests/support/standin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "api/helpers/nlohmann_json.h"
#include "tests/support/child_process.h"
#include "tests/support/test_api.h"

namespace tolva::test {

StandIn::StandIn(const std::string& settings_file, const std::string& data_dir, const std::string& log,
                 bool control) {
    // Must exist before the start, since the output files go there by default.
    std::filesystem::create_directories(data_dir);
    const std::string prefix = log.empty() ? data_dir + "/standin" : log;
    std::vector<std::string> args{"--listen", "127.0.0.1:0", "--settings", settings_file, "--data", data_dir};
    if (control) args.push_back("--control");
    proc_ = std::make_unique<ChildProcess>(BuildDir() + "/tolva-standin", args, std::vector<std::string>{},
                                           prefix + ".out", prefix + ".err");
    // The first line announces the port: "listening on HOST:PORT\n". Two
    // minutes for a loaded machine.
    if (!proc_->wait_output("listening on ", std::chrono::minutes(2)))
        throw std::runtime_error("stand-in did not start: " + proc_->err());
    std::string out = proc_->out();
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // The wait above ends as soon as the words are there, when the address after them may still be
    // on its way.
    while (out.find('\n', out.find("listening on ")) == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polls for the rest of the line
        out = proc_->out();
    }
    auto at = out.find("listening on ") + 13;
    std::string address = out.substr(at, out.find('\n', at) - at);
    port_ = std::atoi(address.c_str() + address.rfind(':') + 1);
    url_ = "http://" + address;
}

// Defined here because the header only declares ChildProcess, and unique_ptr needs the full type
// to delete it.
StandIn::~StandIn() = default;

void StandIn::stop() {
    // port_ and url_ keep their values, so clients go on calling an address whose server is gone.
    proc_.reset();  // killed and reaped
}

void StandIn::hold(const std::string& path, bool held) {
    auto a = Request(port_, "POST", path, nlohmann::json{{"held", held}}.dump());
    EXPECT_EQ(a.status, 200) << path << ": " << a.body;
}

bool StandIn::wait_held(const std::string& path, int n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < until) {
        auto a = Request(port_, "GET", path);
        auto doc = nlohmann::json::parse(a.body, nullptr, false);
        // At least n is enough, and an answer that is not a JSON object is simply asked for again.
        if (a.status == 200 && doc.is_object() && doc.value("arrived", 0) >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polls the count
    }
    return false;
}

}  // namespace tolva::test
