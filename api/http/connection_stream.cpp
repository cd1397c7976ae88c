#include "api/http/connection_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <utility>

namespace tolva::api::detail {
namespace {

// How long in all a request may wait for bytes without a slow-reader slot
// (all taken).
constexpr int kSlowReadGraceMs = 250;

// The receive buffer a connection starts with (a head with a login token of
// several kilobytes fits), and the most it keeps between requests.
constexpr size_t kFirstBuffer = 8 * 1024;
constexpr size_t kKeptBuffer = 16 * 1024;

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

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return (x | 0x20) == (y | 0x20); });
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

// The address of one end of `sock` (getpeername or getsockname): its port,
// and its text into `ip`; 0 and "" when unknown.
int address_of(int sock, int (*ask)(int, sockaddr*, socklen_t*), std::string& ip) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    char text[INET6_ADDRSTRLEN] = "";
    int port = 0;
    if (ask(sock, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        if (a.ss_family == AF_INET) {
            const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
            ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
            port = ntohs(v4.sin_port);
        } else if (a.ss_family == AF_INET6) {
            const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
            ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
            port = ntohs(v6.sin6_port);
        }
    }
    ip = text;
    return port;
}

}  // namespace

int WaitFor(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, ms);
        if (r < 0 && errno == EINTR) continue;
        if (r > 0 && (p.revents & (POLLERR | POLLNVAL))) return -1;
        return r;
    }
}

ConnectionStream::ConnectionStream(int sock, int read_ms, int write_ms, std::atomic<int>& slow_readers)
    : sock_(sock),
      read_ms_(read_ms),
      write_ms_(write_ms),
      slow_readers_(slow_readers),
      grace_ms_(kSlowReadGraceMs) {}

void ConnectionStream::reserve(size_t n) {
    if (cap_ - len_ >= n) return;
    const size_t held = len_ - off_;
    if (off_ > 0 && cap_ - held >= n) {
        std::memmove(buf_.get(), buf_.get() + off_, held);
    } else {
        size_t cap = std::max({cap_ * 2, held + n, kFirstBuffer});
        auto fresh = std::make_unique_for_overwrite<char[]>(cap);
        if (held > 0) std::memcpy(fresh.get(), buf_.get() + off_, held);
        buf_ = std::move(fresh);
        cap_ = cap;
    }
    off_ = 0;
    len_ = held;
}

Arrival ConnectionStream::arrive(size_t max_body) {
    while (!eof_ && len_ - off_ < kMaxAwaited) {
        const size_t room = kMaxAwaited - (len_ - off_);
        reserve(std::min<size_t>(room, 4096));
        const size_t want = std::min(room, cap_ - len_);
        ssize_t n = ::recv(sock_, buf_.get() + len_, want, MSG_DONTWAIT);
        if (n > 0) {
            len_ += static_cast<size_t>(n);
            if (static_cast<size_t>(n) < want) break;  // all there was; more wakes the watcher again
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Ended, or reset: nothing more of it will come.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) eof_ = true;
        break;
    }
    return arrival_ = scan(max_body);
}

// Only what arrived since the last scan is searched. httplib ends a head at
// a line that is "\r\n" alone (lines that end in a bare "\n" are skipped), so
// "\n\r\n" marks its end.
Arrival ConnectionStream::scan(size_t max_body) {
    const size_t have = len_ - off_;
    std::string_view got(buf_.get() + off_, have);
    if (head_len_ == 0) {
        auto end = got.find("\n\r\n", scanned_ >= 2 ? scanned_ - 2 : 0);
        if (end == std::string_view::npos) {
            scanned_ = have;
            if (have >= kMaxHead) return Arrival::Whole;
            if (eof_) return Arrival::Closed;
            return have == 0 ? Arrival::None : Arrival::Partial;
        }
        head_len_ = end + 3;
        awaited_ = awaited_body(got.substr(0, end + 1));
    }
    if (have - head_len_ >= awaited_ || have >= kMaxAwaited || awaited_ > max_body) return Arrival::Whole;
    return eof_ ? Arrival::Closed : Arrival::Body;
}

RequestHead* ConnectionStream::begin_request(Clock::time_point deadline) {
    deadline_ = deadline;
    grace_ms_ = kSlowReadGraceMs;
    failed_ = false;
    hold_ = true;
    head_.reset();
    if (head_len_ == 0 || len_ - off_ < head_len_) return nullptr;
    head_ = ParseRequestHead(std::string_view(buf_.get() + off_, head_len_));
    if (!head_) return nullptr;
    // Written over the end of the head sent, which it never outgrows.
    const std::string ours = HeadForLibrary(*head_);
    if (ours.size() > head_len_) {
        head_.reset();
        return nullptr;
    }
    off_ += head_len_ - ours.size();
    std::memcpy(buf_.get() + off_, ours.data(), ours.size());
    return &*head_;
}

void ConnectionStream::end_request() {
    flush();
    hold_ = false;
    deadline_ = Clock::time_point::max();
    head_.reset();
    scanned_ = head_len_ = awaited_ = 0;
    arrival_ = Arrival::None;
    if (off_ == len_) {
        off_ = len_ = 0;
        if (cap_ > kKeptBuffer) {
            buf_.reset();
            cap_ = 0;
        }
    } else if (off_ > 0) {
        std::memmove(buf_.get(), buf_.get() + off_, len_ - off_);
        len_ -= off_;
        off_ = 0;
    }
}

bool ConnectionStream::discard(uint64_t n) {
    char sink[16384];
    while (n > 0) {
        ssize_t got = read(sink, static_cast<size_t>(std::min<uint64_t>(n, sizeof sink)));
        if (got <= 0) return false;
        n -= static_cast<uint64_t>(got);
    }
    return true;
}

bool ConnectionStream::is_readable() const {
    return off_ < len_ || wait_readable();
}

bool ConnectionStream::is_writable() const {
    return flush() && WaitFor(sock_, POLLOUT, write_ms_) > 0;
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
    // What was written is sent before waiting for the peer: it may wait for
    // it ("100 Continue").
    if (!held_.empty() && !flush()) return -1;
    if (off_ == len_) {
        if (!wait_readable()) {
            failed_ = true;
            return -1;
        }
        off_ = len_ = 0;
        if (size >= 4096) return receive(ptr, size);
        reserve(4096);
        ssize_t got = receive(buf_.get(), cap_);
        if (got <= 0) return got;
        len_ = static_cast<size_t>(got);
    }
    size_t n = std::min(size, len_ - off_);
    std::memcpy(ptr, buf_.get() + off_, n);
    off_ += n;
    return static_cast<ssize_t>(n);
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
    if (write_failed_) return -1;
    if (std::exchange(hold_, false) && size <= 16 * 1024) {
        held_.assign(ptr, size);
        return static_cast<ssize_t>(size);
    }
    bool sent = send_all(held_, std::string_view(ptr, size));
    held_.clear();
    return sent ? static_cast<ssize_t>(size) : -1;
}

bool ConnectionStream::flush() const {
    if (held_.empty()) return !write_failed_;
    bool sent = send_all(held_, {});
    held_.clear();
    return sent;
}

// Sent at once while the socket takes it; waits only when it does not.
bool ConnectionStream::send_all(std::string_view first, std::string_view second) const {
    if (write_failed_) return false;
    while (!first.empty() || !second.empty()) {
        iovec parts[2] = {{const_cast<char*>(first.data()), first.size()},
                          {const_cast<char*>(second.data()), second.size()}};
        msghdr m{};
        m.msg_iov = first.empty() ? parts + 1 : parts;
        m.msg_iovlen = first.empty() ? 1 : 2;
        ssize_t n = ::sendmsg(sock_, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(sock_, POLLOUT, write_ms_) > 0)
            continue;
        if (n < 0) {
            write_failed_ = true;
            return false;
        }
        size_t done = static_cast<size_t>(n);
        size_t from_first = std::min(done, first.size());
        first.remove_prefix(from_first);
        second.remove_prefix(done - from_first);
    }
    return true;
}

// Each end's address is asked for once: httplib asks for both on every request.
void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    if (remote_port_ < 0) remote_port_ = address_of(sock_, ::getpeername, remote_ip_);
    ip = remote_ip_;
    port = remote_port_;
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
    if (local_port_ < 0) local_port_ = address_of(sock_, ::getsockname, local_ip_);
    ip = local_ip_;
    port = local_port_;
}

bool ConnectionStream::peer_gone() const {
    if (eof_ || write_failed_) return true;
    pollfd p{sock_, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// The slot is held only while waiting: a request whose body has arrived
// (one being handled or answered) must not keep others from waiting.
bool ConnectionStream::wait_readable() const {
    int r = WaitFor(sock_, POLLIN, 0);
    if (r != 0) return r > 0;
    int ms = std::min(read_ms_, until_ms(deadline_));
    const bool slot = take(slow_readers_);
    if (!slot) ms = std::min(ms, grace_ms_);
    if (ms <= 0) {
        if (slot) slow_readers_.fetch_add(1);
        return false;
    }
    auto start = Clock::now();
    r = WaitFor(sock_, POLLIN, ms);
    if (slot) {
        slow_readers_.fetch_add(1);
    } else {
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        grace_ms_ -= std::max<int>(static_cast<int>(waited.count()), 1);
    }
    return r > 0;
}

ssize_t ConnectionStream::receive(char* into, size_t size) {
    for (;;) {
        ssize_t n = ::recv(sock_, into, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) eof_ = true;
        failed_ = failed_ || n <= 0;
        return n;
    }
}

}  // namespace tolva::api::detail
