/*
 * Keeps a replaceable time source per application, which the free functions reach through the
 * current application.
 */
#include "api/helpers/clock.h"

#include "api/app.h"

namespace tolva::helpers {

std::chrono::system_clock::time_point Clock::now() const {
    std::shared_ptr<const Fn> fn;
    {
        std::lock_guard lock(mu_);
        fn = fn_;
    }
    // Runs after the lock is released, so the function may itself use this clock, and on a shared
    // copy, so a set() meanwhile cannot destroy it.
    if (fn) return (*fn)();
    return std::chrono::system_clock::now();
}

void Clock::set(Fn fn) {
    std::shared_ptr<const Fn> fresh = fn ? std::make_shared<const Fn>(std::move(fn)) : nullptr;
    std::lock_guard lock(mu_);
    fn_ = std::move(fresh);
}

Clock::Fn Clock::get() const {
    std::lock_guard lock(mu_);
    return fn_ ? *fn_ : Fn{};
}

std::chrono::system_clock::time_point Now() {
    return api::CurrentApp().clock.now();
}

int64_t UnixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(Now().time_since_epoch()).count();
}

void SetClockForTests(Clock::Fn clock) {
    api::CurrentApp().clock.set(std::move(clock));
}

}  // namespace tolva::helpers
