// GET /appmenu of the API against a bare cpp-httplib server answering a fixed
// body of the same size, both under the same keep-alive load on loopback.
// Prints requests per second of both and their ratio (target: at least 0.6).
//
// Usage: bench_appmenu_bench [seconds per run, default 1; best of three runs]
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "api/helpers/log.h"
#include "api/helpers/settings.h"
#include "api/start.h"

namespace {

using Clock = std::chrono::steady_clock;

int connect_to(int port) {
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

// One keep-alive client: requests until `stop`, counting complete answers.
void client(int port, const std::atomic<bool>& stop, std::atomic<long>& count) {
    const std::string req = "GET /appmenu HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::string buf;
    buf.reserve(16384);
    char chunk[16384];
    int fd = -1;
    long local = 0;
    while (!stop.load(std::memory_order_relaxed)) {
        if (fd < 0 && (fd = connect_to(port)) < 0) break;
        if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
            ::close(fd);
            fd = -1;
            continue;
        }
        buf.clear();
        size_t head_end = std::string::npos, need = 0;
        bool ok = true;
        for (;;) {
            if (head_end != std::string::npos && buf.size() >= need) break;
            auto n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                ok = false;
                break;
            }
            buf.append(chunk, static_cast<size_t>(n));
            if (head_end == std::string::npos && (head_end = buf.find("\r\n\r\n")) != std::string::npos) {
                auto cl = buf.find("Content-Length: ");
                size_t len = cl == std::string::npos ? 0 : std::strtoul(buf.c_str() + cl + 16, nullptr, 10);
                need = head_end + 4 + len;
            }
        }
        if (!ok) {
            ::close(fd);
            fd = -1;
            continue;
        }
        ++local;
        if (buf.find("Connection: close") < head_end) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd >= 0) ::close(fd);
    count += local;
}

double measure(int port, int clients, double seconds) {
    auto run = [&](double secs) {
        std::atomic<bool> stop{false};
        std::atomic<long> count{0};
        std::vector<std::thread> threads;
        auto t0 = Clock::now();
        for (int i = 0; i < clients; ++i)
            threads.emplace_back(client, port, std::cref(stop), std::ref(count));
        std::this_thread::sleep_for(std::chrono::duration<double>(secs));
        stop = true;
        for (auto& t : threads) t.join();
        double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        return count.load() / elapsed;
    };
    run(0.3);  // warm-up
    return run(seconds);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    if (seconds <= 0) seconds = 1.0;

    auto root = std::filesystem::temp_directory_path() / ("tolva-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "Tolva");
    ::setenv("PROGRAMDATA", root.c_str(), 1);
    std::ofstream(root / "Tolva" / "settings.json") << R"({"api_address":"127.0.0.1:0"})";
    if (auto r = tolva::helpers::LoadSettings((root / "Tolva").string() + "/"); !r) {
        std::fprintf(stderr, "settings: %s\n", r.error().c_str());
        return 1;
    }
    tolva::helpers::SetupLogger("Tolva", "bench", 2, 2);

    tolva::api::Api api;
    auto api_port = api.start();
    if (!api_port) {
        std::fprintf(stderr, "API: %s\n", api_port.error().c_str());
        return 1;
    }

    // The bare server: same connection settings, one fixed answer.
    httplib::Client probe("127.0.0.1", *api_port);
    auto sample = probe.Get("/appmenu");
    if (!sample || sample->status != 200) {
        std::fprintf(stderr, "GET /appmenu failed\n");
        return 1;
    }
    const std::string body = sample->body;
    httplib::Server bare;
    size_t threads = static_cast<size_t>(tolva::helpers::GetSettings().http_threads);
    bare.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    bare.set_tcp_nodelay(true);
    bare.set_keep_alive_max_count(1000);
    bare.set_keep_alive_timeout(5);
    bare.Get("/appmenu", [&](const httplib::Request&, httplib::Response& res) {
        res.set_header("Access-Control-Allow-Origin", "*");
        res.set_content(body, "application/json");
    });
    int bare_port = bare.bind_to_any_port("127.0.0.1");
    std::thread bare_thread([&] { bare.listen_after_bind(); });

    std::printf("GET /appmenu, keep-alive, %zu-byte body, %.1f s per run\n", body.size(), seconds);
    std::printf("%-8s %14s %14s %8s\n", "clients", "tolva req/s", "bare req/s", "ratio");
    for (int clients : {1, 8}) {
        // Best of three alternating runs: other load on the machine only lowers figures.
        double ours = 0, theirs = 0;
        for (int round = 0; round < 3; ++round) {
            ours = std::max(ours, measure(*api_port, clients, seconds));
            theirs = std::max(theirs, measure(bare_port, clients, seconds));
        }
        std::printf("%-8d %14.0f %14.0f %8.2f\n", clients, ours, theirs, theirs > 0 ? ours / theirs : 0.0);
        std::fflush(stdout);
    }

    bare.stop();
    bare_thread.join();
    api.stop();
    std::filesystem::remove_all(root);
    return 0;
}
