// What the process holds after the requests that need the most memory at
// once: the resident memory before, at its peak and 10 s after
// 1. imports of a 10,000-row workbook, refused for their size
//    (POST /items/import, four at a time, eight in all);
// 2. bodies of 64 MB, each a JSON object with one long text that the
//    customer's rules refuse (POST /customers, four at a time, sixteen in all);
// 3. eight reads of a 500-employee PH draft payroll run, one after another
//    (GET /payroll/1), the first of the process among them (its time is
//    printed beside the others');
// 4. a burst of 90 reads of 1,000 invoices, all at once (GET /invoices).
// Goal: back under 120 MB 10 s after each, the last one in a process that
// has served all of them; the peak of the 64 MB bodies about one body each
// (four in flight: under 4 x 64 MB above what the process held before).
// Which allocator serves the process is printed first (scripts/bench runs
// it under each).
//
// Usage: bench_memory_bench [seconds to wait after each, default 10]
#include <xlsxwriter.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/db/orm.h"
#include "api/helpers/allocator.h"
#include "api/helpers/dates.h"
#include "api/helpers/nlohmann_json.h"
#include "api/helpers/http_client.h"
#include "api/models/db.h"
#include "bench/support/bench_support.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using tolva::bench::StatusKb;

double Mb(long kb) {
    return static_cast<double>(kb) / 1024;
}

// A workbook of `rows` item rows.
std::string Workbook(const std::string& dir, int rows) {
    const std::string path = dir + "/large.xlsx";
    lxw_workbook* wb = workbook_new(path.c_str());
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Items");
    const char* titles[] = {"Name", "Code", "Type", "Description", "Sale price", "Unit"};
    for (int c = 0; c < 6; ++c) worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), titles[c], nullptr);
    for (int r = 1; r <= rows; ++r) {
        const std::string n = std::to_string(r);
        worksheet_write_string(ws, r, 0, ("Imported " + n).c_str(), nullptr);
        worksheet_write_string(ws, r, 1, ("M-" + n).c_str(), nullptr);
        worksheet_write_string(ws, r, 2, "P", nullptr);
        worksheet_write_string(ws, r, 3, ("Imported item number " + n + " of a large workbook").c_str(),
                               nullptr);
        worksheet_write_number(ws, r, 4, r * 1.75, nullptr);
        worksheet_write_string(ws, r, 5, "pcs", nullptr);
    }
    if (workbook_close(wb) != LXW_NO_ERROR) return "";
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs `send(k)` for k in [0, total), `at_once` at a time; the number that
// got an answer.
template <class Send>
int Rounds(int total, int at_once, const Send& send) {
    std::atomic<int> answered{0};
    for (int first = 0; first < total; first += at_once) {
        std::vector<std::thread> threads;
        for (int k = first; k < std::min(total, first + at_once); ++k)
            threads.emplace_back([&, k] {
                if (send(k)) ++answered;
            });
        for (auto& t : threads) t.join();
    }
    return answered.load();
}

// GET `path` over a connection of its own, the answer read and dropped as
// it comes (the bench holds none of it: its memory is the server's); its
// time in ms, or -1 unless it is a 200.
double Drop(int port, const std::string& token, const std::string& path) {
    const auto t0 = std::chrono::steady_clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string ask = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\nAuthorization: Bearer " + token + "\r\nConnection: close\r\n\r\n";
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
              ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(ask.size());
    char buf[65536];
    size_t got = 0;
    for (ssize_t n; ok && (n = ::recv(fd, buf + std::min(got, size_t(12)), sizeof buf - 12, 0)) > 0;)
        got += static_cast<size_t>(n);
    ::close(fd);
    if (!ok || got < 12 || std::string_view(buf, 12) != "HTTP/1.1 200") return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// POST `body` over a connection of its own, sent from where it is (the
// bench makes no copy of a body of 64 MB: the copies counted are the
// server's); the answer, empty when the connection failed.
std::string Post(int port, const std::string& token, const std::string& path, const std::string& body) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "";
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string head = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nAuthorization: Bearer " + token +
                             "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    for (const std::string* part : {&head, &body})
        for (size_t at = 0; ok && at < part->size();) {
            const ssize_t n = ::send(fd, part->data() + at, part->size() - at, MSG_NOSIGNAL);
            ok = n > 0;
            at += ok ? static_cast<size_t>(n) : 0;
        }
    std::string answer;
    char buf[16384];
    for (ssize_t n; ok && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return answer;
}

struct Phase {
    const char* what;
    long before_kb, peak_kb, after_kb;
    int answered, total;
};

void Print(const Phase& p, int wait_s) {
    std::printf("%-44s %3d/%-3d answered  before %6.1f MB  peak %7.1f MB  %d s after %6.1f MB  goal < 120 MB: %s\n",
                p.what, p.answered, p.total, Mb(p.before_kb), Mb(p.peak_kb), wait_s, Mb(p.after_kb),
                p.after_kb >= 0 && p.after_kb < 120 * 1024 ? "met" : "missed");
}

}  // namespace

int main(int argc, char** argv) {
    const int wait_s = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    auto serving = tolva::bench::Serving::Start();
    if (!serving) return 1;
    const int port = (*serving)->port();
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    auto handle = tolva::bench::OpenCompany((*serving)->base(), "bench-memory");
    if (!handle) {
        std::fprintf(stderr, "%s\n", handle.error().c_str());
        return 1;
    }
    if (auto d = tolva::bench::WriteDefaults(*(*handle)->Database); !d) {
        std::fprintf(stderr, "%s\n", d.error().c_str());
        return 1;
    }
    // An administrator who may invoice, a customer, and a draft payroll run.
    int64_t admin = 0, customer = 0, revenue = 0;
    std::vector<int64_t> taxes, items;
    if (auto added = (*handle)->Database->write([&](tolva::db::Conn& c) -> tolva::db::Status {
            namespace db = tolva::db;
            auto seq = db::query_one<int64_t>(c, "SELECT id FROM number_sequences ORDER BY id LIMIT 1");
            auto isr = db::query_one<int64_t>(c, "SELECT id FROM accounts WHERE type = 'ISR' ORDER BY id LIMIT 1");
            auto t = db::query<int64_t>(c, "SELECT id FROM taxes ORDER BY id LIMIT 3");
            auto i = db::query<int64_t>(c, "SELECT id FROM items ORDER BY id LIMIT 3");
            if (!seq || !*seq || !isr || !*isr || !t || t->empty() || !i || i->empty())
                return std::unexpected(db::Error("no sequence, account, taxes or items"));
            auto seller = tolva::bench::AddInvoiceSeller(c, **seq, admin);
            if (!seller) return std::unexpected(seller.error());
            customer = *seller;
            revenue = **isr;
            taxes = *t;
            items = *i;
            auto run = tolva::bench::FillPayrollRun(c, 500, "PH");
            if (!run) return std::unexpected(run.error());
            return {};
        });
        !added) {
        std::fprintf(stderr, "%s\n", added.error().text.c_str());
        return 1;
    }
    auto token = tolva::bench::AdminToken("bench-memory", admin);
    if (!token) return 1;
    tolva::models::SetTolvaDB(*handle);
    tolva::helpers::HttpOptions o;
    o.read_timeout_ms = 600000;
    o.headers = {{"Authorization", "Bearer " + *token}};

    std::printf("allocator: %s\n", tolva::helpers::AllocatorSetup().c_str());
    // 1,000 confirmed invoices of three rows, eight clients at once.
    {
        std::atomic<int> refused{0};
        const std::string date = tolva::helpers::GetCurrentDate();
        std::vector<std::thread> threads;
        for (int k = 0; k < 8; ++k)
            threads.emplace_back([&, k] {
                for (int i = 0; i < 125; ++i) {
                    nlohmann::json rows = nlohmann::json::array();
                    for (size_t r = 0; r < 3; ++r)
                        rows.push_back({{"description", "Bench row"},
                                        {"price", 10 + (k + i + static_cast<int>(r)) % 37},
                                        {"quantity", 1 + r % 3},
                                        {"tax_id", taxes[r % taxes.size()]},
                                        {"account_id", revenue},
                                        {"item_id", items[r % items.size()]}});
                    const std::string body = nlohmann::json{{"number", "bench"},
                                                            {"customer_id", customer},
                                                            {"date", date},
                                                            {"duedate", date},
                                                            {"rows", rows}}
                                                 .dump();
                    const std::string a = Post(port, *token, "/invoices?confirm=1", body);
                    if (!a.starts_with("HTTP/1.1 200") || a.find("\"status\":0") == std::string::npos) {
                        if (refused++ == 0) std::fprintf(stderr, "an invoice refused: %s\n", a.substr(a.find("\r\n\r\n") == std::string::npos ? 0 : a.find("\r\n\r\n") + 4, 300).c_str());
                    }
                }
            });
        for (auto& t : threads) t.join();
        if (refused > 0) std::fprintf(stderr, "%d invoices refused\n", refused.load());
    }
    std::vector<Phase> phases;
    auto settle = [&](Phase p) {
        p.peak_kb = StatusKb("VmHWM:");
        std::this_thread::sleep_for(std::chrono::seconds(wait_s));
        p.after_kb = StatusKb("VmRSS:");
        Print(p, wait_s);
        phases.push_back(p);
    };

    {
        std::string book = Workbook((*serving)->root(), 10000);
        Phase p{"refused imports of 10,000 rows", StatusKb("VmRSS:"), 0, 0, 0, 8};
        tolva::bench::ResetPeak();
        p.answered = Rounds(8, 4, [&](int) {
            auto a = tolva::helpers::HttpPostMultipart(url + "/items/import",
                                                       {{"importFile", book, "items.xlsx", "application/octet-stream"}},
                                                       o);
            return a && a->body.find("3000 rows") != std::string::npos;
        });
        std::string().swap(book);
        settle(p);
    }
    {
        Phase p{"bodies of 64 MB", StatusKb("VmRSS:"), 0, 0, 0, 16};
        std::string body;
        {
            const std::string head = "{\"name\":\"";
            body.reserve(size_t(64) << 20);
            body = head;
            body.append((size_t(64) << 20) - head.size() - 2, 'a');
            body += "\"}";
        }
        tolva::bench::ResetPeak();
        std::atomic<bool> shown{false};
        p.answered = Rounds(16, 4, [&](int) {
            const std::string a = Post(port, *token, "/customers", body);
            if (!a.empty() && !shown.exchange(true)) {
                const size_t at = a.find("\r\n\r\n");
                std::printf("a 64 MB body is answered: %s %s\n", a.substr(0, 12).c_str(),
                            a.substr(at == std::string::npos ? 0 : at + 4, 120).c_str());
            }
            return !a.empty();
        });
        std::string().swap(body);  // freed: assigning an empty string would keep its buffer
        settle(p);
    }
    {
        Phase p{"reads of a 500-employee payroll run", StatusKb("VmRSS:"), 0, 0, 0, 8};
        tolva::bench::ResetPeak();
        std::vector<double> ms;
        for (int i = 0; i < p.total; ++i) ms.push_back(Drop(port, *token, "/payroll/1"));
        p.answered = static_cast<int>(std::count_if(ms.begin(), ms.end(), [](double m) { return m >= 0; }));
        std::printf("payroll reads (ms): the first %.1f, the next", ms[0]);
        for (size_t i = 1; i < ms.size(); ++i) std::printf(" %.1f", ms[i]);
        std::printf("\n");
        settle(p);
    }
    {
        Phase p{"a burst of 90 reads of 1,000 invoices", StatusKb("VmRSS:"), 0, 0, 0, 90};
        tolva::bench::ResetPeak();
        std::atomic<int> answered{0};
        std::vector<std::thread> threads;
        for (int k = 0; k < p.total; ++k)
            threads.emplace_back([&] {
                if (Drop(port, *token, "/invoices?date_start=2000-01-01&date_end=2099-12-31") >= 0) ++answered;
            });
        for (auto& t : threads) t.join();
        p.answered = answered;
        settle(p);
    }
    std::printf("a process that has served all of the above, %d s after the last: %.1f MB; goal < 120 MB: %s\n",
                wait_s, Mb(phases.back().after_kb), phases.back().after_kb < 120 * 1024 ? "met" : "missed");
    tolva::models::CloseTolvaDB();
    (*serving)->Stop();
    return 0;
}
