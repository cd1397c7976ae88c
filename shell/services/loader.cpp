// Initialize and loadServices: the loader window reports each step of
// checking the API, fetching and opening the container and serving it.
#include <thread>

#include "api/helpers/log.h"
#include "api/helpers/nlohmann_json.h"
#include "api/http/address.h"
#include "shell/models/messages.h"
#include "shell/services/shell.h"

namespace tolva::shell {

using helpers::PrintError;
using helpers::PrintErrorf;
using helpers::PrintInfo;

namespace {

// The loader page shows this one text both for a failed download and for an archive that will not
// open; the actual reason goes to the log.
constexpr const char* kNoSuchFile = "Error! No such file or directory";

// Sends a loader event whose reply (the page has shown it) writes `log`.
void Event(window::Window& w, std::string_view name, std::string_view title, int progress,
           std::function<void()> log) {
    // The log line waits for the reply, which may come after the caller has returned, so `log` is
    // moved into the callback and must own what it prints.
    w.send(LoaderEvent(name, title, progress), [log = std::move(log)](const std::string&) { log(); });
}

// app.serverVersion of the repository's version file; empty when unreadable.
std::string ServerVersion(const std::string& body) {
    // With exceptions off, malformed JSON gives a discarded value, which is not an object and so
    // ends as an empty string. {"app":{"serverVersion":"1.4.2"}} gives 1.4.2, while a numeric
    // serverVersion gives an empty string.
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (!j.is_object()) return {};
    auto app = j.find("app");
    if (app == j.end() || !app->is_object()) return {};
    auto v = app->find("serverVersion");
    if (v == app->end() || !v->is_string()) return {};
    return v->get<std::string>();
}

}  // namespace

Shell::Shell(ShellConfig config) : config_(std::move(config)) {}

Shell::~Shell() {
    Close();
}

void Shell::pause() const {
    if (config_.pause.count() > 0) std::this_thread::sleep_for(config_.pause);
}

// The destructor calls this again after an explicit call, and closing an archive that is not open
// fails, so that result is ignored. server_ is null until BindContainer has succeeded.
void Shell::Close() {
    (void)archive_->close();
    if (server_) server_->stop();
}

std::expected<void, std::string> Shell::Initialize(bool dev, window::Runtime& rt) {
    PrintInfo("Create menu");
    menu_ = rt.new_menu("app");
    // The menu is created with one default item before the API has answered; createMainWindow
    // later hands this same menu to Build together with the answer.
    window::ItemOptions placeholder;
    (void)menu_->insert(0, placeholder);
    menu_->create();

    PrintInfo("Init loader");
    PrintInfo("Development status:", dev);
    dev_ = dev;
    PrintInfo("Loader location: ");
    window::WindowOptions o;
    o.center = true;
    o.width = 400;
    o.height = 200;
    o.modal = true;
    o.resizable = false;
    o.minimizable = false;
    o.maximizable = false;
    o.javascript = true;
    auto loader = rt.new_window(config_.loader_page, o);
    loader->on_message([](const std::string&) -> std::optional<std::string> { return std::nullopt; });
    if (auto created = loader->create(); !created) {
        PrintErrorf("Load servises error: %s", created.error());
        rt.quit();
        return std::unexpected(created.error());
    }
    // Closes the loader on each way out from here. The final return expression is evaluated first,
    // so the main window is created before the loader goes. Being declared after `loader`, the
    // guard is destroyed while the window it refers to still exists.
    struct CloseLoader {
        window::Window& w;
        ~CloseLoader() { w.close(); }
    } close_loader{*loader};

    auto answer = loadServices(*loader);
    if (!answer) {
        PrintErrorf("Load servises error: %s", answer.error());
        rt.quit();
        return std::unexpected(answer.error());
    }
    return createMainWindow(rt, *answer);
}

// Returns the API's answer, which is fetched first and kept to the end because createMainWindow
// builds the menu from it. A failing step ends the start with its error, except that a container
// failing verification is removed and then treated like an absent one.
std::expected<APIResult, std::string> Shell::loadServices(window::Window& loader) {
    Event(loader, "progress", "Checking API connection ...", 20,
          [] { PrintInfo("Checking API connection ..."); });
    auto answer = CheckAPIConnection(config_.api_url, config_.http);
    if (!answer) {
        Event(loader, "error-msg", answer.error(), 20, [] { PrintError("API connection is not availabe"); });
        return std::unexpected(answer.error());
    }
    PrintInfo("API is up");
    pause();
    Event(loader, "progress", "Checking container ...", 50, [] { PrintInfo("Checking container ..."); });

    auto present = IsCheckContainerExist(config_);
    if (!present) {
        Event(loader, "error-msg", present.error(), 50,
              [e = present.error()] { PrintErrorf("Can't read container location: %s", e); });
        return std::unexpected(present.error());
    }
    // A damaged archive would stop every start: it is fetched again instead.
    if (*present) {
        if (auto sound = VerifyContainer(config_); !sound) {
            PrintErrorf("Container is damaged, downloading it again: %s", sound.error());
            RemoveContainer(config_);
            *present = false;
        }
    }
    pause();

    if (!*present) {
        Event(loader, "progress", "Please wait, downloading container ...", 75,
              [] { PrintInfo("Downloading the container ..."); });
        // Stays empty when the version file cannot be fetched or names no version; the download is
        // tried all the same.
        std::string version;
        if (auto info = helpers::HttpGet(config_.repository_url + "/versioninfo.json", config_.http))
            version = ServerVersion(info->body);
        if (auto d = DownloadFile(loader, version); !d) {
            Event(loader, "error-msg", kNoSuchFile, 50,
                  [e = d.error()] { PrintErrorf("Container load failed: %s", e); });
            return std::unexpected(d.error());
        }
    }

    Event(loader, "progress", "Opening container ...", 90, [] { PrintInfo("Reading the container ..."); });
    // Without a base path the archive is looked for as "container.zip" in the working folder.
    std::string base = config_.base_path().value_or("");
    if (auto opened = archive_->open(base + "container.zip"); !opened) {
        Event(loader, "error-msg", kNoSuchFile, 50,
              [e = opened.error()] { PrintErrorf("Container read failed: %s", e); });
        return std::unexpected(opened.error());
    }
    Event(loader, "progress", "Opening container ...", 100, [] { PrintInfo("Opening the container"); });
    pause();

    // Does nothing when the port was bound before Initialize. Either way success means server_ is
    // set, which start() below relies on, and the archive is already open when serving begins.
    if (auto bound = BindContainer(); !bound) {
        PrintError(bound.error());
        return std::unexpected(bound.error());
    }
    server_->start();
    return answer;
}

// The server moves into server_ only once it is bound, so a failed attempt leaves server_ null:
// container_port() stays 0 and a later call tries again.
std::expected<void, std::string> Shell::BindContainer() {
    if (server_) return {};
    auto server = std::make_unique<ContainerServer>(archive_);
    if (auto bound = server->bind(config_.container_address); !bound) {
        std::printf("Server shutdown: %s\n", bound.error().c_str());
        std::fflush(stdout);
        return std::unexpected(ListenError("The container server", config_.container_address, bound.error()));
    }
    server_ = std::move(server);
    return {};
}

// An address with port 3001 gives "The container server cannot listen on port 3001 (reason)"; one
// that cannot be split is printed whole in place of the port.
std::string ListenError(std::string_view what, const std::string& address, const std::string& error) {
    auto hp = api::SplitAddress(address);
    return std::string(what) + " cannot listen on port " + (hp ? std::to_string(hp->second) : address) +
           " (" + error + ")";
}

}  // namespace tolva::shell
