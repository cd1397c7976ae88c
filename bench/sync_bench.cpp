// Synchronisation between two machines of one company through the stand-in
// of the synchronisation service: machine A holds a company of N records
// across eight services and uploads them (at most 500 per service and run);
// then an empty machine B takes them all in its first run; then A changes 100
// records and each machine runs once; then A imports as many new contacts
// again and asks for one run, which the runs after a capped run follow. Printed: times and the requests each
// run made, for each size; for two sizes or more, the ratios of the largest
// size to the smallest. The later runs must cost about the same whatever N
// is, and the upload and the first run the same per record.
//
// Usage: bench_sync_bench [records...]  (default 10000 40000; 100000 is the
// size of a large company, a few minutes)
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/app.h"
#include "api/db/orm.h"
#include "api/helpers/http_client.h"
#include "api/helpers/log.h"
#include "api/helpers/nlohmann_json.h"
#include "api/helpers/settings.h"
#include "api/models/db.h"
#include "api/services/entity_registry.h"
#include "api/services/sync/scheduler.h"
#include "api/services/sync/sync.h"
#include "bench/support/bench_support.h"

extern char** environ;

namespace {

using tolva::bench::Clock;
constexpr const char* kAccount = "bench-sync";
const nlohmann::json kSecrets = {{"service_key", "BenchSyncKey01234567"},
                                 {"db_key_suffix", "BenchSyncSuffix0123456789abcdefg"}};

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// One machine: an application of its own on a base folder of its own, with
// the company database open and schema installed (no default data).
struct Machine {
    std::string base;
    std::shared_ptr<tolva::api::App> app;  // shared: the runs it asks for hold it
    std::shared_ptr<tolva::models::DB> db;
};

std::expected<Machine, std::string> StartMachine(const std::string& root, const std::string& name,
                                                 const std::string& url) {
    using namespace tolva;
    Machine m;
    m.base = root + "/" + name + "/";
    std::filesystem::create_directories(m.base);
    nlohmann::json settings = {{"api_address", "127.0.0.1:0"}, {"sync_url", url}, {"sync_dev_url", url}};
    settings.update(kSecrets);
    std::ofstream(m.base + "settings.json") << settings.dump();
    m.app = std::make_shared<api::App>(m.base);
    api::AppScope bound(*m.app);
    if (auto r = helpers::LoadSettings(m.base); !r) return std::unexpected(r.error());
    auto db = bench::OpenCompany(m.base, kAccount);
    if (!db) return std::unexpected(db.error());
    m.db = *db;
    return m;
}

std::string Table(std::string_view type) {
    const auto* e = tolva::services::FindEntityLine(type);
    return e ? std::string(e->table) : std::string();
}

// N records across eight services, as new rows; invoices with two rows each.
tolva::db::Status Seed(tolva::db::Database& database, int total) {
    using namespace tolva;
    const int each = total / 8;
    return database.write([&](db::Conn& c) -> db::Status {
        auto run = [&](const std::string& sql) -> db::Status {
            auto r = db::exec(c, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                                     std::to_string(each) + ") " + sql);
            if (!r) return std::unexpected(r.error());
            return {};
        };
        // Made over the past hours, one record of a service a second: the
        // upload cap then moves through them run by run.
        const std::string now = "strftime('%s', 'now') - " + std::to_string(each + 10) + " + i";
        for (const auto& [type, cols, values] :
             std::vector<std::tuple<std::string, std::string, std::string>>{
                 {"Unit", "name, plural", "'unit ' || i, 'units'"},
                 {"Contact", "name, is_customer", "'Contact ' || i, 1"},
                 {"Item", "name, type", "'Item ' || i, 'P'"},
                 {"ProductGroup", "name", "'Group ' || i"},
                 {"Department", "name", "'Department ' || i"},
                 {"Location", "name", "'Location ' || i"},
                 {"Invoice", "number, customer_id, date, status", "'INV-' || i, i, '2024-03-01', 'D'"},
                 {"Payments", "contact_id, invoice_id, status, date, amount",
                  "i, i, 'D', '2024-03-05', 10"}}) {
            std::string table = Table(type);
            if (table.empty()) return std::unexpected(db::Error("no table for " + type));
            if (auto s = run("INSERT INTO " + table + " (" + cols + ", uuid, added, edited) SELECT " +
                             values + ", '" + type + "-' || i, " + now + ", " + now + " FROM n");
                !s)
                return s;
        }
        // Two rows per invoice, of the item with the invoice's number.
        for (int k = 0; k < 2; ++k)
            if (auto s = run(
                    "INSERT INTO " + Table("InvoiceRow") +
                    " (invoice_id, item_id, description, price, quantity) SELECT i, i, 'Row', 5, 2 FROM n");
                !s)
                return s;
        return {};
    });
}

nlohmann::json Stats(const std::string& url) {
    auto a = tolva::helpers::HttpGet(url + "/control/stats");
    return a ? nlohmann::json::parse(a->body, nullptr, false) : nlohmann::json();
}
void ResetStats(const std::string& url) {
    (void)tolva::helpers::HttpPost(url + "/control/reset", "", "application/json");
}

struct RunFigures {
    double seconds = 0;
    int64_t requests = 0;
    int64_t runs = 0;  // synchronisation information requests: this run and those that came between
    bool ok = true;
};

// One run; its requests, unless `counted` says the stand-in's figures run on
// from an earlier reset.
RunFigures RunOnce(Machine& m, const std::string& url, bool counted = false) {
    using namespace tolva;
    if (!counted) ResetStats(url);
    api::AppScope bound(*m.app);
    auto t0 = Clock::now();
    auto r = services::Sync{}.synchronize(1, 1, "sync", false);
    RunFigures f;
    f.seconds = Seconds(Clock::now() - t0);
    f.ok = r.has_value();
    if (!r) std::fprintf(stderr, "run failed: %s\n", r.error().c_str());
    const auto stats = Stats(url);
    f.requests = stats.value("total", int64_t{-1});
    if (stats.contains("services") && stats["services"].is_object())
        f.runs = stats["services"].value("syncinfo", int64_t{0});
    return f;
}

int64_t Count(Machine& m, const std::string& sql) {
    auto r = m.db->Database->read([&](tolva::db::Conn& c) { return tolva::db::query_one<int64_t>(c, sql); });
    return r && *r ? **r : -1;
}

struct SizeFigures {
    int total = 0;
    double upload = 0, first = 0, idle = 0, changes = 0, receiving = 0;
};

// One size, on a stand-in and two machines of its own.
std::optional<SizeFigures> RunSize(int total) {
    using namespace tolva;
    std::string root = (std::filesystem::temp_directory_path() / "tolva-bench-sync-XXXXXX").string();
    if (!::mkdtemp(root.data())) return std::nullopt;
    std::filesystem::create_directories(root + "/standin");
    std::ofstream(root + "/standin.json") << kSecrets.dump();
    std::ofstream(root + "/standin/accounts.json")
        << nlohmann::json{{"accounts", {{{"token", kAccount}, {"name", "Bench"}, {"country", "PH"}}}}}.dump();
    pid_t standin = -1;
    int port = bench::StartStandIn(
        {"--data", root + "/standin", "--settings", root + "/standin.json", "--control"}, standin);
    if (port == 0) {
        std::fprintf(stderr, "stand-in did not start\n");
        return std::nullopt;
    }
    std::string url = "http://127.0.0.1:" + std::to_string(port);
    std::optional<SizeFigures> out;
    [&] {
        auto a = StartMachine(root, "A", url);
        if (!a) {
            std::fprintf(stderr, "machine A: %s\n", a.error().c_str());
            return;
        }
        auto b = StartMachine(root, "B", url);
        if (!b) {
            std::fprintf(stderr, "machine B: %s\n", b.error().c_str());
            return;
        }
        if (auto s = Seed(*a->db->Database, total); !s) {
            std::fprintf(stderr, "seed: %s\n", s.error().text.c_str());
            return;
        }
        SizeFigures fig;
        fig.total = total;

        // A's uploads: 500 per service and run. A run stopped at the cap asks
        // for the next one at once, so that runs of A's own come between
        // the benchmark's: the stand-in counts them all (one synchronisation
        // information request each).
        auto t0 = Clock::now();
        int runs = 0;
        int64_t requests = 0, all_runs = 0;
        ResetStats(url);
        const std::string pending =
            "SELECT count(*) FROM " + Table("Contact") + " WHERE server_id IS NULL OR server_id = 0";
        // At most 500 per service go up in a run: the limit leaves room for
        // runs that move fewer, so that A drains at every size.
        const int max_runs = 2 * (total / 8 / 500) + 10;
        bool ok = true;
        while (runs < max_runs) {
            auto f = RunOnce(*a, url, true);
            ++runs;
            requests = f.requests;
            all_runs = f.runs;
            ok = ok && f.ok;
            if (!f.ok || Count(*a, pending) == 0) break;
        }
        // One more: the last uploads' answers and the rows they left.
        auto last = RunOnce(*a, url, true);
        requests = last.requests;
        all_runs = last.runs;
        fig.upload = Seconds(Clock::now() - t0);
        std::printf("A uploads %d records:           %6.2f s, %lld runs (%d asked for here), %lld requests\n",
                    total, fig.upload, static_cast<long long>(all_runs), runs + 1,
                    static_cast<long long>(requests));

        auto first = RunOnce(*b, url);
        fig.first = first.seconds;
        std::printf(
            "B's first run (empty machine):  %6.2f s, %lld requests, %lld contacts, %lld invoice rows\n",
            first.seconds, static_cast<long long>(first.requests),
            static_cast<long long>(Count(*b, "SELECT count(*) FROM " + Table("Contact"))),
            static_cast<long long>(Count(*b, "SELECT count(*) FROM " + Table("InvoiceRow"))));
        auto idle = RunOnce(*b, url);
        fig.idle = idle.seconds;
        std::printf("B's run with nothing to do:     %6.3f s, %lld requests\n", idle.seconds,
                    static_cast<long long>(idle.requests));

        // 100 changes on A.
        auto changed = a->db->Database->write([&](db::Conn& c) {
            return db::exec(c, "UPDATE " + Table("Contact") +
                                   " SET name = name || ' (changed)', edited = strftime('%s', 'now') + 1 "
                                   "WHERE id IN (SELECT id FROM " +
                                   Table("Contact") + " ORDER BY id LIMIT 100)");
        });
        if (!changed) {
            std::fprintf(stderr, "changes: %s\n", changed.error().text.c_str());
            return;
        }
        auto up = RunOnce(*a, url);
        auto down = RunOnce(*b, url);
        fig.changes = up.seconds;
        fig.receiving = down.seconds;
        std::printf("A's run with 100 changes:       %6.3f s, %lld requests\n", up.seconds,
                    static_cast<long long>(up.requests));
        std::printf("B's run receiving them:         %6.3f s, %lld requests, %lld changed contacts\n",
                    down.seconds, static_cast<long long>(down.requests),
                    static_cast<long long>(Count(
                        *b, "SELECT count(*) FROM " + Table("Contact") + " WHERE name LIKE '%(changed)'")));
        // As many new contacts again on A, then one request of a run (a
        // login's): the runs that follow a capped run take them all up with
        // no user action.
        const int64_t before_b = Count(*b, "SELECT count(*) FROM " + Table("Contact"));
        auto imported = a->db->Database->write([&](db::Conn& c) {
            return db::exec(c, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                                   std::to_string(total) + ") INSERT INTO " + Table("Contact") +
                                   " (name, is_customer, uuid) SELECT 'Imported ' || i, 1, 'imported-' || i FROM n");
        });
        if (!imported) {
            std::fprintf(stderr, "import: %s\n", imported.error().text.c_str());
            return;
        }
        ResetStats(url);
        const auto t_import = Clock::now();
        {
            api::AppScope bound(*a->app);
            services::RequestRun();
        }
        // Each run asks for the next while work is left behind its cap, on
        // the same task: the runs have ended when that task has.
        const std::string unsent =
            "SELECT count(*) FROM " + Table("Contact") + " WHERE revision > acked_revision";
        {
            api::AppScope bound(*a->app);
            if (!services::WaitForStartedRuns(std::chrono::minutes(8)))
                std::fprintf(stderr, "runs still going\n");
        }
        const double by_itself = Seconds(Clock::now() - t_import);
        const int64_t syncinfo = Stats(url)["services"].value("syncinfo", int64_t{0});
        std::printf("A's %d new contacts go up alone: %6.2f s, %lld runs, %.3f s a run, %lld left\n", total,
                    by_itself, static_cast<long long>(syncinfo),
                    syncinfo > 0 ? by_itself / static_cast<double>(syncinfo) : 0.0,
                    static_cast<long long>(Count(*a, unsent)));
        auto takes = RunOnce(*b, url);
        std::printf("B's next run takes them:        %6.2f s, %lld requests, %lld new contacts\n", takes.seconds,
                    static_cast<long long>(takes.requests),
                    static_cast<long long>(Count(*b, "SELECT count(*) FROM " + Table("Contact")) - before_b));
        if (ok && first.ok && up.ok && down.ok) out = fig;
        for (Machine* m : {&*a, &*b}) {
            api::AppScope bound(*m->app);
            models::CloseTolvaDB();
        }
    }();
    ::kill(standin, SIGTERM);
    ::waitpid(standin, nullptr, 0);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tolva;
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::max(8, std::atoi(argv[i])));
    if (sizes.empty()) sizes = {10000, 40000};
    helpers::SetupLogger("Tolva", "bench", 2, 2);
    std::vector<SizeFigures> figures;
    int status = 0;
    for (int total : sizes) {
        std::printf("-- %d records\n", total);
        auto f = RunSize(total);
        if (!f) {
            status = 1;
            continue;
        }
        figures.push_back(*f);
    }
    helpers::FlushLog();
    if (figures.size() >= 2) {
        const SizeFigures& s = figures.front();
        const SizeFigures& l = figures.back();
        auto ratio = [](double large, double small) { return small > 0 ? large / small : 0.0; };
        std::printf("-- %d records against %d\n", l.total, s.total);
        std::printf("upload per record:    %5.2fx\n", ratio(l.upload / l.total, s.upload / s.total));
        std::printf("first run per record: %5.2fx\n", ratio(l.first / l.total, s.first / s.total));
        std::printf("idle run:             %5.2fx\n", ratio(l.idle, s.idle));
        std::printf("100-change run:       %5.2fx\n", ratio(l.changes, s.changes));
        std::printf("receiving run:        %5.2fx\n", ratio(l.receiving, s.receiving));
    }
    return status;
}
