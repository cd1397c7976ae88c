#include "api/helpers/clock.h"

#include <memory>
#include <mutex>

namespace tolva::helpers {
namespace {

using ClockFn = std::function<std::chrono::system_clock::time_point()>;

std::mutex& Mu() {
    static std::mutex m;
    return m;
}

std::shared_ptr<const ClockFn>& Override() {
    static std::shared_ptr<const ClockFn> fn;
    return fn;
}

}  // namespace

std::chrono::system_clock::time_point Now() {
    std::shared_ptr<const ClockFn> fn;
    {
        std::lock_guard lock(Mu());
        fn = Override();
    }
    if (fn) return (*fn)();
    return std::chrono::system_clock::now();
}

int64_t UnixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(Now().time_since_epoch()).count();
}

void SetClockForTests(ClockFn clock) {
    std::lock_guard lock(Mu());
    if (clock)
        Override() = std::make_shared<const ClockFn>(std::move(clock));
    else
        Override().reset();
}

}  // namespace tolva::helpers
