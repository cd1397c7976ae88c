/*
 * Gives benchmark programs a throwaway installation to run against, seeds its company database,
 * and measures requests, memory and query plans. StartBase creates the folder and settings,
 * OpenCompany adds a certificate and makes a company's database the current one, and the seeding
 * helpers then fill it inside the caller's connection. Serving wraps the same base around an API
 * in this process, either owning the folder or joining one that another process made. The
 * settings, the log, the current account and the current database are process-wide, so a program
 * works with one base at a time and tears it down last. The process helpers run this executable
 * again, or a companion program beside it, and read the answer through a pipe.
 */
#include "bench/support/bench_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <tuple>
#include <utility>

#include "api/crypto/certificate.h"
#include "api/db/orm.h"
#include "api/db/try.h"
#include "api/helpers/clock.h"
#include "api/helpers/http_client.h"
#include "api/helpers/log.h"
#include "api/helpers/nlohmann_json.h"
#include "api/helpers/settings.h"
#include "api/models/db.h"
#include "api/models/token.h"
#include "api/services/auth/certificates.h"
#include "api/services/auth/user_keys.h"
#include "api/services/auth/users.h"
#include "api/services/provisioning/defaults.h"
#include "api/services/provisioning/install.h"
#include "api/services/sync/scheduler.h"
#include "api/start.h"
#include "bench/load_client.h"

namespace tolva::bench {

std::expected<BenchBase, std::string> StartBase() {
    BenchBase b;
    b.root = (std::filesystem::temp_directory_path() / "tolva-bench-XXXXXX").string();
    // mkdtemp replaces the X characters inside the string itself, so the base path may be derived
    // from the root only after this call.
    if (!::mkdtemp(b.root.data())) return std::unexpected(std::string("no temporary folder"));
    ::setenv("PROGRAMDATA", b.root.c_str(), 1);
    // The trailing slash is part of the contract: file names are appended to the base directly, as
    // in base + account + ".pem".
    b.base = b.root + "/Tolva/";
    std::filesystem::create_directories(b.base);
    // The temporary stream is closed at the end of this statement, so LoadSettings reads a
    // complete file. Port 0 lets the system pick a free port, which keeps parallel benchmarks from
    // colliding; the real one comes from the API's start().
    std::ofstream(b.base + "settings.json") << nlohmann::json{{"api_address", "127.0.0.1:0"}}.dump();
    if (auto r = helpers::LoadSettings(b.base); !r) return std::unexpected("settings: " + r.error());
    helpers::SetupLogger("Tolva", "bench", 2, 2);
    return b;
}

// Enters a base that StartBase already made, usually in another process. It writes no settings, so
// settings.json must already be under root + "/Tolva/".
std::expected<BenchBase, std::string> JoinBase(const std::string& root) {
    BenchBase b{root, root + "/Tolva/"};
    ::setenv("PROGRAMDATA", b.root.c_str(), 1);
    if (auto r = helpers::LoadSettings(b.base); !r) return std::unexpected("settings: " + r.error());
    helpers::SetupLogger("Tolva", "bench", 2, 2);
    return b;
}

// Closes the database and flushes the log before deleting the folder that holds the base. The
// error_code overload keeps a failed removal from throwing at the end of a run.
void Finish(const BenchBase& b) {
    models::CloseTolvaDB();
    helpers::FlushLog();
    std::error_code ec;
    std::filesystem::remove_all(b.root, ec);
}

std::expected<std::shared_ptr<models::DB>, std::string> OpenCompany(const std::string& base,
                                                                    const std::string& account) {
    // Created on the first call and shared by later ones, so several accounts get certificates
    // from one issuer. A failed creation is kept too, and later calls return the same error.
    static auto issuer = helpers::AccountCertIssuer::Create("bench issuer");
    if (!issuer) return std::unexpected(issuer.error());
    auto pem = issuer->Issue({.name = "Bench", .country = "PH", .token = account});
    if (!pem) return std::unexpected(pem.error());
    std::ofstream(base + account + ".pem") << *pem;
    services::SetCurrentCertificateFile(account + ".pem");
    services::SetCurrentAccount("PH", "");
    // Init must come first because InstallServices works on the handle's Database. The handle
    // becomes the current one only after both succeed, so a failed opening does not replace the
    // company that was current.
    auto h = std::make_shared<models::DB>();
    if (auto r = h->Init(account); !r) return std::unexpected(r.error().text);
    if (auto r = services::InstallServices(*h->Database); !r) return std::unexpected(r.error().text);
    models::SetTolvaDB(h);
    return h;
}

// Writes the company data and then the default data steps in their listed order, stopping at the
// first failure. A step without a write function is skipped and does not count as a failure.
std::expected<void, std::string> WriteDefaults(db::Database& database) {
    if (!services::SetCompanyDataFromCertificate(database, "Bench", "PH"))
        return std::unexpected(std::string("company data"));
    for (const auto& step : services::DefaultDataWriters())
        if (step.write && !step.write(database, "PH", ""))
            return std::unexpected(std::string("default data"));
    return {};
}

std::expected<std::string, std::string> AdminToken(const std::string& account, int64_t user_id) {
    // A token names its user by the row's key beside the id: the current
    // company's, when one is open.
    std::string key;
    // The key stays empty when no company is open or the lookup fails; the token is signed all the
    // same. Call OpenCompany first if the token must carry the user's key.
    if (auto h = models::GetTolvaDB(); h && h->Database)
        key = h->Database->read([&](db::Conn& c) { return services::UserKeyOf(c, user_id); }).value_or("");
    // The token expires 86,400 seconds, one day, after it is made, so a run must finish within
    // that time or ask for another.
    auto t = models::SignJWT(nlohmann::json{{"user", "admin"},
                                            {"userID", user_id},
                                            {"userKey", key},
                                            {"account", account},
                                            {"exp", helpers::UnixNow() + 86400}});
    if (!t) return std::unexpected(t.error());
    return *t;
}

// Searches the text without parsing it, so it depends on compact JSON: a space after the colon
// would not match. A missing body counts as failure.
bool IsSuccess(const std::optional<std::string>& body) {
    return body && body->find("\"status\":0") != std::string::npos;
}

// Drops the number in a successful result and passes the error on, so that a db::exec can be
// returned from functions that yield only a status.
db::Status Check(const db::Result<int64_t>& r) {
    if (!r) return std::unexpected(r.error());
    return {};
}

// Uses fixed ids, warehouses 1 and 2 and items 1 to `items`, so callers can compute an item's id
// without reading it back. Those ids must still be free. Document tables that exist already are
// left as they are.
db::Status StockSetup(db::Conn& c, int items, const char* first_warehouse, const char* second_warehouse) {
    if (auto r = Check(db::exec(c, "INSERT INTO warehouses (id, name) VALUES (1, ?), (2, ?)",
                                std::string_view(first_warehouse), std::string_view(second_warehouse)));
        !r)
        return r;
    for (const char* sql :
         {"CREATE TABLE IF NOT EXISTS purchase_invoices (id integer primary key, number varchar(20), date "
          "varchar(10), status varchar(1), vendor_id integer, deleted datetime)",
          "CREATE TABLE IF NOT EXISTS purchase_invoice_rows (id integer primary key, purchase_invoice_id "
          "integer, item_id integer, price double, quantity double)",
          "CREATE TABLE IF NOT EXISTS invoices (id integer primary key, number varchar(20), date "
          "varchar(10), status varchar(1), customer_id integer, deleted datetime)",
          "CREATE TABLE IF NOT EXISTS invoice_rows (id integer primary key, invoice_id integer, item_id "
          "integer, price double, quantity double)"})
        if (auto r = Check(db::exec(c, sql)); !r) return r;
    for (int i = 1; i <= items; ++i)
        if (auto r = Check(db::exec(c, "INSERT INTO items (id, name, type) VALUES (?, ?, 'I')", int64_t{i},
                                    "Item " + std::to_string(i)));
            !r)
            return r;
    return {};
}

// The id is read from the model after the insert; pass null when it is not needed.
db::Status AddAdmin(db::Conn& c, int64_t* id) {
    services::Users admin;
    admin.Username = "admin";
    admin.IsAdmin = 1;
    if (auto r = db::insert(c, admin); !r) return r;
    if (id) *id = admin.ID;
    return {};
}

// Widens one number sequence to 1 through 100,000,000 and to dates from 2000 to 2099, then adds an
// admin bound to it and a customer. The sequence row must exist, since an UPDATE that matches no
// row is not an error. The admin's id goes out through the reference and the customer's id is the
// result.
db::Result<int64_t> AddInvoiceSeller(db::Conn& c, int64_t sequence, int64_t& admin_id) {
    if (auto r = db::exec(c,
                          "UPDATE number_sequences SET number_start = 1, number_end = 100000000, "
                          "start_date = '2000-01-01', end_date = '2099-12-31' WHERE id = ?",
                          sequence);
        !r)
        return std::unexpected(r.error());
    services::Users admin;
    admin.Username = "admin";
    admin.IsAdmin = 1;
    admin.InvoiceSequenceID = sequence;
    if (auto r = db::insert(c, admin); !r) return std::unexpected(r.error());
    admin_id = admin.ID;
    if (auto r = db::exec(c, "INSERT INTO contacts (name, is_customer) VALUES ('Bench customer', 1)"); !r)
        return std::unexpected(r.error());
    // This is the customer's id only because the contact was the last row inserted; another insert
    // placed in between would change the result.
    return c.last_insert_rowid();
}

// N employees with their month of records, absences, deductions and
// benefits, all linked to one draft run of March 2024; its id.
db::Result<int64_t> FillPayrollRun(db::Conn& c, int n, const std::string& country) {
    using db::exec;
    // Absences scale as 200 for every 500 employees, with 200LL keeping the product in 64 bits.
    // The recursion below emits its first row before testing the limit, so even a computed 0
    // inserts one absence.
    const int64_t employees = n, absences = 200LL * n / 500, deductions = n, benefits = n;
    TRY(exec(c, "UPDATE companies SET country = ?, benefit_limitation = 90000", country));
    TRY(exec(c, "DELETE FROM overtime_rates"));
    TRY(exec(c,
             "INSERT INTO overtime_rates (id, name, rate, type, code) VALUES (1, 'Regular', 100, 'basic', "
             "'RD'), (2, 'Overtime', 125, 'ot', 'RD+OT')"));
    // Multiplying by 7919 scatters the first names against the id order: with 500 employees, ids 1
    // and 2 become "First 419" and "First 338". Even ids get a salary of 30,000 and odd ids 0, so
    // both cases are in the run.
    TRY(exec(c,
             "INSERT INTO staffs (id, first_name, last_name, employee_id, salary, billing_rate_hour, "
             "workdays_in_week, workhours_in_day, salary_type, hired_date, is_funded_pension, "
             "is_ee_unemployment_insurance, is_er_unemployment_insurance) WITH RECURSIVE k(i) AS (SELECT 1 "
             "UNION ALL SELECT i + 1 FROM k WHERE i < ?) SELECT i, 'First ' || (i * 7919 % ?), 'Last ' || i, "
             "'E' || i, CASE WHEN i % 2 = 0 THEN 30000 ELSE 0 END, 120, 5, 8, 'SM', '2020-01-01', 1, 1, 1 "
             "FROM k",
             employees, employees));
    TRY(exec(c,
             "INSERT INTO payrolls (id, date_start, date_end, confirmed, salary_type) VALUES "
             "(1, '2024-03-01', '2024-03-31', 0, 'SM')"));
    // Each employee gets 22 consecutive rows: i = 0 to 21 go to employee 1 on 1 to 22 March, and i
    // = 22 starts employee 2 on 1 March. Every eleventh row is overtime, which gives each employee
    // two, on 1 and 12 March. The rate ids and percentages repeat those put in overtime_rates
    // above.
    TRY(exec(c,
             "INSERT INTO time_activities (staff_id, payroll_id, date, over_time_rate_id, overtimerate_type, "
             "overtimerate_rate, billable_hour, hours, minutes, uuid) WITH RECURSIVE k(i) AS (SELECT 0 UNION "
             "ALL SELECT i + 1 FROM k WHERE i + 1 < ?) SELECT 1 + i / 22, 1, date('2024-03-01', '+' || (i % "
             "22) || ' days'), CASE WHEN i % 11 = 0 THEN 2 ELSE 1 END, CASE WHEN i % 11 = 0 THEN 'ot' ELSE "
             "'basic' END, CASE WHEN i % 11 = 0 THEN 125 ELSE 100 END, 120, 8, 0, 't' || i FROM k",
             employees * 22));
    // The employee is (i * 7) % n + 1, so absences are spread out: i = 0, 1, 2 fall on employees
    // 1, 8, 15 when n is 500. Types rotate by thirds: 'T', then 'A' with leave 'VL', then 'A'
    // without leave. The first bound value is the row limit, the second the number of employees.
    TRY(exec(
        c,
        "INSERT INTO absences (staff_id, payroll_id, date, type, leave, time, billing_rate_hour, uuid) "
        "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i + 1 < ?) SELECT 1 + i * "
        "7 % ?, 1, date('2024-03-01', '+' || (i % 28) || ' days'), CASE WHEN i % 3 = 0 THEN 'T' ELSE 'A' "
        "END, CASE WHEN i % 3 = 1 THEN 'VL' ELSE '' END, 2, 120, 'a' || i FROM k",
        absences, employees));
    TRY(exec(c, "INSERT INTO deductions (id, name, type) VALUES (1, 'Loan', ''), (2, 'Housing', 'PAGIBIG')"));
    // As many rows as employees, so each has one: odd staff ids take deduction 1 and even ones
    // deduction 2. The benefits below are dealt out the same way over their two groups.
    TRY(exec(
        c,
        "INSERT INTO employee_deductions (staff_id, payroll_id, deduction_id, date, amount, uuid) WITH "
        "RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i + 1 < ?) SELECT 1 + i % ?, 1, "
        "1 + i % 2, '2024-03-10', 150.25, 'd' || i FROM k",
        deductions, employees));
    TRY(exec(c,
             "INSERT INTO deminimis_groups (id, name, type, is_taxable) VALUES (1, 'Rice', 'M', 0), "
             "(2, 'Uniform', 'Y', 1)"));
    TRY(exec(
        c,
        "INSERT INTO deminimis (staff_id, payroll_id, deminimis_group_id, date, amount, uuid) WITH "
        "RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i + 1 < ?) SELECT 1 + i % ?, 1, "
        "1 + i % 2, '2024-03-12', 1000, 'm' || i FROM k",
        benefits, employees));
    return int64_t{1};
}

// Takes its own copy, so the caller's order is kept. An even count yields the upper of the two
// middle values: 1, 2, 3, 4 gives 3. An empty input gives -1.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

// Runs `work` once per client, at the same time on separate threads, so it must tolerate
// concurrent calls. The rate divides the planned number of calls by the time from the first
// thread's start to the last join: 4 clients with 250 calls each in 0.5 s give 2,000 per second.
// Failures must be tracked by `work` itself.
double ParallelRate(int clients, int calls_per_client, const std::function<void(int k)>& work) {
    std::vector<std::thread> threads;
    auto t0 = Clock::now();
    for (int k = 0; k < clients; ++k) threads.emplace_back([&, k] { work(k); });
    for (auto& t : threads) t.join();
    return clients * calls_per_client / std::chrono::duration<double>(Clock::now() - t0).count();
}

// Each client keeps one Connection for all its calls, built inside its thread and therefore within
// the measured time. Answers are discarded, so the result counts calls made, whatever they
// returned.
double BareRate(int port, int clients, int per_client) {
    return ParallelRate(clients, per_client, [&](int) {
        Connection c(port);
        for (int i = 0; i < per_client; ++i) (void)c.call("GET", "/", "", "");
    });
}

// Returns milliseconds, or -1 after printing the start of the answer when the call fails, the HTTP
// status is not 200 or the envelope does not report status 0. The clock stops before any parsing.
// `bytes` is filled only when `entries` is given too.
double RequestMs(int port, const std::string& token, const std::string& path, size_t* entries,
                 size_t* bytes) {
    helpers::HttpOptions o;
    o.read_timeout_ms = 600000;
    o.headers = {{"Authorization", "Bearer " + token}};
    auto t0 = Clock::now();
    auto a = helpers::HttpGet("http://127.0.0.1:" + std::to_string(port) + path, o);
    double took = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!a || a->status != 200 || a->body.find("\"status\":0") == std::string::npos) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(),
                     a ? a->body.substr(0, 200).c_str() : a.error().c_str());
        return -1;
    }
    if (entries) {
        // With exceptions turned off, malformed JSON gives a discarded value, which is not an
        // object and so counts as 0 entries.
        auto j = nlohmann::json::parse(a->body, nullptr, false);
        *entries = j.is_object() && j["result"].is_array() ? j["result"].size() : 0;
        if (bytes) *bytes = a->body.size();
    }
    return took;
}

// Times the first and last byte over a plain socket, which HttpGet in RequestMs does not tell
// apart. "Connection: close" makes the end of the stream mark the end of the answer, so no length
// header has to be read.
std::optional<RawTiming> RawRequestMs(int port, const std::string& token, const std::string& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return std::nullopt;
    // Closes the socket on every return path below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // Ten minutes for each single send or receive, not for the whole exchange.
    timeval limit{600, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return std::nullopt;
    const std::string ask = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\nAuthorization: Bearer " + token + "\r\nConnection: close\r\n\r\n";
    // The reader keeps the start of the answer only (its head and the
    // envelope's status) and counts the rest: a text that grows to megabytes
    // would time the reader's memory beside the server.
    constexpr size_t kKept = 65536;
    std::string answer;
    answer.reserve(kKept);
    size_t total = 0;
    const auto t0 = Clock::now();
    // send may take only part of the request, so the rest is offered again. MSG_NOSIGNAL turns a
    // connection closed by the peer into an error return instead of a signal that would end the
    // benchmark.
    for (size_t sent = 0; sent < ask.size();) {
        const ssize_t n = ::send(fd, ask.data() + sent, ask.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return std::nullopt;
        sent += static_cast<size_t>(n);
    }
    RawTiming t;
    thread_local std::vector<char> buf(1 << 16);
    for (;;) {
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        if (total == 0)
            t.first_byte_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        total += static_cast<size_t>(n);
        // Once the kept part is full, the room left is 0 and nothing more is appended, while the
        // total goes on counting. With 60,000 bytes kept, a chunk of 8,192 adds 5,536 to the text
        // and 8,192 to the total.
        answer.append(buf.data(), std::min(static_cast<size_t>(n), kKept - answer.size()));
    }
    t.last_byte_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    // The status is searched from the end of the head on, so a header cannot satisfy it. Both must
    // lie within the kept 65,536 bytes.
    const size_t head = answer.find("\r\n\r\n");
    if (answer.compare(0, 12, "HTTP/1.1 200") != 0 || head == std::string::npos ||
        answer.find("\"status\":0", head) == std::string::npos) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), answer.substr(0, 200).c_str());
        return std::nullopt;
    }
    // The 4 is the length of the blank line's "\r\n\r\n": a total of 1,200 with the head ending at
    // 196 leaves 1,000.
    t.body_bytes = total - head - 4;
    return t;
}

std::string QueryPlan(db::Database& database, const std::string& sql) {
    std::string plan;
    (void)database.read([&](db::Conn& c) {
        // SQLite describes the plan without running the query; column 3 of each row holds the
        // readable detail. Steps are joined with "; ".
        return db::query_each(c, "EXPLAIN QUERY PLAN " + sql, [&](const db::Statement& row) {
            plan += (plan.empty() ? "" : "; ") + row.text(3);
        });
    });
    return plan;
}

// Returns the number after a field of the process's status, or -1 when the field or the file is
// missing. Include the colon in `field`: with "VmHWM:", the line "VmHWM:  5120 kB" gives 5120,
// since atol skips the blanks and stops at the unit.
long StatusKb(const char* field) {
    std::ifstream f("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(f, line))
        if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n);
    return -1;
}

void ResetPeak() {
    // On Linux, writing 5 here resets the process's peak resident size to its current size, so a
    // later VmHWM reading covers only what came after.
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::expected<std::unique_ptr<Serving>, std::string> Serving::Start() {
    return Serve(StartBase(), true);
}

std::expected<std::unique_ptr<Serving>, std::string> Serving::Join(const std::string& root) {
    return Serve(JoinBase(root), false);
}

// Takes the base as a result, so a failure of StartBase or JoinBase is reported here once for
// both. `owned` decides whether Stop deletes the folder.
std::expected<std::unique_ptr<Serving>, std::string> Serving::Serve(
    std::expected<BenchBase, std::string> base, bool owned) {
    if (!base) {
        std::fprintf(stderr, "%s\n", base.error().c_str());
        return std::unexpected(base.error());
    }
    auto s = std::unique_ptr<Serving>(new Serving());
    s->base_ = *base;
    s->owned_ = owned;
    s->api_ = std::make_unique<api::Api>();
    auto port = s->api_->start();
    if (!port) {
        std::fprintf(stderr, "API: %s\n", port.error().c_str());
        return std::unexpected(port.error());
    }
    s->port_ = *port;
    return s;
}

Serving::~Serving() = default;

// The API stops first, so that it is no longer serving when the database closes. An owner then
// removes the folder through Finish; a joined process only closes its own database and log,
// leaving the folder to its maker.
void Serving::Stop() {
    if (api_) api_->stop();
    if (owned_) return Finish(base_);
    models::CloseTolvaDB();
    helpers::FlushLog();
}

namespace {

// This program's own path; empty when it cannot be read.
std::string OwnPath() {
    char buf[4096];
    // readlink adds no terminator, so the string is built from the returned length, and a negative
    // result becomes an empty path.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

// Starts `args[0]` with `args` and its standard output on a pipe: the child
// and the pipe's reading end, or nullopt when it could not start.
std::optional<std::pair<pid_t, int>> Spawn(std::vector<std::string> args) {
    // On success the caller owns both the child, which it must wait for, and the reading end,
    // which it must close. The parent closes its own writing end after the spawn; otherwise a
    // reader would never see the end of the child's output.
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<char*> argv;
    // posix_spawn wants writable pointers, which is why `args` is taken by value; it outlives the
    // call, so they stay valid.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    const int rc = posix_spawn(&child, args[0].c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return std::nullopt;
    }
    return std::pair{child, fds[0]};
}

}  // namespace

// Runs this executable with other arguments and returns its standard output. A child that exits
// with a non-zero code or dies from a signal gives nullopt and its output is dropped; a successful
// silent one gives an empty string.
std::optional<std::string> RunSelf(const std::vector<std::string>& args) {
    const std::string exe = OwnPath();
    if (exe.empty()) return std::nullopt;
    std::vector<std::string> all = {exe};
    all.insert(all.end(), args.begin(), args.end());
    const auto spawned = Spawn(std::move(all));
    if (!spawned) return std::nullopt;
    const auto [child, from] = *spawned;
    std::string out;
    char buf[4096];
    // Reads to the end before waiting: a child that fills the pipe would block, and waiting for it
    // first would hang both. An interrupted read is retried.
    for (;;) {
        const ssize_t got = ::read(from, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        out.append(buf, static_cast<size_t>(got));
    }
    ::close(from);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

// Stops the API before asking the synchronisation runs to stop, then waits up to 130 seconds for
// them. A run that outlasts this is reported, and the function returns anyway.
void StopApi(api::Api& api) {
    api.stop();
    api::AppScope scope(api.app());
    services::StopRuns();
    if (!services::WaitForStartedRuns(std::chrono::seconds(130)))
        std::fprintf(stderr, "a synchronisation run did not end\n");
}

// Starts the companion program from this executable's own folder and returns the port it listens
// on, or 0 on failure. `pid` is set once the child has started, even if no port can be read, and
// the caller has to end and reap it.
int StartStandIn(const std::vector<std::string>& options, pid_t& pid) {
    std::string exe = OwnPath();
    exe = exe.substr(0, exe.rfind('/') + 1) + "tolva-standin";
    std::vector<std::string> args = {exe, "--listen", "127.0.0.1:0"};
    args.insert(args.end(), options.begin(), options.end());
    const auto spawned = Spawn(std::move(args));
    if (!spawned) return 0;
    int from = 0;
    std::tie(pid, from) = *spawned;
    // Only the first line is read, byte by byte, and the pipe is then closed, so the child must
    // print its address first and not rely on standard output afterwards.
    std::string line;
    char c;
    while (::read(from, &c, 1) == 1 && c != '\n') line += c;
    ::close(from);
    const auto colon = line.rfind(':');
    return colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
}

}  // namespace tolva::bench
