// The choice of the window backend by the setting window_backend.
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

#include "shell/window/gtk.h"
#include "shell/window/headless.h"

namespace tolva::shell::window {

namespace {

namespace fs = std::filesystem;

bool has_display() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* v = std::getenv(name);
        if (v && *v) return true;
    }
    return false;
}

fs::path gtk_module() {
    std::error_code ec;
    auto program = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path(kGtkModule) : program.parent_path() / kGtkModule;
}

std::expected<std::unique_ptr<Runtime>, std::string> load_gtk(const RuntimeOptions& options) {
    auto path = gtk_module();
    // Loaded by a thread that has the close signals blocked: the threads
    // the libraries start inherit that, and the API's watcher keeps them.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = ::dlerror();
        return std::unexpected("window backend \"gtk\" cannot be loaded: " +
                               std::string(why ? why : path.string()));
    }
    auto entry = reinterpret_cast<GtkEntry>(::dlsym(module, kGtkEntry));
    if (!entry) return std::unexpected("window backend \"gtk\": " + path.string() + " has no entry");
    return std::unique_ptr<Runtime>(entry(options));
}

}  // namespace

std::expected<std::unique_ptr<Runtime>, std::string> NewRuntime(const std::string& backend,
                                                                RuntimeOptions options) {
    std::string chosen = backend;
    // Automatic: a desktop gets real windows when the module is installed, a
    // server or a test without a display the headless ones.
    if (chosen.empty() || chosen == "auto") {
        std::error_code ec;
        chosen = has_display() && fs::exists(gtk_module(), ec) ? "gtk" : "headless";
    }
    if (chosen == "headless") return std::make_unique<HeadlessRuntime>(std::move(options));
    if (chosen == "gtk") return load_gtk(options);
    return std::unexpected("unknown window backend \"" + backend + "\"");
}

}  // namespace tolva::shell::window
