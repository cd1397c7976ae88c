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

#include "api/router.h"

namespace tolva::helpers {
class EventServer;
}

namespace tolva::services {
// Development endpoints and timings; set by Start before the first request.
extern bool isDevelopment;
}  // namespace tolva::services

namespace tolva::api {

class Server;

// The application version; set by Start before the first request.
extern std::string Version;

// How long Start waits after serving ends before it shuts the event server down.
extern std::chrono::milliseconds StartShutdownDelay;

// The API's entry. initialization[0] is the version (required); a second
// element exactly "DEVELOPMENT" switches development mode on. Sets up the log
// and settings, builds the routes, installs the signal watcher and serves on
// the settings' api_address until the server is closed. A port that cannot
// be bound is logged and Start returns after StartShutdownDelay.
void Start(std::vector<std::string> initialization);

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

// The API server: router with every route and the middlewares, the event
// server, the HTTP server. One per process at a time (it owns the
// process-wide notification hub).
class Api {
  public:
    Api();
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
    // joins the thread of start(). Not from a request's own thread: use close().
    void stop();
    // Closes the server without waiting (safe inside a request).
    void close();
    int port() const;

    Router& router() { return *router_; }
    const std::shared_ptr<helpers::EventServer>& events() const { return events_; }

  private:
    std::unique_ptr<Router> router_;
    std::shared_ptr<helpers::EventServer> events_;
    std::unique_ptr<Server> server_;
    std::unique_ptr<std::thread> thread_;
};

}  // namespace tolva::api
