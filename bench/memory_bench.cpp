// What the process holds after the requests that need the most memory at
// once: the resident memory before, at its peak and 10 s after
// 1. imports of a 10,000-row workbook, refused for their size
//    (POST /items/import, four at a time, eight in all);
// 2. bodies of 64 MB, each a JSON object with one long text that the
//    customer's rules refuse (POST /customers, four at a time, sixteen in all).
// Goal: back under 120 MB 10 s after each. Which allocator serves the
// process is printed first (scripts/bench runs it under each).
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

#include "api/helpers/allocator.h"
#include "api/helpers/http_client.h"
#include "api/models/db.h"
#include "bench/support/bench_support.h"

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
    if (auto added = (*handle)->Database->write([](tolva::db::Conn& c) { return tolva::bench::AddAdmin(c); });
        !added) {
        std::fprintf(stderr, "%s\n", added.error().text.c_str());
        return 1;
    }
    auto token = tolva::bench::AdminToken("bench-memory", 1);
    if (!token) return 1;
    tolva::models::SetTolvaDB(*handle);
    tolva::helpers::HttpOptions o;
    o.read_timeout_ms = 600000;
    o.headers = {{"Authorization", "Bearer " + *token}};

    std::printf("allocator: %s\n", tolva::helpers::AllocatorSetup().c_str());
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
        book = std::string();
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
            auto a = tolva::helpers::HttpPost(url + "/customers", body, "application/json", o);
            if (a && !shown.exchange(true))
                std::printf("a 64 MB body is answered: %d %s\n", a->status, a->body.substr(0, 120).c_str());
            return a.has_value();
        });
        body = std::string();
        settle(p);
    }
    tolva::models::CloseTolvaDB();
    (*serving)->Stop();
    return 0;
}
