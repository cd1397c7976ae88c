// The employee-deduction import against the size of its table, through the API.
//
// POST /employeededuction/import of a sheet of 3,000 recurring rows of 12
// months each (36,000 records, 300 employees, type names in mixed case):
// first into an empty table (the baseline), then into a table that already
// holds ten times as many deductions. The whole file is stored in one write
// transaction; the time per record should stay flat as the table grows
// (ratio against the baseline).
//
// Usage: bench_deduction_import_bench [rows, default 3000] [months, default 12]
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
using tolva::db::Conn;

// Shared by the staff rows, the sheet's employee numbers and the fill's staff_id in main, so all
// three must cover the same range, 1 to 300.
constexpr int kEmployees = 300;

// Holds the database open: main keeps a plain reference into `handle`, so this object must outlive
// each use of that reference.
struct Company {
    std::shared_ptr<tolva::models::DB> handle;
    std::string token;
};

// Employees, deduction types and the administrator go in by one write, so a failing step makes the
// whole setup fail. The token is made only after that write has succeeded. An error from any step
// comes back as text.
std::expected<Company, std::string> NewCompany(const std::string& base, const std::string& account) {
    auto handle = tolva::bench::OpenCompany(base, account);
    if (!handle) return std::unexpected(handle.error());
    Company co{*handle, {}};
    auto filled = co.handle->Database->write([&](Conn& c) -> tolva::db::Status {
        TRY(tolva::db::exec(
            c,
            "INSERT INTO staffs (first_name, last_name, employee_id, salary_type, hired_date, "
            "released_date) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
            "WHERE i < ?) SELECT 'First ' || i, 'Last ' || i, 'E' || i, 'M', '2020-01-01', '' "
            "FROM n",
            int64_t{kEmployees}));
        // The sheet spells both names in another case, so the import has to match them regardless
        // of case. The fill in main refers to types by the numbers 1 and 2 without looking them
        // up.
        TRY(tolva::db::exec(
            c, "INSERT INTO deductions (name, type) VALUES ('SSS Loan', 'SSS'), ('Cash advance', '')"));
        return tolva::bench::AddAdmin(c);
    });
    if (!filled) return std::unexpected(filled.error().text);
    auto t = tolva::bench::AdminToken(account, 1);
    if (!t) return std::unexpected(t.error());
    co.token = *t;
    return co;
}

// Builds the workbook on disk under `dir` and returns its bytes, or an empty string when it cannot
// be written. Row 0 holds the titles, and every cell is written as text, amount and period
// included.
std::string Sheet(const std::string& dir, int rows, int months) {
    const std::string path = dir + "/deductions-" + std::to_string(rows) + ".xlsx";
    lxw_workbook* wb = workbook_new(path.c_str());
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Deductions");
    const char* titles[] = {"Employee ID",
                            "Deduction Type",
                            "Amount",
                            "When does the deduction start?",
                            "Is recurring deduction?",
                            "Period (months)"};
    for (int c = 0; c < 6; ++c) worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), titles[c], nullptr);
    const std::string period = std::to_string(months);
    for (int r = 1; r <= rows; ++r) {
        char date[16];
        // Month first, then a day from 1 to 28, which exists in every month: r = 30 gives
        // 07/03/2024.
        std::snprintf(date, sizeof date, "%02d/%02d/2024", 1 + r % 12, 1 + r % 28);
        // Row 299 names E300 and row 300 wraps round to E1. Together with the date and type
        // cycles, the rows repeat exactly after 2,100: row 2,101 equals row 1. The default sheet
        // therefore contains duplicates, which Import still expects to be counted as successes.
        worksheet_write_string(ws, r, 0, ("E" + std::to_string(1 + r % kEmployees)).c_str(), nullptr);
        worksheet_write_string(ws, r, 1, r % 2 ? "sss loan" : "CASH ADVANCE", nullptr);
        worksheet_write_string(ws, r, 2, "125.50", nullptr);
        worksheet_write_string(ws, r, 3, date, nullptr);
        worksheet_write_string(ws, r, 4, "Yes", nullptr);
        worksheet_write_string(ws, r, 5, period.c_str(), nullptr);
    }
    // Closing is what writes the file, so it has to come before the read below.
    if (workbook_close(wb) != LXW_NO_ERROR) return "";
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A negative time marks a failed import; main checks for it before printing or dividing.
struct Run {
    double total_ms = -1;
};

// Posts the sheet as a multipart upload and times the whole request, from sending to the complete
// answer.
Run Import(int port, const std::string& token, const std::string& book, int64_t records) {
    tolva::helpers::HttpOptions o;
    // Ten minutes, so that a slow import is measured and not cut off.
    o.read_timeout_ms = 600000;
    o.headers = {{"Authorization", "Bearer " + token}};
    auto t0 = Clock::now();
    auto a = tolva::helpers::HttpPostMultipart(
        "http://127.0.0.1:" + std::to_string(port) + "/employeededuction/import",
        {{"importFile", book, "sheet.xlsx", "application/octet-stream"}}, o);
    Run run;
    // Taken before the answer is parsed, so parsing stays out of the measured time.
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    auto j = a ? nlohmann::json::parse(a->body, nullptr, false) : nlohmann::json();
    // Unparsable text yields a non-object instead of an exception, and a missing status counts as
    // 1, a failure. The success count must equal rows times months, so a partly accepted sheet
    // never yields a time.
    if (!j.is_object() || j.value("status", 1) != 0 || j["result"]["records_success"] != records) {
        std::fprintf(stderr, "import: %s\n", a ? a->body.substr(0, 300).c_str() : a.error().c_str());
        return run;
    }
    run.total_ms = ms;
    return run;
}

int64_t Count(tolva::db::Database& database) {
    // The two value_or calls unwrap a failed read and then an empty result; either one gives -1.
    return database
        .read([](Conn& c) {
            return tolva::db::query_one<int64_t>(c, "SELECT count(*) FROM employee_deductions");
        })
        .value_or(std::nullopt)
        .value_or(-1);
}

void Print(const char* what, int64_t before, int64_t records, const Run& r) {
    std::printf("%-28s table before %8lld: total %9.0f ms = %.3f ms/record\n", what,
                static_cast<long long>(before), r.total_ms, r.total_ms / static_cast<double>(records));
}

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::max(10, std::atoi(argv[1])) : 3000;
    const int months = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 60) : 12;
    // Widened before multiplying, so the product is computed in 64 bits.
    const int64_t records = int64_t{rows} * months;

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
    auto co = NewCompany(bench_base->base, "bench-deductions");
    if (!co) {
        std::fprintf(stderr, "company: %s\n", co.error().c_str());
        return 1;
    }
    // The import request works on the database set here, so this must precede the first Import.
    tolva::models::SetTolvaDB(co->handle);
    auto& database = *co->handle->Database;
    const std::string book = Sheet(bench_base->root, rows, months);
    std::printf("deduction import: %d rows x %d months = %lld records, one write transaction\n", rows, months,
                static_cast<long long>(records));

    // The baseline: an empty table.
    const int64_t empty = Count(database);
    const Run base = Import(*port, co->token, book, records);
    if (base.total_ms < 0) return 1;
    Print("baseline (empty table)", empty, records, base);

    // Ten times the import's records already stored, then the same import.
    const int64_t fill = records * 10 - Count(database);
    // By default 360,000 - 36,000 = 324,000 rows are added, since the baseline's records already
    // count towards the tenfold size.
    auto filled = database.write([&](Conn& c) -> tolva::db::Status {
        // i runs from 0 to fill - 1. For i = 301 the row gets staff 2, 2020-10-28, deduction type
        // 2 and recurring group 301 / 12 = 25; twelve consecutive rows share a group, whatever
        // `months` is.
        TRY(tolva::db::exec(c,
                            "INSERT INTO employee_deductions (staff_id, date, deduction_id, amount, "
                            "recurring_identificator, uuid, payroll_id, confirmed) WITH RECURSIVE n(i) AS "
                            "(SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?) SELECT 1 + i % ?, "
                            "date('2020-01-01', '+' || (i % 1800) || ' days'), 1 + i % 2, 50, i / 12, "
                            "'fill' || i, 0, 0 FROM n",
                            fill, int64_t{kEmployees}));
        return {};
    });
    if (!filled) {
        std::fprintf(stderr, "fill: %s\n", filled.error().text.c_str());
        return 1;
    }
    const int64_t large = Count(database);
    // The same book again, so both times cover equal work and their totals can be compared
    // directly.
    const Run big = Import(*port, co->token, book, records);
    if (big.total_ms < 0) return 1;
    Print("into a table 10x larger", large, records, big);
    std::printf("work ratio (larger table / baseline): %.2f (flat is ~1)\n", big.total_ms / base.total_ms);
    std::printf("stored after both: %lld\n", static_cast<long long>(Count(database)));

    api.stop();
    tolva::bench::Finish(*bench_base);
    return 0;
}
