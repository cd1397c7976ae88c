// The connection handling under the HTTP server (included by server.cpp
// only): httplib serves a connection on one pool thread for its whole
// keep-alive life, so that idle connections can take every thread and stall
// new requests for the keep-alive timeout. Here a connection holds a thread
// only while a request is read, handled and answered; between requests it
// waits in one watcher thread (epoll) for at most the keep-alive timeout and
// goes back to the pool when its next request arrives.
#pragma once

#include <httplib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace tolva::api::detail {

class KeepAliveServer : public httplib::Server {
  public:
    // `threads` serve requests; at most `max_idle` connections wait idle.
    KeepAliveServer(size_t threads, size_t max_idle);
    ~KeepAliveServer() override;

    // Closes the listening socket (httplib closes it only once it has served).
    void close_listener();
    // Lets the bound socket queue as many connections as the system allows
    // (httplib listens with a backlog of 5: a burst of connections beyond it
    // waits a second and more for the peers' retries).
    void widen_backlog();
    // Closes every idle connection and every one that goes idle from now on.
    void close_idle();

    struct Connection;
    class Pool;

  private:
    bool process_and_close_socket(socket_t sock) override;
    // Serves requests of `c` while they come; then parks or closes it.
    void serve(std::shared_ptr<Connection> c);
    void park(std::shared_ptr<Connection> c);
    // Back to the pool (a request arrived) or closed (no pool any more).
    void resume(std::shared_ptr<Connection> c);
    void watch();

    size_t threads_;
    size_t max_idle_;
    std::mutex pool_mu_;
    Pool* pool_ = nullptr;  // the running pool; null outside of listening

    std::mutex idle_mu_;
    std::unordered_map<int, std::shared_ptr<Connection>> idle_;
    bool closing_ = false;
    int epoll_ = -1;
    int wake_ = -1;  // eventfd that ends the watcher
    std::thread watcher_;
};

}  // namespace tolva::api::detail
