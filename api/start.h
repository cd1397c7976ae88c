// The API half of the process: Start (the shell's entry into the API), the
// Api object that tests and the shell start and stop, and the signal watcher.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/app.h"
#include "api/http/router.h"

namespace tolva::helpers {
class EventServer;
}

namespace tolva::api {

class Server;

// The API's entry. initialization[0] is the version (required); a second
// element exactly "DEVELOPMENT" switches development mode on. Sets up the log,
// the application (`app`, or a new one on the environment's base folder) and
// its settings, builds the routes, installs the signal watcher and serves on
// the settings' api_address until the server is closed. A port that cannot
// be bound is logged and Start returns after the application's shutdown_delay.
void Start(std::vector<std::string> initialization, std::shared_ptr<App> app = nullptr);

// Blocks SIGINT, SIGTERM and SIGQUIT in the calling thread and every thread it
// starts afterwards, so that only the watcher receives them. Call first thing
// in main, before any thread exists.
void BlockCloseSignals();
// Starts the signal watcher (once per process; a later call only sets the
// callback when it gives one) and returns: the first SIGINT,
// SIGTERM or SIGQUIT calls on_close (the shell closes its window layer there),
// logs "Application closed", flushes the log and ends the process with exit
// code 0 without waiting for requests in flight.
void ProgramCloseHandler(std::function<void(int signal)> on_close = {});

// The API server of one application (none given: the current one): router
// with every route and the middlewares, the event server, the HTTP server. The
// application's settings are read when it is made and bound.
class Api {
  public:
    explicit Api(std::shared_ptr<App> app = nullptr);
    ~Api();
    Api(const Api&) = delete;
    Api& operator=(const Api&) = delete;

    // Binds `address` ("host:port"; "" takes the settings' api_address, port 0
    // a free port). Answers the bound port.
    std::expected<int, std::string> bind(const std::string& address = "");
    // Serves until stop() or close(); returns at once when not bound.
    void serve();
    // bind, then serve in a thread of its own.
    std::expected<int, std::string> start(const std::string& address = "");
    // Closes the listener and every connection and ends the event streams;
    // joins the thread of start() and waits for the work the last answers handed
    // on. Not from a request's own thread: use close().
    void stop();
    // Closes the server without waiting (safe inside a request).
    void close();
    // Waits for the work that the answers written so far handed on.
    void finish_after_work();
    int port() const;

    App& app() { return *app_; }
    Router& router() { return *router_; }
    const std::shared_ptr<helpers::EventServer>& events() const { return events_; }

  private:
    std::shared_ptr<App> app_;
    std::unique_ptr<Router> router_;
    std::shared_ptr<helpers::EventServer> events_;
    std::unique_ptr<Server> server_;
    std::unique_ptr<std::thread> thread_;
};

}  // namespace tolva::api
