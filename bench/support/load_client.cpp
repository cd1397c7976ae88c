// The benchmarks' keep-alive HTTP load (see load_client.h).
#include "bench/load_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace tolva::bench {

// Opens a blocking TCP connection to the loopback address and hands the descriptor to the caller,
// who closes it; -1 when the connection is refused. TCP_NODELAY makes a small request leave at
// once instead of waiting for earlier data to be acknowledged, which would show up as latency.
int ConnectTo(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends one request and reads exactly one answer, framed by its Content-Length, so the connection
// can carry the next call. The answer's status is not looked at: the body comes back whatever it
// says, and nothing only when the exchange itself breaks off.
std::optional<std::string> Connection::call(const std::string& method, const std::string& path,
                                            const std::string& body, const std::string& token) {
    if (fd_ < 0) return std::nullopt;
    std::string req =
        method + " " + path + " HTTP/1.1\r\nHost: " + host_ + "\r\nAuthorization: Bearer " + token +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    // send may take only part of a large body, so the rest is offered again. MSG_NOSIGNAL turns a
    // connection closed by the server into an error here instead of a SIGPIPE that ends the
    // process.
    for (size_t sent = 0; sent < req.size();) {
        ssize_t n = ::send(fd_, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return std::nullopt;
        sent += static_cast<size_t>(n);
    }
    size_t head_end;
    while ((head_end = buf_.find("\r\n\r\n")) == std::string::npos)
        if (!fill()) return std::nullopt;
    std::string head = buf_.substr(0, head_end);
    // Header names are case-insensitive; only this copy of the head is lowered, the body stays as
    // received.
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto cl = head.find("content-length:");
    if (cl == std::string::npos) return std::nullopt;
    size_t length = std::strtoul(head.c_str() + cl + 15, nullptr, 10);
    while (buf_.size() < head_end + 4 + length)
        if (!fill()) return std::nullopt;
    std::string out = buf_.substr(head_end + 4, length);
    // Bytes past this answer stay in the buffer as the start of the next one.
    buf_.erase(0, head_end + 4 + length);
    return out;
}

// Appends what one recv delivers; false on an error and also on 0, the server's orderly close.
bool Connection::fill() {
    char chunk[16384];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<size_t>(n));
    return true;
}

// The body of one load thread: a request at a time over a kept connection until `stop` is set,
// reopening the connection after a break. An exchange that breaks off counts neither as ok nor as
// failed; `failed` holds complete answers that `accept` turned down.
void Client(int port, const std::vector<std::string>& requests, size_t first, const Accept& accept,
            const std::atomic<bool>& stop, std::atomic<long>& ok, std::atomic<long>& failed,
            std::vector<double>& latencies) {
    using Clock = std::chrono::steady_clock;
    std::string buf;
    buf.reserve(16384);
    char chunk[16384];
    int fd = -1;
    long good = 0, bad = 0;
    // Starting at `first` spreads the clients over the list: with 3 requests, client 4 begins at
    // index 1.
    for (size_t turn = first; !stop.load(std::memory_order_relaxed) && !requests.empty(); ++turn) {
        const std::string& request = requests[turn % requests.size()];
        // A refused connection ends this client, but its counts so far are still added below. The
        // clock starts after this line, so connecting is not part of a latency.
        if (fd < 0 && (fd = ConnectTo(port)) < 0) break;
        auto sent_at = Clock::now();
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
            ::close(fd);
            fd = -1;
            continue;
        }
        buf.clear();
        size_t head_end = std::string::npos, need = 0;
        bool done = true;
        for (;;) {
            if (head_end != std::string::npos && buf.size() >= need) break;
            auto n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                done = false;
                break;
            }
            buf.append(chunk, static_cast<size_t>(n));
            // The whole buffer is searched, as the blank line may be split between two reads. With
            // the head ending at 120 and a length of 500, `need` is 120 + 4 + 500 = 624.
            if (head_end == std::string::npos && (head_end = buf.find("\r\n\r\n")) != std::string::npos) {
                auto cl = buf.find("Content-Length: ");
                size_t len = cl == std::string::npos ? 0 : std::strtoul(buf.c_str() + cl + 16, nullptr, 10);
                need = head_end + 4 + len;
            }
        }
        if (!done) {
            ::close(fd);
            fd = -1;
            continue;
        }
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent_at).count());
        if (!accept || accept(buf, head_end + 4))
            ++good;
        else
            ++bad;
        // A match beyond `head_end` lies in the body and does not count; no match gives npos,
        // which is never smaller.
        if (buf.find("Connection: close") < head_end) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd >= 0) ::close(fd);
    ok += good;
    failed += bad;
}

namespace {

// Context switches of the threads that live now (voluntary, forced), from
// /proc: threads that end before the next count are in neither.
std::pair<long, long> ThreadSwitches() {
    long voluntary = 0, forced = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(task.path() / "status");
        std::string line;
        while (std::getline(in, line)) {
            // starts_with keeps the two apart, since the second name contains the first.
            if (line.starts_with("voluntary_ctxt_switches:")) voluntary += std::atol(line.c_str() + 24);
            if (line.starts_with("nonvoluntary_ctxt_switches:")) forced += std::atol(line.c_str() + 27);
        }
    }
    return {voluntary, forced};
}

}  // namespace

Rate Measure(int port, const std::string& request, int clients, double seconds, const Accept& accept) {
    return Measure(port, std::vector<std::string>{request}, clients, seconds, accept);
}

Rate Measure(int port, const std::vector<std::string>& requests, int clients, double seconds,
             const Accept& accept) {
    using Clock = std::chrono::steady_clock;
    auto run = [&](double secs) {
        const auto switches_before = ThreadSwitches();
        std::atomic<bool> stop{false};
        std::atomic<long> ok{0}, failed{0};
        // Sized before the threads start, so the reference each one gets to its own vector stays
        // valid and no lock is needed.
        std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
        std::vector<std::thread> threads;
        auto t0 = Clock::now();
        for (int i = 0; i < clients; ++i)
            threads.emplace_back(Client, port, std::cref(requests), static_cast<size_t>(i), std::cref(accept),
                                 std::cref(stop), std::ref(ok), std::ref(failed),
                                 std::ref(latencies[static_cast<size_t>(i)]));
        std::this_thread::sleep_for(std::chrono::duration<double>(secs));
        stop = true;
        for (auto& t : threads) t.join();
        // Taken after the joins: clients finish the request in hand once `stop` is set, and those
        // answers count in `ok`, so their time must count too.
        double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        std::vector<double> all;
        for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
        Rate rate{ok.load() / elapsed, failed.load()};
        const auto switches_after = ThreadSwitches();
        if (const long answers = ok.load() + failed.load(); answers > 0) {
            rate.switches = static_cast<double>(switches_after.first - switches_before.first) / answers;
            rate.forced_switches = static_cast<double>(switches_after.second - switches_before.second) / answers;
        }
        if (!all.empty()) {
            auto at = [&](double q) {
                // For 250 latencies, q = 0.99 gives 247.5, cut to index 247; the min keeps the
                // index inside the list. nth_element orders only as far as that position needs,
                // and the division turns microseconds into milliseconds.
                size_t k = std::min(all.size() - 1, static_cast<size_t>(q * static_cast<double>(all.size())));
                std::nth_element(all.begin(), all.begin() + static_cast<long>(k), all.end());
                return all[k] / 1000.0;
            };
            rate.median_ms = at(0.5);
            rate.p99_ms = at(0.99);
        }
        return rate;
    };
    // Its figures are dropped. The measured run starts new threads and connections, so only what
    // the server has warmed up carries over.
    run(0.3);  // warm-up
    return run(seconds);
}

}  // namespace tolva::bench
