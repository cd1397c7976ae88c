// The test probe of the GTK backend, off unless TOLVA_WINDOW_PROBE names a
// folder. A test drives a real window through it, one command at a time: it
// writes <folder>/command, the probe removes it, acts on the newest open
// window and writes the outcome to <folder>/result.
//   eval <expression>   the value of a script run in the page (awaited)
//   menubar             the window's menu bar as built, one line per item
//   activate <A>/<B>    activates the menu bar's item B under A, as a click does
//   close               closes the window as its close button does
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/window/gtk_backend.h"

namespace tolva::shell::window {

namespace {

namespace fs = std::filesystem;

struct Probe {
    GtkRuntime* rt;
    fs::path folder;
    std::function<std::shared_ptr<GtkAppWindow>()> target;
    bool busy = false;  // a command is still being answered
};

void answer(Probe& p, const std::string& command, const std::string& result) {
    p.rt->log("probe: " + command + " -> " + result);
    fs::path tmp = p.folder / "result.tmp";
    std::ofstream(tmp, std::ios::trunc) << result;
    std::error_code ec;
    fs::rename(tmp, p.folder / "result", ec);
    p.busy = false;
}

std::string label_of(GtkWidget* item) {
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    return label ? label : "";
}

void describe(GtkWidget* shell, int depth, std::string& out) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* it = children; it; it = it->next) {
        GtkWidget* item = GTK_WIDGET(it->data);
        out.append(static_cast<size_t>(depth) * 2, ' ');
        out += GTK_IS_SEPARATOR_MENU_ITEM(item) ? std::string("---") : label_of(item);
        if (auto* role = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tolva-role")))
            out += std::string(" [") + role + "]";
        if (!gtk_widget_get_sensitive(item)) out += " (disabled)";
        out += '\n';
        if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) describe(sub, depth + 1, out);
    }
    g_list_free(children);
}

GtkWidget* find_item(GtkWidget* shell, const std::string& path) {
    size_t slash = path.find('/');
    std::string head = path.substr(0, slash);
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* it = children; it && !found; it = it->next)
        if (GTK_IS_MENU_ITEM(it->data) && label_of(GTK_WIDGET(it->data)) == head)
            found = GTK_WIDGET(it->data);
    g_list_free(children);
    if (!found || slash == std::string::npos) return found;
    GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(found));
    return sub ? find_item(sub, path.substr(slash + 1)) : nullptr;
}

void run(Probe& p, const std::string& command) {
    auto w = p.target();
    if (!w || !w->view()) return answer(p, command, "no window");
    if (command == "menubar") {
        std::string out;
        if (w->menu_bar()) describe(w->menu_bar(), 0, out);
        return answer(p, command, out);
    }
    if (command.starts_with("activate ")) {
        GtkWidget* item = w->menu_bar() ? find_item(w->menu_bar(), command.substr(9)) : nullptr;
        if (!item) return answer(p, command, "no such item");
        answer(p, command, "activated");
        gtk_menu_item_activate(GTK_MENU_ITEM(item));
        return;
    }
    if (command == "close") {
        answer(p, command, "closing");
        gtk_window_close(GTK_WINDOW(w->widget()));
        return;
    }
    if (command.starts_with("eval ")) {
        std::string body = "return (" + command.substr(5) + ");";
        auto* pending = new std::pair<Probe*, std::string>(&p, command);
        webkit_web_view_call_async_javascript_function(
            w->view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::pair<Probe*, std::string>> pending(
                    static_cast<std::pair<Probe*, std::string>*>(data));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(source), result, &error);
                std::string out;
                if (value) {
                    gchar* text = jsc_value_to_string(value);
                    out = text ? text : "";
                    g_free(text);
                    g_object_unref(value);
                } else {
                    out = std::string("error: ") + (error ? error->message : "unknown");
                    if (error) g_error_free(error);
                }
                answer(*pending->first, pending->second, out);
            },
            pending);
        return;
    }
    answer(p, command, "unknown command");
}

gboolean poll(gpointer data) {
    auto& p = *static_cast<Probe*>(data);
    if (p.busy) return G_SOURCE_CONTINUE;
    fs::path file = p.folder / "command";
    std::error_code ec;
    if (!fs::exists(file, ec)) return G_SOURCE_CONTINUE;
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    in.close();
    fs::remove(file, ec);
    std::string command = text.str();
    while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.pop_back();
    p.busy = true;
    run(p, command);
    return G_SOURCE_CONTINUE;
}

}  // namespace

void StartWindowProbe(GtkRuntime& rt, std::function<std::shared_ptr<GtkAppWindow>()> target) {
    const char* folder = std::getenv("TOLVA_WINDOW_PROBE");
    if (!folder || !*folder) return;
    rt.log(std::string("probe: watching ") + folder);
    // Lives as long as the GTK thread.
    auto* p = new Probe{&rt, fs::path(folder), std::move(target)};
    g_timeout_add(100, poll, p);
}

}  // namespace tolva::shell::window
