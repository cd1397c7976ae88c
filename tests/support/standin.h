// The stand-in of the online services as a child process of a test:
// build/tolva-standin --listen 127.0.0.1:0 --settings FILE --data DIR, its
// output in <log>.out and <log>.err, killed when the object goes out of scope
// (or by stop(), for tests that need the online services gone).
#pragma once

#include <memory>
#include <string>

namespace tolva::test {

class ChildProcess;

class StandIn {
  public:
    // `log` defaults to <data_dir>/standin; throws when the stand-in does not
    // announce its port within two minutes. `control` serves the tests' knobs
    // (--control).
    StandIn(const std::string& settings_file, const std::string& data_dir, const std::string& log = {},
            bool control = false);
    ~StandIn();
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    int port() const { return port_; }
    const std::string& url() const { return url_; }
    void stop();

    // The hold of a service's downloads (with `control`; `path` as
    // "/control/backup/hold"): set or let go. wait_held: whether `n`
    // downloads have come to it, waiting at most two minutes.
    void hold(const std::string& path, bool held);
    bool wait_held(const std::string& path, int n);

  private:
    std::unique_ptr<ChildProcess> proc_;
    int port_ = 0;
    std::string url_;
};

}  // namespace tolva::test
