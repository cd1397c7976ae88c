#include "tests/support/standin.h"

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/support/child_process.h"

namespace tolva::test {

StandIn::StandIn(const std::string& settings_file, const std::string& data_dir, const std::string& log,
                 bool control) {
    std::filesystem::create_directories(data_dir);
    const std::string prefix = log.empty() ? data_dir + "/standin" : log;
    std::vector<std::string> args{"--listen", "127.0.0.1:0", "--settings", settings_file, "--data", data_dir};
    if (control) args.push_back("--control");
    proc_ = std::make_unique<ChildProcess>(BuildDir() + "/tolva-standin", args, std::vector<std::string>{},
                                           prefix + ".out", prefix + ".err");
    // The first line announces the port: "listening on HOST:PORT".
    if (!proc_->wait_output("listening on ", std::chrono::seconds(20)))
        throw std::runtime_error("stand-in did not start: " + proc_->err());
    std::string out = proc_->out();
    for (int i = 0; i < 200 && out.find('\n', out.find("listening on ")) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        out = proc_->out();
    }
    auto at = out.find("listening on ") + 13;
    std::string address = out.substr(at, out.find('\n', at) - at);
    port_ = std::atoi(address.c_str() + address.rfind(':') + 1);
    url_ = "http://" + address;
}

StandIn::~StandIn() = default;

void StandIn::stop() {
    proc_.reset();  // killed and reaped
}

}  // namespace tolva::test
