// The connection handling under the HTTP server (included by server.cpp
// only): it listens, accepts, and hands each request that has arrived to the
// server's own function on a pool thread. A server that served a connection
// on one thread for its whole keep-alive life would let idle, stalled or
// trickling connections take every thread. Here a
// connection holds a thread only once its request has arrived whole (its
// head, and its body up to a size), and only while that request is read,
// handled and answered. Until then, and between requests, it waits in one
// watcher thread (epoll): an idle one for at most the keep-alive timeout
// (from when its last answer has left the server's send queue), one whose head has begun for at most
// the header timeout, one whose body is awaited for at most the body timeout
// plus its declared length at the minimum rate (each in total, however
// slowly it trickles in), and never more than the body timeout without a
// byte of it.
//
// A connection that has been answered ends only between requests: after an
// answer that said so ("Connection: close": its last allowed request, HTTP/1.0,
// a peer that ended its side, no idle place left, a refusal), when idle
// beyond its time, or when its peer goes. One that the server ends lingers
// before its close: no request of it is read any more, but what its peer
// still sends (the rest of a refused body) is read and dropped for a short
// time, so that the close does not reset the connection before the peer has
// read the answer.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "api/http/server_clock.h"

namespace tolva::api::detail {

using Clock = std::chrono::steady_clock;

class ConnectionStream;
enum class Arrival;

class KeepAliveServer {
  public:
    // Serves the request that has arrived on `stream` (its head parsed, or
    // refused), writing its answer; the connection's last when `last`.
    // Answers whether the connection may go on.
    using Serve = std::function<bool(ConnectionStream& stream, Clock::time_point body_until, bool last)>;

    struct Limits {
        size_t threads = 2;        // serve requests
        size_t max_idle = 512;     // idle connections waiting at once (beyond, answers close theirs)
        size_t max_pending = 256;  // connections whose head has not arrived whole
        size_t max_pending_per_peer = 128;
        std::chrono::milliseconds header_timeout{5000};  // from accept or the first byte of a head
        // From a complete head to the last body byte, plus the body's declared
        // length (or, in chunks, what has arrived) at min_rate; and the most
        // a body may go without a byte.
        std::chrono::milliseconds body_timeout{10000};
        size_t max_body = size_t(64) << 20;              // a longer declared body is refused unread
        // The whole answer (head and body) that refuses a request whose body
        // did not arrive in time; none when empty.
        std::function<std::string(int status, std::string_view reason, bool head_only)> refusal;
        // An answer may wait for its peer this long beside its size at
        // min_rate; an idle connection, at most keep_alive; a connection
        // serves at most max_requests.
        std::chrono::milliseconds write_timeout{5000}, keep_alive{5000};
        size_t max_requests = 1000;
        // Bytes a second below which a transfer is slow (ConnectionStream).
        size_t min_rate = 64 * 1024;
        // The clock of every deadline and wait for a peer; the steady clock when none.
        std::shared_ptr<const ServerClock> clock;
    };
    KeepAliveServer(const Limits& limits, Serve serve);
    ~KeepAliveServer();
    KeepAliveServer(const KeepAliveServer&) = delete;
    KeepAliveServer& operator=(const KeepAliveServer&) = delete;

    // Binds and listens on host:port (port 0: a free one); the bound port,
    // or -1 with errno set.
    int bind(const std::string& host, int port);
    // Accepts and serves until stop(); the pool's threads end before it returns.
    void listen();
    bool is_running() const { return running_; }
    // Ends listen(): no connection is accepted or served from now on.
    void stop();
    // Closes the listening socket.
    void close_listener();
    // Closes every waiting connection and every one that would wait from now on.
    void close_waiting();

    struct Connection;
    class Pool;

  private:
    // The connection waits for its head.
    void accepted(int sock);
    // Serves requests of `c` while whole heads come; then hands it to the
    // watcher or closes it.
    void serve(std::shared_ptr<Connection> c);
    // Shuts `c`'s sending side and hands it to the watcher until the peer closes.
    void linger(std::shared_ptr<Connection> c);
    // Hands `c` to the watcher: idle when nothing of a next request arrived,
    // pending when part of it did.
    void wait(std::shared_ptr<Connection> c, Arrival arrival);
    Clock::time_point now() const { return limits_.clock ? limits_.clock->now() : Clock::now(); }
    // When the body of the request whose head `c` has whole must have arrived.
    Clock::time_point body_deadline(const Connection& c, Clock::time_point now) const;
    // `c` has been answered: it may wait `then` (idle or lingering) from when
    // its answer has left the server.
    void after_sent(Connection& c, Clock::duration then, Clock::time_point now);
    // Part of `c`'s request has arrived: sets the time it has left.
    void begun(Connection& c, Arrival arrival, std::chrono::steady_clock::time_point now);
    void add_watched(std::shared_ptr<Connection> c, bool pending);
    void watch();
    // An epoll instance holding the wake-up event; -1 with errno set.
    int new_epoll() const;
    // Moves every watched connection onto a new epoll instance (after a
    // failed wait); false, with nothing changed, when none can be made.
    bool renew_epoll();
    size_t waiting() {
        std::lock_guard lock(watch_mu_);
        return watched_.size();
    }

    // What the watcher's bookkeeping decides, carried out after its lock.
    struct Moves {
        std::vector<std::shared_ptr<Connection>> ready;    // back to the pool
        std::vector<std::shared_ptr<Connection>> closing;  // closed
        std::vector<std::shared_ptr<Connection>> late;     // refused, then closed
        std::vector<std::shared_ptr<Connection>> shed;     // told to come back later, then closed
    };
    void finish(Moves& moves);
    // Back to the pool (its head arrived) or closed (no pool any more).
    void resume(std::shared_ptr<Connection> c);

    // With watch_mu_ held from here on.
    void add_watched_locked(std::shared_ptr<Connection> c, bool pending, Moves& moves);
    // Counts `c` as pending, first making way by the oldest pending
    // connections (of its peer, then of all) beyond the limits.
    void add_pending(Connection& c, Moves& moves);
    // Stops watching `fd`.
    std::shared_ptr<Connection> unwatch(int fd);

    Limits limits_;
    Serve serve_;
    std::atomic<int> listener_{-1};
    std::atomic<bool> running_{false};
    std::atomic<bool> stopped_{false};
    // Threads that may wait for slow request bodies at once; the others stay
    // for requests that have arrived.
    std::atomic<int> slow_readers_free_;
    std::mutex pool_mu_;
    Pool* pool_ = nullptr;  // the running pool; null outside of listening

    std::mutex watch_mu_;
    std::unordered_map<int, std::shared_ptr<Connection>> watched_;
    // Idle connections; changed under watch_mu_, read by the threads that
    // decide whether an answer keeps its connection.
    std::atomic<size_t> idle_count_{0};
    std::map<uint64_t, int> pending_;  // by age: order -> socket
    std::unordered_map<std::string, size_t> pending_by_peer_;
    uint64_t next_order_ = 0;
    uint32_t next_tag_ = 0;
    bool closing_ = false;
    int epoll_ = -1;
    int wake_ = -1;  // eventfd that ends the watcher
    std::thread watcher_;
};

}  // namespace tolva::api::detail
