// What a login token costs a request. The token the login issues carries the
// records it names and weighs several kilobytes; every authenticated request
// sends it. Under the same keep-alive load on loopback at 1, 8 and 90
// connections, in one run: GET /appmenu without a token (no middleware, no
// database), GET /appmenu with the token (the head's cost alone), and GET
// /currencies with it (the token, account and role checks and a small list).
// Prints requests per second and the two ratios against their targets:
// /appmenu with the token at least 0.7 of without it, /currencies at least
// 0.8 of /appmenu with the same token.
//
// Usage: bench_token_bench [seconds per run, default 2]
// The stand-in of the online services (tolva-standin beside this program)
// plays the online authentication of the first login.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "api/helpers/http_client.h"
#include "api/helpers/log.h"
#include "api/helpers/nlohmann_json.h"
#include "api/helpers/settings.h"
#include "api/start.h"
#include "bench/load_client.h"
#include "bench/support/bench_support.h"

namespace {

using nlohmann::json;

json Call(const std::string& base, const std::string& method, const std::string& path,
          const json& body = nullptr) {
    auto a = method == "GET" ? tolva::helpers::HttpGet(base + path, {})
                             : tolva::helpers::HttpPost(base + path, body.dump(), "application/json", {});
    if (!a) return {{"status", -1}, {"errorReason", a.error()}};
    auto j = json::parse(a->body, nullptr, false);
    return j.is_discarded() ? json{{"status", -1}, {"errorReason", a->body}} : j;
}

std::string Get(int port, const std::string& path, const std::string& token) {
    std::string r = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    if (!token.empty()) r += "Authorization: Bearer " + token + "\r\n";
    return r + "\r\n";
}

// Requests per second of answers with status 0; the better of two runs (other
// load on the machine only lowers figures).
double Rate(int port, const std::string& request, int clients, double seconds, long& failed) {
    double best = 0;
    for (int round = 0; round < 2; ++round) {
        auto r = tolva::bench::Measure(port, request, clients, seconds, [](const std::string& a, size_t at) {
            return a.compare(at, 12, "{\"status\":0,") == 0;
        });
        best = std::max(best, r.per_second);
        failed += r.failed;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    if (seconds <= 0) seconds = 2.0;
    ::signal(SIGPIPE, SIG_IGN);

    auto root = std::filesystem::temp_directory_path() / ("tolva-token-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "Tolva");
    ::setenv("PROGRAMDATA", root.c_str(), 1);
    std::ofstream(root / "settings.json") << "{}";  // the stand-in: shipped secrets, as the API below
    pid_t standin = -1;
    int standin_port = tolva::bench::StartStandIn(
        {"--settings", (root / "settings.json").string(), "--data", (root / "standin").string()}, standin);
    int code = 1;
    if (standin_port == 0) {
        std::fprintf(stderr, "stand-in did not start (is tolva-standin built beside this program?)\n");
    } else {
        const std::string url = "http://127.0.0.1:" + std::to_string(standin_port);
        json settings = {{"api_address", "127.0.0.1:0"}};
        for (const char* k : {"sync_url", "sync_dev_url", "auth_url", "auth_dev_url", "account_url"})
            settings[k] = url;
        std::ofstream(root / "Tolva" / "settings.json") << settings.dump();
        if (auto r = tolva::helpers::LoadSettings((root / "Tolva").string() + "/"); !r) {
            std::fprintf(stderr, "settings: %s\n", r.error().c_str());
        } else {
            tolva::helpers::SetupLogger("Tolva", "bench", 2, 2);  // into the temporary base folder
            tolva::api::Api api;
            auto port = api.start();
            const std::string base = "http://127.0.0.1:" + std::to_string(port ? *port : 0);
            json login;
            bool ready =
                port && Call(base, "POST", "/certificate/update", {{"token", "demo-ph"}})["status"] == 0 &&
                Call(base, "GET", "/certificate/validate?cert_file=demo-ph.pem")["status"] == 0 &&
                (login = Call(base, "POST", "/authentication",
                              {{"username", "demo@tolva.test"}, {"userpass", "demo1234"}}))["status"] == 0;
            if (!ready) {
                std::fprintf(stderr, "login failed: %s\n", login.dump().c_str());
            } else {
                const std::string token = login["result"]["token"];
                std::printf("login token of %zu bytes; keep-alive GET, best of two %.1f s runs\n",
                            token.size(), seconds);
                std::printf("%-8s %12s %14s %14s %12s %14s\n", "clients", "appmenu/s", "appmenu+tok/s",
                            "currencies/s", "tok/plain", "list/appmenu");
                bool met = true;
                for (int clients : {1, 8, 90}) {
                    long failed = 0;
                    double plain = Rate(*port, Get(*port, "/appmenu", ""), clients, seconds, failed);
                    double with_token = Rate(*port, Get(*port, "/appmenu", token), clients, seconds, failed);
                    double list = Rate(*port, Get(*port, "/currencies", token), clients, seconds, failed);
                    double head = plain > 0 ? with_token / plain : 0;
                    double checks = with_token > 0 ? list / with_token : 0;
                    met = met && head >= 0.7 && checks >= 0.8;
                    std::printf("%-8d %12.0f %14.0f %14.0f %12.2f %14.2f\n", clients, plain, with_token, list,
                                head, checks);
                    if (failed > 0) std::printf("  (%ld answers not status 0)\n", failed);
                    std::fflush(stdout);
                }
                std::printf(
                    "targets: /appmenu with the token >= 0.70 of without; /currencies >= 0.80 of /appmenu "
                    "with the token, at 1, 8 and 90 connections: %s\n",
                    met ? "met" : "not met");
                code = 0;
            }
            api.stop();
        }
        ::kill(standin, SIGKILL);
        ::waitpid(standin, nullptr, 0);
    }
    std::filesystem::remove_all(root);
    return code;
}
