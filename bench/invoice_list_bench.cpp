// GET /invoices over a company with 1,000 confirmed invoices of three rows
// (each row with its item, tax and accounts): the time of one answer against
// our own JSON writer writing the same bytes from a list already built, the
// peak memory each answer in flight holds against its size, the resident
// memory 10 s after a burst of 90 connections asking at once, and the time
// of 1, 8 and 90 connections asking at once against a file server sending
// the same bytes (goal: within 3 times).
//
// Usage: bench_invoice_list_bench [invoices, default 1000] [burst connections, default 90]
// The same request answered again while nothing was written is answered
// with the kept answer: each figure is taken both right after a write (the
// list read, written and signed) and kept.
// With TOLVA_BENCH_ONLY="<clients> <seconds> [written]" it only asks for the
// list again and again (to profile the answer alone), each time after a
// write when "written" is given.
#include <dlfcn.h>
#include <fcntl.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/db/orm.h"
#include "api/helpers/allocator.h"
#include "api/helpers/dates.h"
#include "api/helpers/nlohmann_json.h"
#include "api/helpers/settings.h"
#include "api/models/api_result.h"
#include "api/models/db.h"
#include "api/services/kept_answers.h"
#include "api/services/sales/invoices_internal.h"
#include "api/start.h"
#include "bench/load_client.h"
#include "bench/support/bench_support.h"

namespace {

using tolva::bench::Clock;
using tolva::bench::Connection;
using tolva::bench::IsSuccess;
using tolva::bench::ResetPeak;
using tolva::bench::StatusKb;
constexpr int kClients = 8;
constexpr int kRows = 3;
constexpr const char* kAccount = "bench-invoice-list";
constexpr const char* kPath = "/invoices?date_start=2000-01-01&date_end=2099-12-31";

struct Setting {
    std::string token, date;
    int64_t customer = 0;
    std::vector<int64_t> items, taxes;
    int64_t revenue = 0;
};

std::string Body(const Setting& s, int k, int i) {
    nlohmann::json rows = nlohmann::json::array();
    for (int r = 0; r < kRows; ++r)
        rows.push_back({{"description", "Bench row"},
                        {"price", 10 + (k + i + r) % 37},
                        {"quantity", 1 + r % 3},
                        {"tax_id", s.taxes[static_cast<size_t>(r) % s.taxes.size()]},
                        {"account_id", s.revenue},
                        {"item_id", s.items[static_cast<size_t>(r) % s.items.size()]}});
    return nlohmann::json{{"number", "bench"},
                          {"customer_id", s.customer},
                          {"date", s.date},
                          {"duedate", s.date},
                          {"rows", rows}}
        .dump();
}

// One answer read to its end over a fresh connection, chunked or not; the
// body is kept only when asked for.
struct Fetched {
    bool ok = false;
    size_t bytes = 0;
    std::string body;
};

Fetched Fetch(int port, const std::string& token, bool keep, const char* path = kPath) {
    Fetched out;
    int fd = tolva::bench::ConnectTo(port);
    if (fd < 0) return out;
    std::string req = std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nAuthorization: Bearer " + token + "\r\nConnection: close\r\n\r\n";
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
        ::close(fd);
        return out;
    }
    std::string buf;
    char chunk[65536];
    auto fill = [&] {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buf.append(chunk, static_cast<size_t>(n));
        return true;
    };
    // Takes n bytes of body from the buffer (reading more as needed).
    auto take = [&](size_t n) {
        while (n > 0) {
            if (buf.empty() && !fill()) return false;
            size_t k = std::min(n, buf.size());
            if (keep) out.body.append(buf, 0, k);
            out.bytes += k;
            buf.erase(0, k);
            n -= k;
        }
        return true;
    };
    auto line = [&](std::string& into) {
        size_t at;
        while ((at = buf.find("\r\n")) == std::string::npos)
            if (!fill()) return false;
        into = buf.substr(0, at);
        buf.erase(0, at + 2);
        return true;
    };
    size_t head_end;
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos)
        if (!fill()) return ::close(fd), out;
    std::string head = buf.substr(0, head_end);
    buf.erase(0, head_end + 4);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool done = false;
    if (auto cl = head.find("content-length:"); cl != std::string::npos) {
        done = take(std::strtoul(head.c_str() + cl + 15, nullptr, 10));
    } else if (head.find("chunked") != std::string::npos) {
        std::string size;
        while (line(size)) {
            size_t n = std::strtoul(size.c_str(), nullptr, 16);
            if (n == 0) {
                done = true;
                break;
            }
            std::string crlf;
            if (!take(n) || !line(crlf)) break;
        }
    }
    ::close(fd);
    out.ok = done;
    return out;
}

std::string Md5Hex(const std::string& s) {
    return tolva::models::md5_hex(s);
}

// The text between "result": and ,"total_pages" of an envelope.
std::string ResultOf(const std::string& body) {
    auto a = body.find("\"result\":");
    auto b = body.rfind(",\"total_pages\"");
    if (a == std::string::npos || b == std::string::npos || b < a) return {};
    return body.substr(a + 9, b - a - 9);
}

std::string SignatureOf(const std::string& body) {
    auto a = body.rfind("\"signature\":\"");
    if (a == std::string::npos) return {};
    return body.substr(a + 13, 32);
}

double Mb(double kb) {
    return kb / 1024.0;
}

// A jemalloc statistic (MB) when jemalloc serves malloc, else -1.
double JemallocMb(const char* name) {
    using Ctl = int (*)(const char*, void*, size_t*, void*, size_t);
    auto ctl = reinterpret_cast<Ctl>(::dlsym(RTLD_DEFAULT, "mallctl"));
    if (!ctl) return -1;
    uint64_t epoch = 1;
    size_t size = sizeof epoch;
    ctl("epoch", &epoch, &size, &epoch, size);
    size_t value = 0;
    size = sizeof value;
    if (ctl(name, &value, &size, nullptr, 0) != 0) return -1;
    return static_cast<double>(value) / (1 << 20);
}

// What holds the memory that stays: the pool's idle connections (their
// cached pages, schemas and statements), kept answers, and the allocator's
// own (all it has handed out, and what it holds resident).
void PrintHeld(const char* when, const tolva::db::Database& db) {
    const auto kept = tolva::services::crud::KeptAnswers();
    const auto idle = db.idle_memory();
    auto mb = [](size_t bytes) { return static_cast<double>(bytes) / (1 << 20); };
    std::printf(
        "  %s: %d idle connections hold %.1f MB of pages, %.1f MB of schemas, %.1f MB of statements; kept "
        "answers %.1f MB (and %.1f MB of their buffers spare); allocated %.1f MB (%.1f MB of it in threads' "
        "caches), allocator resident %.1f MB\n",
        when, idle.connections, mb(idle.held.pages), mb(idle.held.schema), mb(idle.held.statements),
        mb(kept.bytes), mb(kept.spare_bytes), JemallocMb("stats.allocated"),
        JemallocMb("stats.arenas.4096.tcache_bytes"), JemallocMb("stats.resident"));
}

// A file server: one file mapped once and sent from the mapping to every
// request, as a server of static files sends it.
class FileServer {
  public:
    explicit FileServer(const std::string& file) {
        int fd = ::open(file.c_str(), O_RDONLY);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size > 0) {
            size_ = static_cast<size_t>(st.st_size);
            void* m = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            data_ = m == MAP_FAILED ? nullptr : static_cast<const char*>(m);
        }
        if (fd >= 0) ::close(fd);
        server_.new_task_queue = [] { return new httplib::ThreadPool(96); };
        server_.set_tcp_nodelay(true);
        server_.Get("/answer.json", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(size_, "application/json",
                                     [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                         return sink.write(data_ + offset, std::min<size_t>(length, 1 << 20));
                                     });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Bound already: connections wait in the backlog until it listens.
    }
    ~FileServer() {
        server_.stop();
        thread_.join();
        if (data_) ::munmap(const_cast<char*>(data_), size_);
    }
    int port() const { return port_; }
    bool ok() const { return data_ != nullptr && port_ > 0; }

  private:
    httplib::Server server_;
    std::thread thread_;
    const char* data_ = nullptr;
    size_t size_ = 0;
    int port_ = -1;
};

// The process's CPU time (ms, server and clients) and minor page faults so
// far: what an answer costs whatever else the machine runs.
struct Usage {
    double cpu_ms = 0, faults = 0;
    static Usage Now() {
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
        return {ms(u.ru_utime) + ms(u.ru_stime), static_cast<double>(u.ru_minflt)};
    }
    Usage operator-(const Usage& o) const { return {cpu_ms - o.cpu_ms, faults - o.faults}; }
};

// Seconds until `clients` connections asking at once all have their whole
// answer (the median of three rounds, each after `before`), and the CPU time
// and page faults per answer (median); broken answers are counted.
struct Round {
    double seconds = 0, cpu_ms = 0, faults = 0;
};
Round AtOnce(int port, const std::string& token, const char* path, int clients, std::atomic<int>& broken,
             const std::function<void()>& before = nullptr) {
    std::vector<double> rounds, cpu, faults;
    for (int round = 0; round < 3; ++round) {
        if (before) before();
        const Usage u0 = Usage::Now();
        auto t0 = Clock::now();
        std::vector<std::thread> threads;
        for (int k = 0; k < clients; ++k)
            threads.emplace_back([&] {
                if (!Fetch(port, token, false, path).ok) ++broken;
            });
        for (auto& t : threads) t.join();
        rounds.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        const Usage used = Usage::Now() - u0;
        cpu.push_back(used.cpu_ms / clients);
        faults.push_back(used.faults / clients);
    }
    return {tolva::bench::Median(rounds), tolva::bench::Median(cpu), tolva::bench::Median(faults)};
}

}  // namespace

int main(int argc, char** argv) {
    std::printf("allocator: %s\n", tolva::helpers::AllocatorSetup().c_str());
    using namespace tolva;
    int invoices = argc > 1 ? std::max(8, std::atoi(argv[1])) : 1000;
    int burst = argc > 2 ? std::max(1, std::atoi(argv[2])) : 90;

    auto bench_base = bench::StartBase();
    if (!bench_base) return 1;
    auto company = bench::OpenCompany(bench_base->base, kAccount);
    if (!company || !bench::WriteDefaults(*(*company)->Database)) return 1;
    auto& h = *company;

    Setting s;
    s.date = helpers::GetCurrentDate();
    int64_t admin_id = 0;
    auto setup = h->Database->write([&](db::Conn& c) -> db::Status {
        auto one = [&](const char* sql) -> db::Result<int64_t> {
            auto v = db::query_one<int64_t>(c, sql);
            if (!v) return std::unexpected(v.error());
            if (!*v) return std::unexpected(std::string("nothing for: ") + sql);
            return **v;
        };
        auto seq = one("SELECT id FROM number_sequences ORDER BY id LIMIT 1");
        auto revenue = one("SELECT id FROM accounts WHERE type = 'ISR' ORDER BY id LIMIT 1");
        if (!seq) return std::unexpected(seq.error());
        if (!revenue) return std::unexpected(revenue.error());
        auto taxes = db::query<int64_t>(c, "SELECT id FROM taxes ORDER BY id LIMIT 3");
        auto items = db::query<int64_t>(c, "SELECT id FROM items ORDER BY id LIMIT 3");
        if (!taxes || !items || taxes->empty() || items->empty())
            return std::unexpected(std::string("no taxes or items"));
        auto customer = bench::AddInvoiceSeller(c, *seq, admin_id);
        if (!customer) return std::unexpected(customer.error());
        s.customer = *customer;
        s.revenue = *revenue;
        s.taxes = *taxes;
        s.items = *items;
        return {};
    });
    if (!setup) {
        std::fprintf(stderr, "setup: %s\n", setup.error().text.c_str());
        return 1;
    }
    auto token = bench::AdminToken(kAccount, admin_id);
    if (!token) return 1;
    s.token = *token;

    api::Api server;
    auto port = server.start();
    if (!port) return 1;

    std::atomic<int> failed{0};
    bench::ParallelRate(kClients, invoices / kClients, [&](int k) {
        Connection c(*port);
        for (int i = 0; i < invoices / kClients; ++i)
            if (!IsSuccess(c.call("POST", "/invoices?confirm=1", Body(s, k, i), s.token))) ++failed;
    });
    if (failed > 0) std::fprintf(stderr, "%d invoices refused\n", failed.load());

    // TOLVA_BENCH_ONLY="<clients> <seconds>": that many connections asking
    // again and again for the run's seconds, to profile the answer alone.
    // A write of nothing: the next answer is read, written and signed anew.
    auto touch = [&] { (void)h->Database->write([](db::Conn&) -> db::Status { return {}; }); };
    if (const char* only = std::getenv("TOLVA_BENCH_ONLY")) {
        int clients = 1;
        double seconds = 10;
        char written[16] = "";
        std::sscanf(only, "%d %lf %15s", &clients, &seconds, written);
        const bool after_write = std::string_view(written) == "written";
        std::atomic<long> answers{0};
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        std::vector<std::thread> threads;
        for (int k = 0; k < std::max(1, clients); ++k)
            threads.emplace_back([&] {
                while (Clock::now() < until) {
                    if (after_write) touch();
                    if (Fetch(*port, s.token, false).ok) ++answers;
                }
            });
        for (auto& t : threads) t.join();
        std::printf("%d at once: %.1f answers/s\n", clients, static_cast<double>(answers) / seconds);
        return 0;
    }

    // One answer, kept, and the same list built and written by our writer.
    Fetched first = Fetch(*port, s.token, true);
    if (!first.ok || !IsSuccess(first.body)) {
        std::fprintf(stderr, "list: %s\n", first.body.substr(0, 300).c_str());
        return 1;
    }
    std::vector<double> answer_ms, kept_ms, read_ms, write_ms;
    std::vector<double> answer_cpu, answer_faults, kept_cpu, kept_faults;
    std::string written;
    for (int round = 0; round < 5; ++round) {
        for (bool after_write : {true, false}) {
            if (after_write) touch();
            const Usage u0 = Usage::Now();
            auto t0 = Clock::now();
            Fetched f = Fetch(*port, s.token, false);
            (after_write ? answer_ms : kept_ms)
                .push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            const Usage used = Usage::Now() - u0;
            (after_write ? answer_cpu : kept_cpu).push_back(used.cpu_ms);
            (after_write ? answer_faults : kept_faults).push_back(used.faults);
            if (!f.ok) std::fprintf(stderr, "an answer broke off\n");
        }
    }
    // A read asked once in a while (11 s apart: not kept, its memory warm or
    // given back), against the reads above, asked again within seconds.
    std::vector<double> apart_cpu, apart_faults;
    for (int round = 0; round < 2; ++round) {
        std::this_thread::sleep_for(std::chrono::seconds(11));
        touch();
        const Usage u0 = Usage::Now();
        (void)Fetch(*port, s.token, false);
        const Usage used = Usage::Now() - u0;
        apart_cpu.push_back(used.cpu_ms);
        apart_faults.push_back(used.faults);
    }
    // The writer on its own: after the memory the answers freed went back.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    for (int round = 0; round < 5; ++round) {
        auto t0 = Clock::now();
        auto built = h->Database->read([&](db::Conn& c) -> db::Result<std::vector<services::Invoice>> {
            auto list =
                db::select<services::Invoice>(c, "date >= ? AND date <= ? ORDER BY date DESC, number DESC",
                                              std::string("2000-01-01"), std::string("2099-12-31"));
            if (!list) return list;
            if (auto r = services::invoices_detail::Complete(c, *list); !r) return std::unexpected(r.error());
            for (auto& inv : *list) services::invoices_detail::RoundInvoiceTotals(inv);
            return list;
        });
        read_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (!built) return 1;
        t0 = Clock::now();
        auto text = json::encode(*built);
        write_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (text) written = std::move(*text);
    }
    std::string result = ResultOf(first.body);
    const bool same = result == written && SignatureOf(first.body) == Md5Hex(written);
    const double size_kb = static_cast<double>(first.body.size()) / 1024.0;
    const bool success = IsSuccess(first.body);
    const std::string file = bench_base->base + "answer.json";
    std::ofstream(file, std::ios::binary) << first.body;
    // What the bench holds itself is given back before memory is measured.
    std::string().swap(written);
    std::string().swap(first.body);
    std::string().swap(result);

    // Peak memory per answer in flight: 1 and kClients answers at once.
    auto peak_per_answer = [&](int at_once) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ResetPeak();
        long before = StatusKb("VmHWM:");
        touch();
        std::vector<std::thread> threads;
        for (int k = 0; k < at_once; ++k) threads.emplace_back([&] { (void)Fetch(*port, s.token, false); });
        for (auto& t : threads) t.join();
        long peak = StatusKb("VmHWM:");
        return std::max(0L, peak - before) / static_cast<double>(at_once);
    };
    double one_kb = peak_per_answer(1);
    double many_kb = peak_per_answer(kClients);

    // The burst: every connection asks once, all at once.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    touch();
    long rss_before = StatusKb("VmRSS:");
    ResetPeak();
    std::atomic<int> broken{0};
    auto t0 = Clock::now();
    {
        std::vector<std::thread> threads;
        for (int k = 0; k < burst; ++k)
            threads.emplace_back([&] {
                if (!Fetch(*port, s.token, false).ok) ++broken;
            });
        for (auto& t : threads) t.join();
    }
    double burst_s = std::chrono::duration<double>(Clock::now() - t0).count();
    long burst_peak = StatusKb("VmHWM:");
    PrintHeld("right after the burst", *h->Database);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    long rss_after = StatusKb("VmRSS:");
    PrintHeld("10 s after the burst", *h->Database);

    std::printf("GET /invoices: %d invoices of %d rows, answer %.1f MB (%s)\n", invoices, kRows, Mb(size_kb),
                success ? "success" : "failure");
    std::printf("one answer after a write (median of 5)   %9.1f ms\n", bench::Median(answer_ms));
    std::printf("  CPU / page faults: after a write, asked again within seconds %7.1f ms %7.0f\n",
                bench::Median(answer_cpu), bench::Median(answer_faults));
    std::printf("  CPU / page faults: after a write, asked 11 s apart           %7.1f ms %7.0f\n",
                bench::Median(apart_cpu), bench::Median(apart_faults));
    std::printf("  CPU / page faults: the kept answer                           %7.1f ms %7.0f\n",
                bench::Median(kept_cpu), bench::Median(kept_faults));
    std::printf("  the same request again (kept answer)   %9.1f ms\n", bench::Median(kept_ms));
    std::printf("  the list built as a tree (reads)       %9.1f ms\n", bench::Median(read_ms));
    std::printf("  our writer writing the same bytes      %9.1f ms  (bytes identical: %s)\n",
                bench::Median(write_ms), same ? "yes" : "NO");
    std::printf("ratio answer / writer                    %9.2f  (goal: within 2)\n",
                bench::Median(answer_ms) / bench::Median(write_ms));
    std::printf("peak memory per answer, 1 in flight      %9.1f MB  (%.2f x its size; goal: under 3)\n",
                Mb(one_kb), one_kb / size_kb);
    std::printf("peak memory per answer, %d in flight     %9.1f MB  (%.2f x its size)\n", kClients,
                Mb(many_kb), many_kb / size_kb);
    std::printf("burst of %d connections                  %9.1f s  (%d broken off)\n", burst, burst_s,
                broken.load());
    std::printf("  resident before / peak / 10 s after    %6.0f / %.0f / %.0f MB  (goal after: under 120)\n",
                Mb(static_cast<double>(rss_before)), Mb(static_cast<double>(burst_peak)),
                Mb(static_cast<double>(rss_after)));

    // The same bytes from a file server, 1, 8 and 90 connections at once.
    {
        FileServer files(file);
        if (!files.ok()) {
            std::fprintf(stderr, "file server did not start\n");
        } else {
            std::printf("all answers in, median of 3 (goal: within 3 of the file server)\n");
            std::printf("%-8s %14s %10s %10s %14s %10s %20s %20s\n", "at once", "after write s", "kept s",
                        "file s", "ratio written", "ratio kept", "written CPU/faults", "kept CPU/faults");
            for (int clients : {1, 8, 90}) {
                std::atomic<int> lost{0};
                const Round fresh = AtOnce(*port, s.token, kPath, clients, lost, touch);
                const Round kept = AtOnce(*port, s.token, kPath, clients, lost);
                const double theirs = AtOnce(files.port(), s.token, "/answer.json", clients, lost).seconds;
                std::printf("%-8d %14.3f %10.3f %10.3f %14.2f %10.2f %9.1f ms %7.0f %9.1f ms %7.0f%s\n",
                            clients, fresh.seconds, kept.seconds, theirs,
                            theirs > 0 ? fresh.seconds / theirs : 0.0,
                            theirs > 0 ? kept.seconds / theirs : 0.0, fresh.cpu_ms, fresh.faults, kept.cpu_ms,
                            kept.faults, lost > 0 ? "  (answers broken off)" : "");
                std::fflush(stdout);
            }
        }
    }
    std::filesystem::remove(file);

    server.stop();
    bench::Finish(*bench_base);
    return 0;
}
