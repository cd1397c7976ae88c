#include "api/start.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "api/helpers/files.h"
#include "api/helpers/log.h"
#include "api/helpers/allocator.h"
#include "api/helpers/notifications.h"
#include "api/helpers/settings.h"
#include "api/http/middlewares.h"
#include "api/http/route_table.h"
#include "api/http/server.h"
#include "api/listening.h"
#include "api/services/backupmanager/backup_manager.h"
#include "api/services/source_reversals.h"
#include "api/services/sync/scheduler.h"
#include "api/services/updateapplication/update_application.h"

#if __has_include("api/helpers/restart.h")
#include "api/helpers/restart.h"
#define TOLVA_HAVE_RESTART 1
#endif

namespace tolva::api {
namespace {

sigset_t close_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGQUIT);
    return set;
}

std::mutex g_close_mu;
std::function<void(int)> g_on_close;
bool g_watching = false;

// The pages of the desktop shell come from the container server: its origin,
// under every name a loopback address goes by, is the only one admitted.
bool IsContainerOrigin(const std::string& container_address, const std::string& origin) {
    auto parts = SplitAddress(container_address);
    if (!parts) return false;
    const auto& [host, port] = *parts;
    std::string suffix = ":" + std::to_string(port);
    auto is = [&](std::string_view h) { return origin == "http://" + std::string(h) + suffix; };
    bool loopback =
        host == "0.0.0.0" || host == "::" || host == "127.0.0.1" || host == "::1" || host == "localhost";
    if (loopback) return is("127.0.0.1") || is("localhost") || is("[::1]");
    return is(host.find(':') == std::string::npos ? host : "[" + host + "]");
}

}  // namespace

void BlockCloseSignals() {
    sigset_t set = close_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void ProgramCloseHandler(std::function<void(int)> on_close) {
    std::lock_guard lk(g_close_mu);
    // Start installs the watcher without a callback; a shell's callback given
    // before or after stays.
    if (on_close) g_on_close = std::move(on_close);
    if (g_watching) return;
    g_watching = true;
    BlockCloseSignals();
    std::thread([] {
        sigset_t set = close_signals();
        int sig = 0;
        while (sigwait(&set, &sig) != 0) {
        }
        std::function<void(int)> cb;
        {
            std::lock_guard lk(g_close_mu);
            cb = g_on_close;
        }
        if (cb) cb(sig);
        helpers::PrintInfo("Application closed");
        helpers::FlushLog();
        // No static destructors: request threads may still be running.
        ::_exit(0);
    }).detach();
}

Api::Api(std::shared_ptr<App> app)
    : app_(app ? std::move(app) : CurrentApp().shared_from_this()), router_(std::make_unique<Router>()) {
    // The routes' services and the hub are the application's.
    AppScope bound(*app_);
    const auto s = *app_->settings.snapshot();
    helpers::ConfigureAllocator();
    helpers::PrintInfof("Allocator: %s", helpers::AllocatorSetup());
    // Event streams each hold a connection thread: leave some for requests.
    size_t threads = static_cast<size_t>(std::max(s.http_threads, 2));
    size_t reserve = std::min<size_t>(4, threads / 2);
    helpers::EventServer::Options eo;
    eo.max_clients = std::min(static_cast<size_t>(std::max(s.max_event_clients, 1)), threads - reserve);
    events_ = helpers::EventServer::Create(eo);
    helpers::InitNotifications(events_);

    services::InstallSourceReversals();
    RegisterRoutes(*router_, RouteContext{events_, app_->version});
    router_->serve_app(app_);
    router_->use(JWTValidate);
    router_->use(CertificateValidation);
    router_->use(RoleValidate);
}

Api::~Api() {
    stop();
    events_->Shutdown();
}

std::expected<int, std::string> Api::bind(const std::string& address) {
    const auto s = *app_->settings.snapshot();
    ServerOptions o;
    o.threads = std::max(s.http_threads, 2);
    o.request_header_timeout_s = s.request_header_timeout_s;
    o.request_body_timeout_s = s.request_body_timeout_s;
    // Settings replaced later still count.
    o.admit_origin = [app = app_](const std::string& origin) {
        return IsContainerOrigin(app->settings.snapshot()->container_address, origin);
    };
    const std::string& listen = address.empty() ? s.api_address : address;
    o.admit_host = OwnHostNames(listen, s.api_host_names);
    server_ = std::make_unique<Server>(*router_, o);
    return server_->bind(listen);
}

void Api::serve() {
    if (server_) server_->serve();
}

std::expected<int, std::string> Api::start(const std::string& address) {
    auto port = bind(address);
    if (!port) return port;
    thread_ = std::make_unique<std::thread>([this] { serve(); });
    return port;
}

void Api::close() {
    if (server_) server_->stop();
}

void Api::stop() {
    close();
    if (thread_ && thread_->joinable() && thread_->get_id() != std::this_thread::get_id()) thread_->join();
    thread_.reset();
    // What the last answers handed on (a login's run) is started before the caller waits for the runs.
    if (server_) server_->finish_after_work();
}

void Api::finish_after_work() {
    if (server_) server_->finish_after_work();
}

int Api::port() const {
    return server_ ? server_->port() : 0;
}

void Start(std::vector<std::string> initialization, std::shared_ptr<App> app) {
    if (initialization.empty()) {
        helpers::PrintCriticalf("Start needs the application version");
        return;
    }
    helpers::SetupLogger("Tolva", initialization[0], 2, 2);
    if (!app) app = std::make_shared<App>(helpers::GetBasePath().value_or(""));
    AppScope serving(*app);
    std::string settings_error;
    if (auto base = app->base_folder()) {
        if (auto loaded = helpers::LoadSettings(*base); !loaded) settings_error = loaded.error();
    } else {
        settings_error = base.error();
    }
    if (!settings_error.empty()) helpers::PrintErrorf("Settings: %s", settings_error);
    app->version = initialization[0];
    app->development = initialization.size() > 1 && initialization[1] == "DEVELOPMENT";
    services::RemoveUpdateLeftovers();

    Api api(app);
    auto bound = api.bind();
    if (!bound) helpers::PrintErrorf("API listen failed: %s", bound.error());
    app->state<Listening>().settle(bound ? std::string() : bound.error());
    // What a kill cut short in an earlier run is finished before the first
    // request is taken, and only by the process that holds the port: a
    // second instance never acts on the first one's files.
    if (bound) services::RecoverUnfinishedRestores(settings_error);
#ifdef TOLVA_HAVE_RESTART
    helpers::SetApiServerCloser([&api] {
        api.close();
        return true;
    });
#endif
    ProgramCloseHandler();
    if (bound) api.serve();
    api.stop();

    std::this_thread::sleep_for(app->shutdown_delay);
    // A synchronisation run still going ends before the process does (at its
    // next page, or its request's time-out): its thread would otherwise
    // outlive the program's statics. A run waiting for it does not start.
    services::StopRuns();
    if (!services::WaitForStartedRuns(std::chrono::seconds(130)))
        helpers::PrintError("A synchronisation run did not end within its time-out after the shutdown");
#ifdef TOLVA_HAVE_RESTART
    helpers::SetApiServerCloser(nullptr);
#endif
    api.events()->Shutdown();
}

}  // namespace tolva::api
