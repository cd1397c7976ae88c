#include "api/helpers/restart.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <system_error>

#include "api/helpers/log.h"

namespace tolva::helpers {
namespace {

std::mutex& Mu() {
    static std::mutex m;
    return m;
}

std::function<bool()>& Closer() {
    static std::function<bool()> fn;
    return fn;
}

}  // namespace

void SetApiServerCloser(std::function<bool()> closer) {
    std::lock_guard lock(Mu());
    Closer() = std::move(closer);
}

std::expected<void, std::string> ShutdownServerAndRestart() {
    std::function<bool()> closer;
    {
        std::lock_guard lock(Mu());
        closer = Closer();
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
