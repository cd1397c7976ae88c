// The headless backend: windows, menus and page messages live in memory and
// are logged. Its page side lets tests and tools play the pages: send a
// message from a page, read what the program sent, click a menu item.
#pragma once

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>

#include "shell/window/event_loop.h"
#include "shell/window/window.h"

namespace tolva::shell::window {

class HeadlessRuntime;

class HeadlessWindow : public Window {
  public:
    // How the page answers the program's messages; nullopt: no answer.
    using PageAnswer = std::function<std::optional<std::string>(const std::string& message)>;

    std::expected<void, std::string> create() override;
    void close() override;
    void on_message(MessageHandler handler) override;
    void send(const std::string& message, ReplyHandler reply = nullptr) override;
    const std::string& url() const override { return url_; }
    const WindowOptions& options() const override { return options_; }

    int id() const { return id_; }
    bool is_open() const;
    // The size the window takes: the wanted size raised to the minimum.
    int width() const { return std::max(options_.width, options_.min_width); }
    int height() const { return std::max(options_.height, options_.min_height); }

    // --- the page's side
    // A message from the page; the future holds the program's reply (nullopt:
    // none, or the window is not open).
    std::future<std::optional<std::string>> page_send(const std::string& message);
    // Messages the program sent to the page, in order.
    std::vector<std::string> sent() const;
    // Waits until the program has sent more than `count` messages.
    bool wait_sent(size_t count, std::chrono::milliseconds timeout) const;
    // The page answers every message with an empty text unless told otherwise.
    void set_page_answer(PageAnswer answer);

  private:
    friend class HeadlessRuntime;
    HeadlessWindow(HeadlessRuntime* rt, int id, std::string url, WindowOptions o)
        : rt_(rt), id_(id), url_(std::move(url)), options_(o) {}
    void mark_closed();
    HeadlessRuntime* rt_;
    int id_;
    std::string url_;
    WindowOptions options_;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    bool open_ = false;
    bool closed_ = false;
    MessageHandler handler_;
    PageAnswer page_answer_ = [](const std::string&) { return std::optional<std::string>(""); };
    std::vector<std::string> sent_;
};

class HeadlessRuntime : public Runtime {
  public:
    explicit HeadlessRuntime(RuntimeOptions options);
    ~HeadlessRuntime() override;

    std::expected<void, std::string> start() override;
    void wait() override;
    void close() override;
    void quit() override;
    void enable_signal_handling() override;
    void handle_signal(int signo) override;
    std::vector<Display> displays() const override;
    std::shared_ptr<Window> new_window(const std::string& url, const WindowOptions& options) override;
    std::shared_ptr<Menu> new_menu(const std::string& root) override;
    void dispatch(std::function<void()> fn) override;

    // --- for tests and tools
    void set_displays(std::vector<Display> displays);
    bool running() const;
    bool stopped() const;
    // Waits at most `timeout` for the runtime to stop.
    bool wait_for(std::chrono::milliseconds timeout);
    // Windows in the order they were made.
    std::vector<std::shared_ptr<HeadlessWindow>> windows() const;
    // The menu last created as the application menu.
    std::shared_ptr<Menu> application_menu() const;
    // Clicks the application menu's item at a path on the event thread; false
    // when there is no such enabled item.
    std::future<bool> click(const std::vector<size_t>& path);
    // Native roles performed so far.
    std::vector<std::string> performed_roles() const;
    void log(const std::string& line) const;

  private:
    friend class HeadlessWindow;
    RuntimeOptions options_;
    EventLoop loop_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool started_ = false;
    bool stopped_ = false;
    bool signals_ = false;
    std::vector<Display> displays_{{1920, 1040}};
    std::vector<std::shared_ptr<HeadlessWindow>> windows_;
    std::vector<std::shared_ptr<Menu>> menus_;
    std::vector<std::string> roles_;
};

}  // namespace tolva::shell::window
