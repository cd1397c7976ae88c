// Company accounts and databases: the time of an account addition with the
// default data of a PH company (against the stand-in of the online
// services; the target is under a second), of opening a company database (the key
// derivation dominates), and of the schema installation on an empty database
// and on one holding 100,000 rows in one table. The installation must not
// rebuild anything that already has its schema, so those two stay close.
//
// Usage: bench_accounts_bench [additions, default 5]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/helpers/http_client.h"
#include "api/helpers/log.h"
#include "api/helpers/nlohmann_json.h"
#include "api/helpers/settings.h"
#include "api/models/db.h"
#include "api/services/provisioning/install.h"
#include "api/start.h"
#include "bench/support/bench_support.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

template <class F>
double MeanMs(int n, F&& f) {
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) f(i);
    return Ms(Clock::now() - t0) / n;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tolva;
    int additions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    std::string root = (std::filesystem::temp_directory_path() / "tolva-bench-XXXXXX").string();
    if (!::mkdtemp(root.data())) return 1;
    ::setenv("PROGRAMDATA", root.c_str(), 1);
    std::string base = root + "/Tolva/";
    std::filesystem::create_directories(base);
    std::filesystem::create_directories(root + "/standin");

    nlohmann::json accounts = {{"accounts", nlohmann::json::array()}};
    for (int i = 0; i < additions; ++i)
        accounts["accounts"].push_back({{"token", "bench-" + std::to_string(i)},
                                        {"name", "Bench " + std::to_string(i)},
                                        {"country", "PH"}});
    std::ofstream(root + "/standin/accounts.json") << accounts.dump();

    pid_t standin = -1;
    int sport = tolva::bench::StartStandIn({"--data", root + "/standin"}, standin);
    if (sport == 0) {
        std::fprintf(stderr, "stand-in did not start\n");
        return 1;
    }
    std::string url = "http://127.0.0.1:" + std::to_string(sport);
    nlohmann::json settings = {{"api_address", "127.0.0.1:0"}, {"sync_url", url}, {"account_url", url}};
    std::ofstream(base + "settings.json") << settings.dump();
    if (!helpers::LoadSettings(base)) return 1;
    helpers::SetupLogger("Tolva", "bench", 2, 2);

    api::Api server;
    auto port = server.start();
    if (!port) return 1;
    std::string api = "http://127.0.0.1:" + std::to_string(*port);

    double bare = MeanMs(20, [&](int) { (void)helpers::HttpGet(api + "/"); });
    int failed = 0;
    double add = MeanMs(additions, [&](int i) {
        auto a = helpers::HttpPost(api + "/certificate/update",
                                   nlohmann::json{{"token", "bench-" + std::to_string(i)}}.dump(),
                                   "application/json");
        if (!a || a->body.find("\"status\":0") == std::string::npos) ++failed;
    });

    // Opening an existing database: key derivation and the first read.
    double open = MeanMs(10, [&](int) {
        models::DB h;
        if (h.Init("bench-0"))
            (void)h.Database->read([](db::Conn& c) { return c.exec("SELECT count(*) FROM sqlite_master"); });
        h.Close();
    });
    models::DB kept;
    (void)kept.Init("bench-0");
    double read = MeanMs(100, [&](int) {
        (void)kept.Database->read([](db::Conn& c) { return c.exec("SELECT count(*) FROM sqlite_master"); });
    });

    // The installation on an installed empty database and on one with 100,000 rows.
    models::DB empty, full;
    (void)empty.Init("bench-empty");
    (void)full.Init("bench-full");
    (void)services::InstallServices(*empty.Database);
    (void)services::InstallServices(*full.Database);
    (void)full.Database->write([](db::Conn& c) -> db::Status {
        auto st = c.prepare("INSERT INTO companies (name, country, uuid) VALUES (?, 'PH', ?)");
        if (!st) return std::unexpected(st.error());
        for (int i = 0; i < 100000; ++i) {
            st->reset();
            (void)st->bind(1, "Company " + std::to_string(i));
            (void)st->bind(2, "u" + std::to_string(i));
            if (auto r = st->exec(); !r) return r;
        }
        return {};
    });
    double inst_empty = 0, inst_full = 0;
    for (int round = 0; round < 5; ++round) {  // interleaved, so that neither gets the warm caches alone
        inst_empty += MeanMs(10, [&](int) { (void)services::InstallServices(*empty.Database); });
        inst_full += MeanMs(10, [&](int) { (void)services::InstallServices(*full.Database); });
    }
    inst_empty /= 5;
    inst_full /= 5;

    std::printf("bare request GET /          %8.2f ms\n", bare);
    std::printf(
        "account addition, PH defaults %6.2f ms  (%d of %d failed)  ratio to a bare request %.1f; target < "
        "1000 ms\n",
        add, failed, additions, add / bare);
    std::printf("open a company database     %8.2f ms  ratio to a read on an open one %.1f\n", open,
                open / read);
    std::printf("InstallServices, empty      %8.2f ms\n", inst_empty);
    std::printf("InstallServices, 100k rows  %8.2f ms  ratio to empty %.2f (close to 1: nothing rebuilt)\n",
                inst_full, inst_full / inst_empty);

    kept.Close();
    empty.Close();
    full.Close();
    tolva::bench::StopApi(server);
    ::kill(standin, SIGTERM);
    ::waitpid(standin, nullptr, 0);
    helpers::FlushLog();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
