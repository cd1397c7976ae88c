// Inside the GTK backend: the runtime and window classes. Included only by
// the backend's own files (it brings in the GTK and WebKitGTK headers).
//
// Threads: every GTK and WebKit call runs on the runtime's GTK thread (work
// from other threads is posted there); page messages, replies and menu
// clicks are handed to the runtime's event thread, as the window layer asks.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "shell/window/event_loop.h"
#include "shell/window/gtk.h"

namespace tolva::shell::window {

class GtkRuntime;

class GtkAppWindow : public Window, public std::enable_shared_from_this<GtkAppWindow> {
  public:
    GtkAppWindow(GtkRuntime* rt, int id, std::string url, WindowOptions o)
        : rt_(rt), id_(id), url_(std::move(url)), options_(o) {}

    std::expected<void, std::string> create() override;
    void close() override;
    void on_message(MessageHandler handler) override;
    void send(const std::string& message, ReplyHandler reply = nullptr) override;
    const std::string& url() const override { return url_; }
    const WindowOptions& options() const override { return options_; }

    int id() const { return id_; }
    bool is_open() const;

    // --- GTK thread only
    // Whether the window shows the application menu (the modal loader does not).
    bool has_menu_bar() const { return !options_.modal; }
    GtkWidget* menu_bar() const { return menu_bar_; }
    WebKitWebView* view() const { return view_; }
    GtkWidget* widget() const { return window_; }
    // Destroys the widgets; `by_user`: the user closed the window.
    void destroy(bool by_user);
    // Performs a native role of the menu in this window.
    void perform_role(const std::string& role);

  private:
    struct Pending {
        std::string message;
        ReplyHandler reply;
    };
    std::expected<void, std::string> build();  // GTK thread
    void deliver(const std::string& message, ReplyHandler reply);
    void page_ready();
    // Whether the view shows a page of the window's own origin.
    bool own_page() const;
    void page_message(JSCValue* value, WebKitScriptMessageReply* reply);
    void log(const std::string& line) const;
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_title(GObject*, GParamSpec*, gpointer self);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer self);
    static gboolean on_ready_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply* reply,
                                     gpointer self);

    GtkRuntime* rt_;
    int id_;
    std::string url_;
    WindowOptions options_;
    mutable std::mutex mu_;
    bool open_ = false;
    bool closed_ = false;
    MessageHandler handler_;
    // GTK thread only.
    GtkWidget* window_ = nullptr;
    GtkWidget* menu_bar_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool page_ready_ = false;
    std::deque<Pending> pending_;  // messages waiting for the page's bridge
    int in_flight_ = 0;            // messages delivered and not yet answered
    bool closing_ = false;         // closed by the program: goes once the page has its messages
    guint close_timer_ = 0;        // while closing: when it goes regardless
    void close_when_answered();
    void answered();
    // While closing, the window goes at the latest `ms` from now.
    void close_within(guint ms);
    // While closing, the page failed to load or its process ended: the window goes.
    void page_lost();
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self);
    static void on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
};

class GtkRuntime : public Runtime {
  public:
    explicit GtkRuntime(RuntimeOptions options);
    ~GtkRuntime() override;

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

    void log(const std::string& line) const;
    bool running() const;
    // Runs `fn` on the GTK thread later; false when GTK has stopped.
    bool post_gtk(std::function<void()> fn) const;
    // Runs `fn` on the GTK thread and waits for it; nullopt when GTK has stopped.
    template <class F>
    auto call_gtk(F fn) const -> std::optional<decltype(fn())>;
    bool on_gtk_thread() const { return std::this_thread::get_id() == gtk_thread_.get_id(); }
    // Hands `fn` to the event thread; false when it has stopped.
    bool to_event_thread(std::function<void()> fn) { return loop_.post(std::move(fn)); }

    // --- GTK thread only
    // Fills a window's menu bar from the application menu.
    void fill_menu_bar(GtkAppWindow& w);
    // The user closed a window: with none left open, the runtime quits.
    void window_closed_by_user();

  private:
    void gtk_main_thread(std::promise<std::string>& started);
    void menu_changed();
    std::shared_ptr<Menu> application_menu() const;
    void start_probe();

    RuntimeOptions options_;
    EventLoop loop_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool started_ = false;
    bool stopped_ = false;
    bool signals_ = false;
    std::vector<std::shared_ptr<GtkAppWindow>> windows_;
    std::vector<std::shared_ptr<Menu>> menus_;
    // Whether the GTK thread takes work; posts and its end are ordered by gtk_mu_.
    mutable std::mutex gtk_mu_;
    bool gtk_alive_ = false;
    std::thread gtk_thread_;
    bool menu_refill_posted_ = false;  // under mu_
};

template <class F>
auto GtkRuntime::call_gtk(F fn) const -> std::optional<decltype(fn())> {
    using R = decltype(fn());
    if (on_gtk_thread()) return fn();
    auto done = std::make_shared<std::promise<std::optional<R>>>();
    auto result = done->get_future();
    auto task = [fn = std::move(fn), done]() mutable { done->set_value(fn()); };
    // Work the GTK thread never takes is answered here; work it took runs.
    if (!post_gtk([task = std::make_shared<decltype(task)>(std::move(task))] { (*task)(); }))
        return std::nullopt;
    return result.get();
}

// Starts the probe when TOLVA_WINDOW_PROBE names a folder (tests only).
void StartWindowProbe(GtkRuntime& rt, std::function<std::shared_ptr<GtkAppWindow>()> target);

}  // namespace tolva::shell::window
