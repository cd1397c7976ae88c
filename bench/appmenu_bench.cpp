// GET /appmenu of the API against a bare cpp-httplib server answering a fixed
// body of the same size, both under the same keep-alive load on loopback.
// Prints requests per second of both and their ratio at 1, 8 and 90 clients
// (target: at least 0.6).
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
#include "bench/load_client.h"

namespace {

double measure(int port, int clients, double seconds) {
    const std::string request =
        "GET /appmenu HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    return tolva::bench::Measure(port, request, clients, seconds).per_second;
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
    for (int clients : {1, 8, 90}) {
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
