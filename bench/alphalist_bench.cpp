// The 1604-C alphalist against the number of employees, through the API.
//
// N employees (one in ten a minimum-wage earner), each with a year of
// confirmed 2316 certificates (one a month, the certificate's 71 fields) and
// the drafts of another year beside them:
// 1. GET /reports?name=BIR1604CALPHALIST&year=2024: the rows built and stored;
// 2. GET /reports/output/{id}: the workbook written, read back and answered.
// Each step's time and the process's peak memory above what it held before.
// N = 200 and 1,000: the time per employee should stay flat (the
// certificates are read once, not once per employee).
//
// Usage: bench_alphalist_bench [employees, default 1000]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "api/db/orm.h"
#include "api/db/try.h"
#include "api/helpers/http_client.h"
#include "api/helpers/nlohmann_json.h"
#include "api/models/db.h"
#include "bench/support/bench_support.h"

namespace {

using tolva::bench::Clock;
using tolva::bench::ResetPeak;
using tolva::bench::StatusKb;
using tolva::db::Conn;

// A certificate's content: its 71 fields as texts.
std::string CertificateText() {
    // Rows 19 to 52 are 34 numbers, and three of them hold an A and a B amount, which gives 37
    // keys. The 34 named keys below bring the object to 71. Changing either loop changes the size
    // of the text that Fill stores on each certificate.
    nlohmann::json j = nlohmann::json::object();
    for (int row = 19; row <= 52; ++row) {
        const std::string key = "row" + std::to_string(row);
        if (row == 25 || row == 44 || row == 51) {
            j[key + "A"] = "1250.00";
            j[key + "B"] = "0.00";
        } else {
            j[key] = std::to_string(1000 + row) + ".25";
        }
    }
    for (const char* k : {"year",
                          "periodstart",
                          "periodend",
                          "tin1",
                          "tin2",
                          "tin3",
                          "tin4",
                          "employeeName",
                          "rdo",
                          "employeeAddress",
                          "zip",
                          "homeAddress",
                          "homeZip",
                          "foreignAddress",
                          "dateofbirth",
                          "contactNumber",
                          "statutoryMinimumWagePerDay",
                          "statutoryMinimumWagePerMonth",
                          "minimumWageEarner",
                          "employerTin1",
                          "employerTin2",
                          "employerTin3",
                          "employerTin4",
                          "employerName",
                          "employerAddress",
                          "employerZip",
                          "employerMain",
                          "prevEmployerTin1",
                          "prevEmployerTin2",
                          "prevEmployerTin3",
                          "prevEmployerTin4",
                          "prevEmployerName",
                          "prevEmployerAddress",
                          "prevEmployerZip"})
        j[k] = "SAMPLE TEXT 123";
    return j.dump();
}

// Fills the tables with two recursive INSERT ... SELECT statements, so SQLite generates the rows
// itself. TRY leaves at the first failing statement with its error. The employees get the explicit
// ids 1 to n, because the certificates compute their staff_id from the row counter and must meet
// those ids.
tolva::db::Status Fill(Conn& c, int n) {
    using tolva::db::exec;
    // n is bound twice: as the last id and as the modulus of the last name. Multiplying by 7919
    // before the modulus scatters the names, so their order differs from the id order: with n =
    // 1000, employee 1 gets 919 and employee 2 gets 838. Every tenth employee has minimum_salary
    // 1, every fifth a previous employment and every seventeenth a release date within 2024.
    TRY(exec(
        c,
        "INSERT INTO staffs (id, first_name, last_name, middle_name, employee_id, salary_type, hired_date, "
        "released_date, minimum_salary, prev_employment_from, prev_employment_to, prev_employer_tin, "
        "prev_non_taxable_deminimis) WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE "
        "i < ?) SELECT i, 'Niño ' || i, 'dela Peña ' || (i * 7919 % ?), 'M', 'E' || i, 'M', '2020-01-01', "
        "CASE WHEN i % 17 = 0 THEN '2024-06-30' ELSE '' END, CASE WHEN i % 10 = 0 THEN 1 ELSE 0 END, "
        "CASE WHEN i % 5 = 0 THEN '2023-06-01' ELSE '' END, CASE WHEN i % 5 = 0 THEN '2024-02-28' ELSE '' "
        "END, '111-222', 500 FROM k",
        n, n));
    // One text serves all certificates. The counter i runs from 0 to 24n - 1, and integer division
    // spreads it: i / 24 picks the employee, i % 2 the year and status, i / 2 the month. For
    // example, i = 28 is employee 2, 2024-03-01, status C, and i = 29 is the same employee's
    // 2023-03-01 with status D.
    const std::string text = CertificateText();
    // Twelve confirmed monthly certificates of 2024 per employee, and as
    // many drafts of 2023 that the alphalist passes over.
    TRY(exec(
        c,
        "INSERT INTO reports (name, country, submission, is_payroll, staff_id, start_date, end_date, "
        "data_json, status, uuid) WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i + 1 "
        "< ?) SELECT 'BIR2316', 'PH', 'BIR', 1, 1 + i / 24, CASE WHEN i % 2 = 0 THEN '2024-' ELSE '2023-' "
        "END "
        "|| printf('%02d', 1 + (i / 2) % 12) || '-01', '', ?, CASE WHEN i % 2 = 0 THEN 'C' ELSE 'D' END, "
        "'c' || i FROM k",
        static_cast<int64_t>(n) * 24, text));
    return {};
}

// Results for one company size. The zero defaults matter: main takes a build_ms of 0 as a size
// that gave no figures.
struct Figures {
    double build_ms = 0, output_ms = 0;
    double build_mb = 0, output_mb = 0;
    size_t bytes = 0;
};

// Creates and fills a company of n employees, then times the two requests against it. The second
// request needs the id of the report stored by the first, so their order is fixed. A failure at
// any step comes back as text, without partial figures.
std::expected<Figures, std::string> Measure(const std::string& base, int port, int n) {
    // The size is part of the account name, so each size works on a database of its own.
    const std::string account = "bench-alphalist-" + std::to_string(n);
    auto handle = tolva::bench::OpenCompany(base, account);
    if (!handle) return std::unexpected(handle.error());
    auto& database = *(*handle)->Database;
    if (auto d = tolva::bench::WriteDefaults(database); !d) return std::unexpected(d.error());
    auto filled = database.write([&](Conn& c) -> tolva::db::Status {
        TRY(tolva::bench::AddAdmin(c));
        return Fill(c, n);
    });
    if (!filled) return std::unexpected(filled.error().text);
    // The token is made for user id 1, so the user added by AddAdmin has to have that id.
    auto token = tolva::bench::AdminToken(account, 1);
    if (!token) return std::unexpected(token.error());
    tolva::models::SetTolvaDB(*handle);

    Figures f;
    ResetPeak();
    // The high-water mark is read right after the reset, as the base that the later reading is
    // compared with. VmHWM is in kB, so a growth of 2048 is reported as 2.0 MB.
    long before = StatusKb("VmHWM:");
    f.build_ms = tolva::bench::RequestMs(port, *token, "/reports?name=BIR1604CALPHALIST&year=2024", nullptr);
    // RequestMs reports a failed request as a negative time.
    if (f.build_ms < 0) return std::unexpected("the build failed");
    f.build_mb = std::max(0L, StatusKb("VmHWM:") - before) / 1024.0;

    auto id = database.read([](Conn& c) {
        return tolva::db::query_one<int64_t>(c, "SELECT id FROM reports WHERE name = 'BIR1604CALPHALIST'");
    });
    // Two different failures: the query itself failed, or it found no row. Fill stores only
    // BIR2316 reports, so it cannot supply this row itself.
    if (!id || !*id) return std::unexpected("no alphalist stored");
    tolva::helpers::HttpOptions o;
    // Ten minutes, so that a slow workbook for a large N is measured instead of timing out.
    o.read_timeout_ms = 600000;
    o.headers = {{"Authorization", "Bearer " + *token}};
    ResetPeak();
    before = StatusKb("VmHWM:");
    const auto t0 = Clock::now();
    auto a = tolva::helpers::HttpGet(
        "http://127.0.0.1:" + std::to_string(port) + "/reports/output/" + std::to_string(**id), o);
    f.output_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    // The answer's body is still held in `a` here, so this growth includes the received copy of
    // the workbook.
    f.output_mb = std::max(0L, StatusKb("VmHWM:") - before) / 1024.0;
    // An xlsx file is a ZIP archive and starts with "PK", so a 200 answer carrying anything else
    // also counts as a failure.
    if (!a || a->status != 200 || a->body.substr(0, 2) != "PK") return std::unexpected("the workbook failed");
    f.bytes = a->body.size();
    tolva::models::CloseTolvaDB();
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number becomes 0 in atoi and is raised to 10, which still leaves 2
    // employees for the small size.
    const int large = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
    const int small = std::max(2, large / 5);
    auto serving = tolva::bench::Serving::Start();
    if (!serving) return 1;
    const int port = (*serving)->port();
    std::printf("1604-C alphalist of N employees, 12 confirmed certificates each (and 12 drafts)\n");
    std::printf("%6s %10s %10s %12s %12s %12s %14s\n", "N", "build ms", "build MB", "workbook ms",
                "workbook MB", "file KB", "ms/employee");
    Figures at[2];
    const int sizes[2] = {small, large};
    int status = 0;
    for (int i = 0; i < 2; ++i) {
        auto f = Measure((*serving)->base(), port, sizes[i]);
        // A failed size sets the exit status but does not stop the loop, so the other size is
        // still measured and printed.
        if (!f) {
            std::fprintf(stderr, "%d: %s\n", sizes[i], f.error().c_str());
            status = 1;
            continue;
        }
        at[i] = *f;
        std::printf("%6d %10.1f %10.1f %12.1f %12.1f %12.1f %14.3f\n", sizes[i], f->build_ms, f->build_mb,
                    f->output_ms, f->output_mb, static_cast<double>(f->bytes) / 1024,
                    (f->build_ms + f->output_ms) / sizes[i]);
    }
    // Needs both sizes. Times of 40 ms for 200 employees and 200 ms for 1,000 give 1.00, while
    // 1,000 ms for the larger would give 5.00, the sign of quadratic work.
    if (at[0].build_ms > 0 && at[1].build_ms > 0)
        std::printf("ratio per employee %d / %d: build %.2f, workbook %.2f  (near 1: linear)\n", large, small,
                    (at[1].build_ms / large) / (at[0].build_ms / small),
                    (at[1].output_ms / large) / (at[0].output_ms / small));
    (*serving)->Stop();
    return status;
}
