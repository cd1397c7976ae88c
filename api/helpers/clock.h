// The clock of an application (api/app.h owns one): everything that asks for
// "now" or "today" asks the current application's, so tests can set the time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace tolva::helpers {

class Clock {
  public:
    using Fn = std::function<std::chrono::system_clock::time_point()>;
    std::chrono::system_clock::time_point now() const;
    // nullptr: the system clock.
    void set(Fn fn);
    // The clock set; empty for the system clock.
    Fn get() const;

  private:
    mutable std::mutex mu_;
    std::shared_ptr<const Fn> fn_;
};

// The current application's clock.
std::chrono::system_clock::time_point Now();
// Now in Unix seconds.
int64_t UnixNow();
// Replaces the current application's clock; nullptr restores the system clock.
void SetClockForTests(std::function<std::chrono::system_clock::time_point()> clock);

}  // namespace tolva::helpers
