/*
 * Holds one closer function per application and runs it before the process signals itself to end.
 * SIGTERM is sent only after the closer has answered true; a missing closer counts as success,
 * with no signal.
 */
#include "api/helpers/restart.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <system_error>

#include "api/app.h"
#include "api/helpers/log.h"

namespace tolva::helpers {
namespace {

// The current application's closer.
struct Closer {
    std::mutex mu;
    std::function<bool()> fn;
};

}  // namespace

void SetApiServerCloser(std::function<bool()> closer) {
    auto& c = api::CurrentApp().state<Closer>();
    std::lock_guard lock(c.mu);
    c.fn = std::move(closer);
}

std::expected<void, std::string> ShutdownServerAndRestart() {
    // Copied out so that the closer runs without the lock, and could itself call
    // SetApiServerCloser without a deadlock.
    std::function<bool()> closer;
    {
        auto& c = api::CurrentApp().state<Closer>();
        std::lock_guard lock(c.mu);
        closer = c.fn;
    }
    if (!closer) return {};
    if (!closer()) {
        std::string message = "the API server could not be closed";
        PrintErrorf("API close: %s", message);
        return std::unexpected(message);
    }
    if (::kill(::getpid(), SIGTERM) != 0) return std::unexpected(std::generic_category().message(errno));
    return {};
}

}  // namespace tolva::helpers
