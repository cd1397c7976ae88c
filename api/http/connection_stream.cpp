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
// (all taken) beyond what its rate allows.
constexpr auto kSlowReadGrace = std::chrono::milliseconds(250);

// The receive buffer a connection starts with (a head with a login token of
// several kilobytes fits), and the most it keeps between requests.
constexpr size_t kFirstBuffer = 8 * 1024;
constexpr size_t kKeptBuffer = 16 * 1024;

// The most a connection that the server closes reads and drops before its
// close (a refused body still arriving, see KeepAliveServer::linger).
constexpr size_t kMaxDrained = size_t(4) << 20;

// Milliseconds from `now` to `t`, rounded up: a wait that ends before its
// time would only wait again.
int ms_until(Clock::time_point t, Clock::time_point now) {
    if (t == Clock::time_point::max()) return INT32_MAX;
    if (t <= now) return 0;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
    return static_cast<int>(std::min<int64_t>(left, INT32_MAX));
}

bool take(std::atomic<int>& free) {
    int n = free.load();
    while (n > 0)
        if (free.compare_exchange_weak(n, n - 1)) return true;
    return false;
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

Clock::duration AtRate(uint64_t bytes, size_t rate) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
        static_cast<double>(bytes) / static_cast<double>(std::max<size_t>(rate, 1))));
}

int WaitFor(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, ms);
        if (r < 0 && errno == EINTR) continue;
        if (r > 0 && (p.revents & (POLLERR | POLLNVAL))) return -1;
        return r;
    }
}

ConnectionStream::ConnectionStream(int sock, int write_ms, std::atomic<int>& slow_readers, size_t min_rate,
                                   const ServerClock* clock)
    : sock_(sock),
      write_ms_(write_ms),
      slow_readers_(slow_readers),
      min_rate_(min_rate),
      clock_(clock) {}

int ConnectionStream::wait_until(short events, Clock::time_point until) const {
    if (clock_) return clock_->wait(sock_, events, until);
    for (;;) {
        const int left = ms_until(until, now());
        if (left <= 0) return 0;
        const int r = WaitFor(sock_, events, left);
        if (r != 0) return r;
    }
}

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

bool ConnectionStream::drain() {
    char sink[16384];
    for (;;) {
        ssize_t n = ::recv(sock_, sink, sizeof sink, MSG_DONTWAIT);
        if (n > 0) {
            drained_ += static_cast<size_t>(n);
            if (drained_ > kMaxDrained) return false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// The head's lines are parsed as they complete; a refused head counts as
// whole (its refusal is written by a thread, then the connection closes).
Arrival ConnectionStream::scan(size_t max_body) {
    const size_t have = len_ - off_;
    if (parser_.state() == HeadParser::State::More) {
        parser_.feed(std::string_view(buf_.get() + off_, have));
        if (parser_.state() == HeadParser::State::Refused) return Arrival::Whole;
        if (parser_.state() == HeadParser::State::More) {
            if (eof_) return Arrival::Closed;
            return have == 0 ? Arrival::None : Arrival::Partial;
        }
        const RequestHead& head = parser_.head();
        // A chunked body, or one whose client waits for "100 Continue", is
        // read by the thread that serves it.
        const bool sized = head.body == RequestHead::Body::Length;
        if (sized && head.length > max_body) return Arrival::Whole;
        awaited_ = sized && !head.expect_continue ? static_cast<size_t>(head.length) : 0;
    }
    if (parser_.state() == HeadParser::State::Refused) return Arrival::Whole;
    if (have - parser_.length() >= awaited_ || have >= kMaxAwaited) return Arrival::Whole;
    return eof_ ? Arrival::Closed : Arrival::Body;
}

Refusal ConnectionStream::begin_request(Clock::time_point deadline) {
    deadline_ = deadline;
    failed_ = false;
    if (parser_.state() == HeadParser::State::Refused) return parser_.refusal();
    if (parser_.state() != HeadParser::State::Done) return {400, "Malformed request"};
    off_ += parser_.length();
    // Only what arrives from now on counts: bytes that were awaited
    // before a thread took the request say nothing of how the rest comes.
    began_ = now();
    received_ = 0;
    chunked_ = false;
    // Its body's silence runs from what the watcher saw last, else from now.
    if (heard_ == Clock::time_point::min()) heard_ = began_;
    return {};
}

uint64_t ConnectionStream::declared_body() const {
    if (parser_.state() != HeadParser::State::Done) return 0;
    const RequestHead& head = parser_.head();
    return head.body == RequestHead::Body::Length ? head.length : 0;
}

RequestHead ConnectionStream::take_head() {
    return std::move(parser_.head());
}

Refusal ConnectionStream::read_body(const RequestHead& head, size_t max, std::string& out) {
    // A body that stops coming: late, or its peer gone (no one reads the refusal then).
    auto cut_off = [&]() -> Refusal {
        return eof_ ? Refusal{400, "Bad request body"} : Refusal{408, "Request body timed out"};
    };
    if (head.body == RequestHead::Body::Length) {
        if (head.length > max) return {413, "Request body too large"};
        uint64_t left = head.length;
        // Room for all of it at once: a body grown as it comes is copied at
        // each growth, and held twice over (the old room and the new) at the
        // last. Room not yet written into takes no memory.
        out.reserve(static_cast<size_t>(left));
        while (left > 0) {
            if (off_ == len_ && !fill()) return cut_off();
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, len_ - off_));
            out.append(buf_.get() + off_, n);
            off_ += n;
            left -= n;
        }
        return {};
    }
    if (head.body != RequestHead::Body::Chunked) return {};
    chunked_ = true;
    ChunkedDecoder chunks;
    for (;;) {
        if (off_ == len_ && !fill()) return cut_off();
        off_ += chunks.feed(std::string_view(buf_.get() + off_, len_ - off_), out, max);
        if (chunks.state() == ChunkedDecoder::State::Done) return {};
        if (chunks.state() == ChunkedDecoder::State::Refused) return chunks.refusal();
    }
}

bool ConnectionStream::fill() {
    if (!wait_readable()) {
        failed_ = true;
        return false;
    }
    off_ = len_ = 0;
    reserve(kFirstBuffer);
    for (;;) {
        ssize_t n = ::recv(sock_, buf_.get(), cap_, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            eof_ = true;
            failed_ = true;
            return false;
        }
        len_ = static_cast<size_t>(n);
        received_ += len_;
        heard_ = now();
        return true;
    }
}

Clock::time_point ConnectionStream::silent_until() const {
    if (heard_ == Clock::time_point::min() || silence_ == Clock::duration::max() ||
        Clock::time_point::max() - heard_ <= silence_)
        return Clock::time_point::max();
    return heard_ + silence_;
}

void ConnectionStream::end_request() {
    deadline_ = Clock::time_point::max();
    heard_ = Clock::time_point::min();
    chunked_ = false;
    answering_ = false;
    parser_.reset();
    awaited_ = 0;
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

bool ConnectionStream::writable() const {
    return !write_failed_ && WaitFor(sock_, POLLOUT, write_ms_) > 0;
}

void ConnectionStream::begin_answer() {
    answering_ = true;
    answer_budget_ = std::chrono::milliseconds(write_ms_);
    answer_waited_ = {};
}

// Sent at once while the socket takes it; waits only when it does not. A
// reader that takes a byte now and then must not hold the thread for ever,
// and one that pauses must not lose an answer it takes in time: the answer
// may wait for its peer the write time-out plus its size at the minimum rate
// in all, whatever each wait takes.
bool ConnectionStream::send(std::string_view first, std::string_view second, std::string_view third) {
    if (write_failed_) return false;
    if (!answering_) begin_answer();
    answer_budget_ += AtRate(first.size() + second.size() + third.size(), min_rate_);
    std::string_view pieces[3] = {first, second, third};
    size_t at = 0;  // the first piece not wholly sent
    for (;;) {
        while (at < 3 && pieces[at].empty()) ++at;
        if (at == 3) return true;
        iovec parts[3];
        int count = 0;
        for (size_t i = at; i < 3; ++i)
            if (!pieces[i].empty()) parts[count++] = {const_cast<char*>(pieces[i].data()), pieces[i].size()};
        msghdr m{};
        m.msg_iov = parts;
        m.msg_iovlen = static_cast<size_t>(count);
        ssize_t n = ::sendmsg(sock_, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto from = now();
            const int r = answer_waited_ < answer_budget_
                              ? wait_until(POLLOUT, from + (answer_budget_ - answer_waited_))
                              : 0;
            answer_waited_ += now() - from;
            // Past its deadline the answer ends, whatever the socket takes now.
            if (r > 0 && answer_waited_ < answer_budget_) continue;
        }
        if (n < 0) {
            write_failed_ = true;
            return false;
        }
        for (size_t done = static_cast<size_t>(n), i = at; done > 0 && i < 3; ++i) {
            const size_t taken = std::min(done, pieces[i].size());
            pieces[i].remove_prefix(taken);
            done -= taken;
        }
    }
}

const std::string& ConnectionStream::remote_ip() const {
    if (remote_port_ < 0) remote_port_ = address_of(sock_, ::getpeername, remote_ip_);
    return remote_ip_;
}

int ConnectionStream::remote_port() const {
    remote_ip();
    return remote_port_;
}

bool ConnectionStream::peer_gone() const {
    if (eof_ || write_failed_) return true;
    pollfd p{sock_, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// The request's deadline, and the time its body may go silent, are looked
// at before every wait, whether or not bytes are waiting. The slow-reader
// slot is held only while waiting: a request whose body has arrived (one
// being handled or answered) must not keep others from waiting. Without a
// slot, the wait ends where the bytes received so far stop keeping up with
// the minimum rate: slow bodies that hold every slot cannot shut out one
// that arrives at a useful rate.
bool ConnectionStream::wait_readable() {
    const auto start = now();
    // A chunked body's time grows with what has arrived, as a declared
    // length's does with the length.
    // Whatever its length allows, a body that sends nothing for the body
    // time-out is late.
    const auto deadline = std::min(
        chunked_ && deadline_ != Clock::time_point::max() ? deadline_ + AtRate(received_, min_rate_) : deadline_,
        silent_until());
    if (deadline <= start) return false;
    int r = WaitFor(sock_, POLLIN, 0);
    if (r != 0) return r > 0;
    auto until = deadline;
    const bool slot = take(slow_readers_);
    if (!slot) until = std::min(until, began_ + kSlowReadGrace + AtRate(received_, min_rate_));
    r = until > start ? wait_until(POLLIN, until) : 0;
    if (slot) slow_readers_.fetch_add(1);
    return r > 0;
}

}  // namespace tolva::api::detail
