// A step for the tests: while held, the downloads of a service wait at the
// hold until the test lets them go, and the test counts those that came, so
// that it acts while a download is under way without guessing how long one
// takes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace httplib {
class Server;
}

namespace tolva::standin {

class Hold {
  public:
    // Waits while held (at most ten minutes, should a test never let go).
    void pass() {
        std::unique_lock lock(mu_);
        if (!held_) return;
        ++arrived_;
        cv_.wait_for(lock, std::chrono::minutes(10), [this] { return !held_; });
    }
    void set(bool held) {
        {
            std::lock_guard lock(mu_);
            held_ = held;
        }
        cv_.notify_all();
    }
    // The downloads that came to the hold since the stand-in started.
    int arrived() {
        std::lock_guard lock(mu_);
        return arrived_;
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool held_ = false;
    int arrived_ = 0;
};

// POST `path` {"held": true|false} holds or lets go; GET `path` answers
// {"arrived": n}. Only with --control (common.cpp).
void ServeHold(httplib::Server& srv, const std::string& path, Hold& hold);

}  // namespace tolva::standin
