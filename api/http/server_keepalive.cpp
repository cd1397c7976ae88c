#include "api/http/server_keepalive.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "api/helpers/allocator.h"
#include "api/helpers/log.h"
#include "api/http/connection_stream.h"

namespace tolva::api::detail {
namespace {

// How long a thread that has answered waits for the next request of its
// connection before it hands the connection to the watcher: a client that
// sends its requests one after another stays on the fast path.
constexpr int kLingerMs = 2;

// How long a connection that is closed by the server may still send before
// the close (see Connection::lingering; ConnectionStream::drain bounds the bytes).
constexpr std::chrono::seconds kLinger{2};

// How long a request thread waits for work before it gives back what it
// keeps cached: longer than the gaps of a steady load, so that it gives
// back only after a burst.
constexpr std::chrono::seconds kIdleThread{2};

// The watcher's events carry a connection's tag (never 0) and socket.
constexpr uint64_t kWakeEvent = 0;

// Bytes written to `sock` that have not left the server yet (not taken by
// the peer's side, or not acknowledged); 0 when that cannot be told.
size_t Unsent(int sock) {
    int n = 0;
    if (::ioctl(sock, TIOCOUTQ, &n) != 0) return 0;
    return n > 0 ? static_cast<size_t>(n) : 0;
}

// A time-out as poll() takes it: a very long setting waits long, not for ever.
int millis(std::chrono::milliseconds t) {
    return static_cast<int>(std::clamp<int64_t>(t.count(), 0, INT32_MAX));
}

}  // namespace

struct KeepAliveServer::Connection {
    Connection(int s, int write_ms, size_t requests, std::atomic<int>& slow_readers, size_t min_rate,
               const ServerClock* clock)
        : sock(s), stream(s, write_ms, slow_readers, min_rate, clock), remaining(requests) {}
    ~Connection() {
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int sock;
    ConnectionStream stream;
    size_t remaining;       // requests it may still make
    bool answered = false;  // it has been answered before: a kept-alive one
    std::string peer;       // its address, for the count per peer
    // While watched: closed at `until`; `head_until` bounds its head once
    // that has begun, `body_until` its body once its head is whole. Pending
    // ones are counted by age (`order`).
    Clock::time_point until{}, head_until = Clock::time_point::max(), body_until = Clock::time_point::max();
    bool started = false;  // part of a head has arrived
    // Answered for the last time, its sending side shut: the socket stays
    // open until the peer closes, sends more than a lingering connection
    // reads, or its time is up; what it sends meanwhile is read and dropped
    // as it comes, so that the close does not reset the connection before
    // the peer has read the answer (nor a peer still sending a refused body
    // fail on a full window before it reads the refusal).
    bool lingering = false;
    bool pressed = false;  // made way for newer ones with its head whole: served with its body partial
    bool pending = false;
    // Its last answer is still in the socket's send queue: the peer is
    // taking it. Its time (`after_sent`: idle or lingering) runs from when
    // the queue is empty, which it must be by `until`.
    bool sending = false;
    Clock::duration after_sent{};
    uint64_t order = 0;
    uint32_t tag = 0;  // of its registration with the watcher
};

namespace {

// What wakes the watcher for a connection: what arrives (a lingering one's
// is dropped), or the peer's close.
uint32_t events_for(const KeepAliveServer::Connection&) {
    return EPOLLIN | EPOLLRDHUP | EPOLLET;
}

}  // namespace

// The request threads. It registers itself with its server while it runs, so
// that the watcher can hand it connections whose next request arrived.
class KeepAliveServer::Pool {
  public:
    Pool(KeepAliveServer& server, size_t threads) : server_(server) {
        for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
        std::lock_guard lock(server_.pool_mu_);
        server_.pool_ = this;
        std::lock_guard watch(server_.watch_mu_);
        server_.closing_ = false;
    }

    void submit(std::function<void()> fn) {
        {
            std::lock_guard lock(mu_);
            jobs_.push_back(std::move(fn));
        }
        cv_.notify_one();
    }

    // The jobs queued so far still run.
    void shutdown() {
        {
            std::lock_guard lock(server_.pool_mu_);
            if (server_.pool_ == this) server_.pool_ = nullptr;
        }
        server_.close_waiting();  // nothing could take them up again
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_) t.join();
        threads_.clear();
    }

  private:
    void work() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(mu_);
                const auto ready = [&] { return stop_ || !jobs_.empty(); };
                // A thread idle for a while gives back the blocks it keeps
                // cached (megabytes after large answers) before it sleeps.
                if (!cv_.wait_for(lock, kIdleThread, ready)) {
                    lock.unlock();
                    helpers::ReleaseThreadCache();
                    lock.lock();
                    cv_.wait(lock, ready);
                }
                if (jobs_.empty()) return;
                fn = std::move(jobs_.front());
                jobs_.pop_front();
            }
            try {
                fn();
            } catch (const std::exception& e) {
                helpers::PrintErrorf("Connection: %s", e.what());
            } catch (...) {
                helpers::PrintError("Connection: unexpected error");
            }
        }
    }

    KeepAliveServer& server_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

KeepAliveServer::KeepAliveServer(const Limits& limits, Serve serve)
    : limits_(limits),
      serve_(std::move(serve)),
      slow_readers_free_(static_cast<int>(std::max<size_t>(limits.threads / 4, 1))) {
    limits_.threads = std::max<size_t>(limits_.threads, 1);
    limits_.max_pending = std::max<size_t>(limits_.max_pending, 1);
    limits_.max_pending_per_peer = std::max<size_t>(limits_.max_pending_per_peer, 1);
    limits_.max_requests = std::max<size_t>(limits_.max_requests, 1);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_ = wake_ >= 0 ? new_epoll() : -1;
    if (epoll_ >= 0)
        watcher_ = std::thread([this] { watch(); });
    else
        // Every connection is closed once accepted: the server cannot serve.
        helpers::PrintCriticalf("Keep-alive watcher: cannot start: %s", std::strerror(errno));
}

int KeepAliveServer::new_epoll() const {
    int fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0) return -1;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeEvent;
    if (::epoll_ctl(fd, EPOLL_CTL_ADD, wake_, &ev) == 0) return fd;
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
}

bool KeepAliveServer::renew_epoll() {
    int fresh = new_epoll();
    if (fresh < 0) return false;
    std::vector<std::shared_ptr<Connection>> lost;  // dropped after the lock: each closes its socket
    std::lock_guard lock(watch_mu_);
    int old = std::exchange(epoll_, fresh);
    std::vector<int> failed;
    for (const auto& [fd, c] : watched_) {
        epoll_event ev{};
        ev.events = events_for(*c);
        ev.data.u64 = uint64_t{c->tag} << 32 | static_cast<uint32_t>(fd);
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) failed.push_back(fd);
    }
    for (int fd : failed) lost.push_back(unwatch(fd));
    ::close(old);
    return true;
}

KeepAliveServer::~KeepAliveServer() {
    close_waiting();
    if (watcher_.joinable()) {
        uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
        watcher_.join();
    }
    if (wake_ >= 0) ::close(wake_);
    if (epoll_ >= 0) ::close(epoll_);
}

void KeepAliveServer::close_listener() {
    int s = listener_.exchange(-1);
    if (s >= 0) ::close(s);
}

int KeepAliveServer::bind(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
        rc != 0) {
        errno = rc == EAI_SYSTEM ? errno : EADDRNOTAVAIL;
        return -1;
    }
    int err = EADDRNOTAVAIL;
    int sock = -1;
    for (addrinfo* a = found; a && sock < 0; a = a->ai_next) {
        sock = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (sock < 0) {
            err = errno;
            continue;
        }
        // SO_REUSEADDR only: a second server must not share a port that is taken.
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // As many waiting connections as the system allows: a burst beyond a
        // short backlog would wait a second and more for the peers' retries.
        if (::bind(sock, a->ai_addr, a->ai_addrlen) != 0 || ::listen(sock, SOMAXCONN) != 0) {
            err = errno;
            ::close(sock);
            sock = -1;
        }
    }
    ::freeaddrinfo(found);
    if (sock < 0) {
        errno = err;
        return -1;
    }
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ::getsockname(sock, reinterpret_cast<sockaddr*>(&bound), &len);
    const int at = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(bound).sin6_port)
                                               : ntohs(reinterpret_cast<sockaddr_in&>(bound).sin_port);
    close_listener();
    listener_ = sock;
    return at;
}

void KeepAliveServer::listen() {
    if (stopped_ || listener_ < 0) return;
    Pool pool(*this, limits_.threads);
    running_ = true;
    while (!stopped_) {
        const int l = listener_;
        if (l < 0) break;
        int r = WaitFor(l, POLLIN, 100);
        if (r <= 0) {
            if (r < 0) break;
            continue;
        }
        int sock = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
        if (sock < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));  // no busy loop without descriptors
            continue;
        }
        int yes = 1;
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        try {
            accepted(sock);
        } catch (const std::exception& e) {
            helpers::PrintErrorf("Connection: %s", e.what());
        }
    }
    pool.shutdown();
    running_ = false;
}

void KeepAliveServer::stop() {
    stopped_ = true;
    int l = listener_;
    if (l >= 0) ::shutdown(l, SHUT_RDWR);  // wakes the accepting thread
    close_waiting();
}

void KeepAliveServer::close_waiting() {
    std::vector<std::shared_ptr<Connection>> closing;  // dropped after the lock: each closes its socket
    std::lock_guard lock(watch_mu_);
    closing_ = true;
    while (!watched_.empty()) closing.push_back(unwatch(watched_.begin()->first));
}

std::shared_ptr<KeepAliveServer::Connection> KeepAliveServer::unwatch(int fd) {
    auto it = watched_.find(fd);
    if (it == watched_.end()) return nullptr;
    auto c = std::move(it->second);
    watched_.erase(it);
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    if (!c->pending) {
        if (!c->lingering) --idle_count_;
        return c;
    }
    c->pending = false;
    pending_.erase(c->order);
    auto p = pending_by_peer_.find(c->peer);
    if (p != pending_by_peer_.end() && --p->second == 0) pending_by_peer_.erase(p);
    return c;
}

void KeepAliveServer::add_pending(Connection& c, Moves& moves) {
    auto of_peer = [&] {
        auto p = pending_by_peer_.find(c.peer);
        return p == pending_by_peer_.end() ? size_t(0) : p->second;
    };
    // The oldest pending connection that `match` picks makes way: one whose
    // head has arrived meanwhile goes on to the pool, one whose body is
    // still coming is read on a thread from here on, and a new one still
    // waiting for its first head is answered 503 and closed (a client still
    // sending its head after newer ones came is the likeliest to be
    // stalling; one that is not learns to come back, and its request is
    // never left without an answer). A kept-alive connection partway through
    // its next head is not shed: its request has begun, and its header time
    // bounds it. False when there is none.
    auto make_way = [&](auto match) {
        for (const auto& [order, fd] : pending_) {
            Connection& o = *watched_.at(fd);
            if (!match(o)) continue;
            Arrival a = o.stream.arrive(limits_.max_body);
            if (o.answered && (a == Arrival::None || a == Arrival::Partial)) continue;
            o.pressed = a == Arrival::Body;
            (a == Arrival::Whole || o.pressed ? moves.ready
             : a == Arrival::Closed           ? moves.closing
                                              : moves.shed)
                .push_back(unwatch(fd));
            return true;
        }
        return false;
    };
    while (of_peer() >= limits_.max_pending_per_peer &&
           make_way([&](const Connection& o) { return o.peer == c.peer; })) {
    }
    while (pending_.size() >= limits_.max_pending && make_way([](const Connection&) { return true; })) {
    }
    c.pending = true;
    c.order = next_order_++;
    pending_.emplace(c.order, c.sock);
    ++pending_by_peer_[c.peer];
}

void KeepAliveServer::finish(Moves& moves) {
    moves.closing.clear();  // closes them
    // Refusals small enough for any socket's send buffer: sent without
    // waiting, or not at all; the connection lingers so that its close does
    // not discard the answer.
    auto refuse = [&](std::vector<std::shared_ptr<Connection>>& which, int status, std::string_view reason) {
        if (!which.empty() && limits_.refusal) {
            const std::string answer = limits_.refusal(status, reason, false);
            const std::string to_head = limits_.refusal(status, reason, true);
            for (auto& c : which) {
                const std::string& a = c->stream.awaiting_head_method() ? to_head : answer;
                (void)!::send(c->sock, a.data(), a.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                linger(std::move(c));
            }
        }
        which.clear();
    };
    refuse(moves.late, 408, "Request body timed out");
    refuse(moves.shed, 503, "Server busy");
    for (auto& c : moves.ready) resume(std::move(c));
    moves.ready.clear();
}

void KeepAliveServer::accepted(int sock) {
    auto c = std::make_shared<Connection>(sock, millis(limits_.write_timeout), limits_.max_requests, slow_readers_free_, limits_.min_rate,
                                          limits_.clock.get());
    c->stream.set_body_silence(limits_.body_timeout);
    c->peer = c->stream.remote_ip();
    auto now = this->now();
    // Silent, it waits no longer than an idle connection would.
    c->head_until = now + limits_.header_timeout;
    c->until = std::min(c->head_until, now + limits_.keep_alive);
    add_watched(std::move(c), true);
}

void KeepAliveServer::serve(std::shared_ptr<Connection> c) {
    for (;;) {
        if (stopped_) return;  // the server stops: dropping closes
        Arrival a = c->stream.arrive(limits_.max_body);
        if ((a == Arrival::None || a == Arrival::Body) && WaitFor(c->sock, POLLIN, kLingerMs) > 0)
            a = c->stream.arrive(limits_.max_body);
        if (a == Arrival::Closed) return;
        if (a == Arrival::Body && std::exchange(c->pressed, false)) a = Arrival::Whole;
        if (a != Arrival::Whole) return wait(std::move(c), a);
        // Whether the connection ends after this answer is decided before
        // it is written, so that the answer says so: its last request, a
        // peer that has ended its side, HTTP/1.0, or no idle place left.
        bool last = c->remaining <= 1 || c->stream.peer_ended() || idle_count_.load() >= limits_.max_idle;
        // The body's time runs from the end of its head, which the watcher may have seen.
        auto body_until =
            c->body_until != Clock::time_point::max() ? c->body_until : body_deadline(*c, now());
        c->body_until = Clock::time_point::max();
        bool ok = serve_(c->stream, body_until, last);
        const bool broken = c->stream.failed();  // where its next request would begin is unknown
        c->stream.end_request();
        c->answered = true;
        // A peer that takes no answer, or has ended its side, has nothing left to read or send.
        if (c->stream.write_failed() || c->stream.peer_ended()) return;
        // A request refused while its body was still coming is answered, then
        // the connection lingers so that its peer reads the refusal.
        if (!ok || last || broken) return linger(std::move(c));
        --c->remaining;
    }
}

void KeepAliveServer::linger(std::shared_ptr<Connection> c) {
    ::shutdown(c->sock, SHUT_WR);
    c->lingering = true;
    c->head_until = c->body_until = Clock::time_point::max();
    after_sent(*c, kLinger, now());
    add_watched(std::move(c), false);
}

void KeepAliveServer::wait(std::shared_ptr<Connection> c, Arrival arrival) {
    // Its idle time runs from the end of its answer, its head's or body's
    // from when that began to arrive.
    auto now = this->now();
    const bool started = arrival != Arrival::None;
    c->started = started;
    c->head_until = Clock::time_point::max();
    c->body_until = Clock::time_point::max();
    if (!started)
        after_sent(*c, limits_.keep_alive, now);
    else
        begun(*c, arrival, now);
    add_watched(std::move(c), started);
}

Clock::time_point KeepAliveServer::body_deadline(const Connection& c, Clock::time_point now) const {
    return now + limits_.body_timeout + AtRate(c.stream.declared_body(), limits_.min_rate);
}

void KeepAliveServer::after_sent(Connection& c, Clock::duration then, Clock::time_point now) {
    // A long answer read slowly leaves the server long after its last
    // write: the time between requests counts from when the peer has it.
    const size_t unsent = Unsent(c.sock);
    c.after_sent = then;
    c.sending = unsent > 0;
    if (!c.sending) {
        c.until = now + then;
        return;
    }
    // Bounded as the answer's own writes are: a peer that stops taking it is
    // cut once its rest would have come at the minimum rate.
    c.until = now + limits_.write_timeout + AtRate(unsent, limits_.min_rate);
}

void KeepAliveServer::begun(Connection& c, Arrival arrival, Clock::time_point now) {
    c.started = true;
    c.sending = false;
    if (arrival == Arrival::Body) {
        // Its head has just ended, or more of its body has come: the body
        // may go silent for the body time-out from here.
        if (c.body_until == Clock::time_point::max()) c.body_until = body_deadline(c, now);
        c.stream.heard(now);
        c.until = std::min(c.body_until, c.stream.silent_until());
        return;
    }
    if (c.head_until == Clock::time_point::max()) c.head_until = now + limits_.header_timeout;
    c.until = c.head_until;
}

void KeepAliveServer::add_watched(std::shared_ptr<Connection> c, bool pending) {
    Moves moves;
    {
        std::lock_guard lock(watch_mu_);
        add_watched_locked(std::move(c), pending, moves);
    }
    finish(moves);
}

void KeepAliveServer::add_watched_locked(std::shared_ptr<Connection> c, bool pending, Moves& moves) {
    // Nothing is dropped here for want of an idle place: the answer that
    // preceded this said whether the connection would be kept.
    if (closing_ || epoll_ < 0) return;
    // Edge-triggered: a head that has partly arrived wakes the watcher again
    // only when more of it comes (and at once when it is added with bytes).
    // The tag tells an event of a closed connection from one of a new
    // connection on the same socket number.
    if (++next_tag_ == 0) ++next_tag_;  // 0 is the wake-up's
    c->tag = next_tag_;
    epoll_event ev{};
    ev.events = events_for(*c);
    ev.data.u64 = uint64_t{c->tag} << 32 | static_cast<uint32_t>(c->sock);
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, c->sock, &ev) != 0) {
        helpers::PrintErrorf("Keep-alive watcher: cannot watch a connection: %s", std::strerror(errno));
        return;
    }
    // A lingering connection is neither: it takes no idle place from kept-alive ones.
    if (pending)
        add_pending(*c, moves);
    else if (!c->lingering)
        ++idle_count_;
    watched_.emplace(c->sock, std::move(c));
}

void KeepAliveServer::resume(std::shared_ptr<Connection> c) {
    std::lock_guard lock(pool_mu_);
    if (!pool_) return;
    pool_->submit([this, c = std::move(c)]() mutable { serve(std::move(c)); });
}

void KeepAliveServer::watch() {
    std::array<epoll_event, 64> events;
    auto swept = now();
    for (;;) {
        int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 100);
        if (n < 0 && errno != EINTR) {
            // Connections that wait here would never be served again: the
            // watcher starts over on a new epoll instance with all of them,
            // and when it cannot, the server stops.
            helpers::PrintErrorf("Keep-alive watcher: epoll_wait failed: %s", std::strerror(errno));
            if (renew_epoll()) {
                helpers::PrintInfof("Keep-alive watcher: resumed with %d waiting connections",
                                    static_cast<int>(waiting()));
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(10));  // no busy loop on a lasting fault
                continue;
            }
            helpers::PrintCriticalf("Keep-alive watcher: cannot resume (%s): the server stops",
                                    std::strerror(errno));
            close_waiting();
            {
                std::lock_guard lock(watch_mu_);
                ::close(std::exchange(epoll_, -1));
            }
            close_listener();
            return;
        }
        Moves moves;
        {
            std::lock_guard lock(watch_mu_);
            auto now = this->now();
            for (int i = 0; i < n; ++i) {
                if (events[i].data.u64 == kWakeEvent) return;
                int fd = static_cast<int>(static_cast<uint32_t>(events[i].data.u64));
                auto it = watched_.find(fd);
                if (it == watched_.end() || it->second->tag != events[i].data.u64 >> 32) continue;
                Connection& c = *it->second;
                if (c.lingering) {
                    if (!c.stream.drain()) moves.closing.push_back(unwatch(fd));
                    continue;
                }
                // Only what arrived since the last event is received and scanned.
                Arrival a = c.stream.arrive(limits_.max_body);
                if (c.body_until != Clock::time_point::max() && c.until <= now) {
                    // The rest of a body that comes after its time (or after
                    // a silence longer than allowed) is late, whether or not
                    // the sweep has seen its time pass.
                    moves.late.push_back(unwatch(fd));
                } else if (a == Arrival::Whole) {
                    // What it still awaits is read on a thread, silent at most
                    // the body time-out from these bytes.
                    if (c.body_until != Clock::time_point::max()) c.stream.heard(now);
                    moves.ready.push_back(unwatch(fd));
                } else if (a == Arrival::Closed || (events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))) {
                    moves.closing.push_back(unwatch(fd));
                } else if (a == Arrival::Partial || a == Arrival::Body) {
                    // Its head began: from now on (or from its accept) it has
                    // the header timeout; once the head is whole, its body has
                    // the body timeout.
                    begun(c, a, now);
                    if (!c.pending) {
                        --idle_count_;
                        add_pending(c, moves);
                    }
                }
            }
            if (now - swept >= std::chrono::milliseconds(100)) {
                swept = now;
                std::vector<int> expired;
                for (const auto& [fd, c] : watched_) {
                    // Its answer has left since the last sweep: its time
                    // runs from now (at most one sweep late, never early).
                    if (c->sending && Unsent(c->sock) == 0) {
                        c->sending = false;
                        c->until = now + c->after_sent;
                    }
                    if (c->until <= now) expired.push_back(fd);
                }
                for (int fd : expired) {
                    auto c = unwatch(fd);
                    (c->body_until != Clock::time_point::max() ? moves.late : moves.closing)
                        .push_back(std::move(c));
                }
            }
        }
        finish(moves);
    }
}

}  // namespace tolva::api::detail
