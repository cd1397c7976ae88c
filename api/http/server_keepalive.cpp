#include "api/http/server_keepalive.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "api/helpers/log.h"

namespace tolva::api::detail {
namespace {

using Clock = std::chrono::steady_clock;

// How long a thread that has answered waits for the next request of its
// connection before it hands the connection to the watcher: a client that
// sends its requests one after another stays on the fast path.
constexpr int kLingerMs = 2;

// A request head is awaited in the watcher up to this size; a longer one is
// handed on whole, and httplib reads and judges it within the request's time.
constexpr size_t kMaxHead = 16 * 1024;

// A request is awaited in the watcher, head and body, up to this size (well
// inside a socket's receive buffer): a body that follows its head in another
// segment, however late within the body time-out, holds no thread. The rest
// of a longer body is read by the thread that serves it.
constexpr size_t kMaxAwaited = 64 * 1024;

// How long in all a request may wait for body bytes beyond kMaxAwaited
// without a slow-reader slot (all taken).
constexpr int kSlowReadGraceMs = 250;

// The watcher's events carry a connection's tag (never 0) and socket.
constexpr uint64_t kWakeEvent = 0;

int until_ms(Clock::time_point t) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, INT32_MAX));
}

bool take(std::atomic<int>& free) {
    int n = free.load();
    while (n > 0)
        if (free.compare_exchange_weak(n, n - 1)) return true;
    return false;
}

// Waits up to `ms` for `events` on `fd`: above 0 ready, 0 timed out, below 0
// failed.
int wait_for(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, ms);
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

int millis(time_t sec, time_t usec) {
    return static_cast<int>(sec * 1000 + usec / 1000);
}

void address_of(const sockaddr_storage& a, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (a.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

// A connection's socket as httplib reads and writes it: reads are buffered
// (the request line is read byte by byte) and the buffer lives as long as the
// connection, so that bytes of a next request read early are never lost.
// Reads of a request end at its deadline; a read that has to wait for the
// peer holds one of the server's slow-reader slots while it waits, or gives
// up after a short grace in all when none is free.
class SocketStream final : public httplib::Stream {
  public:
    SocketStream(int sock, int read_ms, int write_ms, std::atomic<int>& slow_readers)
        : sock_(sock), read_ms_(read_ms), write_ms_(write_ms), slow_readers_(slow_readers) {}

    bool buffered() const { return off_ < len_; }

    // Copies the bytes read but not yet taken (at most `size`).
    size_t copy_buffered(char* into, size_t size) const {
        size_t n = std::min(size, len_ - off_);
        std::memcpy(into, buf_.data() + off_, n);
        return n;
    }

    void begin_request(Clock::time_point deadline) {
        deadline_ = deadline;
        grace_ms_ = kSlowReadGraceMs;
        failed_ = false;
    }
    // A read of the request failed: where its next one would begin is unknown.
    bool failed() const { return failed_; }
    void end_request() { deadline_ = Clock::time_point::max(); }

    bool is_readable() const override { return buffered() || wait_readable(); }

    bool is_writable() const override { return wait_for(sock_, POLLOUT, write_ms_) > 0 && alive(); }

    ssize_t read(char* ptr, size_t size) override {
        if (buffered()) {
            size_t n = std::min(size, len_ - off_);
            std::memcpy(ptr, buf_.data() + off_, n);
            off_ += n;
            return static_cast<ssize_t>(n);
        }
        if (!wait_readable()) {
            failed_ = true;
            return -1;
        }
        off_ = len_ = 0;
        if (size >= buf_.size()) return receive(ptr, size);
        ssize_t got = receive(buf_.data(), buf_.size());
        if (got <= 0) return got;
        size_t n = std::min(size, static_cast<size_t>(got));
        std::memcpy(ptr, buf_.data(), n);
        off_ = n;
        len_ = static_cast<size_t>(got);
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        for (;;) {
            ssize_t n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            return n;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&a), &len) == 0) address_of(a, ip, port);
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&a), &len) == 0) address_of(a, ip, port);
    }

    socket_t socket() const override { return sock_; }

  private:
    // The slot is held only while waiting: a request whose body has arrived
    // (one being handled or answered) must not keep others from waiting.
    bool wait_readable() const {
        int r = wait_for(sock_, POLLIN, 0);
        if (r != 0) return r > 0;
        int ms = std::min(read_ms_, until_ms(deadline_));
        const bool slot = take(slow_readers_);
        if (!slot) ms = std::min(ms, grace_ms_);
        if (ms <= 0) {
            if (slot) slow_readers_.fetch_add(1);
            return false;
        }
        auto start = Clock::now();
        r = wait_for(sock_, POLLIN, ms);
        if (slot) {
            slow_readers_.fetch_add(1);
        } else {
            auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
            grace_ms_ -= std::max<int>(static_cast<int>(waited.count()), 1);
        }
        return r > 0;
    }

    ssize_t receive(char* into, size_t size) {
        for (;;) {
            ssize_t n = ::recv(sock_, into, size, 0);
            if (n < 0 && errno == EINTR) continue;
            failed_ = failed_ || n <= 0;
            return n;
        }
    }

    // The peer has not closed its side (data waiting counts as alive).
    bool alive() const {
        int r = wait_for(sock_, POLLIN, 0);
        if (r == 0) return true;
        if (r < 0) return false;
        char c;
        ssize_t n = ::recv(sock_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }

    int sock_;
    int read_ms_, write_ms_;
    std::array<char, 4096> buf_{};
    size_t off_ = 0, len_ = 0;
    std::atomic<int>& slow_readers_;
    Clock::time_point deadline_ = Clock::time_point::max();
    bool failed_ = false;
    mutable int grace_ms_ = kSlowReadGraceMs;
};

std::string peer_of(int sock) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    std::string ip;
    int port = 0;
    if (::getpeername(sock, reinterpret_cast<sockaddr*>(&a), &len) == 0) address_of(a, ip, port);
    return ip;
}

}  // namespace

struct KeepAliveServer::Connection {
    Connection(int s, int read_ms, int write_ms, size_t requests, std::atomic<int>& slow_readers)
        : sock(s), stream(s, read_ms, write_ms, slow_readers), remaining(requests) {}
    ~Connection() {
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int sock;
    SocketStream stream;
    size_t remaining;  // requests it may still make
    std::string peer;  // its address, for the count per peer
    // While watched: closed at `until`; `head_until` bounds its head once
    // that has begun, `body_until` its body once its head is whole. Pending
    // ones are counted by age (`order`).
    Clock::time_point until{}, head_until = Clock::time_point::max(), body_until = Clock::time_point::max();
    bool started = false;  // part of a head has arrived
    bool pressed = false;  // made way for newer ones with its head whole: served with its body partial
    bool pending = false;
    uint64_t order = 0;
    uint32_t tag = 0;  // of its registration with the watcher
};

namespace {

using Head = KeepAliveServer::Head;

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// How many body bytes to await after the head `head` (its header lines): its
// Content-Length when it is one plain number, else none (a chunked body, one
// whose client waits for "100 Continue", or a head httplib will refuse is
// handed on at once).
size_t awaited_body(std::string_view head) {
    std::optional<size_t> length;
    for (size_t at = head.find('\n'); at != std::string_view::npos && at + 1 < head.size();) {
        size_t end = head.find('\n', at + 1);
        std::string_view line =
            head.substr(at + 1, end == std::string_view::npos ? std::string_view::npos : end - at - 1);
        at = end;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = line.substr(0, colon), value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        if (same_name(name, "Transfer-Encoding") || same_name(name, "Expect")) return 0;
        if (!same_name(name, "Content-Length")) continue;
        size_t n = 0;
        auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (length || value.empty() || ec != std::errc() || p != value.data() + value.size()) return 0;
        length = n;
    }
    return length.value_or(0);
}

// How far the next request of `c` has arrived, read without taking it from
// the socket. httplib ends a head at a line that is "\r\n" alone (lines that
// end in a bare "\n" are skipped), so "\n\r\n" marks its end. A head beyond
// kMaxHead, and a request beyond kMaxAwaited, counts as whole; so does one
// that declares a body beyond `max_body`, which is refused unread.
Head head_of(const KeepAliveServer::Connection& c, size_t max_body) {
    char buf[kMaxAwaited];
    size_t have = c.stream.copy_buffered(buf, kMaxAwaited);
    ssize_t n = 0;
    if (have < kMaxAwaited) {
        do n = ::recv(c.sock, buf + have, kMaxAwaited - have, MSG_PEEK | MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
    }
    size_t total = have + static_cast<size_t>(std::max<ssize_t>(n, 0));
    const bool closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    std::string_view got(buf, total);
    auto end = got.find("\n\r\n");
    if (end == std::string_view::npos) {
        if (total >= kMaxHead) return Head::Whole;
        if (closed) return Head::Closed;
        return total == 0 ? Head::None : Head::Partial;
    }
    size_t head = end + 3;
    size_t body = awaited_body(got.substr(0, end + 1));
    if (total >= kMaxAwaited || total - head >= body || body > max_body) return Head::Whole;
    return closed ? Head::Closed : Head::Body;
}

}  // namespace

// The request threads. It registers itself with its server while it runs, so
// that the watcher can hand it connections whose next request arrived.
class KeepAliveServer::Pool final : public httplib::TaskQueue {
  public:
    Pool(KeepAliveServer& server, size_t threads) : server_(server) {
        for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
        std::lock_guard lock(server_.pool_mu_);
        server_.pool_ = this;
        std::lock_guard watch(server_.watch_mu_);
        server_.closing_ = false;
    }

    // httplib hands over each accepted socket here, on its listening thread:
    // registering it with the watcher is quick, and it takes a thread only
    // once its head has arrived.
    void enqueue(std::function<void()> fn) override {
        try {
            fn();
        } catch (const std::exception& e) {
            helpers::PrintErrorf("Connection: %s", e.what());
        }
    }

    void submit(std::function<void()> fn) {
        {
            std::lock_guard lock(mu_);
            jobs_.push_back(std::move(fn));
        }
        cv_.notify_one();
    }

    // The jobs queued so far still run.
    void shutdown() override {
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
                cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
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

KeepAliveServer::KeepAliveServer(const Limits& limits)
    : limits_(limits), slow_readers_free_(static_cast<int>(std::max<size_t>(limits.threads / 4, 1))) {
    limits_.threads = std::max<size_t>(limits_.threads, 1);
    limits_.max_pending = std::max<size_t>(limits_.max_pending, 1);
    limits_.max_pending_per_peer = std::max<size_t>(limits_.max_pending_per_peer, 1);
    new_task_queue = [this] { return new Pool(*this, limits_.threads); };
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
        ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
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
    auto s = svr_sock_.exchange(INVALID_SOCKET);
    if (s != INVALID_SOCKET) ::close(s);
}

void KeepAliveServer::widen_backlog() {
    socket_t s = svr_sock_;
    if (s != INVALID_SOCKET) ::listen(s, SOMAXCONN);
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
        --idle_;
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
    // head has arrived meanwhile goes on to the pool, one still waiting for
    // it is closed (a client still sending its head after newer ones came is
    // the likeliest to be stalling). False when there is none.
    auto make_way = [&](auto match) {
        auto oldest = std::find_if(pending_.begin(), pending_.end(),
                                   [&](const auto& p) { return match(*watched_.at(p.second)); });
        if (oldest == pending_.end()) return false;
        int fd = oldest->second;
        Connection& o = *watched_.at(fd);
        Head head = head_of(o, limits_.max_body);
        // One whose body is still coming is read on a thread from here on.
        o.pressed = head == Head::Body;
        (head == Head::Whole || o.pressed ? moves.ready : moves.closing).push_back(unwatch(fd));
        return true;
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
    if (!moves.late.empty() && limits_.refusal) {
        // Small enough for any socket's send buffer: sent without waiting, or not at all.
        const std::string answer = limits_.refusal("Request body timed out");
        for (const auto& c : moves.late)
            (void)!::send(c->sock, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    moves.late.clear();
    for (auto& c : moves.ready) resume(std::move(c));
    moves.ready.clear();
}

bool KeepAliveServer::process_and_close_socket(socket_t sock) {
    auto c = std::make_shared<Connection>(sock, millis(read_timeout_sec_, read_timeout_usec_),
                                          millis(write_timeout_sec_, write_timeout_usec_),
                                          std::max<size_t>(keep_alive_max_count_, 1), slow_readers_free_);
    c->peer = peer_of(sock);
    auto now = Clock::now();
    // Silent, it waits no longer than an idle connection would.
    c->head_until = now + limits_.header_timeout;
    c->until =
        std::min(c->head_until, now + std::chrono::seconds(std::max<time_t>(keep_alive_timeout_sec_, 0)));
    add_watched(std::move(c), true);
    return true;
}

void KeepAliveServer::serve(std::shared_ptr<Connection> c) {
    for (;;) {
        if (svr_sock_ == INVALID_SOCKET) return;  // the server stops: dropping closes
        Head head = head_of(*c, limits_.max_body);
        if ((head == Head::None || head == Head::Body) && wait_for(c->sock, POLLIN, kLingerMs) > 0)
            head = head_of(*c, limits_.max_body);
        if (head == Head::Closed) return;
        if (head == Head::Body && std::exchange(c->pressed, false)) head = Head::Whole;
        if (head != Head::Whole) return wait(std::move(c), head);
        bool last = c->remaining <= 1;
        bool closed = false;
        // The body's time runs from the end of its head, which the watcher may have seen.
        auto body_until =
            c->body_until != Clock::time_point::max() ? c->body_until : Clock::now() + limits_.body_timeout;
        c->body_until = Clock::time_point::max();
        c->stream.begin_request(body_until);
        marks() = {};
        bool ok = process_request(c->stream, last, closed, nullptr);
        c->stream.end_request();
        if (!ok || closed || last || c->stream.failed() || marks().close) return;
        --c->remaining;
    }
}

KeepAliveServer::RequestMarks& KeepAliveServer::marks() {
    thread_local RequestMarks m;
    return m;
}

void KeepAliveServer::wait(std::shared_ptr<Connection> c, Head head) {
    auto now = Clock::now();
    c->started = head != Head::None;
    c->head_until = Clock::time_point::max();
    c->body_until = Clock::time_point::max();
    if (head == Head::None)
        c->until = now + std::chrono::seconds(std::max<time_t>(keep_alive_timeout_sec_, 0));
    else
        begun(*c, head, now);
    add_watched(std::move(c), c->started);
}

void KeepAliveServer::begun(Connection& c, Head head, Clock::time_point now) {
    c.started = true;
    if (head == Head::Body) {
        if (c.body_until == Clock::time_point::max()) c.body_until = now + limits_.body_timeout;
        c.until = c.body_until;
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
    if (closing_ || epoll_ < 0 || (!pending && idle_ >= limits_.max_idle)) return;
    // Edge-triggered: a head that has partly arrived wakes the watcher again
    // only when more of it comes (and at once when it is added with bytes).
    // The tag tells an event of a closed connection from one of a new
    // connection on the same socket number.
    if (++next_tag_ == 0) ++next_tag_;  // 0 is the wake-up's
    c->tag = next_tag_;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    ev.data.u64 = uint64_t{c->tag} << 32 | static_cast<uint32_t>(c->sock);
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, c->sock, &ev) != 0) return;
    if (pending)
        add_pending(*c, moves);
    else
        ++idle_;
    watched_.emplace(c->sock, std::move(c));
}

void KeepAliveServer::resume(std::shared_ptr<Connection> c) {
    std::lock_guard lock(pool_mu_);
    if (!pool_) return;
    pool_->submit([this, c = std::move(c)]() mutable { serve(std::move(c)); });
}

void KeepAliveServer::watch() {
    std::array<epoll_event, 64> events;
    auto swept = Clock::now();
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
            auto now = Clock::now();
            for (int i = 0; i < n; ++i) {
                if (events[i].data.u64 == kWakeEvent) return;
                int fd = static_cast<int>(static_cast<uint32_t>(events[i].data.u64));
                auto it = watched_.find(fd);
                if (it == watched_.end() || it->second->tag != events[i].data.u64 >> 32) continue;
                Connection& c = *it->second;
                Head head = head_of(c, limits_.max_body);
                if (head == Head::Whole) {
                    moves.ready.push_back(unwatch(fd));
                } else if (head == Head::Closed || (events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))) {
                    moves.closing.push_back(unwatch(fd));
                } else if (head == Head::Partial || head == Head::Body) {
                    // Its head began: from now on (or from its accept) it has
                    // the header timeout; once the head is whole, its body has
                    // the body timeout.
                    begun(c, head, now);
                    if (!c.pending) {
                        --idle_;
                        add_pending(c, moves);
                    }
                }
            }
            if (now - swept >= std::chrono::milliseconds(100)) {
                swept = now;
                std::vector<int> expired;
                for (const auto& [fd, c] : watched_)
                    if (c->until <= now) expired.push_back(fd);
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
