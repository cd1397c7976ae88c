// The one clock of the program: everything that asks for "now" or "today"
// asks here, so tests can set the time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace tolva::helpers {

std::chrono::system_clock::time_point Now();
// Now in Unix seconds.
int64_t UnixNow();
// Replaces the clock; nullptr restores the system clock.
void SetClockForTests(std::function<std::chrono::system_clock::time_point()> clock);

}  // namespace tolva::helpers
