// Backup and restore of a large company database through the API, against the
// stand-in's backup service on loopback (a child process).
//
// A company database of about 200 MB (departments with long descriptions):
// 1. POST /dbupload: the snapshot and its streamed upload;
// 2. GET /db/restore/1: the streamed download, the checks of the copy and
//    the swap, and the first request on the restored file.
// Each prints its time and the growth of this process's peak resident
// memory: both transfers stream, so the peak should stay far below the
// file's size. Figures only; nothing fails on speed.
//
// Usage: bench_backup_bench [megabytes, default 200]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/db/orm.h"
#include "api/helpers/http_client.h"
#include "api/helpers/settings.h"
#include "api/models/db.h"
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
    const int port = tolva::bench::StartStandIn({"--settings", settings, "--data", data}, s.pid);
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
    (*serving)->Stop();
    return 0;
}
