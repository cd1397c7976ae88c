// Backup and restore of a large company database through the API, against the
// stand-in's backup service on loopback (a child process).
//
// A company database of about 200 MB (departments with long descriptions):
// 1. POST /dbupload: the snapshot and its streamed upload;
// 2. GET /db/restore/1: the streamed download, the checks of the copy and
//    the swap, and the first request on the restored file.
// Each prints its time and the growth of this process's peak resident
// memory: both transfers stream, so the peak should stay far below the
// file's size.
// 3. A restore of a company of 3,000 employees (never sent to the service:
//    a synchronisation run has them to send) alone, and while four clients
//    write and a run is under way (against the stand-in's synchronisation
//    service): each three times, with the longest wait of a writer's request
//    meanwhile. Goal: the loaded restore within 3 s of the one alone.
// Figures only; nothing fails on speed.
//
// Usage: bench_backup_bench [megabytes, default 200] [employees, default 3000]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/db/orm.h"
#include "api/helpers/http_client.h"
#include "api/helpers/nlohmann_json.h"
#include "api/helpers/settings.h"
#include "api/models/db.h"
#include "api/services/sync/scheduler.h"
#include "bench/load_client.h"
#include "bench/support/bench_support.h"

extern char** environ;

namespace {

using tolva::bench::Clock;

// The stand-in as a child process; its address once it announced it.
struct StandInProcess {
    pid_t pid = -1;
    std::string url;

    ~StandInProcess() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
};

bool StartStandIn(StandInProcess& s, const std::string& settings, const std::string& data) {
    const int port =
        tolva::bench::StartStandIn({"--settings", settings, "--data", data, "--control"}, s.pid);
    if (port == 0) return false;
    s.url = "http://127.0.0.1:" + std::to_string(port);
    return true;
}

struct Step {
    double seconds = -1;
    long peak_growth_kb = -1;
    std::string answer;
};

Step Call(int port, const std::string& token, const std::string& method, const std::string& path) {
    tolva::helpers::HttpOptions o;
    o.read_timeout_ms = 600000;
    o.headers = {{"Authorization", "Bearer " + token}};
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    tolva::bench::ResetPeak();
    const long before = tolva::bench::StatusKb("VmRSS:");
    auto t0 = Clock::now();
    auto a = method == "POST" ? tolva::helpers::HttpPost(url, "{}", "application/json", o)
                              : tolva::helpers::HttpGet(url, o);
    Step s;
    s.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    s.peak_growth_kb = tolva::bench::StatusKb("VmHWM:") - before;
    s.answer = a ? a->body.substr(0, 300) : a.error();
    return s;
}

// Four clients writing departments until stopped: the longest any request took.
struct Writers {
    std::atomic<bool> stop{false};
    std::atomic<long> written{0}, refused{0};
    std::atomic<int64_t> longest_us{0};
    std::vector<std::thread> threads;

    Writers(int port, const std::string& token, int round) {
        for (int w = 0; w < 4; ++w)
            threads.emplace_back([this, port, token, round, w] {
                auto conn = std::make_unique<tolva::bench::Connection>(port);
                for (int i = 0; !stop; ++i) {
                    const std::string body = "{\"name\":\"W" + std::to_string(round) + "-" + std::to_string(w) +
                                             "-" + std::to_string(i) + "\"}";
                    auto t0 = Clock::now();
                    auto answer = conn->call("POST", "/department", body, token);
                    const auto us =
                        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
                    for (int64_t seen = longest_us; us > seen && !longest_us.compare_exchange_weak(seen, us);) {
                    }
                    if (!answer) conn = std::make_unique<tolva::bench::Connection>(port);
                    ++(tolva::bench::IsSuccess(answer) ? written : refused);
                }
            });
    }
    void Stop() {
        stop = true;
        for (auto& t : threads) t.join();
        threads.clear();
    }
    ~Writers() {
        if (!threads.empty()) Stop();
    }
};

// The stand-in's request counts ({"total", "services"}); null when it did not answer.
nlohmann::json SyncStats(const std::string& url) {
    auto a = tolva::helpers::HttpGet(url + "/control/stats");
    if (!a || a->status != 200) return nullptr;
    return nlohmann::json::parse(a->body, nullptr, false);
}

void RestoreUnderLoad(const std::string& base, int port, const StandInProcess& standin, int employees) {
    const std::string account = "restore-bench";
    auto settings = tolva::helpers::GetSettings();
    settings.sync_url = standin.url;
    settings.sync_dev_url = standin.url;
    tolva::helpers::SetSettings(settings);
    auto handle = tolva::bench::OpenCompany(base, account);
    if (!handle || !tolva::bench::WriteDefaults(*(*handle)->Database)) {
        std::fprintf(stderr, "company: %s\n", handle ? "default data" : handle.error().c_str());
        return;
    }
    int64_t admin = 0;
    auto filled = (*handle)->Database->write([&](tolva::db::Conn& c) -> tolva::db::Status {
        if (auto r = tolva::bench::AddAdmin(c, &admin); !r) return r;
        return tolva::bench::Check(tolva::db::exec(
            c,
            "INSERT INTO staffs (first_name, last_name, employee_id, salary, billing_rate_hour, "
            "workdays_in_week, workhours_in_day, salary_type, hired_date) WITH RECURSIVE k(i) AS (SELECT 1 "
            "UNION ALL SELECT i + 1 FROM k WHERE i < ?) SELECT 'First ' || i, 'Last ' || i, 'E' || i, "
            "30000, 120, 5, 8, 'SM', '2020-01-01' FROM k",
            static_cast<int64_t>(employees)));
    });
    handle->reset();
    auto token = tolva::bench::AdminToken(account, admin);
    if (!filled || !token) {
        std::fprintf(stderr, "fill: %s\n", filled ? token.error().c_str() : filled.error().text.c_str());
        return;
    }
    auto up = Call(port, *token, "POST", "/dbupload");
    if (up.answer.find("\"status\":0") == std::string::npos) {
        std::fprintf(stderr, "upload: %s\n", up.answer.c_str());
        return;
    }
    // The backup just made: the last of the stand-in's list.
    auto list = Call(port, *token, "GET", "/db/backups-list");
    const auto backups = nlohmann::json::parse(list.answer, nullptr, false);
    std::string restore_path;
    if (backups.is_object() && backups["result"].is_array() && !backups["result"].empty())
        restore_path = "/db/restore/" + std::to_string(backups["result"].back().value("id", 0));
    if (restore_path.empty()) {
        std::fprintf(stderr, "backup list: %s\n", list.answer.c_str());
        return;
    }

    std::printf("restore of a company of %d employees (%s)\n", employees, restore_path.c_str());
    std::vector<double> alone, loaded;
    for (int round = 0; round < 3; ++round) {
        auto r = Call(port, *token, "GET", restore_path);
        alone.push_back(r.seconds);
        std::printf("  alone:                      %6.2f s  %s\n", r.seconds, r.answer.substr(0, 80).c_str());
        (void)Call(port, *token, "GET", "/users");  // opens the restored file again
    }
    for (int round = 0; round < 3; ++round) {
        Writers writers(port, *token, round);
        // A user's change asks for a run; it is under way once it exchanges a service.
        const auto before = SyncStats(standin.url);
        const long asked_before = before.is_object() ? before.value("total", 0L) : 0L;
        const std::string user = "{\"username\":\"u" + std::to_string(round) +
                                 "\",\"userpass\":\"user-pass-1\",\"userpass2\":\"user-pass-1\"}";
        tolva::bench::Connection(port).call("POST", "/users", user, *token);
        for (auto until = Clock::now() + std::chrono::seconds(60); Clock::now() < until;
             std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
            const auto stats = SyncStats(standin.url);
            if (stats.is_object() && stats.value("total", 0L) >= asked_before + 3) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the writers well under way
        writers.longest_us = 0;
        auto r = Call(port, *token, "GET", restore_path);
        const double longest = static_cast<double>(writers.longest_us.load()) / 1e6;
        writers.Stop();
        loaded.push_back(r.seconds);
        std::printf("  4 writers and a run:        %6.2f s  longest write %.2f s, %ld written, %ld not  %s\n",
                    r.seconds, longest, writers.written.load(), writers.refused.load(),
                    r.answer.substr(0, 80).c_str());
        (void)Call(port, *token, "GET", "/users");
    }
    // No run outlives the benchmark's statics.
    tolva::services::StopRuns();
    (void)tolva::services::WaitForStartedRuns(std::chrono::seconds(120));
    const double difference = tolva::bench::Median(loaded) - tolva::bench::Median(alone);
    std::printf("restore: median alone %.2f s, under load %.2f s: %.2f s more (goal: within 3 s, %s)\n",
                tolva::bench::Median(alone), tolva::bench::Median(loaded), difference,
                difference <= 3 ? "met" : "not met");
}

}  // namespace

int main(int argc, char** argv) {
    const int megabytes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    auto serving = tolva::bench::Serving::Start();
    if (!serving) return 1;
    const int port = (*serving)->port();
    const std::string account = "backup-bench";

    StandInProcess standin;
    if (!StartStandIn(standin, (*serving)->base() + "settings.json", (*serving)->root() + "/standin")) {
        std::fprintf(stderr, "the stand-in did not start (build tolva-standin)\n");
        (*serving)->Stop();
        return 1;
    }
    auto settings = tolva::helpers::GetSettings();
    settings.backup_url = standin.url;
    settings.backup_dev_url = standin.url;
    tolva::helpers::SetSettings(settings);

    auto handle = tolva::bench::OpenCompany((*serving)->base(), account);
    if (!handle) {
        std::fprintf(stderr, "company: %s\n", handle.error().c_str());
        (*serving)->Stop();
        return 1;
    }
    // 4 KB of description per department: 256 rows a megabyte.
    auto t0 = Clock::now();
    auto filled = (*handle)->Database->write([&](tolva::db::Conn& c) -> tolva::db::Result<int64_t> {
        if (auto r = tolva::db::exec(c, "INSERT INTO users (id, username, is_admin) VALUES (1, 'admin', 1)");
            !r)
            return r;
        return tolva::db::exec(c,
                               "INSERT INTO departments (name, description) WITH RECURSIVE k(i) AS (SELECT 1 "
                               "UNION ALL SELECT i + 1 FROM k WHERE i < ?) SELECT 'D' || i, "
                               "hex(randomblob(2000)) FROM k",
                               static_cast<int64_t>(megabytes) * 256);
    });
    if (!filled || !(*handle)->Database->checkpoint()) {
        std::fprintf(stderr, "fill: %s\n", filled ? "checkpoint" : filled.error().text.c_str());
        (*serving)->Stop();
        return 1;
    }
    const std::string file = (*serving)->base() + account + ".db";
    std::FILE* f = std::fopen(file.c_str(), "rb");
    long size = -1;
    if (f) {
        std::fseek(f, 0, SEEK_END);
        size = std::ftell(f);
        std::fclose(f);
    }
    std::printf("database: %.1f MB, filled in %.1f s\n", size / 1048576.0,
                std::chrono::duration<double>(Clock::now() - t0).count());
    handle->reset();
    auto token = tolva::bench::AdminToken(account, 1);
    if (!token) {
        (*serving)->Stop();
        return 1;
    }

    auto up = Call(port, *token, "POST", "/dbupload");
    std::printf("upload:  %6.2f s  %6.1f MB/s  peak memory +%.1f MB  %s\n", up.seconds,
                size / 1048576.0 / up.seconds, up.peak_growth_kb / 1024.0, up.answer.c_str());
    auto restore = Call(port, *token, "GET", "/db/restore/1");
    std::printf("restore: %6.2f s  %6.1f MB/s  peak memory +%.1f MB  %s\n", restore.seconds,
                size / 1048576.0 / restore.seconds, restore.peak_growth_kb / 1024.0, restore.answer.c_str());
    auto first = Call(port, *token, "GET", "/users");
    std::printf("first request on the restored file: %.2f s (opens and migrates it)\n", first.seconds);
    RestoreUnderLoad((*serving)->base(), port, standin, argc > 2 ? std::max(1, std::atoi(argv[2])) : 3000);
    (*serving)->Stop();
    return 0;
}
