/*
 * Plays the window backend in memory: windows open, exchange messages and close as flags, lists
 * and log lines, while page messages, replies and menu clicks run on loop_. A window opens only
 * between start() and close(), because create() asks the runtime whether it is running.
 * page_send() and click() return futures that the posted work completes. The runtime and each
 * window have their own mutex, and handlers are called with neither held, so they may call back
 * in.
 */
#include "shell/window/headless.h"

#include <csignal>
#include <cstdio>
#include <filesystem>

#include "shell/window/provision.h"

namespace tolva::shell::window {

namespace fs = std::filesystem;

namespace {

bool is_web_address(const std::string& url) {
    return url.starts_with("http://") || url.starts_with("https://");
}

}  // namespace

// --- HeadlessWindow -----------------------------------------------------------

std::expected<void, std::string> HeadlessWindow::create() {
    // This check and the file check come before any state changes, so a create() that fails on
    // them can be tried again.
    if (!rt_->running()) return std::unexpected("window runtime is not running");
    if (!is_web_address(url_)) {
        std::error_code ec;
        if (!fs::is_regular_file(url_, ec))
            return std::unexpected("cannot load page " + url_ + ": no such file");
    }
    {
        std::lock_guard lk(mu_);
        // closed_ is never reset, so a window opens at most once, and close() before create()
        // rules out opening it.
        if (open_ || closed_) return std::unexpected("window already created");
        open_ = true;
    }
    rt_->log("window " + std::to_string(id_) + ": opened " + std::to_string(width()) + "x" +
             std::to_string(height()) + (options_.modal ? " modal" : "") + " on " + url_);
    return {};
}

void HeadlessWindow::mark_closed() {
    std::lock_guard lk(mu_);
    open_ = false;
    closed_ = true;
    cv_.notify_all();
}

void HeadlessWindow::close() {
    bool was_open;
    {
        std::lock_guard lk(mu_);
        was_open = open_;
    }
    mark_closed();
    if (was_open) rt_->log("window " + std::to_string(id_) + ": closed");
}

bool HeadlessWindow::is_open() const {
    std::lock_guard lk(mu_);
    return open_;
}

void HeadlessWindow::on_message(MessageHandler handler) {
    std::lock_guard lk(mu_);
    handler_ = std::move(handler);
}

void HeadlessWindow::send(const std::string& message, ReplyHandler reply) {
    PageAnswer answer;
    {
        std::lock_guard lk(mu_);
        if (!open_) {
            rt_->log("window " + std::to_string(id_) + ": not open, message dropped: " + message);
            return;
        }
        sent_.push_back(message);
        // Copied so that it can be called after the lock is released; the page answer may then use
        // this window itself without blocking on mu_.
        answer = page_answer_;
        cv_.notify_all();
    }
    rt_->log("window " + std::to_string(id_) + ": to page: " + message);
    if (!reply || !answer) return;
    auto text = answer(message);
    if (!text) return;
    rt_->dispatch([reply = std::move(reply), t = std::move(*text)] { reply(t); });
}

std::future<std::optional<std::string>> HeadlessWindow::page_send(const std::string& message) {
    // A std::promise can only be moved, so the posted work and the failure path below share one.
    // The event thread must not wait on this future, as it has to complete it.
    auto done = std::make_shared<std::promise<std::optional<std::string>>>();
    auto result = done->get_future();
    if (!is_open()) {
        done->set_value(std::nullopt);
        return result;
    }
    rt_->log("window " + std::to_string(id_) + ": from page: " + message);
    bool posted = rt_->loop_.post([this, done, message] {
        MessageHandler h;
        {
            std::lock_guard lk(mu_);
            // Fetched when the work runs, not when it is posted, so a handler set in between still
            // gets the message.
            h = handler_;
        }
        std::optional<std::string> reply;
        try {
            if (h) reply = h(message);
        } catch (...) {
            // Completes the future before the exception goes on to the loop; otherwise its reader
            // would get a broken promise error instead of nullopt.
            done->set_value(std::nullopt);
            throw;
        }
        if (reply) rt_->log("window " + std::to_string(id_) + ": reply to page: " + *reply);
        done->set_value(std::move(reply));
    });
    if (!posted) done->set_value(std::nullopt);
    return result;
}

std::vector<std::string> HeadlessWindow::sent() const {
    std::lock_guard lk(mu_);
    return sent_;
}

bool HeadlessWindow::wait_sent(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lk(mu_);
    // A caller that saw sent().size() == 2 passes 2 and is released by the third message, at once
    // if that has already come.
    return cv_.wait_for(lk, timeout, [&] { return sent_.size() > count; });
}

void HeadlessWindow::set_page_answer(PageAnswer answer) {
    std::lock_guard lk(mu_);
    page_answer_ = std::move(answer);
}

// --- HeadlessRuntime ----------------------------------------------------------

HeadlessRuntime::HeadlessRuntime(RuntimeOptions options)
    : options_(std::move(options)), loop_([this](const std::string& e) { log(e); }) {
    if (!options_.logger)
        options_.logger = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
}

HeadlessRuntime::~HeadlessRuntime() {
    close();
}

void HeadlessRuntime::log(const std::string& line) const {
    options_.logger(line);
}

std::expected<void, std::string> HeadlessRuntime::start() {
    {
        std::lock_guard lk(mu_);
        if (started_ || stopped_) return std::unexpected("window runtime already started");
    }
    if (auto p = ProvisionRuntime(options_); !p) return p;
    {
        std::lock_guard lk(mu_);
        // Set only once provisioning has succeeded, so a failed start() can be repeated, and
        // before the loop starts, so running() already holds for its handlers.
        started_ = true;
    }
    loop_.start();
    log("window runtime started (headless, " + options_.app_name + ")");
    return {};
}

void HeadlessRuntime::wait() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return stopped_; });
}

bool HeadlessRuntime::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return stopped_; });
}

void HeadlessRuntime::close() {
    std::vector<std::shared_ptr<HeadlessWindow>> windows;
    {
        std::lock_guard lk(mu_);
        if (stopped_) return;
        stopped_ = true;
        windows = windows_;
    }
    // Runs without mu_, which work on the loop takes too. A clicked quit item gets here on the
    // event thread itself, so stop() has to cope with a call from there.
    loop_.stop();
    for (auto& w : windows) w->close();
    log("window runtime stopped");
    cv_.notify_all();
}

void HeadlessRuntime::quit() {
    log("quit");
    close();
}

void HeadlessRuntime::enable_signal_handling() {
    std::lock_guard lk(mu_);
    signals_ = true;
}

// Locks, allocates and logs, so it belongs on an ordinary thread and not inside an asynchronous
// signal handler.
void HeadlessRuntime::handle_signal(int signo) {
    {
        std::lock_guard lk(mu_);
        if (!signals_) return;
    }
    if (signo != SIGINT && signo != SIGTERM && signo != SIGQUIT && signo != SIGABRT) return;
    log("signal " + std::to_string(signo) + " received, stopping");
    close();
}

std::vector<Display> HeadlessRuntime::displays() const {
    std::lock_guard lk(mu_);
    return displays_;
}

void HeadlessRuntime::set_displays(std::vector<Display> displays) {
    std::lock_guard lk(mu_);
    displays_ = std::move(displays);
}

bool HeadlessRuntime::running() const {
    std::lock_guard lk(mu_);
    return started_ && !stopped_;
}

bool HeadlessRuntime::stopped() const {
    std::lock_guard lk(mu_);
    return stopped_;
}

std::shared_ptr<Window> HeadlessRuntime::new_window(const std::string& url, const WindowOptions& options) {
    std::lock_guard lk(mu_);
    // Ids follow the count under the lock (1, 2, 3), and windows_ never shrinks, so none comes
    // twice. The window keeps a bare pointer to this runtime and must not be used after it is
    // gone.
    auto w = std::shared_ptr<HeadlessWindow>(
        new HeadlessWindow(this, static_cast<int>(windows_.size()) + 1, url, options));
    windows_.push_back(w);
    return w;
}

std::shared_ptr<Menu> HeadlessRuntime::new_menu(const std::string& root) {
    auto m = std::make_shared<Menu>(root, [this](const std::string& line) { log(line); });
    std::lock_guard lk(mu_);
    menus_.push_back(m);
    return m;
}

void HeadlessRuntime::dispatch(std::function<void()> fn) {
    loop_.post(std::move(fn));
}

std::vector<std::shared_ptr<HeadlessWindow>> HeadlessRuntime::windows() const {
    std::lock_guard lk(mu_);
    return windows_;
}

std::shared_ptr<Menu> HeadlessRuntime::application_menu() const {
    std::lock_guard lk(mu_);
    // created() takes the menu's lock while mu_ is held, so a menu's change callback, which runs
    // under that lock, must not take mu_. The search follows the order of new_menu(), newest
    // first, not that of create().
    for (auto it = menus_.rbegin(); it != menus_.rend(); ++it)
        if ((*it)->created()) return *it;
    return nullptr;
}

std::future<bool> HeadlessRuntime::click(const std::vector<size_t>& path) {
    auto done = std::make_shared<std::promise<bool>>();
    auto result = done->get_future();
    auto menu = application_menu();
    bool posted = menu && loop_.post([this, done, menu, path] {
        // Looked up on the event thread, so the item's state at this moment decides. The captured
        // menu keeps the item alive.
        MenuItem* item = menu->item(path);
        if (!item || !item->enabled() || item->separator()) {
            done->set_value(false);
            return;
        }
        log("menu " + menu->root() + ": clicked \"" + item->label() + "\"");
        if (auto role = item->role(); !role.empty()) {
            {
                std::lock_guard lk(mu_);
                roles_.push_back(role);
            }
            log("native role " + role);
            done->set_value(true);
            if (role == "quit") quit();
            return;
        }
        auto handler = item->click_handler();
        // Set before the handler runs: true means the click was accepted, not that its handler has
        // finished.
        done->set_value(true);
        if (handler) handler();
    });
    if (!posted) done->set_value(false);
    return result;
}

std::vector<std::string> HeadlessRuntime::performed_roles() const {
    std::lock_guard lk(mu_);
    return roles_;
}

}  // namespace tolva::shell::window
