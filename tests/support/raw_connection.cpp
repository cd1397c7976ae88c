/*
 * Speaks to a loopback server in plain bytes and cuts what comes back into HTTP answers. All
 * receiving goes through fill, which appends to buf_; read parses from the front of buf_ and
 * removes just the answer it returns, so several answers arriving together are handed out one by
 * one. Waits share one deadline across their fills. Once the stream has ended, ended_ stays set
 * and only the bytes already in buf_ can still be had.
 */
#include "tests/support/raw_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <utility>

namespace tolva::test {

int ConnectLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

std::string RawAnswer::field(const std::string& name) const {
    auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
}

namespace {

// Where the answer at the start of `buf` ends, with its head's fields and
// body filled in; nothing while it has not come whole.
std::optional<size_t> Parse(const std::string& buf, bool to_head, RawAnswer& a) {
    const size_t head_end = buf.find("\r\n\r\n");
    if (head_end == std::string::npos) return std::nullopt;
    // Keeps the last field's line end, so the loop below finds one for every line.
    a.head = buf.substr(0, head_end + 2);
    // Parse runs again on the same answer after each arrival, so what an incomplete try left must
    // go.
    a.fields.clear();
    for (size_t at = a.head.find("\r\n") + 2; at < a.head.size();) {
        const size_t eol = a.head.find("\r\n", at);
        const std::string line = a.head.substr(at, eol - at);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            size_t value = colon + 1;
            while (value < line.size() && line[value] == ' ') ++value;
            a.fields.emplace(line.substr(0, colon), line.substr(value));
        }
        at = eol + 2;
    }
    // The code follows "HTTP/1.1 ", nine characters, and takes three more, hence at least 12.
    const int status = a.head.size() >= 12 ? std::atoi(a.head.c_str() + 9) : 0;
    size_t end = head_end + 4;
    a.body.clear();
    if (!to_head && status >= 200 && status != 204 && status != 304) {
        if (a.field("Transfer-Encoding") == "chunked") {
            for (;;) {
                const size_t eol = buf.find("\r\n", end);
                if (eol == std::string::npos) return std::nullopt;
                const size_t size = std::stoul(buf.substr(end, eol - end), nullptr, 16);
                // The chunk's data and the line end after it must both be there. For "5", line
                // end, "hello", line end, eol is 1, so 1 + 2 + 5 + 2 = 10 bytes are needed and the
                // next chunk starts at 10.
                if (buf.size() < eol + 2 + size + 2) return std::nullopt;
                a.body.append(buf, eol + 2, size);
                end = eol + 2 + size + 2;
                if (size == 0) break;
            }
        } else {
            const std::string length = a.field("Content-Length");
            const size_t n = length.empty() ? 0 : std::stoul(length);
            if (buf.size() < end + n) return std::nullopt;
            a.body = buf.substr(end, n);
            end += n;
        }
    }
    // Set only here, once the answer is whole.
    a.status = status;
    return end;
}

}  // namespace

RawConnection::RawConnection(int port) : fd_(ConnectLoopback(port)) {}

RawConnection::~RawConnection() {
    close();
}

void RawConnection::close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second close, such as the destructor's after an explicit one, do nothing.
    fd_ = -1;
}

bool RawConnection::send(const std::string& bytes) {
    if (fd_ < 0) return false;
    for (size_t sent = 0; sent < bytes.size();) {
        // The kernel may take only part, hence the loop. MSG_NOSIGNAL turns a write to a closed
        // peer into an error instead of a SIGPIPE that would end the test process.
        ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

void RawConnection::shut() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

RawAnswer RawConnection::read(bool to_head, std::chrono::milliseconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    RawAnswer a;
    for (;;) {
        // Parsing comes before receiving: an answer already in the buffer is returned without
        // touching the socket. After a HEAD, to_head must be set, or a Content-Length would make
        // this wait for a body that never comes.
        if (auto end = Parse(buf_, to_head, a)) {
            a.text = buf_.substr(0, *end);
            buf_.erase(0, *end);
            return a;
        }
        // A fresh answer, since a may hold the fields of a half-arrived one; the bytes stay in
        // buf_.
        if (!fill(until)) return RawAnswer{};
    }
}

std::string RawConnection::answer(std::chrono::milliseconds within) {
    return read(false, within).text;
}

bool RawConnection::arrives_within(std::chrono::milliseconds within) {
    return !buf_.empty() || fill(std::chrono::steady_clock::now() + within);
}

std::string RawConnection::rest(std::chrono::milliseconds within) {
    // Returns after the first arrival, not at the end of the time, and the bytes remain for a
    // later read.
    arrives_within(within);
    return buf_;
}

std::string RawConnection::take() {
    return std::exchange(buf_, std::string());
}

bool RawConnection::closed_within(std::chrono::milliseconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    // fill fails both when time runs out and when the stream ends; ended_ tells which.
    while (fill(until)) {
    }
    return ended_;
}

// Receives at most once, up to 64 KiB, and returns whether bytes were added.
bool RawConnection::fill(std::chrono::steady_clock::time_point until) {
    if (fd_ < 0 || ended_) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // The cast drops fractions, so less than a millisecond left counts as time up.
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
        // A reset connection counts as ended just like an orderly close.
        ended_ = true;
        return false;
    }
    buf_.append(chunk, static_cast<size_t>(n));
    return true;
}

RawReply RawExchange(int port, const std::string& request, bool shut, std::chrono::milliseconds within) {
    RawReply r;
    RawConnection c(port);
    if (!c.connected()) return r;
    // The result is not looked at: a server may answer and close before taking the whole request,
    // and that answer is still wanted.
    c.send(request);
    if (shut) c.shut();
    r.closed = c.closed_within(within);
    r.bytes = c.received();
    return r;
}

}  // namespace tolva::test
