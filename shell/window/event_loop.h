// The one event thread of a window runtime: runs posted work in order, one
// item at a time. A handler's exception is reported and does not end the thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tolva::shell::window {

class EventLoop {
  public:
    using ErrorSink = std::function<void(const std::string&)>;
    explicit EventLoop(ErrorSink on_error) : on_error_(std::move(on_error)) {}
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    void start();
    // False when the loop has stopped (or never started): the work is dropped.
    bool post(std::function<void()> fn);
    // Stops taking work and ends the thread once the item it runs returns;
    // waits for that unless called from the event thread itself.
    void stop();
    bool on_loop_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

  private:
    void run();
    ErrorSink on_error_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tolva::shell::window
