// What the benchmarks share: a temporary base folder, a company account with
// its database and an administrator's token, and small timing helpers.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/db/database.h"

namespace tolva::models {
struct DB;
}

namespace tolva::api {
class Api;
}

namespace tolva::bench {

using Clock = std::chrono::steady_clock;

// A temporary base folder holding settings that put the API on a free
// loopback port, with the settings loaded and the log set up in it.
struct BenchBase {
    std::string root;  // the temporary folder, removed by Finish
    std::string base;  // root + "/Tolva/", ending in '/'
};
std::expected<BenchBase, std::string> StartBase();
// The same on the existing temporary folder `root` of another process's
// StartBase (its settings and signing key as they stand).
std::expected<BenchBase, std::string> JoinBase(const std::string& root);
// Closes the current company, flushes the log and removes the folder.
void Finish(const BenchBase& b);

// The base folder with the API serving on it: what a benchmark of the API
// starts with. Stop() ends the API and removes the folder.
class Serving {
  public:
    // The error is printed too.
    static std::expected<std::unique_ptr<Serving>, std::string> Start();
    // Serving the folder of another process's Serving (JoinBase), which
    // Stop() leaves in place: a fresh process on the same company files.
    static std::expected<std::unique_ptr<Serving>, std::string> Join(const std::string& root);
    ~Serving();
    const std::string& base() const { return base_.base; }
    const std::string& root() const { return base_.root; }
    int port() const { return port_; }
    void Stop();

  private:
    static std::expected<std::unique_ptr<Serving>, std::string> Serve(std::expected<BenchBase, std::string> base,
                                                                       bool owned);
    BenchBase base_;
    std::unique_ptr<api::Api> api_;
    int port_ = 0;
    bool owned_ = true;  // the folder is removed by Stop()
};

// A PH company account: its certificate in `base`, its database opened with
// every service's tables and made the current one.
std::expected<std::shared_ptr<models::DB>, std::string> OpenCompany(const std::string& base,
                                                                    const std::string& account);
// The company data from the certificate and the default data of a PH company.
std::expected<void, std::string> WriteDefaults(db::Database& database);
// A day's token for the administrator `user_id` of `account`, naming the
// user's key in the current company's database (open it first).
std::expected<std::string, std::string> AdminToken(const std::string& account, int64_t user_id);

// An answer's body that carries a success.
bool IsSuccess(const std::optional<std::string>& body);
// Turns an insert's row id result into a status.
db::Status Check(const db::Result<int64_t>& r);
// Two warehouses (ids 1 and 2), `items` inventory items (ids 1..items) and
// the invoice and purchase invoice tables where no service has made them.
db::Status StockSetup(db::Conn& c, int items, const char* first_warehouse, const char* second_warehouse);

// The administrator "admin" of a benchmark's company; its id into `id` when given.
db::Status AddAdmin(db::Conn& c, int64_t* id = nullptr);
// The seller of the invoice benchmarks: the number sequence `sequence` opened
// wide, an administrator invoicing from it (its id into `admin_id`) and a
// customer, whose id is answered.
db::Result<int64_t> AddInvoiceSeller(db::Conn& c, int64_t sequence, int64_t& admin_id);

// Runs this program again with `args` and answers what it wrote to its
// standard output once it has ended; nothing when it could not be started
// or did not end with status 0.
std::optional<std::string> RunSelf(const std::vector<std::string>& args);

// Starts the stand-in beside the benchmark (--listen 127.0.0.1:0 and
// `options`); its port, or 0 when it did not start. The caller ends `pid`.
int StartStandIn(const std::vector<std::string>& options, pid_t& pid);
// Stops the API and ends the synchronisation runs its logins and account
// additions started: a run still going at the end of main would outlive the
// process's statics.
void StopApi(api::Api& api);

// A draft payroll run of March 2024 for `n` new employees of a `country`
// company, each with 22 time records, and per 500 employees 200 absences,
// 500 employee deductions and 500 de minimis benefits; its id.
db::Result<int64_t> FillPayrollRun(db::Conn& c, int n, const std::string& country);

double Median(std::vector<double> v);
// A field of /proc/self/status in kB ("VmRSS:", "VmHWM:"); -1 when missing.
long StatusKb(const char* field);
// Starts a new high-water mark of the resident memory (VmHWM).
void ResetPeak();
// Runs `work(k)` on `clients` threads at once; `calls` calls per second overall.
double ParallelRate(int clients, int calls_per_client, const std::function<void(int k)>& work);
// Requests per second of GET / over `clients` keep-alive connections.
double BareRate(int port, int clients, int per_client);
// One GET with the token: its time in ms, or -1 when it fails; `entries`
// takes the length of the answer's list and `bytes` the size of its body.
double RequestMs(int port, const std::string& token, const std::string& path, size_t* entries,
                 size_t* bytes = nullptr);
// One GET with the token over a plain socket, timed from the request sent to
// the first and to the last byte of the answer: the server's time, without a
// client that parses the answer. Fails (nothing) on a refused connection, a
// status other than 200 or an envelope without status 0.
struct RawTiming {
    double first_byte_ms = 0, last_byte_ms = 0;
    size_t body_bytes = 0;
};
std::optional<RawTiming> RawRequestMs(int port, const std::string& token, const std::string& path);
// The query plan of `sql`, its steps joined by "; ".
std::string QueryPlan(db::Database& database, const std::string& sql);

}  // namespace tolva::bench
