// The desktop shell's services: the loader (API check, container download,
// container server), the main window with the native menu, and the pages'
// commands. One Shell per process; tests make their own with injected timing.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/helpers/http_client.h"
#include "shell/models/menu.h"
#include "shell/services/file_server.h"
#include "shell/window/window.h"

namespace tolva::shell {

// What the "update" command calls beyond the shell.
struct UpdateHooks {
    std::function<void()> stop_sync;   // stops the synchronisation scheduler
    std::function<void()> start_sync;  // starts it again on a new state
    // Installs the executable of a version; returns only when that failed or
    // the process is ending.
    std::function<std::expected<void, std::string>(const std::string& version)> update_application;
    std::function<void(int code)> exit_process;
};

struct ShellConfig {
    std::function<std::expected<std::string, std::string>()> base_path;  // folder text ends with '/'
    std::string api_url;                    // the API on this machine, "http://127.0.0.1:5151"
    std::string repository_url;             // the container repository
    std::string container_key;              // verifies downloaded archives
    std::string container_address;          // where the container server listens
    std::string loader_page;                // local path of Resources/app/index.html
    std::chrono::milliseconds pause{1000};  // keeps each loader step visible
    std::chrono::milliseconds tick{100};    // download progress
    helpers::HttpOptions http;              // limits of the API and repository requests
    int download_limit_ms = 10 * 60 * 1000;
    UpdateHooks hooks;
};

// The configuration from the current application's settings, its sync hooks
// acting on that application; `program` is argv[0].
ShellConfig DefaultShellConfig(const std::string& program);
// Resources/app/index.html in the working folder, else beside the program
// (or in its assets folder).
std::string FindLoaderPage(const std::string& program);
// The loopback URL of a listening address ("0.0.0.0:5151" → "http://127.0.0.1:5151").
std::string LocalUrl(const std::string& address);
// Why `what` ("The API") cannot take `address`, naming its port.
std::string ListenError(std::string_view what, const std::string& address, const std::string& error);
// A version that may go into a repository path: ^[0-9]+(\.[0-9]+)*$.
bool IsValidVersion(std::string_view version);

// GET /appmenu of the API, decoded as the shell's envelope.
std::expected<APIResult, std::string> CheckAPIConnection(const std::string& api_url,
                                                         const helpers::HttpOptions& o);
// Whether <base>container.zip is there (any look-up error but "absent" counts as there).
std::expected<bool, std::string> IsCheckContainerExist(const ShellConfig& c);
// Whether <base>container.zip can be served: it matches the verification data
// kept beside it from its download (container.zip.sig, when there is one) and
// opens as an archive. Otherwise the reason.
std::expected<void, std::string> VerifyContainer(const ShellConfig& c);
// Removes container.zip and its verification data.
void RemoveContainer(const ShellConfig& c);
// Whether the repository holds the container of `version`.
std::expected<void, std::string> checkContainerExist(const ShellConfig& c, const std::string& version);

class Shell {
  public:
    explicit Shell(ShellConfig config);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Menu, loader window, services, main window; on failure the loader shows
    // the error and the runtime is asked to quit.
    std::expected<void, std::string> Initialize(bool dev, window::Runtime& rt);
    // The end of the program: closes the container archive and stops serving it.
    void Close();
    // Binds the container server's address, once (Initialize serves it): a
    // port another program holds is known before anything else starts. The
    // error names the port.
    std::expected<void, std::string> BindContainer();

    const ShellConfig& config() const { return config_; }
    std::shared_ptr<ContainerArchive> archive() const { return archive_; }
    std::shared_ptr<window::Menu> menu() const { return menu_; }
    std::shared_ptr<window::Window> main_window() const { return main_; }
    // Port of the container server (0 before it is bound).
    int container_port() const { return server_ ? server_->port() : 0; }
    bool dev() const { return dev_; }

    // The main window's message handler (runs on the event thread).
    std::optional<std::string> HandleMessage(const std::string& message);

  private:
    std::expected<APIResult, std::string> loadServices(window::Window& loader);
    std::expected<void, std::string> DownloadFile(window::Window& w, const std::string& version);
    std::expected<void, std::string> createMainWindow(window::Runtime& rt, const APIResult& answer);
    std::optional<std::string> update(const std::string& app_version);
    void updatemenu();
    void pause() const;

    ShellConfig config_;
    bool dev_ = false;
    std::shared_ptr<ContainerArchive> archive_ = std::make_shared<ContainerArchive>();
    std::unique_ptr<ContainerServer> server_;
    std::shared_ptr<window::Menu> menu_;
    std::shared_ptr<window::Window> main_;
};

}  // namespace tolva::shell
