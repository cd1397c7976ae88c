// The GTK runtime: its GTK thread, the windows' lifecycle and the
// application menu as each window's GtkMenuBar.
#include <csignal>
#include <cstdio>

#include "shell/window/gtk_backend.h"
#include "shell/window/provision.h"

namespace tolva::shell::window {

namespace {

// Carries a std::function through GLib's untyped callback data. Running and freeing are separate
// callbacks because GLib calls the second when it drops the source, whether or not the first ever
// ran.
struct Posted {
    std::function<void()> fn;
};

// Returning G_SOURCE_REMOVE makes the source fire once; that removal triggers free_posted, so the
// function must not be deleted here.
gboolean run_posted(gpointer data) {
    static_cast<Posted*>(data)->fn();
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) {
    delete static_cast<Posted*>(data);
}

// What a menu item's activation needs: the item's place in the application
// menu and the window whose menu bar holds it.
struct ItemRef {
    GtkRuntime* rt;
    // Weak, so that an item in a menu bar does not keep its own window object alive.
    std::weak_ptr<GtkAppWindow> window;
    std::shared_ptr<Menu> menu;
    // Indices from the top level down: {1, 0} is the first entry under the second top-level item.
    // The item is looked up again on each activation, so no pointer into the menu is kept.
    std::vector<size_t> path;
};

void free_item_ref(gpointer data, GClosure*) {
    delete static_cast<ItemRef*>(data);
}

// Runs on the GTK thread. A role takes precedence over a click handler: "quit" ends the runtime,
// other roles act on the window if it still exists, and only an item without a role hands its
// handler to the event thread.
void on_item_activate(GtkMenuItem*, gpointer data) {
    auto* ref = static_cast<ItemRef*>(data);
    MenuItem* item = ref->menu->item(ref->path);
    if (!item || !item->enabled() || item->separator()) return;
    ref->rt->log("menu " + ref->menu->root() + ": clicked \"" + item->label() + "\"");
    if (auto role = item->role(); !role.empty()) {
        ref->rt->log("native role " + role);
        if (role == "quit") {
            ref->rt->quit();
            return;
        }
        if (auto w = ref->window.lock()) w->perform_role(role);
        return;
    }
    if (auto handler = item->click_handler()) ref->rt->to_event_thread(std::move(handler));
}

// The GTK items of the entries below `path`.
void fill_menu(GtkRuntime* rt, GtkMenuShell* shell, const std::shared_ptr<Menu>& menu,
               std::vector<size_t> path, size_t count, const std::shared_ptr<GtkAppWindow>& window) {
    // Recurses through submenus. `path` is this call's own copy and is back at the parent's path
    // at the start of each round: below {2} with a count of 3 it visits {2,0}, {2,1} and {2,2}.
    for (size_t i = 0; i < count; ++i) {
        path.push_back(i);
        MenuItem* item = menu->item(path);
        if (!item) break;
        size_t children = item->size();
        std::string label = item->label();
        // The empty entry that follows the built ones holds a place only.
        if (path.size() == 1 && label.empty() && children == 0 && !item->separator()) {
            // Without this pop the next index would land one level too deep, {3,4} instead of {4}.
            path.pop_back();
            continue;
        }
        GtkWidget* w =
            item->separator() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(label.c_str());
        // The widget owns a copy of the role, freed with it; the probe reads it back under the
        // same key.
        if (auto role = item->role(); !role.empty())
            g_object_set_data_full(G_OBJECT(w), "tolva-role", g_strdup(role.c_str()), g_free);
        gtk_widget_set_sensitive(w, item->enabled());
        // An item with children only opens its submenu and gets no activate handler, so its own
        // role or click handler is not run from here.
        if (children > 0) {
            GtkWidget* sub = gtk_menu_new();
            fill_menu(rt, GTK_MENU_SHELL(sub), menu, path, children, window);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), sub);
        } else if (!item->separator()) {
            // The signal's closure owns the ItemRef, and free_item_ref deletes it when the closure
            // goes, at the latest with the item on the next refill.
            g_signal_connect_data(w, "activate", G_CALLBACK(on_item_activate),
                                  new ItemRef{rt, window, menu, path}, free_item_ref, GConnectFlags(0));
        }
        gtk_menu_shell_append(shell, w);
        path.pop_back();
    }
}

}  // namespace

GtkRuntime::GtkRuntime(RuntimeOptions options)
    : options_(std::move(options)), loop_([this](const std::string& e) { log(e); }) {
    if (!options_.logger)
        options_.logger = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
}

// close() has to come first: it posts the gtk_main_quit that lets the GTK thread end, and without
// that the join would wait forever.
GtkRuntime::~GtkRuntime() {
    close();
    if (gtk_thread_.joinable()) {
        if (on_gtk_thread())
            gtk_thread_.detach();
        else
            gtk_thread_.join();
    }
}

void GtkRuntime::log(const std::string& line) const {
    options_.logger(line);
}

// False means that the GTK loop is not running and `fn` was dropped. The flag is tested and the
// source attached under one lock, so work accepted here is in the queue before gtk_main_thread can
// clear the flag and drain it.
bool GtkRuntime::post_gtk(std::function<void()> fn) const {
    std::lock_guard lk(gtk_mu_);
    if (!gtk_alive_) return false;
    // Always through the loop, even on the GTK thread: the caller may hold locks.
    GSource* source = g_idle_source_new();
    // Idle sources rank behind redraws by default; this puts posted work level with input events
    // and timers.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_posted, new Posted{std::move(fn)}, free_posted);
    g_source_attach(source, nullptr);
    g_source_unref(source);
    return true;
}

// GTK is initialised and used on this one thread. The promise carries an error text, or an empty
// string for success.
void GtkRuntime::gtk_main_thread(std::promise<std::string>& started) {
    if (!gtk_init_check(nullptr, nullptr)) {
        started.set_value("cannot open the display");
        return;
    }
    {
        // Set before the promise is fulfilled, because start() posts work as soon as it has the
        // answer.
        std::lock_guard lk(gtk_mu_);
        gtk_alive_ = true;
    }
    started.set_value("");
    gtk_main();
    {
        std::lock_guard lk(gtk_mu_);
        gtk_alive_ = false;
    }
    // Work posted before the end still runs: whoever waits for it is answered.
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

// Works once: a stopped runtime cannot be started again. A failure in provisioning or in opening
// the display leaves started_ false.
std::expected<void, std::string> GtkRuntime::start() {
    {
        std::lock_guard lk(mu_);
        if (started_ || stopped_) return std::unexpected("window runtime already started");
    }
    if (auto p = ProvisionRuntime(options_); !p) return p;
    // Shared with the thread, so the promise outlives start() even if start() returns while
    // set_value is still finishing.
    auto started = std::make_shared<std::promise<std::string>>();
    auto ready = started->get_future();
    gtk_thread_ = std::thread([this, started] { gtk_main_thread(*started); });
    if (auto error = ready.get(); !error.empty()) {
        gtk_thread_.join();
        return std::unexpected(error);
    }
    {
        std::lock_guard lk(mu_);
        started_ = true;
    }
    loop_.start();
    post_gtk([this] {
        // The probe asks for its target at each command. Windows are appended as they are made, so
        // walking backwards finds the newest open one. This takes a window's lock while holding
        // mu_, so no window may call into the runtime with its own lock held.
        StartWindowProbe(*this, [this]() -> std::shared_ptr<GtkAppWindow> {
            std::lock_guard lk(mu_);
            for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
                if ((*it)->is_open()) return *it;
            return nullptr;
        });
    });
    log("window runtime started (gtk, " + options_.app_name + ")");
    return {};
}

void GtkRuntime::wait() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return stopped_; });
}

// Only the first call does the work. The GTK part is queued behind work already posted, and
// gtk_main_quit comes after the windows are destroyed. Passing false keeps them from reporting a
// close by the user.
void GtkRuntime::close() {
    std::vector<std::shared_ptr<GtkAppWindow>> windows;
    {
        std::lock_guard lk(mu_);
        if (stopped_) return;
        stopped_ = true;
        windows = windows_;
    }
    loop_.stop();
    post_gtk([windows] {
        for (auto& w : windows) w->destroy(false);
        gtk_main_quit();
    });
    log("window runtime stopped");
    // Releases wait(). That tells its caller that the stop has begun, not that the windows are
    // gone; the destructor waits for the GTK thread.
    cv_.notify_all();
}

void GtkRuntime::quit() {
    log("quit");
    close();
}

void GtkRuntime::enable_signal_handling() {
    std::lock_guard lk(mu_);
    signals_ = true;
}

// Locks, logs and closes, so it must be called from an ordinary thread, not from inside an
// asynchronous signal handler. Signals other than the four listed are ignored.
void GtkRuntime::handle_signal(int signo) {
    {
        std::lock_guard lk(mu_);
        if (!signals_) return;
    }
    if (signo != SIGINT && signo != SIGTERM && signo != SIGQUIT && signo != SIGABRT) return;
    log("signal " + std::to_string(signo) + " received, stopping");
    close();
}

// Reports work areas, which leave out panels and docks: a 1920x1080 monitor with a 40 pixel panel
// gives 1920x1040. The list is empty without a display or when the GTK thread cannot answer.
std::vector<Display> GtkRuntime::displays() const {
    auto found = call_gtk([] {
        std::vector<Display> out;
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return out;
        int n = gdk_display_get_n_monitors(display);
        for (int i = 0; i < n; ++i) {
            GdkRectangle area{};
            gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
            out.push_back({area.width, area.height});
        }
        return out;
    });
    return found.value_or(std::vector<Display>{});
}

bool GtkRuntime::running() const {
    std::lock_guard lk(mu_);
    return started_ && !stopped_;
}

// Only registers the window; create() builds it. Ids count up from 1, and closed windows stay in
// the list, so no id is used twice.
std::shared_ptr<Window> GtkRuntime::new_window(const std::string& url, const WindowOptions& options) {
    std::lock_guard lk(mu_);
    auto w = std::make_shared<GtkAppWindow>(this, static_cast<int>(windows_.size()) + 1, url, options);
    windows_.push_back(w);
    return w;
}

std::shared_ptr<Menu> GtkRuntime::new_menu(const std::string& root) {
    // Called while the menu holds its lock, so menu_changed only posts the refill and does not
    // read the menu here.
    auto m = std::make_shared<Menu>(root, [this](const std::string& line) {
        log(line);
        menu_changed();
    });
    std::lock_guard lk(mu_);
    menus_.push_back(m);
    return m;
}

void GtkRuntime::dispatch(std::function<void()> fn) {
    loop_.post(std::move(fn));
}

std::shared_ptr<Menu> GtkRuntime::application_menu() const {
    // A menu tells its changes while it holds its own lock: it is asked
    // without this runtime's lock held.
    std::vector<std::shared_ptr<Menu>> menus;
    {
        std::lock_guard lk(mu_);
        menus = menus_;
    }
    for (auto it = menus.rbegin(); it != menus.rend(); ++it)
        if ((*it)->created()) return *it;
    return nullptr;
}

// A burst of changes (the whole tree being inserted) refills the bars once.
void GtkRuntime::menu_changed() {
    {
        std::lock_guard lk(mu_);
        if (menu_refill_posted_) return;
        menu_refill_posted_ = true;
    }
    post_gtk([this] {
        std::vector<std::shared_ptr<GtkAppWindow>> windows;
        {
            std::lock_guard lk(mu_);
            // Cleared before the bars are filled, so a change that arrives during the refill posts
            // another one.
            menu_refill_posted_ = false;
            windows = windows_;
        }
        for (auto& w : windows)
            if (w->menu_bar()) fill_menu_bar(*w);
    });
}

// Rebuilds the bar from nothing, on the GTK thread. The child list is a copy, so destroying the
// items while walking it is fine, and the new items stay invisible until gtk_widget_show_all.
void GtkRuntime::fill_menu_bar(GtkAppWindow& w) {
    GtkWidget* bar = w.menu_bar();
    if (!bar) return;
    GList* old = gtk_container_get_children(GTK_CONTAINER(bar));
    for (GList* it = old; it; it = it->next) gtk_widget_destroy(GTK_WIDGET(it->data));
    g_list_free(old);
    if (auto menu = application_menu())
        fill_menu(this, GTK_MENU_SHELL(bar), menu, {}, menu->size(), w.shared_from_this());
    gtk_widget_show_all(bar);
}

// Reached only through destroy(true). A program that closes its last window itself therefore keeps
// running, and windows not yet created do not count as open.
void GtkRuntime::window_closed_by_user() {
    std::vector<std::shared_ptr<GtkAppWindow>> windows;
    {
        std::lock_guard lk(mu_);
        windows = windows_;
    }
    for (auto& w : windows)
        if (w->is_open()) return;
    log("last window closed");
    quit();
}

}  // namespace tolva::shell::window

// The C name can be looked up without C++ mangling, and the attribute exports it even when symbols
// are hidden by default. The caller owns the returned object.
extern "C" __attribute__((visibility("default"))) tolva::shell::window::Runtime* tolva_new_gtk_runtime(
    const tolva::shell::window::RuntimeOptions& options) {
    return new tolva::shell::window::GtkRuntime(options);
}
