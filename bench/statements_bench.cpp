// The financial statements on large books. One company on the built-in PH
// chart with N confirmed journal entries of 4 rows (plus 5% drafts) spread
// over 2022-2024; for each size it measures, in the same run:
//   1. GET /trialbalance, /balancesheet, /incomestatement and
//      /cashflowstatements through the API, for June 2024 and for the whole
//      three years (best of 3, after one warm-up call);
//   2. the physical floor: one SQL aggregate of debits and credits per account
//      over the same rows (entries joined to rows, grouped; the better of two
//      plans), timed alone;
//   3. the peers: `ledger bal` and `hledger bal` over the same postings
//      exported as a journal file (one run each; skipped when not installed);
//   4. what keeping the journal totals costs a posting (entries of 4 rows,
//      one transaction each, with and without the totals).
// It prints each time and the ratios API / floor and peer / API.
//
// Usage: bench_statements_bench [--full] [N ...]
//   N = 25,000 entries (100,000 rows) by default; --full or TOLVA_BENCH_FULL=1
//   adds the top size, 250,000 entries = 1,000,000 rows (a few minutes, most
//   of it hledger); TOLVA_BENCH_PEERS=0 skips the peers.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include "api/helpers/nlohmann_json.h"
#include <sstream>
#include <string>
#include <vector>

#include "api/db/orm.h"
#include "api/helpers/clock.h"
#include "api/helpers/dates.h"
#include "api/helpers/http_client.h"
#include "api/models/db.h"
#include "api/services/ledger/accounting_years_record.h"
#include "api/services/ledger/builtin_chart.h"
#include "api/services/ledger/default_accounts_record.h"
#include "api/services/ledger/journal_entry_record.h"
#include "api/services/ledger/journal_totals.h"
#include "api/start.h"
#include "bench/support/bench_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using tolva::db::Conn;
namespace services = tolva::services;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

template <class F>
double BestMs(int runs, F&& f) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        f();
        best = std::min(best, Ms(Clock::now() - t0));
    }
    return best;
}

struct Leaf {
    int64_t id;
    std::string code, name;
};

struct Company {
    std::shared_ptr<tolva::models::DB> handle;
    std::string token;  // bearer token of the administrator
    std::vector<Leaf> leaves;
};

std::expected<Company, std::string> NewCompany(const std::string& base, const std::string& account) {
    tolva::models::CloseTolvaDB();
    auto handle = tolva::bench::OpenCompany(base, account);
    if (!handle) return std::unexpected(handle.error());
    Company co;
    co.handle = *handle;
    auto filled = co.handle->Database->write([&](Conn& c) -> tolva::db::Status {
        if (auto r = services::InsertDefaultIS(c, "PH"); !r) return r;
        if (auto r = services::InsertDefaultCashFlow(c, "PH"); !r) return r;
        if (auto r = services::InsertDefaultAccounts(c, "PH"); !r) return r;
        // A few cash-flow lines, so that the statement has work to do.
        if (auto r = tolva::db::exec(c,
                                     "UPDATE accounts SET cash_flow_statements_id = 4, cash_flow_type = 'DC' "
                                     "WHERE code IN ('1110', '1120', '1130', '2120')");
            !r)
            return std::unexpected(r.error());
        services::DefaultAccounts pl;
        pl.Class = "PROFITLOSS";
        pl.AccountID = 13;
        if (auto r = tolva::db::insert(c, pl); !r) return r;
        services::AccountingYears y;
        y.StartDate = "2022-01-01";
        y.EndDate = "2024-12-31";
        y.Active = 1;
        if (auto r = tolva::db::insert(c, y); !r) return r;
        return tolva::bench::AddAdmin(c);
    });
    if (!filled) return std::unexpected(filled.error().text);
    auto leaves = co.handle->Database->read([&](Conn& c) {
        return tolva::db::query<std::tuple<int64_t, std::string, std::string>>(
            c,
            "SELECT id, code, name FROM accounts a WHERE NOT EXISTS (SELECT 1 FROM accounts s WHERE s.parent "
            "= a.id) "
            "ORDER BY id");
    });
    if (!leaves) return std::unexpected(leaves.error().text);
    for (auto& [id, code, name] : *leaves) co.leaves.push_back({id, code, name});

    auto t = tolva::bench::AdminToken(account, 1);
    if (!t) return std::unexpected(t.error());
    co.token = *t;
    return co;
}

// Entries of 4 rows on random leaves and days of 2022-2024: debits x and y,
// credits z and x + y - z, in cents.
class Generator {
  public:
    explicit Generator(const std::vector<Leaf>& leaves) : leaves_(leaves) {}

    services::JournalEntry Next(int64_t i, bool draft, int64_t cents[4]) {
        static const auto first = std::chrono::sys_days{std::chrono::year{2022} / 1 / 1};
        std::chrono::year_month_day day{first + std::chrono::days{static_cast<int>(next(1096))}};
        services::JournalEntry e;
        e.Date = tolva::helpers::FormatDate(day);
        e.Name = "Entry " + std::to_string(i);
        e.Username = "admin";
        e.Status = draft ? "D" : "C";
        int64_t x = 100 + static_cast<int64_t>(next(500000)), y = 100 + static_cast<int64_t>(next(50000));
        int64_t z = 1 + static_cast<int64_t>(next(static_cast<uint64_t>(x + y - 1)));
        const int64_t c[4] = {x, y, -z, -(x + y - z)};
        for (int k = 0; k < 4; ++k) {
            cents[k] = c[k];
            const Leaf& leaf = leaves_[next(leaves_.size())];
            services::JournalEntryAccounts row;
            row.Sorting = k;
            row.AccountID = leaf.id;
            row.Code = leaf.code;
            row.Name = leaf.name;
            (c[k] > 0 ? row.Debit : row.Credit) = static_cast<double>(std::llabs(c[k])) / 100;
            e.Accounts.push_back(std::move(row));
        }
        return e;
    }

  private:
    uint64_t next(uint64_t m) {
        seed_ = seed_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return (seed_ >> 33) % m;
    }
    const std::vector<Leaf>& leaves_;
    uint64_t seed_ = 42;
};

tolva::db::Status Insert(Conn& c, services::JournalEntry& e) {
    if (auto r = tolva::db::insert(c, e); !r) return r;
    for (auto& row : e.Accounts) {
        row.JournalEntryID = e.ID;
        if (auto r = tolva::db::insert(c, row); !r) return r;
    }
    return {};
}

// N confirmed entries (and N/20 drafts) in one transaction, with the totals'
// triggers in place as a company has them. The confirmed postings also go to
// a ledger-cli journal.
tolva::db::Status Load(Company& co, Generator& gen, int64_t n, const std::string& journal_file) {
    if (auto r = services::EnsureJournalTotals(*co.handle->Database); !r) return r;
    std::ofstream out(journal_file);
    char amount[64];
    const int64_t drafts = n / 20;
    return co.handle->Database->write([&](Conn& c) -> tolva::db::Status {
        for (int64_t i = 0; i < n + drafts; ++i) {
            const bool draft = i % 21 == 20 && drafts > 0;
            int64_t cents[4];
            auto e = gen.Next(i, draft, cents);
            if (auto r = Insert(c, e); !r) return r;
            if (draft) continue;
            std::string d = e.Date;
            std::replace(d.begin(), d.end(), '-', '/');
            out << d << " " << e.Name << "\n";
            for (int k = 0; k < 4; ++k) {
                std::snprintf(amount, sizeof amount, "%.2f", static_cast<double>(cents[k]) / 100);
                out << "    A" << e.Accounts[static_cast<size_t>(k)].Code << "  " << amount << "\n";
            }
            out << "\n";
        }
        return {};
    });
}

// Microseconds per confirmed entry of 4 rows posted in a transaction of its own.
double PostingUs(Company& co, Generator& gen, int count) {
    int64_t cents[4];
    auto t0 = Clock::now();
    for (int i = 0; i < count; ++i) {
        auto e = gen.Next(i, false, cents);
        auto r = co.handle->Database->write([&](Conn& c) { return Insert(c, e); });
        if (!r) std::fprintf(stderr, "posting: %s\n", r.error().text.c_str());
    }
    return Ms(Clock::now() - t0) * 1000 / count;
}

// The floor: one aggregate of debits and credits per account over the
// confirmed rows dated in the range, by the better of two plans: the
// planner's own (entries by their date index, then their rows) and one
// sequential scan of the rows looking up each entry.
double FloorMs(tolva::db::Database& database, const std::string& from, const std::string& to) {
    static const std::string planned =
        "SELECT r.account_id, total(r.debit), total(r.credit) FROM journal_entries e JOIN "
        "journal_entry_accounts r "
        "ON r.journal_entry_id = e.id WHERE e.status = 'C' AND e.deleted IS NULL AND e.date >= ? AND e.date "
        "<= ? "
        "GROUP BY r.account_id";
    static const std::string sequential =
        "SELECT r.account_id, total(r.debit), total(r.credit) FROM journal_entry_accounts r CROSS JOIN "
        "journal_entries e ON e.id = r.journal_entry_id WHERE e.status = 'C' AND e.deleted IS NULL AND "
        "e.date >= ? AND e.date <= ? GROUP BY +r.account_id";
    double best = 1e300;
    for (const auto* sql : {&planned, &sequential})
        best =
            std::min(best, BestMs(2, [&] {
                         auto r = database.read([&](Conn& c) {
                             return tolva::db::query<std::tuple<int64_t, double, double>>(c, *sql, from, to);
                         });
                         if (!r) std::fprintf(stderr, "floor: %s\n", r.error().text.c_str());
                     }));
    return best;
}

// Best of 3 after one warm-up call; -1 when the answer is not a success.
double ApiMs(int port, const std::string& token, const std::string& path) {
    tolva::helpers::HttpOptions o;
    o.read_timeout_ms = 600000;
    o.headers = {{"Authorization", "Bearer " + token}};
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    bool ok = true;
    auto once = [&] {
        auto a = tolva::helpers::HttpGet(url, o);
        if (!a || a->status != 200 || a->body.find("\"status\":0") == std::string::npos) {
            ok = false;
            std::fprintf(stderr, "%s: %s\n", path.c_str(),
                         a ? a->body.substr(0, 200).c_str() : a.error().c_str());
        }
    };
    once();
    double ms = BestMs(3, once);
    return ok ? ms : -1;
}

bool HaveTool(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

double ToolMs(const std::string& command) {
    auto t0 = Clock::now();
    int rc = std::system((command + " >/dev/null 2>&1").c_str());
    double ms = Ms(Clock::now() - t0);
    return rc == 0 ? ms : -1;
}

// N = 25,000 by default; --full (or TOLVA_BENCH_FULL=1) adds the top size,
// 250,000 entries = 1,000,000 rows; sizes given as arguments replace both.
std::vector<int64_t> Sizes(int argc, char** argv) {
    std::vector<int64_t> sizes;
    const char* fullEnv = std::getenv("TOLVA_BENCH_FULL");
    bool full = fullEnv && std::string(fullEnv) == "1";
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--full")
            full = true;
        else
            sizes.push_back(std::atoll(argv[i]));
    }
    if (sizes.empty()) sizes = full ? std::vector<int64_t>{25000, 250000} : std::vector<int64_t>{25000};
    std::erase_if(sizes, [](int64_t n) { return n <= 0; });
    return sizes;
}

}  // namespace

int main(int argc, char** argv) {
    const auto sizes = Sizes(argc, argv);
    const char* peersEnv = std::getenv("TOLVA_BENCH_PEERS");
    const bool peers = !(peersEnv && std::string(peersEnv) == "0");

    auto bench_base = tolva::bench::StartBase();
    if (!bench_base) {
        std::fprintf(stderr, "%s\n", bench_base.error().c_str());
        return 1;
    }
    const std::string& base = bench_base->base;
    tolva::api::Api api;
    auto port = api.start();
    if (!port) {
        std::fprintf(stderr, "API: %s\n", port.error().c_str());
        return 1;
    }

    const std::string month = "?date_start=2024-06-01&date_end=2024-06-30";
    const std::string range = "?date_start=2022-01-01&date_end=2024-12-31";
    const char* routes[] = {"/trialbalance", "/balancesheet", "/incomestatement", "/cashflowstatements"};
    const bool haveLedger = peers && HaveTool("ledger"), haveHLedger = peers && HaveTool("hledger");
    if (peers && !haveLedger) std::printf("ledger is not installed: its figures are skipped\n");
    if (peers && !haveHLedger) std::printf("hledger is not installed: its figures are skipped\n");

    for (int64_t n : sizes) {
        const std::string account = "bench-" + std::to_string(n);
        auto co = NewCompany(base, account);
        if (!co) {
            std::fprintf(stderr, "company: %s\n", co.error().c_str());
            return 1;
        }
        auto& database = *co->handle->Database;
        const std::string journal = base + account + ".journal";
        Generator gen(co->leaves);
        auto t0 = Clock::now();
        if (auto r = Load(*co, gen, n, journal); !r) {
            std::fprintf(stderr, "load: %s\n", r.error().text.c_str());
            return 1;
        }
        const double loadMs = Ms(Clock::now() - t0);
        int64_t days = 0, months = 0;
        const double rebuildMs = BestMs(1, [&] {
            auto r = database.write([](Conn& c) -> tolva::db::Result<bool> {
                if (auto d = services::DropJournalTotals(c); !d) return std::unexpected(d.error());
                return services::EnsureJournalTotals(c);
            });
            if (!r) std::fprintf(stderr, "rebuild: %s\n", r.error().text.c_str());
        });
        (void)database.read([&](Conn& c) -> tolva::db::Status {
            auto d = tolva::db::query_one<int64_t>(c, "SELECT count(*) FROM journal_day_totals");
            auto m = tolva::db::query_one<int64_t>(c, "SELECT count(*) FROM journal_month_totals");
            if (d && *d) days = **d;
            if (m && *m) months = **m;
            return {};
        });

        std::printf(
            "\nN = %lld entries of 4 rows = %lld rows (+%lld draft entries), 2022-01-01 .. 2024-12-31\n",
            static_cast<long long>(n), static_cast<long long>(4 * n), static_cast<long long>(n / 20));
        std::printf(
            "load in one transaction with the totals kept: %.0f ms; totals: %lld day and %lld month rows, "
            "rebuilt from the journal in %.0f ms\n",
            loadMs, static_cast<long long>(days), static_cast<long long>(months), rebuildMs);
        const double floorRange = FloorMs(database, "2022-01-01", "2024-12-31");
        const double floorMonth = FloorMs(database, "2024-06-01", "2024-06-30");
        std::printf("SQL floor (debits and credits per account): range %.1f ms, month %.1f ms\n", floorRange,
                    floorMonth);
        std::printf("%-22s %10s %10s %12s %12s\n", "statement", "month ms", "range ms", "month/floor",
                    "range/floor");
        double slowestRange = 0;
        for (const char* route : routes) {
            double m = ApiMs(*port, co->token, std::string(route) + month);
            double r = ApiMs(*port, co->token, std::string(route) + range);
            slowestRange = std::max(slowestRange, r);
            std::printf("%-22s %10.2f %10.2f %12.3f %12.3f\n", route, m, r, m / floorMonth, r / floorRange);
            std::fflush(stdout);
        }
        if (haveLedger) {
            double ms = ToolMs("ledger -f '" + journal + "' bal --flat");
            std::printf("ledger bal (whole journal): %.0f ms = %.0fx the slowest statement over the range\n",
                        ms, ms / slowestRange);
        }
        if (haveHLedger) {
            double ms = ToolMs("hledger -f '" + journal + "' bal --flat");
            std::printf("hledger bal (whole journal): %.0f ms = %.0fx the slowest statement over the range\n",
                        ms, ms / slowestRange);
        }
        // What keeping the totals costs a posting: entries in transactions of
        // their own, with the totals and then without them.
        const double withTotals = PostingUs(*co, gen, 2000);
        double without = 0;
        if (auto r = database.write([](Conn& c) { return services::DropJournalTotals(c); }); r)
            without = PostingUs(*co, gen, 2000);
        (void)services::EnsureJournalTotals(database);
        std::printf(
            "posting one entry of 4 rows per transaction: %.0f us with the totals kept, %.0f us without\n",
            withTotals, without);
        std::fflush(stdout);
        tolva::models::CloseTolvaDB();
        co->handle.reset();
    }

    api.stop();
    tolva::bench::Finish(*bench_base);
    return 0;
}
