// Whether Start took its address, for the shell that waits for the API of the
// same application: a port another process holds is known at once, and the
// program ends naming it rather than running without its API.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace tolva::api {

// The application's state (App::state<Listening>()).
struct Listening {
    // Start's verdict on the address, once: "" bound, else why not.
    void settle(std::string error) {
        {
            std::lock_guard lock(mu_);
            if (settled_) return;
            settled_ = true;
            error_ = std::move(error);
        }
        cv_.notify_all();
    }
    // The verdict ("" bound, else the error), or nothing when none came
    // within `limit`.
    std::optional<std::string> await(std::chrono::milliseconds limit) {
        std::unique_lock lock(mu_);
        if (!cv_.wait_for(lock, limit, [&] { return settled_; })) return std::nullopt;
        return error_;
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool settled_ = false;
    std::string error_;
};

}  // namespace tolva::api
