// Whether Start took its address, for the shell that waits for the API of the
// same application: a port another process holds is known at once, and the
// shell shows the error without waiting out its limit.
#pragma once

#include <atomic>

namespace tolva::api {

// The application's state (App::state<Listening>()).
struct Listening {
    std::atomic<bool> failed{false};  // Start could not bind the API's address
};

}  // namespace tolva::api
