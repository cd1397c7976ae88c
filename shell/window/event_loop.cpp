/*
 * Runs posted functions one after another on a single thread. post queues work under mu_, and run
 * takes it out and calls it with the lock released, so a handler may itself post or stop.
 * stopping_ is never cleared: after stop, start does nothing and post returns false.
 */
#include "shell/window/event_loop.h"

#include <exception>

namespace tolva::shell::window {

EventLoop::~EventLoop() {
    stop();
    if (thread_.joinable()) {
        if (on_loop_thread())
            thread_.detach();
        else
            thread_.join();
    }
}

void EventLoop::start() {
    std::lock_guard lk(mu_);
    if (running_ || stopping_) return;
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

bool EventLoop::post(std::function<void()> fn) {
    {
        std::lock_guard lk(mu_);
        if (!running_ || stopping_) return false;
        queue_.push_back(std::move(fn));
    }
    cv_.notify_one();
    return true;
}

void EventLoop::stop() {
    {
        std::lock_guard lk(mu_);
        if (stopping_) return;
        stopping_ = true;
        // Work still queued is dropped unrun; only an item that run has already taken finishes.
        queue_.clear();
    }
    cv_.notify_all();
    // A handler may call stop, and a thread cannot join itself.
    if (thread_.joinable() && !on_loop_thread()) thread_.join();
}

void EventLoop::run() {
    for (;;) {
        std::function<void()> fn;
        {
            std::unique_lock lk(mu_);
            cv_.wait(lk, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            fn = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            fn();
        } catch (const std::exception& e) {
            if (on_error_) on_error_(std::string("event handler failed: ") + e.what());
        } catch (...) {
            if (on_error_) on_error_("event handler failed");
        }
    }
}

}  // namespace tolva::shell::window
