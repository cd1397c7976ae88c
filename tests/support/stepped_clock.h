// A server clock that a test steps: time passes only when the test says so,
// and the test sees when the server waits on it for a peer, so that a pause
// of any length costs no real time and a deadline passes exactly where the
// test puts it.
//
//     auto clock = std::make_shared<tolva::test::SteppedClock>();
//     Served s(tolva::api::ServerOptions{.clock = clock});
//     ...
//     ASSERT_TRUE(clock->await_wait());    // the server waits for the peer
//     clock->step(8s);                     // the peer paused 8 s
#pragma once

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "api/http/server_clock.h"

namespace tolva::test {

class SteppedClock : public api::ServerClock {
  public:
    time_point now() const override {
        {
            std::lock_guard lock(mu_);
            ++reads_;
        }
        cv_.notify_all();
        std::lock_guard lock(mu_);
        return now_;
    }
    // Polls in short slices, looking at the stepped time between them: what
    // arrives once the time is up (stepped past it) is late.
    int wait(int fd, short events, time_point until) const override {
        {
            std::lock_guard lock(mu_);
            ++waiting_;
            ++waits_;
        }
        cv_.notify_all();
        int r = 0;
        while (now() < until) {
            pollfd p{fd, events, 0};
            r = ::poll(&p, 1, 2);
            if (r < 0 && errno == EINTR) continue;
            if (r > 0 && (p.revents & (POLLERR | POLLNVAL))) r = -1;
            if (r != 0) break;
        }
        if (r > 0 && now() >= until) r = 0;
        {
            std::lock_guard lock(mu_);
            --waiting_;
            if (r == 0) ++timeouts_;
        }
        cv_.notify_all();
        return r;
    }
    void step(std::chrono::steady_clock::duration d) {
        std::lock_guard lock(mu_);
        now_ += d;
    }
    // The waits begun so far, and the times the clock was read.
    uint64_t waits() const {
        std::lock_guard lock(mu_);
        return waits_;
    }
    uint64_t reads() const {
        std::lock_guard lock(mu_);
        return reads_;
    }
    // The waits that ran out of time so far.
    uint64_t timeouts() const {
        std::lock_guard lock(mu_);
        return timeouts_;
    }
    // Whether a wait begun after the first `after` is under way, or one
    // comes within a long real while (a guard against a test that would
    // hang, never a measure). A wait that runs out of time (more than
    // `timeouts` of them) ends it too, as does `done` (looked at now and
    // then): what waited has given up, or has nothing left to wait for.
    bool await_wait(uint64_t after = 0, uint64_t timeouts = UINT64_MAX,
                    const std::function<bool()>& done = {}) const {
        std::unique_lock lock(mu_);
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!((waits_ > after && waiting_ > 0) || (timeouts != UINT64_MAX && timeouts_ > timeouts))) {
            if (done) {
                lock.unlock();
                const bool ended = done();
                lock.lock();
                if (ended) return true;
            }
            if (cv_.wait_until(lock, std::min(guard, std::chrono::steady_clock::now() + std::chrono::milliseconds(5))) ==
                    std::cv_status::timeout &&
                std::chrono::steady_clock::now() >= guard)
                return false;
        }
        return true;
    }
    // Whether `n` waits are under way at once, or come within a long real while.
    bool await_waiting(int n) const {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return waiting_ >= n; });
    }
    // Whether the clock is read `n` more times from `after` (the connection
    // watcher reads it at every turn: a few turns after bytes were sent to
    // a waiting connection, it has seen them).
    bool await_reads(uint64_t after, uint64_t n) const {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return reads_ >= after + n; });
    }

  private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    time_point now_ = std::chrono::steady_clock::now();
    mutable int waiting_ = 0;
    mutable uint64_t waits_ = 0, reads_ = 0, timeouts_ = 0;
};

}  // namespace tolva::test
