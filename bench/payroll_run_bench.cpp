// Payroll runs against their size, through the API.
//
// A draft run of N employees, each with 22 time records, and per 500
// employees 200 absences, 500 employee deductions and 500 de minimis
// benefits, for a PH and an EE company:
// 1. GET /payroll/{id}: every read computes the lines; timed over a plain
//    socket to the first and the last byte of the answer (p50, and p95 of
//    the last byte), beside the computation and the JSON of the lines alone,
//    in process;
// 2. GET /payroll/confirm/{id}: the lines computed once more and stored.
// N = 100 and 500: the time per employee should stay flat (no step scans all
// employees or all absences per record).
// 3. GET /payroll/{id} again after 2 s without requests (the server's idle
//    housekeeping has run): its time and the process's CPU time against a
//    warm read's (goal: under 100 ms of CPU every time).
// 4. The slowest of the 500-employee reads, the first read of each company
//    too (its first connections, tables and caches; goal: every one under
//    100 ms, the first of the process and of each company too), and the
//    resident memory 10 s after the PH reads (goal: under 120 MB).
//
// 5. The first read of a 500-employee PH draft run in a fresh process: a
//    program started on a base folder whose company file is written and
//    closed, serving it as after a start (no company open, no statement
//    prepared, no table loaded): the first request opens the file, as a
//    login does, then the run is read; and a process whose very first
//    request is the read. Its time (last byte), the process's CPU time and
//    page faults over the read (memory new to the process is costly, faulted
//    in a page at a time), each of 30 rounds a process of its own, against a
//    warm read of the same process (goal: under 100 ms every time, with
//    other work on two of the machine's cores).
//
// Usage: bench_payroll_run_bench [employees, default 500]
// With TOLVA_BENCH_ONLY=fresh it measures the first reads of fresh
// processes (5.) alone.
// With TOLVA_BENCH_DUMP=<folder>, the answers of each company's reads (with
// and without the thirteenth-month pay) and the lines a confirmation would
// store are written there, to compare the figures of two builds byte for
// byte; after the confirmation, a second run of the next month is read and
// written too, so that the figures that go by earlier runs are compared.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/db/orm.h"
#include "api/db/try.h"
#include "api/helpers/allocator.h"
#include "api/helpers/http_client.h"
#include "api/helpers/json.h"
#include "api/models/db.h"
#include "api/services/auth/certificates.h"
#include "api/services/payroll/run_lines.h"
#include "bench/support/bench_support.h"

namespace {

using tolva::bench::Clock;
using tolva::db::Conn;

struct Figures {
    double first = 0, p50 = 0, p95 = 0, confirm = 0;  // first byte p50, last byte p50 and p95
    double compute = 0, encode = 0;                   // in process: the lines computed, and their JSON
    // A read after a pause and a warm read: last byte, and the process's CPU (ms).
    double paused = 0, paused_cpu = 0, warm = 0, warm_cpu = 0;
    double paused_faults = 0, warm_faults = 0;  // the process's page faults (thousands)
    double slowest = 0;                         // the slowest read of all (last byte), the first too
    double cold = 0, second = 0;                // the company's first and second reads (last byte)
    size_t lines = 0, bytes = 0;
};

double CpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double FaultsK() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_minflt + u.ru_majflt) / 1000;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

// The folder of TOLVA_BENCH_DUMP, or nothing.
std::string DumpFolder() {
    const char* d = std::getenv("TOLVA_BENCH_DUMP");
    return d ? d : "";
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The answer's body of GET `path` written to `file`.
bool DumpGet(int port, const std::string& token, const std::string& path, const std::string& file) {
    tolva::helpers::HttpOptions o;
    o.read_timeout_ms = 600000;
    o.headers = {{"Authorization", "Bearer " + token}};
    auto a = tolva::helpers::HttpGet("http://127.0.0.1:" + std::to_string(port) + path, o);
    if (!a || a->status != 200) return false;
    WriteFile(file, a->body);
    return true;
}

// The lines that run `id` would store when confirmed, with and without the
// thirteenth-month pay, written as `prefix`-confirm*.json.
void DumpConfirm(tolva::db::Database& database, int64_t id, const std::string& prefix) {
    using tolva::services::RunPurpose;
    (void)database.read([&](Conn& c) -> tolva::db::Status {
        auto run = TRY(tolva::db::find<tolva::services::Payroll>(c, id));
        if (!run) return {};
        for (auto [purpose, name] :
             {std::pair{RunPurpose::Confirm, "-confirm.json"},
              std::pair{RunPurpose::ConfirmWithAdditional, "-confirm-additional.json"}}) {
            auto lines = TRY(tolva::services::ComputeRun(c, *run, purpose));
            auto text = tolva::services::EncodeLines(lines);
            WriteFile(prefix + name, text ? text->text : "encode failed");
        }
        return {};
    });
}

// A second draft run, of April 2024, holding a copy of March's sources one
// month on: its figures go by the confirmed March run.
tolva::db::Status FillNextMonth(Conn& c) {
    using tolva::db::exec;
    TRY(exec(c,
             "INSERT INTO payrolls (id, date_start, date_end, confirmed, salary_type) VALUES "
             "(2, '2024-04-01', '2024-04-30', 0, 'SM')"));
    TRY(exec(
        c,
        "INSERT INTO time_activities (staff_id, payroll_id, date, over_time_rate_id, overtimerate_type, "
        "overtimerate_rate, billable_hour, hours, minutes, uuid) SELECT staff_id, 2, date(date, '+1 "
        "month'), over_time_rate_id, overtimerate_type, overtimerate_rate, billable_hour, hours, minutes, "
        "uuid || '-2' FROM time_activities WHERE payroll_id = 1"));
    TRY(exec(c,
             "INSERT INTO absences (staff_id, payroll_id, date, type, leave, time, billing_rate_hour, uuid) "
             "SELECT staff_id, 2, date(date, '+1 month'), type, CASE WHEN leave = 'VL' THEN 'SL' ELSE leave "
             "END, time, billing_rate_hour, uuid || '-2' FROM absences WHERE payroll_id = 1"));
    TRY(exec(
        c,
        "INSERT INTO employee_deductions (staff_id, payroll_id, deduction_id, date, amount, uuid) SELECT "
        "staff_id, 2, deduction_id, '2024-04-10', amount, uuid || '-2' FROM employee_deductions WHERE "
        "payroll_id = 1"));
    TRY(exec(c,
             "INSERT INTO deminimis (staff_id, payroll_id, deminimis_group_id, date, amount, uuid) SELECT "
             "staff_id, 2, deminimis_group_id, '2024-04-12', amount, uuid || '-2' FROM deminimis WHERE "
             "payroll_id = 1"));
    return {};
}

// A company of `n` employees of `country` with its draft run, open; its
// administrator's token.
struct Filled {
    std::shared_ptr<tolva::models::DB> handle;
    std::string token;
};
std::expected<Filled, std::string> FillCompany(const std::string& base, const std::string& account, int n,
                                               const std::string& country) {
    auto handle = tolva::bench::OpenCompany(base, account);
    if (!handle) return std::unexpected(handle.error());
    auto& database = *(*handle)->Database;
    if (auto d = tolva::bench::WriteDefaults(database); !d) return std::unexpected(d.error());
    auto filled = database.write([&](Conn& c) -> tolva::db::Result<int64_t> {
        TRY(tolva::bench::AddAdmin(c));
        return tolva::bench::FillPayrollRun(c, n, country);
    });
    if (!filled) return std::unexpected(filled.error().text);
    auto token = tolva::bench::AdminToken(account, 1);
    if (!token) return std::unexpected(token.error());
    return Filled{std::move(*handle), std::move(*token)};
}

std::expected<Figures, std::string> Measure(const std::string& base, int port, const std::string& account,
                                            int n, const std::string& country) {
    auto filled = FillCompany(base, account, n, country);
    if (!filled) return std::unexpected(filled.error());
    const std::string& token = filled->token;
    auto& database = *filled->handle->Database;
    tolva::models::SetTolvaDB(filled->handle);

    Figures f;
    std::vector<double> first, last;
    for (int i = 0; i < 12; ++i) {
        const auto t = tolva::bench::RawRequestMs(port, token, "/payroll/1");
        if (!t) return std::unexpected("GET /payroll/1 failed");
        if (i >= 2) {
            first.push_back(t->first_byte_ms);
            last.push_back(t->last_byte_ms);
        }
        if (i == 0) f.cold = t->last_byte_ms;
        if (i == 1) f.second = t->last_byte_ms;
        f.bytes = t->body_bytes;
    }
    // Reads after 2 s without requests, each beside a warm read right after it.
    std::vector<double> paused, paused_cpu, paused_faults, warm, warm_cpu, warm_faults;
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        for (auto [ms, cpu, faults] :
             {std::tuple{&paused, &paused_cpu, &paused_faults}, std::tuple{&warm, &warm_cpu, &warm_faults}}) {
            const double c0 = CpuMs(), f0 = FaultsK();
            const auto t = tolva::bench::RawRequestMs(port, token, "/payroll/1");
            if (!t) return std::unexpected("GET /payroll/1 failed");
            cpu->push_back(CpuMs() - c0);
            faults->push_back(FaultsK() - f0);
            ms->push_back(t->last_byte_ms);
        }
    }
    f.slowest = std::max(f.cold, f.second);
    for (const auto* all : {&last, &paused, &warm})
        for (double ms : *all) f.slowest = std::max(f.slowest, ms);
    f.paused_faults = Percentile(paused_faults, 0.5);
    f.warm_faults = Percentile(warm_faults, 0.5);
    f.paused = Percentile(paused, 0.5);
    f.paused_cpu = Percentile(paused_cpu, 0.5);
    f.warm = Percentile(warm, 0.5);
    f.warm_cpu = Percentile(warm_cpu, 0.5);
    // The parts of a read, in process: the computation and the JSON of its lines.
    (void)database.read([&](Conn& c) -> tolva::db::Status {
        auto run = TRY(tolva::db::find<tolva::services::Payroll>(c, 1));
        if (!run) return {};
        auto t0 = Clock::now();
        auto lines = TRY(tolva::services::ComputeRun(c, *run, tolva::services::RunPurpose::Read));
        auto t1 = Clock::now();
        auto text = tolva::services::EncodeLines(lines);
        auto t2 = Clock::now();
        f.compute = std::chrono::duration<double, std::milli>(t1 - t0).count();
        f.encode = text ? std::chrono::duration<double, std::milli>(t2 - t1).count() : -1;
        return {};
    });
    f.first = Percentile(first, 0.5);
    f.p50 = Percentile(last, 0.5);
    f.p95 = Percentile(last, 0.95);
    const std::string dump = DumpFolder();
    const std::string prefix = dump + "/" + country + "-" + std::to_string(n);
    if (!dump.empty()) {
        if (!DumpGet(port, token, "/payroll/1", prefix + "-read.json") ||
            !DumpGet(port, token, "/payroll/1?use_additional_pay=1", prefix + "-read-additional.json"))
            return std::unexpected("GET /payroll/1 to write failed");
        DumpConfirm(database, 1, prefix);
    }
    f.confirm = tolva::bench::RequestMs(port, token, "/payroll/confirm/1?month_covered=3", nullptr, nullptr);
    if (!dump.empty()) {
        if (!database.write([](Conn& c) { return FillNextMonth(c); }))
            return std::unexpected("the next month's run could not be stored");
        if (!DumpGet(port, token, "/payroll/2", prefix + "-next-read.json") ||
            !DumpGet(port, token, "/payroll/2?use_additional_pay=1", prefix + "-next-read-additional.json"))
            return std::unexpected("GET /payroll/2 to write failed");
        DumpConfirm(database, 2, prefix + "-next");
    }
    f.lines = database
                  .read([](Conn& c) {
                      return tolva::db::query_one<int64_t>(
                          c, "SELECT count(*) FROM time_activity_summarizeds WHERE payroll_id = 1");
                  })
                  .value_or(std::nullopt)
                  .value_or(0);
    tolva::models::CloseTolvaDB();
    return f;
}

// --- the first read in a fresh process ------------------------------------------

constexpr std::string_view kFreshFlag = "--fresh-read";

// A PH company of `n` employees with its draft run, written and closed by
// this process; its administrator's token.
std::expected<std::string, std::string> PrepareFresh(const std::string& base, const std::string& account,
                                                     int n) {
    auto filled = FillCompany(base, account, n, "PH");
    if (!filled) return std::unexpected(filled.error());
    filled->handle.reset();
    tolva::models::CloseWhenReleased(tolva::models::SetTolvaDB(nullptr));
    return filled->token;
}

// What a fresh process measured: the request that opened the file, and the
// run's read (first and last byte, the process's CPU over it), then a warm
// read.
struct Fresh {
    double open = 0, first = 0, read = 0, cpu = 0, faults = 0, warm = 0, warm_cpu = 0;
};

// The child process: serves `root` (a base folder of the parent's) with no
// company open. `opened`: a first request (GET /currencies) opens the file,
// as a login would, before the run is read; else the read is the process's
// first request. Prints the figures of Fresh on one line.
int FreshChild(const std::string& root, const std::string& account, const std::string& token, bool opened) {
    auto serving = tolva::bench::Serving::Join(root);
    if (!serving) return 1;
    tolva::services::SetCurrentCertificateFile(account + ".pem");
    tolva::services::SetCurrentAccount("PH", "");
    const int port = (*serving)->port();
    Fresh f;
    if (opened) {
        const auto t = tolva::bench::RawRequestMs(port, token, "/currencies");
        if (!t) return 1;
        f.open = t->last_byte_ms;
    }
    for (auto [ms, cpu] : {std::pair{&f.read, &f.cpu}, std::pair{&f.warm, &f.warm_cpu}}) {
        const double c0 = CpuMs(), f0 = FaultsK();
        const auto t = tolva::bench::RawRequestMs(port, token, "/payroll/1");
        if (!t) return 1;
        *cpu = CpuMs() - c0;
        *ms = t->last_byte_ms;
        if (ms == &f.read) {
            f.first = t->first_byte_ms;
            f.faults = FaultsK() - f0;
        }
    }
    std::printf("%.3f %.3f %.3f %.3f %.3f %.3f %.3f\n", f.open, f.first, f.read, f.cpu, f.faults, f.warm,
                f.warm_cpu);
    std::fflush(stdout);
    (*serving)->Stop();
    return 0;
}

// The first reads of `rounds` fresh processes of each kind on the company
// `account` of `root`.
void MeasureFresh(const std::string& root, const std::string& account, const std::string& token, int n,
                  int rounds) {
    std::printf("PH %d: the first read in a fresh process (each round a process of its own; ms)\n", n);
    std::printf("%-26s %8s %10s %10s %10s %10s %10s %10s\n", "", "open", "first byte", "read", "read CPU",
                "faults k", "warm", "warm CPU");
    double slowest = 0, slowest_cpu = 0;
    for (bool opened : {true, false}) {
        std::vector<double> reads, cpus, faults, warms;
        for (int i = 0; i < rounds; ++i) {
            auto out = tolva::bench::RunSelf(
                {std::string(kFreshFlag), root, account, token, opened ? "opened" : "first"});
            Fresh f;
            if (!out || std::sscanf(out->c_str(), "%lf %lf %lf %lf %lf %lf %lf", &f.open, &f.first, &f.read,
                                    &f.cpu, &f.faults, &f.warm, &f.warm_cpu) != 7) {
                std::printf("  a fresh process failed\n");
                continue;
            }
            std::printf("%-26s %8.1f %10.1f %10.1f %10.1f %10.2f %10.1f %10.1f\n",
                        opened ? "after the opening request" : "as the first request", f.open, f.first,
                        f.read, f.cpu, f.faults, f.warm, f.warm_cpu);
            reads.push_back(f.read);
            cpus.push_back(f.cpu);
            faults.push_back(f.faults);
            warms.push_back(f.warm);
            if (opened) {
                slowest = std::max(slowest, f.read);
                slowest_cpu = std::max(slowest_cpu, f.cpu);
            }
        }
        if (!reads.empty())
            std::printf("  %s: read p50 %.1f ms (CPU %.1f ms, %.2fk page faults), warm p50 %.1f ms: ratio %.2f\n",
                        opened ? "after the opening request" : "as the first request", Percentile(reads, 0.5),
                        Percentile(cpus, 0.5), Percentile(faults, 0.5), Percentile(warms, 0.5),
                        Percentile(reads, 0.5) / std::max(0.001, Percentile(warms, 0.5)));
    }
    std::printf(
        "PH %d: the slowest first read after the opening of %d fresh processes %.1f ms (CPU %.1f ms); goal: "
        "under 100 ms every time: %s\n",
        n, rounds, slowest, slowest_cpu, slowest > 0 && slowest < 100 ? "met" : "missed");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && argv[1] == kFreshFlag)
        return FreshChild(argv[2], argv[3], argv[4], std::string_view(argv[5]) == "opened");
    std::printf("allocator: %s\n", tolva::helpers::AllocatorSetup().c_str());
    const int large = argc > 1 ? std::max(10, std::atoi(argv[1])) : 500;
    const int small = std::max(2, large / 5);
    auto serving = tolva::bench::Serving::Start();
    if (!serving) return 1;
    const int port = (*serving)->port();
    std::printf("payroll run of N employees x 22 records, with absences, deductions and benefits\n");
    std::printf(
        "server time over a socket: first byte p50, last byte p50 and p95 (ms); compute and encode in "
        "process\n");
    std::printf("%-3s %6s %10s %10s %10s %12s %8s %12s %14s %10s %10s\n", "", "N", "first p50", "read p50",
                "read p95", "confirm ms", "lines", "answer KB", "p50 ms/empl.", "compute", "encode");
    int status = 0;
    const char* only = std::getenv("TOLVA_BENCH_ONLY");
    const bool fresh_only = only && std::string_view(only) == "fresh";
    for (const char* country : {"PH", "EE"}) {
        if (fresh_only) break;
        Figures at[2];
        const int sizes[2] = {small, large};
        // The large one first: its first read is the process's first (PH) or
        // the first of the country's tables (EE).
        for (int i : {1, 0}) {
            const std::string account = std::string("bench-run-") + country + "-" + std::to_string(sizes[i]);
            auto f = Measure((*serving)->base(), port, account, sizes[i], country);
            if (!f) {
                std::fprintf(stderr, "%s %d: %s\n", country, sizes[i], f.error().c_str());
                status = 1;
                continue;
            }
            at[i] = *f;
            std::printf("%-3s %6d %10.1f %10.1f %10.1f %12.1f %8zu %12.1f %14.3f %10.1f %10.1f\n", country,
                        sizes[i], f->first, f->p50, f->p95, f->confirm, f->lines,
                        static_cast<double>(f->bytes) / 1024, f->p50 / sizes[i], f->compute, f->encode);
        }
        if (at[1].p50 > 0) {
            const double bound = 1.3 * (at[1].compute + at[1].encode) + 20;
            std::printf(
                "%-3s %d-employee read %.1f ms: goal under 200 ms and under 1.3 x (compute + encode) + "
                "20 = %.1f ms: %s\n",
                country, large, at[1].p50, bound, at[1].p50 < 200 && at[1].p50 <= bound ? "met" : "missed");
        }
        for (int i = 0; i < 2; ++i)
            if (at[i].warm > 0)
                std::printf(
                    "%-3s %d: read after 2 s idle %.1f ms (CPU %.1f ms, %.1fk page faults), warm %.1f ms "
                    "(CPU "
                    "%.1f ms, %.1fk faults): ratio %.2f, CPU ratio %.2f; goal: CPU under 100 ms every time\n",
                    country, sizes[i], at[i].paused, at[i].paused_cpu, at[i].paused_faults, at[i].warm,
                    at[i].warm_cpu, at[i].warm_faults, at[i].paused / at[i].warm,
                    at[i].warm_cpu > 0 ? at[i].paused_cpu / at[i].warm_cpu : 0.0);
        for (int i = 0; i < 2; ++i)
            if (at[i].cold > 0)
                std::printf("%-3s %d: the company's first read %.1f ms (%s), its second %.1f ms\n", country,
                            sizes[i], at[i].cold,
                            i == 1 ? "the process's or the country's first" : "a new company", at[i].second);
        if (at[1].slowest > 0)
            std::printf(
                "%-3s %d: slowest of %d reads %.1f ms, the first included; goal: every read under 100 ms: "
                "%s\n",
                country, large, 18, at[1].slowest, at[1].slowest < 100 ? "met" : "missed");
        if (std::string_view(country) == "PH") {
            // What the reads leave behind once the server has been idle.
            std::this_thread::sleep_for(std::chrono::seconds(10));
            const long kb = tolva::bench::StatusKb("VmRSS:");
            std::printf("resident memory 10 s after the PH reads %.1f MB; goal under 120 MB: %s\n",
                        kb / 1024.0, kb >= 0 && kb < 120 * 1024 ? "met" : "missed");
        }
        if (at[0].p50 > 0)
            std::printf("%-3s ratio per employee %d / %d: read %.2f, confirm %.2f  (near 1: linear)\n",
                        country, large, small, (at[1].p50 / large) / (at[0].p50 / small),
                        (at[1].confirm / large) / (at[0].confirm / small));
    }
    if (!fresh_only)
        std::printf("goal: the %d-employee read under 200 ms, its confirmation under 1 s\n", large);
    {
        const std::string account = "bench-run-PH-fresh-" + std::to_string(large);
        auto token = PrepareFresh((*serving)->base(), account, large);
        if (!token) {
            std::fprintf(stderr, "fresh process: %s\n", token.error().c_str());
            status = 1;
        } else {
            MeasureFresh((*serving)->root(), account, *token, large, 30);
        }
    }
    (*serving)->Stop();
    return status;
}
