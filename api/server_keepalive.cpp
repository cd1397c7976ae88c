/*
 * Serves keep-alive connections without tying up a request thread for each idle one. A pool thread
 * runs serve, which answers requests until the connection goes quiet; park then lists it in idle_
 * and in epoll, and the watcher thread either hands it back to the pool through resume when
 * something arrives or drops it when its time is up. The connection's shared_ptr is moved along
 * this path, and dropping it closes the socket. idle_mu_ guards the idle list and closing_,
 * pool_mu_ guards the pointer to the running pool.
 */
#include "api/server_keepalive.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <vector>

#include "api/helpers/log.h"

namespace tolva::api::detail {
namespace {

using Clock = std::chrono::steady_clock;

// How long a thread that has answered waits for the next request of its
// connection before it hands the connection to the watcher: a client that
// sends its requests one after another stays on the fast path.
constexpr int kLingerMs = 2;

// Waits up to `ms` for `events` on `fd`: above 0 ready, 0 timed out, below 0
// failed.
int wait_for(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, ms);
        // A signal starts the wait over with the full time, so an interrupted call can last longer
        // than `ms`.
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

// 5 seconds and 500,000 microseconds give 5500; a remainder below one millisecond is dropped.
int millis(time_t sec, time_t usec) {
    return static_cast<int>(sec * 1000 + usec / 1000);
}

// An address of another family gives an empty `ip` and leaves `port` as it was.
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
class SocketStream final : public httplib::Stream {
  public:
    SocketStream(int sock, int read_ms, int write_ms) : sock_(sock), read_ms_(read_ms), write_ms_(write_ms) {}

    bool buffered() const { return off_ < len_; }

    // The buffer is asked first, because poll sees only what the kernel still holds, not bytes
    // already taken into buf_.
    bool is_readable() const override { return buffered() || wait_for(sock_, POLLIN, read_ms_) > 0; }

    bool is_writable() const override { return wait_for(sock_, POLLOUT, write_ms_) > 0 && alive(); }

    // Returns at most what one source has at hand, so fewer bytes than asked are normal. A timeout
    // or failure gives -1, and 0 means that the peer closed its side.
    ssize_t read(char* ptr, size_t size) override {
        if (buffered()) {
            size_t n = std::min(size, len_ - off_);
            std::memcpy(ptr, buf_.data() + off_, n);
            off_ += n;
            return static_cast<ssize_t>(n);
        }
        if (wait_for(sock_, POLLIN, read_ms_) <= 0) return -1;
        off_ = len_ = 0;
        // A read at least as large as the buffer goes straight to the caller's memory, which saves
        // a copy; the buffer stays empty.
        if (size >= buf_.size()) return receive(ptr, size);
        ssize_t got = receive(buf_.data(), buf_.size());
        if (got <= 0) return got;
        size_t n = std::min(size, static_cast<size_t>(got));
        std::memcpy(ptr, buf_.data(), n);
        // If 300 bytes arrive for a 1-byte read, off_ is 1 and len_ 300, and the next 299 bytes
        // come from memory without a system call.
        off_ = n;
        len_ = static_cast<size_t>(got);
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        for (;;) {
            // MSG_NOSIGNAL makes a closed peer an EPIPE error here instead of a SIGPIPE, which by
            // default would end the process. The count returned may be less than `size`.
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
    ssize_t receive(char* into, size_t size) {
        for (;;) {
            ssize_t n = ::recv(sock_, into, size, 0);
            if (n < 0 && errno == EINTR) continue;
            return n;
        }
    }

    // The peer has not closed its side (data waiting counts as alive).
    bool alive() const {
        int r = wait_for(sock_, POLLIN, 0);
        if (r == 0) return true;
        if (r < 0) return false;
        char c;
        // Readable with nothing to read means that the peer has closed. MSG_PEEK leaves the byte
        // in place for the next real read.
        ssize_t n = ::recv(sock_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }

    int sock_;
    int read_ms_, write_ms_;
    std::array<char, 4096> buf_{};
    size_t off_ = 0, len_ = 0;
};

}  // namespace

// One client connection and the owner of its socket: the destructor closes it, so copying is ruled
// out, as a second copy would close the same descriptor again. The stream lives here so that its
// buffer survives parking.
struct KeepAliveServer::Connection {
    Connection(int s, int read_ms, int write_ms, size_t requests)
        : sock(s), stream(s, read_ms, write_ms), remaining(requests) {}
    ~Connection() {
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int sock;
    SocketStream stream;
    size_t remaining;  // requests it may still make
    // Set by park and compared by the watcher's sweep; it has no meaning while a thread serves the
    // connection.
    Clock::time_point idle_until{};
};

// The request threads. It registers itself with its server while it runs, so
// that the watcher can hand it connections whose next request arrived.
class KeepAliveServer::Pool final : public httplib::TaskQueue {
  public:
    Pool(KeepAliveServer& server, size_t threads) : server_(server) {
        for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
        std::lock_guard lock(server_.pool_mu_);
        server_.pool_ = this;
        // Taken while pool_mu_ is held, which fixes the lock order: pool_mu_ before idle_mu_. Code
        // holding idle_mu_ must not ask for pool_mu_.
        std::lock_guard idle(server_.idle_mu_);
        // close_idle left this set when an earlier pool shut down; without the reset park would
        // refuse every connection.
        server_.closing_ = false;
    }

    void enqueue(std::function<void()> fn) override {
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
            // Clears the pointer only if it is still this pool's, so that a pool registered since
            // then stays in place.
            if (server_.pool_ == this) server_.pool_ = nullptr;
        }
        server_.close_idle();  // nothing could take them up again
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        // The threads need mu_ to see stop_, so the join comes after the lock is released.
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
                // The wait ends with an empty queue only when stop_ is set, so the remaining jobs
                // are worked off before the thread leaves.
                if (jobs_.empty()) return;
                fn = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // An exception that left the thread function would end the whole process; here it
            // costs only the one job.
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

KeepAliveServer::KeepAliveServer(size_t threads, size_t max_idle)
    : threads_(std::max<size_t>(threads, 1)), max_idle_(max_idle) {
    // httplib takes ownership of the pointer and calls shutdown on it before deleting it.
    new_task_queue = [this] { return new Pool(*this, threads_); };
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ >= 0 && wake_ >= 0) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = wake_;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
        watcher_ = std::thread([this] { watch(); });
    }
}

KeepAliveServer::~KeepAliveServer() {
    close_idle();
    if (watcher_.joinable()) {
        // The eventfd becomes readable and ends epoll_wait at once. The watcher must be joined
        // before the descriptors it uses are closed below.
        uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
        watcher_.join();
    }
    if (wake_ >= 0) ::close(wake_);
    if (epoll_ >= 0) ::close(epoll_);
}

void KeepAliveServer::close_listener() {
    // The exchange lets just one caller see the open socket, so it is closed once even if two
    // threads stop the server together.
    auto s = svr_sock_.exchange(INVALID_SOCKET);
    if (s != INVALID_SOCKET) ::close(s);
}

void KeepAliveServer::widen_backlog() {
    socket_t s = svr_sock_;
    // Calling listen again on a socket that already listens only changes the length of its
    // backlog.
    if (s != INVALID_SOCKET) ::listen(s, SOMAXCONN);
}

void KeepAliveServer::close_idle() {
    std::unordered_map<int, std::shared_ptr<Connection>> closing;
    {
        std::lock_guard lock(idle_mu_);
        // Set under the same lock as the swap: a connection being parked at this moment is either
        // in the list taken here or refused by park.
        closing_ = true;
        for (const auto& [fd, c] : idle_) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        closing.swap(idle_);
    }
    // Dropped outside the lock: each closes its socket.
}

bool KeepAliveServer::process_and_close_socket(socket_t sock) {
    // The Connection now owns the socket, which may stay open in the idle list after this function
    // returns. A maximum of 0 requests counts as 1.
    serve(std::make_shared<Connection>(sock, millis(read_timeout_sec_, read_timeout_usec_),
                                       millis(write_timeout_sec_, write_timeout_usec_),
                                       std::max<size_t>(keep_alive_max_count_, 1)));
    return true;
}

void KeepAliveServer::serve(std::shared_ptr<Connection> c) {
    for (;;) {
        if (svr_sock_ == INVALID_SOCKET) return;  // the server stops: dropping closes
        // Bytes of a next request already in the buffer would not wake poll or epoll, so such a
        // connection is served at once and not parked.
        if (!c->stream.buffered()) {
            int r = wait_for(c->sock, POLLIN, kLingerMs);
            if (r == 0) return park(std::move(c));
            if (r < 0) return;
        }
        // The last permitted request is announced to process_request, so that the response can
        // tell the client that the connection closes.
        bool last = c->remaining <= 1;
        bool closed = false;
        bool ok = process_request(c->stream, last, closed, nullptr);
        if (!ok || closed || last) return;
        --c->remaining;
    }
}

void KeepAliveServer::park(std::shared_ptr<Connection> c) {
    c->idle_until = Clock::now() + std::chrono::seconds(std::max<time_t>(keep_alive_timeout_sec_, 0));
    std::lock_guard lock(idle_mu_);
    // Returning drops the last reference, so a connection that finds no place is closed.
    if (closing_ || epoll_ < 0 || idle_.size() >= max_idle_) return;
    epoll_event ev{};
    // EPOLLRDHUP also wakes the watcher when the peer closes, and EPOLLONESHOT reports the
    // descriptor once, until it is added anew.
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    ev.data.fd = c->sock;
    // Added to epoll and to idle_ under one lock, so the watcher cannot look up the descriptor
    // before its entry exists.
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, c->sock, &ev) != 0) return;
    idle_.emplace(c->sock, std::move(c));
}

void KeepAliveServer::resume(std::shared_ptr<Connection> c) {
    // Held until the job is queued, so shutdown cannot stop the pool in between. With no pool the
    // connection is dropped and closes.
    std::lock_guard lock(pool_mu_);
    if (!pool_) return;
    pool_->enqueue([this, c = std::move(c)]() mutable { serve(std::move(c)); });
}

void KeepAliveServer::watch() {
    std::array<epoll_event, 64> events;
    auto swept = Clock::now();
    for (;;) {
        // The 100 ms limit lets the sweep below run even when no connection has anything to
        // report.
        int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 100);
        if (n < 0 && errno != EINTR) return;
        std::vector<std::shared_ptr<Connection>> ready, expired;
        {
            std::lock_guard lock(idle_mu_);
            // After an interrupted wait n is -1 and this loop is skipped.
            for (int i = 0; i < n; ++i) {
                int fd = events[i].data.fd;
                if (fd == wake_) return;
                auto it = idle_.find(fd);
                // close_idle may have emptied the list after epoll_wait returned and before the
                // lock was taken.
                if (it == idle_.end()) continue;
                ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
                ready.push_back(std::move(it->second));
                idle_.erase(it);
            }
            auto now = Clock::now();
            // Under steady traffic epoll_wait returns far more often than this; the check keeps
            // the walk over all idle connections to about ten a second.
            if (now - swept >= std::chrono::milliseconds(100)) {
                swept = now;
                for (auto it = idle_.begin(); it != idle_.end();) {
                    if (it->second->idle_until > now) {
                        ++it;
                        continue;
                    }
                    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->first, nullptr);
                    expired.push_back(std::move(it->second));
                    it = idle_.erase(it);
                }
            }
        }
        expired.clear();  // closes them
        // Runs after idle_mu_ is released, since resume takes pool_mu_ and the two together would
        // reverse the lock order.
        for (auto& c : ready) resume(std::move(c));
    }
}

}  // namespace tolva::api::detail
