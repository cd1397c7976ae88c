// Keep-alive HTTP load on loopback for the benchmarks: raw sockets, so the
// client costs as little as possible beside the server it measures. Built
// once in bench_support (load_client.cpp).
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolva::bench {

// A TCP connection to 127.0.0.1:port without Nagle's delay; -1 when refused.
int ConnectTo(int port);

// One keep-alive HTTP/1.1 connection making one call at a time.
class Connection {
  public:
    explicit Connection(int port) : fd_(ConnectTo(port)), host_("127.0.0.1:" + std::to_string(port)) {}
    ~Connection() {
        if (fd_ >= 0) ::close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The answer's body, or nothing on a transport failure.
    std::optional<std::string> call(const std::string& method, const std::string& path,
                                    const std::string& body, const std::string& token);

  private:
    bool fill();
    int fd_ = -1;
    std::string host_;
    std::string buf_;
};

// Decides whether a complete answer (head and body in `answer`, the body
// starting at body_at) counts as a success; empty: every answer counts.
using Accept = std::function<bool(const std::string& answer, size_t body_at)>;

// One keep-alive client sending `requests` in turn, from the `first`, until
// `stop`; the latency of each answer in microseconds goes to `latencies`.
void Client(int port, const std::vector<std::string>& requests, size_t first, const Accept& accept,
            const std::atomic<bool>& stop, std::atomic<long>& ok, std::atomic<long>& failed,
            std::vector<double>& latencies);

struct Rate {
    double per_second = 0;
    long failed = 0;
    double median_ms = 0, p99_ms = 0;  // latency of the answers
    // Context switches of the process's other threads (the server's: the
    // clients' own are not counted) per answer, voluntary and forced.
    double switches = 0, forced_switches = 0;
};

// `clients` keep-alive clients for `seconds` after a short warm-up.
Rate Measure(int port, const std::string& request, int clients, double seconds, const Accept& accept = {});
// The same with a mix: each client sends the requests in turn, client k
// starting at the k-th, so that every moment sees all of them.
Rate Measure(int port, const std::vector<std::string>& requests, int clients, double seconds,
             const Accept& accept = {});

}  // namespace tolva::bench
