// Staff time against its size, through the API.
//
// 1. POST /timeactivity/import of a time sheet for one fixed-salary employee
//    in one month: a small sheet and one of 3,000 items, their time beyond
//    the 30 ms pauses between chunks, per item. The month rate is written
//    back once per employee and month, so the cost per item stays flat.
// 2. GET /absences over a period holding 10,000 and 100,000 absences (each
//    answered with its employee): time per row, which should stay flat.
// 3. GET /staff, the first page and one past the end, over 1,000 and 10,000
//    employees: the number of employees is kept beside them and a page past
//    it reads no rows, so both should stay flat.
//
// Usage: bench_time_bench [absences, default 100000] [items, default 3000]
#include <xlsxwriter.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "api/db/orm.h"
#include "api/db/try.h"
#include "api/helpers/http_client.h"
#include "api/helpers/nlohmann_json.h"
#include "api/models/db.h"
#include "api/start.h"
#include "bench/support/bench_support.h"

namespace {

using tolva::bench::Clock;
using tolva::bench::Median;
using tolva::db::Conn;

struct Company {
    std::shared_ptr<tolva::models::DB> handle;
    std::string token;
};

std::expected<Company, std::string> NewCompany(const std::string& base, const std::string& account) {
    auto handle = tolva::bench::OpenCompany(base, account);
    if (!handle) return std::unexpected(handle.error());
    Company co{*handle, {}};
    auto filled = co.handle->Database->write([&](Conn& c) -> tolva::db::Status {
        const char* setup[] = {
            "DELETE FROM overtime_rates",
            "INSERT INTO overtime_rates (name, rate, type, code) VALUES ('Regular', 100, 'basic', 'RD'), "
            "('Holiday', 200, 'holiday', 'RH')",
            "INSERT INTO staffs (id, first_name, last_name, employee_id, salary, workdays_in_week, "
            "workhours_in_day, salary_type, hired_date) VALUES (1, 'Ann', 'Lee', 'E1', 30000, 5, 8, 'SM', "
            "'2020-01-01')",
        };
        for (const char* sql : setup)
            if (auto r = tolva::db::exec(c, sql); !r) return std::unexpected(r.error());
        return tolva::bench::AddAdmin(c);
    });
    if (!filled) return std::unexpected(filled.error().text);
    auto t = tolva::bench::AdminToken(account, 1);
    if (!t) return std::unexpected(t.error());
    co.token = *t;
    return co;
}

// A time sheet of `items` cells for employee E1 in March 2024: two pay-rate
// cells a row.
std::string Sheet(const std::string& dir, int items) {
    const std::string path = dir + "/sheet-" + std::to_string(items) + ".xlsx";
    lxw_workbook* wb = workbook_new(path.c_str());
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Time");
    const char* titles[] = {"Employee", "Date", "Location", "Regular", "Holiday", "Late", "Absent"};
    for (int c = 0; c < 7; ++c) worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), titles[c], nullptr);
    for (int r = 1; r <= (items + 1) / 2; ++r) {
        char date[16];
        std::snprintf(date, sizeof date, "2024-03-%02d", 1 + r % 28);
        worksheet_write_string(ws, r, 0, "E1", nullptr);
        worksheet_write_string(ws, r, 1, date, nullptr);
        worksheet_write_string(ws, r, 3, "7,5", nullptr);
        if (2 * r <= items) worksheet_write_string(ws, r, 4, "0.5", nullptr);
    }
    if (workbook_close(wb) != LXW_NO_ERROR) return "";
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The ms of one import beyond its pauses; -1 when it fails.
double ImportMs(int port, const std::string& token, const std::string& book, int items) {
    tolva::helpers::HttpOptions o;
    o.read_timeout_ms = 600000;
    o.headers = {{"Authorization", "Bearer " + token}};
    auto t0 = Clock::now();
    auto a = tolva::helpers::HttpPostMultipart(
        "http://127.0.0.1:" + std::to_string(port) + "/timeactivity/import",
        {{"importFile", book, "sheet.xlsx", "application/octet-stream"}}, o);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    auto j = a ? nlohmann::json::parse(a->body, nullptr, false) : nlohmann::json();
    if (!j.is_object() || j.value("status", 1) != 0 || j["result"]["records_success"] != items) {
        std::fprintf(stderr, "import: %s\n", a ? a->body.substr(0, 300).c_str() : a.error().c_str());
        return -1;
    }
    const int chunks = (items + 49) / 50;
    return ms - (chunks - 1) * 30.0;
}

// Absences spread over 2024 and 100 employees, to `total` rows.
tolva::db::Status FillAbsences(Conn& c, int total) {
    TRY(tolva::db::exec(
        c,
        "INSERT INTO staffs (first_name, last_name, employee_id, billing_rate_hour, "
        "workdays_in_week, workhours_in_day, salary_type, hired_date) WITH RECURSIVE n(i) AS "
        "(SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 100) SELECT 'First ' || i, 'Last ' || "
        "i, 'E' || i, 100, 5, 8, 'D', '2020-01-01' FROM n WHERE NOT EXISTS (SELECT 1 FROM staffs "
        "WHERE id = 2)"));
    TRY(tolva::db::exec(c,
                        "INSERT INTO absences (staff_id, date, type, leave, time, billing_rate_hour, uuid) "
                        "WITH RECURSIVE n(i) AS (SELECT (SELECT count(*) FROM absences) UNION ALL "
                        "SELECT i + 1 FROM n WHERE i + 1 < ?) SELECT 1 + i % 100, "
                        "date('2024-01-01', '+' || (i % 360) || ' days'), 'A', '', 8, 100, 'u' || i FROM n",
                        int64_t{total}));
    return {};
}

// Employees with codes 'S<n>', hired over 2015-2024, to `total` rows.
tolva::db::Status FillStaff(Conn& c, int total) {
    TRY(tolva::db::exec(
        c,
        "INSERT INTO staffs (first_name, last_name, employee_id, billing_rate_hour, "
        "workdays_in_week, workhours_in_day, salary_type, hired_date) WITH RECURSIVE n(i) AS "
        "(SELECT (SELECT count(*) FROM staffs) UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?) "
        "SELECT 'First ' || i, 'Last ' || i, 'S' || i, 100, 5, 8, 'D', "
        "date('2015-01-01', '+' || (i % 3650) || ' days') FROM n",
        int64_t{total}));
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    const int absences = argc > 1 ? std::max(100, std::atoi(argv[1])) : 100000;
    const int items = argc > 2 ? std::max(100, std::min(3000, std::atoi(argv[2]))) : 3000;
    const int few_items = std::max(50, items / 10);
    const int few_absences = absences / 10;

    auto bench_base = tolva::bench::StartBase();
    if (!bench_base) {
        std::fprintf(stderr, "%s\n", bench_base.error().c_str());
        return 1;
    }
    tolva::api::Api api;
    auto port = api.start();
    if (!port) {
        std::fprintf(stderr, "API: %s\n", port.error().c_str());
        return 1;
    }
    auto co = NewCompany(bench_base->base, "bench-time");
    if (!co) {
        std::fprintf(stderr, "company: %s\n", co.error().c_str());
        return 1;
    }
    tolva::models::SetTolvaDB(co->handle);
    auto& database = *co->handle->Database;

    // The import: the small sheet first, then the large one, into fresh months.
    const double small_ms = ImportMs(*port, co->token, Sheet(bench_base->root, few_items), few_items);
    (void)database.write([](Conn& c) -> tolva::db::Status {
        TRY(tolva::db::exec(c, "DELETE FROM time_activities"));
        return {};
    });
    const double large_ms = ImportMs(*port, co->token, Sheet(bench_base->root, items), items);
    const int64_t written = database
                                .read([](Conn& c) {
                                    return tolva::db::query_one<int64_t>(
                                        c, "SELECT count(DISTINCT billable_hour) FROM time_activities");
                                })
                                .value_or(std::nullopt)
                                .value_or(-1);

    // The list, at a tenth of the size and at the full size.
    double list_ms[2] = {0, 0};
    size_t rows[2] = {0, 0}, bytes[2] = {0, 0};
    const int sizes[2] = {few_absences, absences};
    for (int i = 0; i < 2; ++i) {
        if (auto f = database.write([&](Conn& c) { return FillAbsences(c, sizes[i]); }); !f) {
            std::fprintf(stderr, "absences: %s\n", f.error().text.c_str());
            return 1;
        }
        std::vector<double> took;
        for (int run = 0; run < 4; ++run) {
            double t = tolva::bench::RequestMs(
                *port, co->token, "/absences?date_start=2024-01-01&date_end=2024-12-31&employee_id=0",
                run == 0 ? &rows[i] : nullptr, run == 0 ? &bytes[i] : nullptr);
            if (run >= 1) took.push_back(t);
        }
        list_ms[i] = Median(took);
    }
    // The employee list: its first page and one past the end, at a tenth of
    // the employees and at all of them.
    const int staff_sizes[2] = {1000, 10000};
    double staff_ms[2][2] = {{0, 0}, {0, 0}};
    for (int i = 0; i < 2; ++i) {
        if (auto f = database.write([&](Conn& c) { return FillStaff(c, staff_sizes[i]); }); !f) {
            std::fprintf(stderr, "staff: %s\n", f.error().text.c_str());
            return 1;
        }
        const std::string pages[2] = {"/staff?employee_id=0&include_resigned=1&page=1",
                                      "/staff?employee_id=0&include_resigned=1&page=1000000"};
        // A page takes a few ms: the median of many, so that a busy machine
        // does not decide the ratio.
        for (int p = 0; p < 2; ++p) {
            std::vector<double> took;
            for (int run = 0; run < 31; ++run) {
                double t = tolva::bench::RequestMs(*port, co->token, pages[p], nullptr, nullptr);
                if (run >= 1) took.push_back(t);
            }
            staff_ms[i][p] = Median(took);
        }
    }
    tolva::models::CloseTolvaDB();

    std::printf("time-sheet import, one fixed-salary employee in one month (ms beyond the 30 ms pauses)\n");
    std::printf("%8d items %10.1f ms  %8.3f ms/item\n", few_items, small_ms, small_ms / few_items);
    std::printf("%8d items %10.1f ms  %8.3f ms/item\n", items, large_ms, large_ms / items);
    std::printf("ratio per item large / small %8.2f  (near 1: no step grows with the month)\n",
                (large_ms / items) / (small_ms / few_items));
    std::printf("distinct hourly amounts in the month after the import: %lld (1: one shared rate)\n",
                static_cast<long long>(written));
    std::printf("\nabsence list GET /absences over a year, each row with its employee (median ms)\n");
    for (int i = 0; i < 2; ++i)
        std::printf("%8zu rows %10.1f ms  %8.4f ms/row  %10zu bytes\n", rows[i], list_ms[i],
                    list_ms[i] / rows[i], bytes[i]);
    std::printf("ratio per row large / small %8.2f  (near 1: linear)\n",
                (list_ms[1] / rows[1]) / (list_ms[0] / rows[0]));

    std::printf("\nemployee list GET /staff, first page and a page past the end (median ms)\n");
    for (int i = 0; i < 2; ++i)
        std::printf("%8d employees %10.2f ms first  %10.2f ms past the end\n", staff_sizes[i], staff_ms[i][0],
                    staff_ms[i][1]);
    std::printf("ratio past the end 10x / 1x employees %8.2f  (10: linear in the employees)\n",
                staff_ms[1][1] / staff_ms[0][1]);

    api.stop();
    tolva::bench::Finish(*bench_base);
    return 0;
}
