// What clients that trickle their bodies cost the others. Twenty clients send
// 64 KB bodies a byte at a time (one segment each, a pause between them)
// beside eight ordinary keep-alive clients, whose requests pass through the
// keep-alive watcher (they think a few milliseconds between requests); the
// trickled bytes arrive at that same watcher. Prints the ordinary clients'
// requests per second without and with the tricklers, in the same run, and
// the ratio against its target (at least 0.9). Then the same beside 90
// clients that stream header lines without end (each is refused at the bound
// on a head's fields and starts over).
//
// Usage: bench_trickle_bench [seconds per run, default 5] [µs between trickled bytes, default 100]
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "api/http/server.h"
#include "bench/load_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t kBody = 64 * 1024;

// One ordinary client: a small GET, its answer, a pause of `think`.
long Ordinary(int port, const std::atomic<bool>& stop, std::chrono::microseconds think) {
    const std::string request = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    int fd = -1;
    long done = 0;
    std::string buf;
    char chunk[4096];
    while (!stop) {
        if (fd < 0 && (fd = tolva::bench::ConnectTo(port)) < 0) break;
        bool ok =
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
        buf.clear();
        size_t end = std::string::npos;
        while (ok && (end == std::string::npos || buf.size() < end + 4 + 1)) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            ok = n > 0;
            if (ok) buf.append(chunk, static_cast<size_t>(n));
            end = buf.find("\r\n\r\n");
        }
        if (!ok) {
            ::close(fd);
            fd = -1;
            continue;
        }
        ++done;
        std::this_thread::sleep_for(think);
    }
    if (fd >= 0) ::close(fd);
    return done;
}

// One trickling client: a POST whose 64 KB body goes a byte per send, over
// and over.
void Trickle(int port, const std::atomic<bool>& stop, std::chrono::microseconds pace,
             std::atomic<long>& bytes) {
    const std::string head =
        "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n";
    while (!stop) {
        int fd = tolva::bench::ConnectTo(port);
        if (fd < 0) break;
        bool ok = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) > 0;
        for (size_t i = 0; ok && i < kBody && !stop; ++i) {
            ok = ::send(fd, "b", 1, MSG_NOSIGNAL) == 1;
            bytes += ok;
            std::this_thread::sleep_for(pace);
        }
        ::close(fd);
    }
}

// One client streaming header lines after a request line, a line per send,
// until the server closes; then again.
void StreamHeaders(int port, const std::atomic<bool>& stop, std::chrono::microseconds pace,
                   std::atomic<long>& bytes) {
    const std::string head = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n", line = "X-A: b\r\n";
    while (!stop) {
        int fd = tolva::bench::ConnectTo(port);
        if (fd < 0) break;
        bool ok = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) > 0;
        while (ok && !stop) {
            ok = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
            bytes += ok ? static_cast<long>(line.size()) : 0;
            std::this_thread::sleep_for(pace);
        }
        ::close(fd);
    }
}

enum class Slow { Bodies, Heads };

double OrdinaryRate(int port, double seconds, int tricklers, Slow kind, std::chrono::microseconds pace,
                    long& trickled) {
    std::atomic<bool> stop{false};
    std::atomic<long> done{0}, bytes{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < tricklers; ++i)
        threads.emplace_back([&] {
            if (kind == Slow::Bodies)
                Trickle(port, stop, pace, bytes);
            else
                StreamHeaders(port, stop, pace, bytes);
        });
    if (tricklers > 0) std::this_thread::sleep_for(1s);  // the bodies under way first
    auto t0 = Clock::now();
    std::vector<std::thread> ordinary;
    for (int i = 0; i < 8; ++i) ordinary.emplace_back([&] { done += Ordinary(port, stop, 3ms); });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : ordinary) t.join();
    double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    for (auto& t : threads) t.join();
    trickled = bytes.load();
    return static_cast<double>(done.load()) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    if (seconds <= 0) seconds = 5.0;
    auto pace = std::chrono::microseconds(argc > 2 ? std::atoi(argv[2]) : 100);

    tolva::api::Router router;
    router.get("/x", [](tolva::api::Request&, tolva::api::Response& w) {
        w.body = "x";
        w.content_type = "text/plain";
    });
    router.post("/upload", [](tolva::api::Request& q, tolva::api::Response& w) {
        w.body = std::to_string(q.body.size());
        w.content_type = "text/plain";
    });
    // Bodies may take their time here: the cost of their bytes is measured, not their time-out.
    tolva::api::Server server(router, tolva::api::ServerOptions{.request_body_timeout_s = 3600});
    auto port = server.bind("127.0.0.1:0");
    if (!port) {
        std::fprintf(stderr, "bind: %s\n", port.error().c_str());
        return 1;
    }
    std::thread serving([&] { server.serve(); });

    std::printf(
        "8 ordinary clients (3 ms between requests) beside 20 clients trickling 64 KB bodies a byte per "
        "%lld us; %.1f s per run\n",
        static_cast<long long>(pace.count()), seconds);
    long trickled = 0, streamed = 0;
    double alone = OrdinaryRate(*port, seconds, 0, Slow::Bodies, pace, trickled);
    double beside = OrdinaryRate(*port, seconds, 20, Slow::Bodies, pace, trickled);
    double ratio = alone > 0 ? beside / alone : 0;
    double heads = OrdinaryRate(*port, seconds, 90, Slow::Heads, pace, streamed);
    double heads_ratio = alone > 0 ? heads / alone : 0;
    std::printf("%-34s %12s %16s %8s\n", "", "ordinary/s", "slow bytes/s", "ratio");
    std::printf("%-34s %12.0f %16s %8s\n", "alone", alone, "-", "-");
    std::printf("%-34s %12.0f %16.0f %8.2f\n", "beside 20 trickled bodies", beside,
                static_cast<double>(trickled) / (seconds + 1), ratio);
    std::printf("%-34s %12.0f %16.0f %8.2f\n", "beside 90 endless header streams", heads,
                static_cast<double>(streamed) / (seconds + 1), heads_ratio);
    std::printf("target: the ordinary clients keep >= 0.90 of their rate: %s, %s\n",
                ratio >= 0.9 ? "met" : "not met", heads_ratio >= 0.9 ? "met" : "not met");
    server.stop();
    serving.join();
    return 0;
}
