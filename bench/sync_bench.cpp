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
// Then books of N confirmed invoices of an inventory item (each with its
// row, its journal entry and its stock movement) on machine A, as if
// received and acknowledged: A's run with nothing to do, A's run receiving
// one invoice that B confirmed, and A's confirmations of new invoices one by
// one through the API (the time of each answer). None of them may grow with
// N. Build the previous release's tree with this file to set its figures
// beside these.
//
// Usage: bench_sync_bench [--books] [records...]  (default 10000 40000;
// 100000 is the size of a large company, a few minutes; --books: the books
// alone)
// TOLVA_BENCH_SYNC_INVOICES="2000 20000 50000": the sizes of the books
// (default 2000); TOLVA_BENCH_SYNC_CONFIRMATIONS: the confirmations timed
// at each (default 300).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "api/app.h"
#include "api/db/orm.h"
#include "api/helpers/dates.h"
#include "api/helpers/http_client.h"
#include "api/helpers/log.h"
#include "api/helpers/nlohmann_json.h"
#include "api/helpers/settings.h"
#include "api/models/db.h"
#include "api/services/entity_registry.h"
#include "api/services/sync/scheduler.h"
#include "api/services/sync/sync.h"
#include "api/start.h"
#include "bench/load_client.h"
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

// -- Books of confirmed invoices --------------------------------------------

// The columns of a table, in order.
std::vector<std::string> Columns(tolva::db::Conn& c, const std::string& table) {
    std::vector<std::string> out;
    auto st = c.prepare("PRAGMA table_info(" + table + ")");
    if (!st) return out;
    while (st->step().value_or(false)) out.push_back(st->text(1));
    return out;
}

// Copies the row of `table` whose id is `id` once for each i in 1..count,
// the columns of `set` given by their expressions (of i and of the copied
// row `t`), a new id and UUID to each; the copies are left as the service
// acknowledged them, under server ids of their own.
tolva::db::Status CopyRows(tolva::db::Conn& c, const std::string& table, const std::string& where, int count,
                           std::vector<std::pair<std::string, std::string>> set) {
    using namespace tolva;
    const auto columns = Columns(c, table);
    auto has = [&](std::string_view name) {
        return std::find(columns.begin(), columns.end(), name) != columns.end();
    };
    if (has("uuid")) set.emplace_back("uuid", "'bench-" + table + "-' || t.id || '-' || i");
    if (has("server_id")) set.emplace_back("server_id", "NULL");
    std::string names, values;
    for (const auto& col : columns) {
        auto it = std::find_if(set.begin(), set.end(), [&](const auto& kv) { return kv.first == col; });
        if (col == "id" && it == set.end()) continue;
        names += (names.empty() ? "" : ", ") + db::quote_ident(col);
        values += (values.empty() ? "" : ", ") + (it != set.end() ? it->second : "t." + db::quote_ident(col));
    }
    auto r = db::exec(c, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                             std::to_string(count) + ") INSERT INTO " + table + " (" + names + ") SELECT " +
                             values + " FROM n, " + table + " t WHERE " + where);
    if (!r) return std::unexpected(r.error());
    return {};
}

// Every row of the table as the service acknowledged it (those without a
// server id get one of their own, far above the stand-in's).
tolva::db::Status Acknowledged(tolva::db::Conn& c, const std::string& table) {
    using namespace tolva;
    const auto columns = Columns(c, table);
    auto has = [&](std::string_view name) {
        return std::find(columns.begin(), columns.end(), name) != columns.end();
    };
    std::string set;
    if (has("server_id"))
        set += "server_id = CASE WHEN coalesce(server_id, 0) > 0 THEN server_id ELSE 1000000000 + id END";
    if (has("acked_revision"))
        set += std::string(set.empty() ? "" : ", ") + "sent_revision = revision, acked_revision = revision";
    if (set.empty()) return {};
    auto r = db::exec(c, "UPDATE " + table + " SET " + set);
    if (!r) return std::unexpected(r.error());
    return {};
}

struct Desk {
    int64_t admin = 0, customer = 0, item = 0, warehouse = 0, tax = 0, revenue = 0;
    std::string token;
};

Desk DeskOf(Machine& m) {
    Desk d;
    d.admin = Count(m, "SELECT id FROM users WHERE username = 'admin' AND deleted IS NULL");
    d.customer = Count(m, "SELECT id FROM contacts WHERE name = 'Bench customer'");
    d.item = Count(m, "SELECT id FROM items WHERE name = 'Bench crate'");
    d.warehouse = Count(m, "SELECT id FROM warehouses WHERE name = 'Bench main'");
    d.tax = Count(m, "SELECT id FROM taxes WHERE staterate > 0 AND deleted IS NULL ORDER BY uuid LIMIT 1");
    d.revenue =
        Count(m, "SELECT id FROM accounts WHERE type = 'ISR' AND deleted IS NULL ORDER BY code LIMIT 1");
    tolva::api::AppScope bound(*m.app);
    d.token = tolva::bench::AdminToken(kAccount, d.admin).value_or("");
    return d;
}

// One invoice created and confirmed in one request: its time in ms, or -1
// when it was refused.
double Confirm(int port, const Desk& d) {
    const std::string today = tolva::helpers::GetCurrentDate();
    const std::string body = nlohmann::json{{"number", "bench"},
                                            {"customer_id", d.customer},
                                            {"warehouse_id", d.warehouse},
                                            {"date", today},
                                            {"duedate", today},
                                            {"rows",
                                             {{{"description", "Crate"},
                                               {"price", 10},
                                               {"quantity", 1},
                                               {"tax_id", d.tax},
                                               {"account_id", d.revenue},
                                               {"item_id", d.item}}}}}
                                 .dump();
    tolva::bench::Connection c(port);
    const auto t0 = Clock::now();
    auto answer = c.call("POST", "/invoices?confirm=1", body, d.token);
    const double ms = Seconds(Clock::now() - t0) * 1000;
    if (!tolva::bench::IsSuccess(answer)) {
        std::fprintf(stderr, "confirmation refused: %s\n",
                     answer ? answer->substr(0, 300).c_str() : "no answer");
        return -1;
    }
    return ms;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

struct BooksFigures {
    int invoices = 0;
    double idle = 0, receiving = 0, p50 = 0, p90 = 0;
};

// A's books of `invoices` confirmed invoices: its runs and `confirmations`
// confirmations, on a stand-in and two machines of their own.
std::optional<BooksFigures> RunBooks(int invoices, int confirmations) {
    using namespace tolva;
    std::string root = (std::filesystem::temp_directory_path() / "tolva-bench-books-XXXXXX").string();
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
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    std::optional<BooksFigures> out;
    [&] {
        auto a = StartMachine(root, "A", url);
        auto b = a ? StartMachine(root, "B", url) : a;
        if (!a || !b) {
            std::fprintf(stderr, "machines: %s\n", (a ? b : a).error().c_str());
            return;
        }
        // A: the company's defaults, an administrator invoicing from the
        // first sequence (numbers B-000001 on), a customer, a warehouse and an
        // inventory item with stock enough for every sale.
        if (auto w = bench::WriteDefaults(*a->db->Database); !w) {
            std::fprintf(stderr, "defaults: %s\n", w.error().c_str());
            return;
        }
        auto setup = a->db->Database->write([&](db::Conn& c) -> db::Status {
            auto seq = db::query_one<int64_t>(c, "SELECT id FROM number_sequences ORDER BY id LIMIT 1");
            if (!seq || !*seq) return std::unexpected(db::Error("no number sequence"));
            if (auto r = db::exec(
                    c, "UPDATE number_sequences SET prefix = 'B-', leading_zeros = 6 WHERE id = ?", **seq);
                !r)
                return std::unexpected(r.error());
            int64_t admin = 0;
            if (auto r = bench::AddInvoiceSeller(c, **seq, admin); !r) return std::unexpected(r.error());
            for (const char* sql :
                 {"INSERT INTO warehouses (name) VALUES ('Bench main')",
                  "INSERT INTO items (name, type, sales_account_id, purchase_account_id, "
                  "inventory_account_id) "
                  "SELECT 'Bench crate', 'I', (SELECT id FROM accounts WHERE type = 'ISR' ORDER BY code "
                  "LIMIT 1), "
                  "(SELECT id FROM accounts WHERE type = 'ISE' ORDER BY code LIMIT 1), "
                  "(SELECT id FROM accounts WHERE type = 'BSL' ORDER BY code LIMIT 1)",
                  "INSERT INTO stock_movements (date, item_id, warehouse_id, price, quantity, quantity_out, "
                  "covered) "
                  "SELECT '2000-01-01', (SELECT id FROM items WHERE name = 'Bench crate'), (SELECT id FROM "
                  "warehouses WHERE name = 'Bench main'), 5, 100000000, 0, 0"})
                if (auto r = db::exec(c, sql); !r) return std::unexpected(r.error());
            return {};
        });
        if (!setup) {
            std::fprintf(stderr, "setup: %s\n", setup.error().text.c_str());
            return;
        }
        for (int i = 0; i < 4; ++i) (void)RunOnce(*a, url);
        for (int i = 0; i < 2; ++i) (void)RunOnce(*b, url);

        api::Api a_server(a->app), b_server(b->app);
        auto a_port = a_server.start(), b_port = b_server.start();
        if (!a_port || !b_port) {
            std::fprintf(stderr, "API did not start\n");
            return;
        }
        const Desk a_desk = DeskOf(*a), b_desk = DeskOf(*b);
        // One invoice confirmed by the program, then its copies.
        const bool made = [&] {
            if (Confirm(*a_port, a_desk) < 0) return false;
            const auto t0 = Clock::now();
            auto seeded = a->db->Database->write([&](db::Conn& c) -> db::Status {
                auto max = [&](const std::string& table) {
                    return db::query_one<int64_t>(c, "SELECT max(id) FROM " + table).value_or(0).value_or(0);
                };
                const int64_t inv = max("invoices"), entry = max("journal_entries");
                const int copies = invoices - 1;
                const std::string to_inv = std::to_string(inv) + " + i",
                                  to_entry = std::to_string(entry) + " + i";
                auto copy = [&](const std::string& table, const std::string& where,
                                std::vector<std::pair<std::string, std::string>> set) {
                    return CopyRows(c, table, where, copies, std::move(set));
                };
                if (auto r = copy("invoices", "t.id = " + std::to_string(inv),
                                  {{"id", to_inv}, {"number", "printf('B-%06d', 1 + i)"}});
                    !r)
                    return r;
                if (auto r = copy("invoice_rows", "t.invoice_id = " + std::to_string(inv),
                                  {{"invoice_id", to_inv}});
                    !r)
                    return r;
                if (auto r = copy("journal_entries", "t.id = " + std::to_string(entry),
                                  {{"id", to_entry}, {"invoice_id", to_inv}});
                    !r)
                    return r;
                if (auto r = copy("journal_entry_accounts", "t.journal_entry_id = " + std::to_string(entry),
                                  {{"journal_entry_id", to_entry}});
                    !r)
                    return r;
                if (auto r = copy("stock_movements", "t.invoice_id = " + std::to_string(inv),
                                  {{"invoice_id", to_inv}});
                    !r)
                    return r;
                if (auto r = db::exec(c,
                                      "UPDATE number_sequences SET current_number = ? WHERE id = (SELECT "
                                      "invoice_sequence_id FROM users WHERE username = 'admin')",
                                      int64_t{invoices} + 1);
                    !r)
                    return std::unexpected(r.error());
                for (const char* table : {"invoices", "invoice_rows", "journal_entries",
                                          "journal_entry_accounts", "stock_movements"})
                    if (auto r = Acknowledged(c, table); !r) return r;
                // The program's own invoice goes up as usual.
                auto own =
                    db::exec(c,
                             "UPDATE invoices SET acked_revision = 0, sent_revision = 0, server_id = NULL "
                             "WHERE id = ?",
                             inv);
                if (!own) return std::unexpected(own.error());
                return {};
            });
            if (!seeded) {
                std::fprintf(stderr, "books: %s\n", seeded.error().text.c_str());
                return false;
            }
            std::printf("books of %d confirmed invoices written:  %6.2f s\n", invoices,
                        Seconds(Clock::now() - t0));
            return true;
        }();
        if (!made) return;
        (void)RunOnce(*a, url);
        (void)RunOnce(*b, url);

        BooksFigures fig;
        fig.invoices = invoices;
        std::vector<double> idle, receiving;
        int64_t idle_requests = 0, receiving_requests = 0;
        bool ok = true;
        for (int i = 0; i < 3; ++i) {
            auto f = RunOnce(*a, url);
            ok = ok && f.ok;
            idle.push_back(f.seconds);
            idle_requests = f.requests;
        }
        const int64_t before = Count(*a, "SELECT count(*) FROM invoices");
        for (int i = 0; i < 3; ++i) {
            ok = ok && Confirm(*b_port, b_desk) >= 0;
            ok = ok && RunOnce(*b, url).ok;
            auto f = RunOnce(*a, url);
            ok = ok && f.ok;
            receiving.push_back(f.seconds);
            receiving_requests = f.requests;
        }
        const int64_t received = Count(*a, "SELECT count(*) FROM invoices") - before;
        std::vector<double> confirmed;
        for (int i = 0; i < confirmations; ++i) {
            const double ms = Confirm(*a_port, a_desk);
            if (ms < 0) {
                ok = false;
                break;
            }
            confirmed.push_back(ms);
        }
        fig.idle = bench::Median(idle);
        fig.receiving = bench::Median(receiving);
        fig.p50 = Percentile(confirmed, 0.5);
        fig.p90 = Percentile(confirmed, 0.9);
        const int64_t held =
            Count(*a, "SELECT count(*) FROM invoices WHERE status IN ('O', 'P') AND deleted IS NULL");
        std::printf("A's run with nothing to do:     %6.3f s (median of 3), %lld requests\n", fig.idle,
                    static_cast<long long>(idle_requests));
        std::printf(
            "A's run receiving one invoice:  %6.3f s (median of 3), %lld requests, %lld received in all\n",
            fig.receiving, static_cast<long long>(receiving_requests), static_cast<long long>(received));
        std::printf(
            "A's confirmations one by one:   p50 %.1f ms, p90 %.1f ms (%zu), %lld confirmed invoices held\n",
            fig.p50, fig.p90, confirmed.size(), static_cast<long long>(held));
        bench::StopApi(a_server);
        bench::StopApi(b_server);
        if (ok) out = fig;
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

// The sizes a variable lists (numbers apart by spaces); `fallback` when unset.
std::vector<int> Sizes(const char* variable, std::vector<int> fallback) {
    const char* v = std::getenv(variable);
    if (!v) return fallback;
    std::vector<int> out;
    std::istringstream in(v);
    for (int n; in >> n;) out.push_back(std::max(2, n));
    return out;
}
}  // namespace

int main(int argc, char** argv) {
    using namespace tolva;
    std::vector<int> sizes;
    const bool books_only = argc > 1 && std::string_view(argv[1]) == "--books";
    for (int i = books_only ? 2 : 1; i < argc; ++i) sizes.push_back(std::max(8, std::atoi(argv[i])));
    if (sizes.empty() && !books_only) sizes = {10000, 40000};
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
    const std::vector<int> books = Sizes("TOLVA_BENCH_SYNC_INVOICES", {2000});
    const int confirmations = Sizes("TOLVA_BENCH_SYNC_CONFIRMATIONS", {300}).front();
    std::vector<BooksFigures> books_figures;
    for (int n : books) {
        std::printf("-- books of %d confirmed invoices\n", n);
        std::fflush(stdout);
        auto f = RunBooks(n, confirmations);
        if (!f) {
            status = 1;
            continue;
        }
        books_figures.push_back(*f);
    }
    helpers::FlushLog();
    if (books_figures.size() >= 2) {
        const BooksFigures& s = books_figures.front();
        const BooksFigures& l = books_figures.back();
        auto ratio = [](double large, double small) { return small > 0 ? large / small : 0.0; };
        std::printf("-- books of %d invoices against %d\n", l.invoices, s.invoices);
        std::printf("idle run:             %5.2fx\n", ratio(l.idle, s.idle));
        std::printf("receiving run:        %5.2fx\n", ratio(l.receiving, s.receiving));
        std::printf("confirmation p50:     %5.2fx\n", ratio(l.p50, s.p50));
    }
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
