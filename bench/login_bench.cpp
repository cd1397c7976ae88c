// Middleware overhead, the data path and login latency. An authenticated GET
// of a small list (/currencies) as the administrator and as a user admitted
// only by a role, against GET /appmenu (no token, no database) in the same
// run, all under the same keep-alive load on loopback at 1, 8 and 90
// connections; then the latency of logins. Prints requests per second, the
// ratios and the latencies against the targets: the list at 8 connections at
// least 0.3 of /appmenu, and at 90 connections at least 0.9 of its rate at
// 8. The login token carries the records it names and weighs several
// kilobytes: /appmenu sent with it (the head's cost alone) is measured too,
// against the targets /appmenu with the token at least 0.7 of without it and
// the list at least 0.8 of /appmenu with the same token, at every count.
// Then a mix of eight small lists read in turn (latency median and p99 at
// 1, 8 and 90 connections), and the wait of 90 threads asking for the
// company file's version at the same moment, round after round, while 90
// connections read /currencies.
//
// Usage: bench_login_bench [seconds per run, default 2]
// With TOLVA_BENCH_ONLY="<path> <clients>" it runs that one load (with the
// administrator's token) and nothing else, to be profiled alone.
// The stand-in of the online services (tolva-standin beside this program)
// plays the online authentication of the first login.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/helpers/http_client.h"
#include "api/helpers/log.h"
#include "api/helpers/nlohmann_json.h"
#include "api/helpers/settings.h"
#include "api/models/db.h"
#include "api/start.h"
#include "api/helpers/allocator.h"
#include "bench/load_client.h"
#include "bench/support/bench_support.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

std::string ExecutableFolder() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "./";
    std::string path(buf, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/') + 1);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stand-in on a free port; its URL, or "" when it did not start.
std::string StartStandin(const std::string& root, pid_t& pid) {
    std::string exe = ExecutableFolder() + "tolva-standin";
    std::string out = root + "/standin.out";
    std::vector<std::string> args = {
        exe, "--listen", "127.0.0.1:0", "--settings", root + "/settings.json", "--data", root + "/standin"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (root + "/standin.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return {};
    for (int i = 0; i < 500; ++i) {
        std::string text = ReadFile(out);
        auto at = text.find("listening on ");
        auto end = text.find('\n', at);
        if (at != std::string::npos && end != std::string::npos)
            return "http://" + text.substr(at + 13, end - at - 13);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

struct Call {
    std::string base;
    json Do(const std::string& method, const std::string& path, const json& body = nullptr,
            const std::string& token = "") {
        tolva::helpers::HttpOptions o;
        if (!token.empty()) o.headers.emplace_back("Authorization", "Bearer " + token);
        auto a = method == "GET" ? tolva::helpers::HttpGet(base + path, o)
                                 : tolva::helpers::HttpPost(base + path, body.dump(), "application/json", o);
        if (!a) return {{"status", -1}, {"errorReason", a.error()}};
        auto j = json::parse(a->body, nullptr, false);
        return j.is_discarded() ? json{{"status", -1}, {"errorReason", a->body}} : j;
    }
};

using tolva::bench::Rate;

// Counts the answers whose envelope has status 0.
bool Succeeded(const std::string& answer, size_t body_at) {
    return answer.compare(body_at, 12, "{\"status\":0,") == 0;
}
Rate Measure(int port, const std::string& request, int clients, double seconds) {
    return tolva::bench::Measure(port, request, clients, seconds, Succeeded);
}
Rate Measure(int port, const std::vector<std::string>& requests, int clients, double seconds) {
    return tolva::bench::Measure(port, requests, clients, seconds, Succeeded);
}

std::string Get(int port, const std::string& path, const std::string& token) {
    std::string r = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    if (!token.empty()) r += "Authorization: Bearer " + token + "\r\n";
    return r + "\r\n";
}

struct VersionWaits {
    size_t asks = 0;
    double median_ms = 0, p99_ms = 0, max_ms = 0;
};

// `threads` threads call db.version() at the same moment, round after round,
// for `seconds` or until `loading` falls: how long the calls took.
VersionWaits AskAtOnce(tolva::db::Database& db, int threads, double seconds, const std::atomic<bool>& loading) {
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(seconds));
    bool stop = false;  // set between rounds, read by all after the barrier
    std::barrier round(threads, [&]() noexcept { stop = !loading || Clock::now() >= until; });
    std::vector<std::vector<double>> waits(static_cast<size_t>(threads));
    std::vector<std::thread> asking;
    for (int t = 0; t < threads; ++t)
        asking.emplace_back([&, t] {
            for (;;) {
                round.arrive_and_wait();
                if (stop) return;
                auto t0 = Clock::now();
                (void)db.version();
                waits[static_cast<size_t>(t)].push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            }
        });
    for (auto& t : asking) t.join();
    std::vector<double> all;
    for (auto& w : waits) all.insert(all.end(), w.begin(), w.end());
    VersionWaits out;
    out.asks = all.size();
    if (all.empty()) return out;
    std::sort(all.begin(), all.end());
    out.median_ms = all[all.size() / 2];
    out.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    out.max_ms = all.back();
    return out;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::printf("allocator: %s\n", tolva::helpers::AllocatorSetup().c_str());
    double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    if (seconds <= 0) seconds = 2.0;
    ::signal(SIGPIPE, SIG_IGN);

    auto root = std::filesystem::temp_directory_path() / ("tolva-login-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "Tolva");
    ::setenv("PROGRAMDATA", root.c_str(), 1);
    std::ofstream(root / "settings.json") << "{}";  // the stand-in: shipped secrets, as the API below
    pid_t standin = -1;
    std::string url = StartStandin(root.string(), standin);
    if (url.empty()) {
        std::fprintf(stderr, "stand-in did not start (is tolva-standin built beside this program?)\n");
        return 1;
    }
    json settings = {{"api_address", "127.0.0.1:0"}};
    for (const char* k : {"sync_url", "sync_dev_url", "auth_url", "auth_dev_url", "account_url"})
        settings[k] = url;
    std::ofstream(root / "Tolva" / "settings.json") << settings.dump();
    int code = 1;
    if (auto r = tolva::helpers::LoadSettings((root / "Tolva").string() + "/"); !r) {
        std::fprintf(stderr, "settings: %s\n", r.error().c_str());
    } else {
        tolva::helpers::SetupLogger("Tolva", "bench", 2, 2);  // into the temporary base folder
        tolva::api::Api api;
        auto port = api.start();
        if (!port) {
            std::fprintf(stderr, "API: %s\n", port.error().c_str());
        } else {
            Call call{"http://127.0.0.1:" + std::to_string(*port)};
            auto step = [](const char* what, const json& a) {
                bool ok = a.value("status", -1) == 0;
                if (!ok) std::fprintf(stderr, "%s: %s\n", what, a.dump().c_str());
                return ok;
            };
            json login = {{"username", "demo@tolva.test"}, {"userpass", "demo1234"}};
            json admin_login;
            bool ready =
                step("add account", call.Do("POST", "/certificate/update", {{"token", "demo-ph"}})) &&
                step("choose account", call.Do("GET", "/certificate/validate?cert_file=demo-ph.pem"));
            auto t0 = Clock::now();
            ready = ready && step("first login", admin_login = call.Do("POST", "/authentication", login));
            double first_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            std::string admin, viewer;
            if (ready) {
                admin = admin_login["result"]["token"];
                json user = {{"username", "viewer"},
                             {"userpass", "viewer-pass"},
                             {"userpass2", "viewer-pass"},
                             {"userrights", R"({"Staff":"VX"})"},
                             {"userroles", {{{"role", "accountingviewer"}}}}};
                json viewer_login;
                ready = step("make viewer", call.Do("POST", "/users", user, admin)) &&
                        step("viewer login",
                             viewer_login = call.Do("POST", "/authentication",
                                                    {{"username", "viewer"}, {"userpass", "viewer-pass"}}));
                if (ready) viewer = viewer_login["result"]["token"];
            }
            // TOLVA_BENCH_ONLY="<path> <clients>": that one load with the
            // administrator's token for the run's seconds, to profile it alone.
            if (const char* only = std::getenv("TOLVA_BENCH_ONLY"); ready && only) {
                std::istringstream in(only);
                std::string path;
                int clients = 8;
                in >> path >> clients;
                Rate r = Measure(*port, Get(*port, path, admin), clients, seconds);
                std::printf("%s at %d: %.0f/s (%ld not status 0), server context switches per request: "
                            "%.2f voluntary, %.2f forced\n",
                            path.c_str(), clients, r.per_second, r.failed, r.switches, r.forced_switches);
                ready = false;
                code = 0;
            }
            if (ready) {
                std::printf("middleware overhead: keep-alive GET, %.1f s per run\n", seconds);
                std::printf("%-8s %12s %14s %14s %14s %8s %8s %8s\n", "clients", "appmenu/s", "roles admin/s",
                            "list admin/s", "list role/s", "roles", "admin", "role");
                struct Row {
                    int clients;
                    Rate menu, list, menu_token;
                };
                std::vector<Row> rows;
                for (int clients : {1, 8, 90}) {
                    Rate menu = Measure(*port, Get(*port, "/appmenu", ""), clients, seconds);
                    Rate roles = Measure(*port, Get(*port, "/userroles", admin), clients, seconds);
                    Rate as_admin = Measure(*port, Get(*port, "/currencies", admin), clients, seconds);
                    Rate as_role = Measure(*port, Get(*port, "/currencies", viewer), clients, seconds);
                    Rate menu_token = Measure(*port, Get(*port, "/appmenu", admin), clients, seconds);
                    auto ratio = [&](const Rate& r) {
                        return menu.per_second > 0 ? r.per_second / menu.per_second : 0.0;
                    };
                    std::printf("%-8d %12.0f %14.0f %14.0f %14.0f %8.2f %8.2f %8.2f\n", clients,
                                menu.per_second, roles.per_second, as_admin.per_second, as_role.per_second,
                                ratio(roles), ratio(as_admin), ratio(as_role));
                    if (menu.failed + roles.failed + as_admin.failed + as_role.failed > 0)
                        std::printf("  (answers not status 0: %ld / %ld / %ld / %ld)\n", menu.failed,
                                    roles.failed, as_admin.failed, as_role.failed);
                    std::fflush(stdout);
                    rows.push_back({clients, menu, as_admin, menu_token});
                }

                // The data path: an authenticated list against /appmenu (no
                // token, no database) as the connections grow.
                std::printf("data path: GET /currencies as administrator against GET /appmenu\n");
                std::printf("%-8s %10s %10s %10s %10s %10s %10s\n", "clients", "list/s", "appmenu/s", "ratio",
                            "median ms", "p99 ms", "appmenu p99");
                for (const auto& r : rows)
                    std::printf("%-8d %10.0f %10.0f %10.2f %10.2f %10.2f %10.2f\n", r.clients,
                                r.list.per_second, r.menu.per_second,
                                r.menu.per_second > 0 ? r.list.per_second / r.menu.per_second : 0.0,
                                r.list.median_ms, r.list.p99_ms, r.menu.p99_ms);
                const Row& at8 = rows[1];
                const Row& at90 = rows[2];
                double of_menu = at8.menu.per_second > 0 ? at8.list.per_second / at8.menu.per_second : 0;
                double kept = at8.list.per_second > 0 ? at90.list.per_second / at8.list.per_second : 0;
                std::printf("target: list at 8 connections >= 0.30 of /appmenu: %.2f (%s)\n", of_menu,
                            of_menu >= 0.3 ? "met" : "not met");
                std::printf("target: list at 90 connections >= 0.9 of its rate at 8: %.2f (%s)\n", kept,
                            kept >= 0.9 ? "met" : "not met");
                std::printf("login token of %zu bytes: GET /appmenu with it, GET /currencies with it\n",
                            admin.size());
                std::printf("%-8s %14s %10s %10s\n", "clients", "appmenu+tok/s", "tok/plain", "list/tok");
                bool token_met = true;
                for (const auto& r : rows) {
                    double head = r.menu.per_second > 0 ? r.menu_token.per_second / r.menu.per_second : 0;
                    double list =
                        r.menu_token.per_second > 0 ? r.list.per_second / r.menu_token.per_second : 0;
                    token_met = token_met && head >= 0.7 && list >= 0.8;
                    std::printf("%-8d %14.0f %10.2f %10.2f\n", r.clients, r.menu_token.per_second, head,
                                list);
                }
                std::printf(
                    "target: /appmenu with the token >= 0.70 of without, the list >= 0.80 of /appmenu "
                    "with the token, at 1, 8 and 90 connections: %s\n",
                    token_met ? "met" : "not met");
                std::fflush(stdout);

                // A mix of small authenticated reads, each client asking for
                // them in turn: the latency every page of the program meets.
                std::vector<std::string> mix;
                for (const char* path : {"/currencies", "/units", "/countries", "/paymentmethods", "/vatcodes",
                                         "/users", "/userroles", "/company"})
                    mix.push_back(Get(*port, path, admin));
                std::printf("mixed reads (%zu lists in turn) as administrator\n", mix.size());
                std::printf("%-8s %10s %10s %10s %10s\n", "clients", "req/s", "median ms", "p99 ms", "failed");
                for (int clients : {1, 8, 90}) {
                    Rate r = Measure(*port, mix, clients, seconds);
                    std::printf("%-8d %10.0f %10.2f %10.2f %10ld\n", clients, r.per_second, r.median_ms,
                                r.p99_ms, r.failed);
                }
                std::fflush(stdout);

                // 90 threads asking for the company file's version at once,
                // round after round, while 90 clients read /currencies.
                {
                    tolva::api::AppScope bound(api.app());
                    if (auto handle = tolva::models::GetTolvaDB(); handle && handle->Database) {
                        std::atomic<bool> loading{true};
                        std::thread load([&] {
                            (void)Measure(*port, Get(*port, "/currencies", admin), 90, seconds + 1);
                            loading = false;
                        });
                        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the load's warm-up
                        VersionWaits w = AskAtOnce(*handle->Database, 90, seconds, loading);
                        load.join();
                        std::printf("file version asked by 90 threads at once under 90 clients' load: %zu asks, "
                                    "wait median %.3f ms, p99 %.3f ms, max %.3f ms\n",
                                    w.asks, w.median_ms, w.p99_ms, w.max_ms);
                        std::fflush(stdout);
                    }
                }

                std::vector<double> local;
                for (int i = 0; i < 10; ++i) {
                    auto t = Clock::now();
                    if (!step("login", call.Do("POST", "/authentication", login))) break;
                    local.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
                }
                std::printf(
                    "login latency: first (online check, new administrator) %.0f ms; local median %.1f ms "
                    "over %zu (bcrypt cost 10, fresh database handle and migration each)\n",
                    first_ms, Median(local), local.size());
                code = 0;
            }
            tolva::bench::StopApi(api);
        }
    }
    ::kill(standin, SIGKILL);
    ::waitpid(standin, nullptr, 0);
    std::filesystem::remove_all(root);
    return code;
}
