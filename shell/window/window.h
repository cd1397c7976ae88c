// The window layer: a runtime with windows, native menus and page messages.
// Every handler (page messages, replies, menu clicks) runs on the runtime's
// one event thread, one at a time. Backends implement Runtime and Window;
// menus are kept by the layer itself and mirrored by the backend.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/window/menu.h"

namespace tolva::shell::window {

// Writes one message of the window layer itself (no prefix, no time).
using Logger = std::function<void(const std::string&)>;

struct RuntimeOptions {
    std::string app_name;
    std::string base_dir;  // where the runtime is provisioned (vendor/)
    std::string data_dir;
    std::string runtime_version;  // wanted version of the window runtime
    std::string bridge_version = "0.57.0";
    Logger logger;  // standard error when empty
};

// The usable area of one display (without task bars and docks).
struct Display {
    int work_width = 0;
    int work_height = 0;
};

struct WindowOptions {
    bool center = false;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool modal = false;
    bool resizable = true;
    bool minimizable = true;
    bool maximizable = true;
    bool javascript = true;
};

// Given a page's message, answers the reply; nullopt sends none.
using MessageHandler = std::function<std::optional<std::string>(const std::string& message)>;
// Receives the page's reply to a message.
using ReplyHandler = std::function<void(const std::string& reply)>;

class Window {
  public:
    virtual ~Window() = default;
    // Opens the window on its page.
    virtual std::expected<void, std::string> create() = 0;
    virtual void close() = 0;
    virtual void on_message(MessageHandler handler) = 0;
    // Sends a text to the page; `reply` (optional) runs on the event thread
    // when the page answers.
    virtual void send(const std::string& message, ReplyHandler reply = nullptr) = 0;
    virtual const std::string& url() const = 0;
    virtual const WindowOptions& options() const = 0;
};

class Runtime {
  public:
    virtual ~Runtime() = default;
    // Provisions the runtime when needed (vendor/status.json in the base
    // folder) and starts the event thread.
    virtual std::expected<void, std::string> start() = 0;
    // Blocks until the runtime has stopped (quit, close or a termination signal).
    virtual void wait() = 0;
    // Stops the runtime and closes its windows; any thread, any number of times.
    virtual void close() = 0;
    // Asks the runtime to quit, as the user quitting the application does.
    virtual void quit() = 0;
    // From now on, handle_signal stops the runtime on a termination signal.
    virtual void enable_signal_handling() = 0;
    // Called by the process's signal watcher.
    virtual void handle_signal(int signo) = 0;
    virtual std::vector<Display> displays() const = 0;
    // `url` is an http(s) address or a local file path.
    virtual std::shared_ptr<Window> new_window(const std::string& url, const WindowOptions& options) = 0;
    virtual std::shared_ptr<Menu> new_menu(const std::string& root) = 0;
    // Runs `fn` on the event thread.
    virtual void dispatch(std::function<void()> fn) = 0;
};

// The backend named in the settings: "headless", "gtk", or "auto" (or empty):
// gtk when a display is there (DISPLAY or WAYLAND_DISPLAY) and it is built in.
std::expected<std::unique_ptr<Runtime>, std::string> NewRuntime(const std::string& backend,
                                                                RuntimeOptions options);

}  // namespace tolva::shell::window
