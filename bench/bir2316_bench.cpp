// The 2316 certificates of a year against the number of employees, through
// the API.
//
// N employees (one in ten a minimum-wage earner, one in five with a previous
// employer), 24 confirmed semi-monthly runs of 2024 with a stored line per
// employee each, and a draft run beside them that the certificates pass over:
// 1. GET /reports?name=BIR2316 for 2024-01-01 to 2024-12-31: N drafts added;
// 2. the same request again: the N drafts replaced in place.
// Each step's time and the process's peak memory above what it held before.
// N = 200 and 1,000: the time per employee should stay flat (the lines are
// read once for the period, not once per employee).
//
// Usage: bench_bir2316_bench [employees, default 1000]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "api/db/orm.h"
#include "api/db/try.h"
#include "api/models/db.h"
#include "bench/support/bench_support.h"

namespace {

using tolva::bench::ResetPeak;
using tolva::bench::StatusKb;
using tolva::db::Conn;

constexpr int kRuns = 24;

tolva::db::Status Fill(Conn& c, int n) {
    using tolva::db::exec;
    TRY(exec(
        c,
        "INSERT INTO staffs (id, first_name, last_name, middle_name, employee_id, salary_type, hired_date, "
        "released_date, minimum_salary, tin, rdo_code, address, city, postal_code, date_of_birth, "
        "prev_employer_name, prev_employment_to, prev_employer_taxable_comp_income, "
        "prev_employer_taxes_withheld) WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k "
        "WHERE i < ?) SELECT i, 'Niño ' || i, 'dela Peña ' || i, 'M', 'E' || i, 'M', '2020-01-01', '', "
        "CASE WHEN i % 10 = 0 THEN 1 ELSE 0 END, '123-456-789-00000', '050', 'Mabini St', 'Pasig', "
        "'1600', '1990-07-15', CASE WHEN i % 5 = 0 THEN 'Old Co' ELSE '' END, CASE WHEN i % 5 = 0 THEN "
        "'2024-01-31' ELSE '' END, CASE WHEN i % 5 = 0 THEN 20000 ELSE 0 END, CASE WHEN i % 5 = 0 THEN "
        "1000 ELSE 0 END FROM k",
        n));
    // Run r ends on the 15th or the last day of month 1 + r / 2; run 25 is a draft.
    TRY(exec(
        c,
        "INSERT INTO payrolls (id, date_start, date_end, confirmed) WITH RECURSIVE k(r) AS (SELECT 0 UNION "
        "ALL SELECT r + 1 FROM k WHERE r < ?) SELECT r + 1, printf('2024-%02d-01', 1 + r / 2 % 12), "
        "printf('2024-%02d-%02d', 1 + r / 2 % 12, CASE WHEN r % 2 = 0 THEN 15 ELSE 28 END), "
        "CASE WHEN r < ? THEN 1 ELSE 0 END FROM k",
        kRuns, kRuns));
    TRY(exec(
        c,
        "INSERT INTO time_activity_summarizeds (payroll_id, staff_id, date, compensation, basic_pay, ot_pay, "
        "holiday_pay, additional_pay, deminimis, sssee, phil_health_ee, pag_ibig_ee, ssseempf, "
        "with_holding_tax) SELECT p.id, s.id, p.date_end, 15000.25 + s.id % 7, 13000.1, 700.05, 300, "
        "CASE WHEN p.id = 24 THEN 15000 ELSE 0 END, 500, 450.5, 225.25, 100, 25, 1200.33 FROM staffs s, "
        "payrolls p"));
    return {};
}

struct Figures {
    double first_ms = 0, again_ms = 0;
    double first_mb = 0, again_mb = 0;
};

std::expected<Figures, std::string> Measure(const std::string& base, int port, int n) {
    const std::string account = "bench-bir2316-" + std::to_string(n);
    auto handle = tolva::bench::OpenCompany(base, account);
    if (!handle) return std::unexpected(handle.error());
    auto& database = *(*handle)->Database;
    if (auto d = tolva::bench::WriteDefaults(database); !d) return std::unexpected(d.error());
    auto filled = database.write([&](Conn& c) -> tolva::db::Status {
        TRY(tolva::bench::AddAdmin(c));
        return Fill(c, n);
    });
    if (!filled) return std::unexpected(filled.error().text);
    auto token = tolva::bench::AdminToken(account, 1);
    if (!token) return std::unexpected(token.error());
    tolva::models::SetTolvaDB(*handle);

    const std::string path = "/reports?name=BIR2316&start_date=2024-01-01&end_date=2024-12-31";
    Figures f;
    for (int pass = 0; pass < 2; ++pass) {
        ResetPeak();
        const long before = StatusKb("VmHWM:");
        const double ms = tolva::bench::RequestMs(port, *token, path, nullptr);
        if (ms < 0) return std::unexpected("the build failed");
        const double mb = std::max(0L, StatusKb("VmHWM:") - before) / 1024.0;
        (pass == 0 ? f.first_ms : f.again_ms) = ms;
        (pass == 0 ? f.first_mb : f.again_mb) = mb;
    }
    auto stored = database.read([](Conn& c) {
        return tolva::db::query_one<int64_t>(c, "SELECT count(*) FROM reports WHERE name = 'BIR2316'");
    });
    if (!stored || !*stored || **stored != n) return std::unexpected("not one certificate per employee");
    tolva::models::CloseTolvaDB();
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const int large = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
    const int small = std::max(2, large / 5);
    auto serving = tolva::bench::Serving::Start();
    if (!serving) return 1;
    const int port = (*serving)->port();
    std::printf("BIR 2316 of a year for N employees, %d confirmed runs with a line each\n", kRuns);
    std::printf("%6s %10s %10s %10s %10s %14s\n", "N", "first ms", "first MB", "again ms", "again MB",
                "ms/employee");
    Figures at[2];
    const int sizes[2] = {small, large};
    int status = 0;
    for (int i = 0; i < 2; ++i) {
        auto f = Measure((*serving)->base(), port, sizes[i]);
        if (!f) {
            std::fprintf(stderr, "%d: %s\n", sizes[i], f.error().c_str());
            status = 1;
            continue;
        }
        at[i] = *f;
        std::printf("%6d %10.1f %10.1f %10.1f %10.1f %14.3f\n", sizes[i], f->first_ms, f->first_mb,
                    f->again_ms, f->again_mb, f->first_ms / sizes[i]);
    }
    if (at[0].first_ms > 0 && at[1].first_ms > 0)
        std::printf("ratio per employee %d / %d: first %.2f, again %.2f  (near 1: linear)\n", large, small,
                    (at[1].first_ms / large) / (at[0].first_ms / small),
                    (at[1].again_ms / large) / (at[0].again_ms / small));
    (*serving)->Stop();
    return status;
}
