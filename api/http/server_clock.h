// The clock of a server's deadlines and its waits for sockets. The server
// reads the steady clock and waits in poll() unless its options give it
// another: tests step one of their own, and see when the server waits on it.
#pragma once

#include <chrono>

namespace tolva::api {

class ServerClock {
  public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~ServerClock() = default;
    virtual time_point now() const = 0;
    // Waits until `fd` has `events` or the clock reaches `until`: above 0
    // ready, 0 timed out, below 0 failed.
    virtual int wait(int fd, short events, time_point until) const = 0;
};

}  // namespace tolva::api
