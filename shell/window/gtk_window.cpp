// A GTK window: a WebKit view on its page, the application menu above it,
// and the pages' bridge (window.bridge) for messages both ways.
#include <algorithm>
#include <filesystem>

#include "shell/window/gtk_backend.h"

namespace tolva::shell::window {

namespace {

namespace fs = std::filesystem;

// The pages' side of the messages, in every page before its own scripts:
// window.bridge.sendMessage(text) resolves to the program's reply;
// window.bridge.onMessage(fn) answers the program's messages with fn's
// result; "bridge-ready" tells the page that both are there.
constexpr const char* kBridgeScript = R"JS((function () {
  if (window.bridge) return;
  var handlers = window.webkit.messageHandlers;
  var receive = null;
  window.bridge = Object.freeze({
    sendMessage: function (text) { return handlers.tolva.postMessage(String(text)); },
    onMessage: function (fn) { receive = fn; }
  });
  Object.defineProperty(window, "__tolvaDeliver", {
    value: function (text) {
      if (!receive) return Promise.resolve(null);
      return Promise.resolve().then(function () { return receive(text); }).then(function (r) {
        return r === undefined || r === null ? "" : String(r);
      });
    }
  });
  function ready() {
    document.dispatchEvent(new Event("bridge-ready"));
    handlers.tolvaReady.postMessage("");
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", ready);
  else ready();
})();)JS";

// Matches the scheme as written, in lower case; whatever else is given is taken for a local file
// path.
bool is_web_address(const std::string& url) {
    return url.starts_with("http://") || url.starts_with("https://");
}

// "scheme://host[:port]/" of a web address; "file:///" for a local page.
std::string origin_of(const std::string& url) {
    if (!is_web_address(url)) return "file:///";
    size_t host = url.find("://") + 3;
    size_t end = url.find('/', host);
    return (end == std::string::npos ? url : url.substr(0, end)) + "/";
}

// The state of one message while the page works on it. The shared pointer keeps the window object
// alive until the page's answer or failure arrives, even if its widgets are destroyed meanwhile.
struct SendCall {
    std::shared_ptr<GtkAppWindow> window;
    GtkRuntime* rt;
    ReplyHandler reply;
};

}  // namespace

void GtkAppWindow::log(const std::string& line) const {
    rt_->log("window " + std::to_string(id_) + ": " + line);
}

// open_, closed_ and handler_ are guarded by mu_ because several threads use them. The widgets,
// the queue and the closing state have no lock and belong to the GTK thread.
bool GtkAppWindow::is_open() const {
    std::lock_guard lk(mu_);
    return open_;
}

void GtkAppWindow::on_message(MessageHandler handler) {
    std::lock_guard lk(mu_);
    handler_ = std::move(handler);
}

// Checks what it can on the caller's thread, then waits for build() on the GTK thread. A window
// object opens at most once: after a close or a failed build closed_ stays set and another
// create() is refused.
std::expected<void, std::string> GtkAppWindow::create() {
    if (!rt_->running()) return std::unexpected("window runtime is not running");
    if (!is_web_address(url_)) {
        std::error_code ec;
        if (!fs::is_regular_file(url_, ec))
            return std::unexpected("cannot load page " + url_ + ": no such file");
    }
    {
        std::lock_guard lk(mu_);
        if (open_ || closed_) return std::unexpected("window already created");
        // Set before the build, so a second create() running at the same time is turned away.
        open_ = true;
    }
    auto built = rt_->call_gtk([self = shared_from_this()] { return self->build(); });
    // The outer value is missing when the GTK thread could not run the build; the inner one is the
    // result of build() itself.
    if (!built) built = std::unexpected(std::string("window runtime is not running"));
    if (!*built) {
        std::lock_guard lk(mu_);
        open_ = false;
        closed_ = true;
        return *built;
    }
    return {};
}

// Runs on the GTK thread. Scripts, message handlers and signals are all in place before the page
// is loaded, so its first messages and load events are not missed.
std::expected<void, std::string> GtkAppWindow::build() {
    // The minimum wins over a smaller requested size: width 300 with min_width 400 opens at 400.
    int width = std::max(options_.width, options_.min_width);
    int height = std::max(options_.height, options_.min_height);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), "Tolva");
    gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
    if (options_.min_width > 0 || options_.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = options_.min_width;
        hints.min_height = options_.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(GTK_WINDOW(window_), options_.resizable);
    gtk_window_set_modal(GTK_WINDOW(window_), options_.modal);
    // A window that may be neither minimised nor maximised is a dialog to the window manager.
    if (!options_.minimizable && !options_.maximizable)
        gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DIALOG);
    if (options_.center) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Injected into the top frame only, so a page inside an iframe gets no window.bridge from this
    // script.
    webkit_user_content_manager_add_script(
        content, webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    // The two names must match those kBridgeScript uses under messageHandlers, and the signal
    // details below. The variant with a reply is what turns postMessage into a promise for the
    // program's answer.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "tolva", nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "tolvaReady", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::tolva", G_CALLBACK(on_script_message),
                     this);
    g_signal_connect(content, "script-message-with-reply-received::tolvaReady", G_CALLBACK(on_ready_message),
                     this);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, options_.javascript);
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    // The content manager can only be given to a view at construction, hence g_object_new. The
    // view takes its own references, so the local ones are released right after.
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "settings", settings, nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_process_ended), this);
    g_signal_connect(view_, "notify::title", G_CALLBACK(on_title), this);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    if (has_menu_bar()) {
        // fill_menu_bar reads menu_bar_ and returns at once when it is null, so the bar is stored
        // before it is filled.
        menu_bar_ = gtk_menu_bar_new();
        gtk_box_pack_start(GTK_BOX(box), menu_bar_, FALSE, FALSE, 0);
        rt_->fill_menu_bar(*this);
    }
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);

    std::string uri = url_;
    if (!is_web_address(url_)) {
        std::error_code ec;
        auto path = fs::absolute(url_, ec);
        gchar* file_uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        if (!file_uri) return std::unexpected("cannot load page " + url_ + ": not a file path");
        uri = file_uri;
        g_free(file_uri);
    }
    webkit_web_view_load_uri(view_, uri.c_str());
    gtk_widget_show_all(window_);
    log("opened " + std::to_string(width) + "x" + std::to_string(height) + (options_.modal ? " modal" : "") +
        " on " + url_);
    return {};
}

// Closes on behalf of the program. The window counts as closed at once, so later sends are
// dropped, while the widgets may stay until messages already accepted are answered. Only the call
// that finds it open posts the work.
void GtkAppWindow::close() {
    bool was_open;
    {
        std::lock_guard lk(mu_);
        was_open = open_;
        open_ = false;
        closed_ = true;
    }
    if (!was_open) return;
    rt_->post_gtk([self = shared_from_this()] { self->close_when_answered(); });
    log("closed");
}

// A window the program closes right after sending (the loader's last steps)
// stays until its page has shown and answered them: a page still loading
// would otherwise lose them. It holds the user no longer (the window that
// follows takes over), waits for its page as long as the page is still
// coming (a loaded machine takes its time, and only then is there a page to
// answer), and goes at once when the page fails to load or its process ends.
// From when the page can take them, it answers within a few seconds or the
// window goes; a page that has not come in two minutes is taken for stuck.
constexpr guint kAnswerMs = 10000;
constexpr guint kPageMs = 120000;

// Runs on the GTK thread. With nothing queued or in flight the window goes at once; otherwise
// answered(), page_lost() or the timer ends it. A repeated call must not restart the timer, hence
// the test of closing_.
void GtkAppWindow::close_when_answered() {
    if (!window_) return;
    if (pending_.empty() && in_flight_ == 0) return destroy(false);
    if (closing_) return;
    closing_ = true;
    gtk_window_set_modal(GTK_WINDOW(window_), FALSE);
    close_within(page_ready_ ? kAnswerMs : kPageMs);
}

// Replaces a running timer, so there is at most one deadline. The heap-held shared pointer keeps
// the window object alive while the timer exists; GLib deletes it through the last callback,
// whether the timer fires or is removed.
void GtkAppWindow::close_within(guint ms) {
    if (close_timer_ != 0) g_source_remove(close_timer_);
    auto* keep = new std::shared_ptr<GtkAppWindow>(shared_from_this());
    close_timer_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        [](gpointer data) -> gboolean {
            auto& self = *static_cast<std::shared_ptr<GtkAppWindow>*>(data);
            // The source ends with this call, so its id is forgotten first; a later close_within
            // must not remove an id that no longer exists. If the window is already gone,
            // destroy() finds no widget and does nothing more.
            self->close_timer_ = 0;
            self->destroy(false);
            return G_SOURCE_REMOVE;
        },
        keep, [](gpointer data) { delete static_cast<std::shared_ptr<GtkAppWindow>*>(data); });
}

// Matters only to a window waiting to close; an open one stays as it is. The destruction is posted
// because this runs inside a signal of the very view that would be destroyed.
void GtkAppWindow::page_lost() {
    if (closing_) rt_->post_gtk([self = shared_from_this()] { self->destroy(false); });
}

gboolean GtkAppWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self) {
    static_cast<GtkAppWindow*>(self)->page_lost();
    // FALSE leaves the failure to WebKit, which shows its own error page.
    return FALSE;
}

void GtkAppWindow::on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
    static_cast<GtkAppWindow*>(self)->page_lost();
}

// Called once per delivery, whether it succeeded or failed. A closing window goes when the last
// answer is in and nothing is queued; it is posted since this runs within the view's completion
// callback.
void GtkAppWindow::answered() {
    if (in_flight_ > 0) --in_flight_;
    if (closing_ && pending_.empty() && in_flight_ == 0)
        rt_->post_gtk([self = shared_from_this()] { self->destroy(false); });
}

// The single end of the widgets, on the GTK thread, and harmless to repeat: a second call finds
// window_ null. Messages still queued are discarded without their reply handlers being called.
void GtkAppWindow::destroy(bool by_user) {
    {
        std::lock_guard lk(mu_);
        open_ = false;
        closed_ = true;
    }
    pending_.clear();
    if (!window_) return;
    GtkWidget* w = window_;
    // The pointers are cleared before the widget is destroyed, because destruction can emit
    // signals and handlers such as on_title test them.
    window_ = nullptr;
    view_ = nullptr;
    menu_bar_ = nullptr;
    gtk_widget_destroy(w);
    if (by_user) {
        log("closed by the user");
        // Comes last, when this window already counts as closed, since it ends the runtime if no
        // other window is open.
        rt_->window_closed_by_user();
    }
}

gboolean GtkAppWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkAppWindow*>(self)->destroy(true);
    // TRUE stops GTK's default handler, which would destroy the window a second time.
    return TRUE;
}

// The title set in build() stays until the page has a title that is not empty.
void GtkAppWindow::on_title(GObject*, GParamSpec*, gpointer self) {
    auto* w = static_cast<GtkAppWindow*>(self);
    if (!w->view_ || !w->window_) return;
    const char* title = webkit_web_view_get_title(w->view_);
    if (title && *title) gtk_window_set_title(GTK_WINDOW(w->window_), title);
}

void GtkAppWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    // A new page has a new bridge: messages wait until it is there.
    if (event == WEBKIT_LOAD_STARTED) static_cast<GtkAppWindow*>(self)->page_ready_ = false;
}

gboolean GtkAppWindow::on_ready_message(WebKitUserContentManager*, JSCValue* value,
                                        WebKitScriptMessageReply* reply, gpointer self) {
    // The page's promise is settled with undefined before the queue is emptied; the bridge script
    // does not use the result.
    JSCValue* none = jsc_value_new_undefined(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, none);
    g_object_unref(none);
    static_cast<GtkAppWindow*>(self)->page_ready();
    return TRUE;
}

// Sends the queue in the order the messages came. Each entry is taken out before its delivery, and
// page_ready_ is tested every round, so messages stay queued if the page changes meanwhile.
void GtkAppWindow::page_ready() {
    page_ready_ = true;
    while (page_ready_ && !pending_.empty()) {
        auto p = std::move(pending_.front());
        pending_.pop_front();
        deliver(p.message, std::move(p.reply));
    }
    // The page has come, so the long wait for it gives way to the shorter one for its answers:
    // from 120000 ms to 10000 ms, counted from now.
    if (closing_ && window_) close_within(kAnswerMs);
}

gboolean GtkAppWindow::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                         WebKitScriptMessageReply* reply, gpointer self) {
    static_cast<GtkAppWindow*>(self)->page_message(value, reply);
    return TRUE;
}

bool GtkAppWindow::own_page() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri && std::string(uri).starts_with(origin_of(url_));
}

// Takes a page's message on the GTK thread, runs the handler on the event thread and returns to
// the GTK thread for the reply, as JavaScriptCore values are made and returned there.
void GtkAppWindow::page_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    gchar* text = jsc_value_to_string(value);
    std::string message = text ? text : "";
    g_free(text);
    // Only the window's own pages speak for the user: a page it was led
    // away to gets no answer.
    if (!own_page()) {
        log("message from a foreign page dropped");
        JSCValue* none = jsc_value_new_undefined(jsc_value_get_context(value));
        webkit_script_message_reply_return_value(reply, none);
        g_object_unref(none);
        return;
    }
    log("from page: " + message);
    // The signal handler returns long before the program answers, so the context and the reply
    // need references of their own. The lambda in `answer` gives both up, so `answer` must be
    // called exactly once per message.
    JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    webkit_script_message_reply_ref(reply);
    // Answers the page on the GTK thread; nullopt resolves its promise with undefined.
    auto answer = [rt = rt_, context, reply](std::optional<std::string> text) {
        rt->post_gtk([context, reply, text = std::move(text)] {
            JSCValue* v =
                text ? jsc_value_new_string(context, text->c_str()) : jsc_value_new_undefined(context);
            webkit_script_message_reply_return_value(reply, v);
            g_object_unref(v);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    };
    bool posted = rt_->to_event_thread([self = shared_from_this(), message, answer] {
        MessageHandler h;
        {
            // The handler is copied under the lock and called without it, so it may itself call
            // send(), close() or on_message() on this window.
            std::lock_guard lk(self->mu_);
            h = self->handler_;
        }
        std::optional<std::string> out;
        try {
            // Without a handler, or when it returns nullopt, the page's promise resolves to
            // undefined; an empty string is a real reply and reaches the page as "".
            if (h) out = h(message);
        } catch (...) {
            // The page is answered before the exception travels on, or its promise would stay
            // pending.
            answer(std::nullopt);
            throw;
        }
        if (out) self->log("reply to page: " + *out);
        answer(std::move(out));
    });
    // The event thread did not take the work, so the page is answered here instead of being left
    // waiting.
    if (!posted) answer(std::nullopt);
}

// May be called from any thread. The window can go between the check here and the posted work, so
// view_ is tested again there; a message dropped at either point never calls its reply handler.
void GtkAppWindow::send(const std::string& message, ReplyHandler reply) {
    if (!is_open()) {
        log("not open, message dropped: " + message);
        return;
    }
    log("to page: " + message);
    rt_->post_gtk([self = shared_from_this(), message, reply = std::move(reply)]() mutable {
        if (!self->view_) return;
        if (!self->page_ready_) {
            self->pending_.push_back({message, std::move(reply)});
            return;
        }
        self->deliver(message, std::move(reply));
    });
}

// Needs the GTK thread and a ready page. own_page() is also false without a view, so a window
// destroyed while its queue is being sent ends up here without harm.
void GtkAppWindow::deliver(const std::string& message, ReplyHandler reply) {
    if (!own_page()) {
        log("not on its own page, message dropped");
        return;
    }
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    // The text travels as a named argument and not as part of the script, so quotes and line
    // breaks in it need no escaping.
    g_variant_dict_insert(&args, "text", "s", message.c_str());
    auto* call = new SendCall{shared_from_this(), rt_, std::move(reply)};
    // Counted before the call starts and taken back by Answered below, so close_when_answered sees
    // every message still on its way.
    ++in_flight_;
    webkit_web_view_call_async_javascript_function(
        view_, "return await window.__tolvaDeliver(text);", -1, g_variant_dict_end(&args), nullptr, nullptr,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<SendCall> call(static_cast<SendCall*>(data));
            // Counted as answered once the reply has been handed on (or failed).
            struct Answered {
                GtkAppWindow& w;
                // A destructor covers every way out of the callback, the early return included.
                // `answered` is declared after `call` and so is destroyed first, while the window
                // is still held.
                ~Answered() { w.answered(); }
            } answered{*call->window};
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                                    result, &error);
            if (!value) {
                call->window->log(std::string("page did not take a message: ") +
                                  (error ? error->message : "unknown error"));
                if (error) g_error_free(error);
                return;
            }
            // A page with no onMessage function yields null, which is no string, so the reply
            // handler is not called. A function that returns nothing yields "", and the handler is
            // called with that.
            if (jsc_value_is_string(value) && call->reply) {
                gchar* text = jsc_value_to_string(value);
                std::string answer = text ? text : "";
                g_free(text);
                call->rt->to_event_thread([reply = std::move(call->reply), answer] { reply(answer); });
            }
            g_object_unref(value);
        },
        call);
}

// Carries out a menu role on the GTK thread. The editing roles are looked up in a table and the
// rest compared one by one; an unknown role does nothing.
void GtkAppWindow::perform_role(const std::string& role) {
    if (!window_ || !view_) return;
    GtkWindow* w = GTK_WINDOW(window_);
    static const std::pair<const char*, const char*> kEditing[] = {
        {"cut", WEBKIT_EDITING_COMMAND_CUT},     {"copy", WEBKIT_EDITING_COMMAND_COPY},
        {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"undo", WEBKIT_EDITING_COMMAND_UNDO},
        {"redo", WEBKIT_EDITING_COMMAND_REDO},   {"selectall", WEBKIT_EDITING_COMMAND_SELECT_ALL},
    };
    for (const auto& [name, command] : kEditing)
        if (role == name) return webkit_web_view_execute_editing_command(view_, command);
    // Counts as a close by the user, so it ends the runtime when this was the last open window.
    if (role == "close") return destroy(true);
    if (role == "minimize") return gtk_window_iconify(w);
    if (role == "zoom") {
        if (gtk_window_is_maximized(w)) return gtk_window_unmaximize(w);
        return gtk_window_maximize(w);
    }
    if (role == "togglefullscreen") {
        // The state is read from the window system's side of the window, which does not exist
        // before the widget is realized; a null counts as not fullscreen.
        GdkWindow* g = gtk_widget_get_window(window_);
        bool full = g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_FULLSCREEN);
        if (full) return gtk_window_unfullscreen(w);
        return gtk_window_fullscreen(w);
    }
    if (role == "reload") return webkit_web_view_reload(view_);
    if (role == "forcereload") return webkit_web_view_reload_bypass_cache(view_);
    if (role == "resetzoom") return webkit_web_view_set_zoom_level(view_, 1.0);
    // Steps multiply: 1.0 goes to 1.2 and then 1.44. Zooming out divides by the same factor, so
    // equal numbers of steps in and out cancel, apart from rounding.
    if (role == "zoomin")
        return webkit_web_view_set_zoom_level(view_, webkit_web_view_get_zoom_level(view_) * 1.2);
    if (role == "zoomout")
        return webkit_web_view_set_zoom_level(view_, webkit_web_view_get_zoom_level(view_) / 1.2);
    if (role == "toggledevtools") {
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
        // The inspector has a view of its own only while it is loaded, so a null here means that
        // it is to be shown.
        if (webkit_web_inspector_get_web_view(inspector)) return webkit_web_inspector_close(inspector);
        return webkit_web_inspector_show(inspector);
    }
    // The roles of other desktops (about, hide, services, speech, ...) have no GTK counterpart.
}

}  // namespace tolva::shell::window
