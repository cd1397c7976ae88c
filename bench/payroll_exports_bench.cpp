// The payroll register and the payroll workbook against their size.
//
// 1. The month register (the entry GET /reports hands its request to) over
//    two confirmed runs of N employees x 11 time records each (N = 1,000:
//    2 x 11,000 records), at three locations in two cost centres and three
//    departments, with one stored line per employee and run; and the
//    register of one of the runs, GET /payroll/export/{id}.
// 2. The payroll workbook of a PH run of N lines, GET /payroll/xlsx/{id}.
// Each at N and N / 2: time (median of 5) and the peak of the process's
// resident memory during the call above its resident memory before it (the
// peak is reset before each call). The per-employee figures of the two sizes
// should be near each other (linear).
//
// Usage: bench_payroll_exports_bench [employees, default 1000]
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "api/db/orm.h"
#include "api/db/try.h"
#include "api/helpers/http_client.h"
#include "api/http/http.h"
#include "api/models/db.h"
#include "api/services/payroll/payroll_register.h"
#include "api/services/serve.h"
#include "api/start.h"
#include "bench/support/bench_support.h"

namespace {

using tolva::bench::Clock;
using tolva::bench::ResetPeak;
using tolva::bench::StatusKb;
using tolva::db::Conn;

struct Figures {
    double ms = 0;
    double peak_mb = 0;  // above the resident memory before the call
    size_t bytes = 0;
};

// Times `work` 5 times (median) and measures its peak memory once.
Figures Measure(const std::function<size_t()>& work) {
    Figures f;
    std::vector<double> took;
    for (int i = 0; i < 5; ++i) {
        ::malloc_trim(0);  // freed memory back to the system: the peak below is this call's
        std::ofstream("/proc/self/clear_refs") << "5";  // peak resident memory := current
        const long before = StatusKb("VmRSS:");
        const auto t0 = Clock::now();
        f.bytes = work();
        took.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        const long peak = StatusKb("VmHWM:");
        f.peak_mb = std::max(f.peak_mb, static_cast<double>(peak - before) / 1024);
    }
    f.ms = tolva::bench::Median(took);
    return f;
}

// Runs ids `first` and `first + 1` (1 to 15 and 16 to 31 March 2024) of
// employees 1..n, 11 records each per run; run `first + 2` is a run of n
// lines for the payroll workbook.
tolva::db::Status Fill(Conn& c, int n, int first) {
    using tolva::db::exec;
    for (int r = first; r < first + 2; ++r) {
        const bool early = r == first;
        TRY(exec(c,
                 "INSERT INTO payrolls (id, date_start, date_end, confirmed, salary_type, cut_off) VALUES "
                 "(?, ?, ?, 1, 'SM', ?)",
                 r, early ? "2024-03-01" : "2024-03-16", early ? "2024-03-15" : "2024-03-31", early ? 1 : 2));
        TRY(exec(c,
                 "INSERT INTO time_activities (staff_id, payroll_id, confirmed, date, location_id, "
                 "over_time_rate_id, "
                 "overtimerate_rate, billable_hour, hours, minutes, uuid) WITH RECURSIVE k(i) AS (SELECT 0 "
                 "UNION ALL "
                 "SELECT i + 1 FROM k WHERE i + 1 < ?) SELECT 1 + i / 11, ?, 1, date(?, '+' || (i % 11) || ' "
                 "days'), "
                 "CASE WHEN i % 7 = 0 THEN 1 + (i / 11 + 1) % 3 ELSE 1 + (i / 11) % 3 END, 1 + i % 4, "
                 "CASE i % 4 WHEN 0 THEN 100 WHEN 1 THEN 125 WHEN 2 THEN 130 ELSE 169 END, 120, 8, 15, "
                 "'t' || ? || '-' || i FROM k",
                 n * 11, r, early ? "2024-03-01" : "2024-03-16", r));
        TRY(exec(
            c,
            "INSERT INTO time_activity_summarizeds (payroll_id, staff_id, date, gross_pay, basic_pay, "
            "adjustment, "
            "tardy, tardy_total, sssee, ssseempf, sssec, ssser, sssermpf, phil_health_ee, phil_health_er, "
            "pag_ibig_ee, pag_ibig_er, with_holding_tax, taxable_income, net_pay, deminimis, "
            "payroll_data_json) WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < ?) "
            "SELECT ?, i, ?, 10560.5, 10000, 125.25, 1.5, 93.75, 450, 25, 10, 900, 50, 250, 250, 100, 100, "
            "812.345, 9000, 8800.125, 1000, '{}' FROM k",
            n, r, early ? "2024-03-15" : "2024-03-31"));
    }
    TRY(exec(c,
             "INSERT INTO payrolls (id, date_start, date_end, confirmed, salary_type) VALUES (?, "
             "'2024-04-01', '2024-04-15', 1, 'SM')",
             first + 2));
    TRY(exec(
        c,
        "INSERT INTO time_activity_summarizeds (payroll_id, staff_id, date, gross_pay, basic_pay, "
        "holiday_pay, "
        "ot_pay, deminimis, sssee, ssseempf, phil_health_ee, pag_ibig_ee, with_holding_tax, net_pay) WITH "
        "RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < ?) SELECT ?, i, '2024-04-15', "
        "10560.5, 10000, 250, 310.5, 1000, 450, 25, 250, 100, 812.345, 8800.125 FROM k",
        n, first + 2));
    return {};
}

tolva::db::Status Setup(Conn& c, int n) {
    using tolva::db::exec;
    TRY(tolva::bench::AddAdmin(c));
    TRY(exec(c, "UPDATE companies SET country = 'PH', name = 'Bench Co'"));
    TRY(exec(c, "DELETE FROM overtime_rates"));
    TRY(exec(c,
             "INSERT INTO overtime_rates (id, name, rate, type, code) VALUES (1, 'Ordinary Day', 100, "
             "'basic', 'OD'), "
             "(2, 'Ordinary Day + OT', 125, 'ot', 'OD+OT'), (3, 'Rest Day', 130, 'basic', 'RD'), "
             "(4, 'Rest Day + OT', 169, 'ot', 'RD+OT')"));
    TRY(exec(c,
             "INSERT INTO locations (id, name, cost_center) VALUES (1, 'Main', 'CC1'), (2, 'Branch', 'CC1'), "
             "(3, 'Plant', 'CC2')"));
    TRY(exec(c, "INSERT INTO departments (id, name) VALUES (1, 'Sales'), (2, 'Works'), (3, 'Office')"));
    TRY(exec(
        c,
        "INSERT INTO staffs (id, first_name, last_name, employee_id, salary, salary_type, billing_rate_hour, "
        "location_id, department_id, hired_date) WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
        "FROM k WHERE i < ?) SELECT i, 'First ' || i, 'Last ' || (i * 7919 % ?), 'E' || i, 20000, 'SM', 120, "
        "1 + (i - 1) % 3, 1 + i % 3, '2020-01-01' FROM k",
        n, n));
    TRY(Fill(c, n, 1));       // runs 1, 2 (March 2024) and 3: n employees
    TRY(Fill(c, n / 2, 11));  // runs 11, 12 and 13: the first n / 2 employees
    TRY(exec(c,
             "UPDATE payrolls SET date_start = replace(date_start, '-03-', '-05-'), date_end = "
             "replace(date_end, '-03-', '-05-') WHERE id IN (11, 12)"));
    TRY(exec(c,
             "UPDATE time_activity_summarizeds SET date = replace(date, '-03-', '-05-') WHERE payroll_id IN "
             "(11, 12)"));
    return {};
}

size_t Download(int port, const std::string& token, const std::string& path) {
    tolva::helpers::HttpOptions o;
    o.read_timeout_ms = 600000;
    o.headers = {{"Authorization", "Bearer " + token}};
    auto a = tolva::helpers::HttpGet("http://127.0.0.1:" + std::to_string(port) + path, o);
    if (!a || a->status != 200 || a->body.rfind("PK", 0) != 0) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(),
                     a ? a->body.substr(0, 200).c_str() : a.error().c_str());
        return 0;
    }
    return a->body.size();
}

size_t MonthRegister(tolva::db::Database& database, int month) {
    tolva::api::Request req;
    req.query = {{"year", "2024"}, {"month", std::to_string(month)}};
    auto out = database.read([&](Conn& c) { return tolva::services::xlsPayrollRegister(c, req); });
    if (!out) {
        std::fprintf(stderr, "month register: %s\n", out.error().text.c_str());
        return 0;
    }
    return out->content.size();
}

void Print(const char* what, int n, int records, const Figures& f) {
    std::printf("%-26s %6d %8d %10.1f %10.1f %10.1f %12.3f\n", what, n, records, f.ms, f.peak_mb,
                static_cast<double>(f.bytes) / 1024, f.ms / n);
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
    auto serving = tolva::bench::Serving::Start();
    if (!serving) return 1;
    const int port = (*serving)->port();
    auto handle = tolva::bench::OpenCompany((*serving)->base(), "bench-payroll-exports");
    if (!handle) {
        std::fprintf(stderr, "%s\n", handle.error().c_str());
        return 1;
    }
    auto& database = *(*handle)->Database;
    if (auto d = tolva::bench::WriteDefaults(database); !d) {
        std::fprintf(stderr, "%s\n", d.error().c_str());
        return 1;
    }
    if (auto s = database.write([&](Conn& c) { return Setup(c, n); }); !s) {
        std::fprintf(stderr, "setup: %s\n", s.error().text.c_str());
        return 1;
    }
    auto token = tolva::bench::AdminToken("bench-payroll-exports", 1);
    if (!token) {
        std::fprintf(stderr, "%s\n", token.error().c_str());
        return 1;
    }

    std::printf(
        "payroll register and payroll workbook (peak: resident memory above the start of the call)\n");
    std::printf("%-26s %6s %8s %10s %10s %10s %12s\n", "", "empl.", "records", "ms", "peak MB", "file KB",
                "ms / empl.");
    const int half = n / 2;
    const Figures month_full = Measure([&] { return MonthRegister(database, 3); });
    const Figures month_half = Measure([&] { return MonthRegister(database, 5); });
    Print("month register, 2 runs", n, 22 * n, month_full);
    Print("month register, 2 runs", half, 22 * half, month_half);
    const Figures run_full = Measure([&] { return Download(port, *token, "/payroll/export/1"); });
    const Figures run_half = Measure([&] { return Download(port, *token, "/payroll/export/11"); });
    Print("register of one run", n, 11 * n, run_full);
    Print("register of one run", half, 11 * half, run_half);
    const Figures book_full = Measure([&] { return Download(port, *token, "/payroll/xlsx/3"); });
    const Figures book_half = Measure([&] { return Download(port, *token, "/payroll/xlsx/13"); });
    Print("payroll workbook (PH)", n, 0, book_full);
    Print("payroll workbook (PH)", half, 0, book_half);
    std::printf(
        "ratio per employee %d / %d: month register %.2f, run register %.2f, workbook %.2f (near 1: "
        "linear)\n",
        n, half, (month_full.ms / n) / (month_half.ms / half), (run_full.ms / n) / (run_half.ms / half),
        (book_full.ms / n) / (book_half.ms / half));

    (*serving)->Stop();
    return month_full.bytes && run_full.bytes && book_full.bytes ? 0 : 1;
}
