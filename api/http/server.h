// The HTTP server that serves a Router: it reads every request itself (its
// framing has one reader, request_head.h), hands it to the router behind the
// cross-origin handler, and writes the answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/http/address.h"
#include "api/http/router.h"
#include "api/http/server_clock.h"

namespace tolva::api {

struct ServerOptions {
    // Request threads. A connection holds one while a request of it is read,
    // handled and answered (an open event stream for its whole life); before
    // its request head has arrived whole, and between requests, it waits
    // without one. At most a quarter of them wait for slow request bodies
    // (see min_transfer_rate).
    int threads = 96;
    // The time an answer may wait for its peer in all, beside its size at
    // min_transfer_rate.
    int write_timeout_s = 5;
    // How long a connection may wait idle for its next request (from when its
    // last answer has left the server: a peer still taking a long answer is
    // not idle), and how many may wait at once (beyond, an answer that would leave one more idle says
    // that its connection closes, and it does).
    int keep_alive_timeout_s = 5;
    int max_idle_connections = 512;
    int keep_alive_max_requests = 1000;
    // How long a request head may take to arrive in all (from the accept or
    // its first byte), and its body (from the end of its head; beside its
    // declared length, or in chunks what has arrived, at min_transfer_rate;
    // a body that sends nothing for the body time-out is late). At most this
    // many connections may wait for their heads, from one peer address and
    // in all: beyond, the oldest one still waiting for its first head is
    // answered 503 with Retry-After and closed (load is shed, never a request
    // left without an answer).
    int request_header_timeout_s = 5;
    int request_body_timeout_s = 10;
    int max_pending_connections = 256;
    int max_pending_per_peer = 128;
    // Request bodies (chunked ones too) beyond this answer 413.
    size_t max_body_bytes = size_t(64) << 20;
    // The slowest useful transfer, in bytes a second. An answer (each piece
    // of an event stream) may wait for its peer the write time-out plus its
    // size at this rate in all, then its connection is cut. A request body
    // may take the body time-out plus its length at this rate. It waits for bytes on one of
    // the places for slow bodies (a quarter of the threads) or, with all of
    // them taken, as long as it keeps up with this rate from when a thread
    // takes it up (after a quarter of a second).
    size_t min_transfer_rate = 64 * 1024;
    // The origins (as browsers send them, "http://127.0.0.1:3001") whose
    // pages may call the server; none when unset.
    std::function<bool(const std::string& origin)> admit_origin;
    // The host names under which the server may be called (lower case, IPv6
    // addresses in brackets, no port). When set, a request whose Host header
    // names another host, or another port than the bound one, is refused
    // before the router: a page of a name that an attacker points at this
    // machine must not be answered as if it were ours.
    std::function<bool(std::string_view name)> admit_host;
    // Fields every answer carries (the server's own refusals too), unless
    // its handler set them.
    std::vector<std::pair<std::string, std::string>> fields;
    // The clock the deadlines of connections, requests and answers are read
    // on, and their waits for peers waited on; the steady clock when none.
    std::shared_ptr<const ServerClock> clock;
};

// The host names a server listening on `address` answers under: the loopback
// names, the address's host, and the comma-separated `extra` names (for
// ServerOptions::admit_host).
std::function<bool(std::string_view name)> OwnHostNames(const std::string& address,
                                                        const std::string& extra = "");

class Server {
  public:
    // The router must outlive the server.
    explicit Server(const Router& router, ServerOptions options = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds the listening socket; port 0 takes a free port. Answers the bound port.
    std::expected<int, std::string> bind(const std::string& address);
    // Serves until stop(); returns at once when not bound.
    void serve();
    // Closes the listener and every connection; open streams see
    // StreamSink::is_writable() turn false and end. Safe from any thread.
    void stop();
    // Waits for the work that answers handed on to end, those of answers
    // still being written too (see Response::run_after).
    void finish_after_work();
    bool stopping() const;
    int port() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tolva::api
