// The journal: manual entries of 4 rows created and confirmed through the API
// by 8 clients at once (POST /journalentries, then PUT
// /journalentries/confirm/{id}), first on an empty journal, then again after
// 200,000 entries (800,000 rows) have been written into it by direct SQL.
// Posting must cost the same whatever the journal holds, so the two rates
// stay close (ratio near 1). A bare request on the same connections is the
// baseline of the request overhead.
//
// Usage: bench_journal_bench [pairs per client, default 150] [seeded entries, default 200000]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include "api/helpers/nlohmann_json.h"
#include <string>
#include <thread>
#include <vector>

#include "api/db/orm.h"
#include "api/models/db.h"
#include "api/services/ledger/accounting_years_record.h"
#include "api/services/ledger/accounts_record.h"
#include "api/services/ledger/journal_entry_record.h"
#include "api/start.h"
#include "bench/load_client.h"
#include "bench/support/bench_support.h"

namespace {

using tolva::bench::Clock;
using tolva::bench::Connection;
using tolva::bench::IsSuccess;
constexpr int kClients = 8;
constexpr const char* kAccount = "bench-journal";

struct Round {
    double per_second = 0;
    int failed = 0;
};

// Each client creates and confirms `pairs` entries; pairs per second overall.
Round CreateAndConfirm(int port, const std::string& token, const std::vector<int64_t>& accounts, int pairs) {
    std::atomic<int> failed{0};
    double rate = tolva::bench::ParallelRate(kClients, pairs, [&](int k) {
        Connection c(port);
        for (int i = 0; i < pairs; ++i) {
            double amount = 10 + k + i % 97;
            nlohmann::json e = {{"date", "2024-0" + std::to_string(1 + i % 9) + "-15"},
                                {"name", "Bench"},
                                {"accounts",
                                 {{{"account_id", accounts[0]}, {"debit", amount}, {"credit", 0}},
                                  {{"account_id", accounts[1]}, {"debit", 1.25}, {"credit", 0}},
                                  {{"account_id", accounts[2]}, {"debit", 0}, {"credit", amount}},
                                  {{"account_id", accounts[3]}, {"debit", 0}, {"credit", 1.25}}}}};
            auto created = c.call("POST", "/journalentries", e.dump(), token);
            if (!IsSuccess(created)) {
                ++failed;
                continue;
            }
            int64_t id = nlohmann::json::parse(*created)["result"]["id"];
            if (!IsSuccess(c.call("PUT", "/journalentries/confirm/" + std::to_string(id), "{}", token)))
                ++failed;
        }
    });
    return {rate, failed.load()};
}

// Confirmed entries of 4 rows spread over five years, written directly. The
// statements are prepared once per connection (its statement cache).
tolva::db::Status Seed(tolva::db::Conn& c, int entries, const std::vector<int64_t>& accounts) {
    using namespace tolva;
    auto e = c.cached(
        "INSERT INTO journal_entries (date, name, username, notes, status, invoice_id, sales_receipt_id, "
        "opening_balance_id, purchase_invoice_id, expense_report_id, payment_id, uuid, added, edited, "
        "server_id, "
        "sync_time) VALUES (?, 'Seed', 'seed', '', 'C', 0, 0, 0, 0, 0, 0, ?, 0, 0, 0, 0)");
    auto r = c.cached(
        "INSERT INTO journal_entry_accounts (sorting, journal_entry_id, account_id, name, code, debit, "
        "credit) "
        "VALUES (?, ?, ?, 'Seed', '0000', ?, ?)");
    if (!e) return std::unexpected(e.error());
    if (!r) return std::unexpected(r.error());
    for (int i = 0; i < entries; ++i) {
        char date[11];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", 2020 + i % 5, 1 + i % 12, 1 + i % 28);
        (*e)->reset();
        (void)(*e)->bind(1, std::string_view(date));
        (void)(*e)->bind(2, "seed-" + std::to_string(i));
        if (auto s = (*e)->exec(); !s) return s;
        int64_t id = c.last_insert_rowid();
        for (int k = 0; k < 4; ++k) {
            (*r)->reset();
            (void)(*r)->bind(1, k);
            (void)(*r)->bind(2, id);
            (void)(*r)->bind(3, accounts[static_cast<size_t>(k)]);
            (void)(*r)->bind(4, k < 2 ? 5.0 : 0.0);
            (void)(*r)->bind(5, k < 2 ? 0.0 : 5.0);
            if (auto s = (*r)->exec(); !s) return s;
        }
    }
    return {};
}

// The storage floor of the same work: one transaction inserting an entry
// with 4 rows and one confirming it, by raw SQL with statements prepared once;
// pairs per second.
double RawRate(tolva::db::Database& database, const std::vector<int64_t>& accounts, int pairs) {
    using namespace tolva;
    auto t0 = Clock::now();
    for (int i = 0; i < pairs; ++i) {
        int64_t id = 0;
        (void)database.write([&](db::Conn& c) -> db::Status {
            if (auto s = Seed(c, 1, accounts); !s) return s;
            id = c.last_insert_rowid();
            return {};
        });
        (void)database.write([&](db::Conn& c) -> db::Status {
            auto st = c.cached(
                "UPDATE journal_entries SET status = 'C' WHERE id = (SELECT journal_entry_id FROM "
                "journal_entry_accounts WHERE id = ?)");
            if (!st) return std::unexpected(st.error());
            if (auto b = (*st)->bind(1, id); !b) return b;
            return (*st)->exec();
        });
    }
    return pairs / std::chrono::duration<double>(Clock::now() - t0).count();
}

// Write transactions of one single-row update each, as the handle commits
// them (synchronous FULL: every commit waits for the log on the disk); commits
// per second.
double CommitFloor(tolva::db::Database& database, int commits) {
    using namespace tolva;
    auto t0 = Clock::now();
    for (int i = 0; i < commits; ++i) {
        (void)database.write([&](db::Conn& c) -> db::Status {
            auto st = c.cached("UPDATE journal_entries SET notes = ? WHERE id = 1");
            if (!st) return std::unexpected(st.error());
            if (auto b = (*st)->bind(1, static_cast<int64_t>(i)); !b) return b;
            return (*st)->exec();
        });
    }
    return commits / std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tolva;
    int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 150;
    int seeded = argc > 2 ? std::max(0, std::atoi(argv[2])) : 200000;

    auto bench_base = bench::StartBase();
    if (!bench_base) return 1;

    // A chosen company account with its database open, an administrator and
    // four leaf accounts; one accounting year covers every date used.
    auto company = bench::OpenCompany(bench_base->base, kAccount);
    if (!company) return 1;
    auto& h = *company;

    std::vector<int64_t> accounts;
    int64_t admin_id = 0;
    auto setup = h->Database->write([&](db::Conn& c) -> db::Status {
        if (auto s = bench::AddAdmin(c, &admin_id); !s) return s;
        services::AccountingYears year;
        year.StartDate = "2020-01-01";
        year.EndDate = "2030-12-31";
        year.Active = 1;
        if (auto s = db::insert(c, year); !s) return s;
        for (const char* code : {"1010", "1020", "4010", "2010"}) {
            services::Accounts a;
            a.Name = std::string("Account ") + code;
            a.Code = code;
            a.Type = "BSL";
            if (auto s = db::insert(c, a); !s) return s;
            accounts.push_back(a.ID);
        }
        return {};
    });
    if (!setup) {
        std::fprintf(stderr, "setup: %s\n", setup.error().text.c_str());
        return 1;
    }
    auto token = bench::AdminToken(kAccount, admin_id);
    if (!token) return 1;

    api::Api server;
    auto port = server.start();
    if (!port) return 1;

    (void)CreateAndConfirm(*port, *token, accounts, 10);  // warm-up: connections, caches
    double bare = bench::BareRate(*port, kClients, 200);
    Round empty = CreateAndConfirm(*port, *token, accounts, pairs);
    double raw = RawRate(*h->Database, accounts, 300);
    double commits = CommitFloor(*h->Database, 600);
    auto synchronous = h->Database->read([](db::Conn& c) { return db::query_one<int64_t>(c, "PRAGMA synchronous"); });

    auto t0 = Clock::now();
    auto seed = h->Database->write([&](db::Conn& c) { return Seed(c, seeded, accounts); });
    if (!seed) {
        std::fprintf(stderr, "seed: %s\n", seed.error().text.c_str());
        return 1;
    }
    double seed_s = std::chrono::duration<double>(Clock::now() - t0).count();
    (void)CreateAndConfirm(*port, *token, accounts, 10);
    Round full = CreateAndConfirm(*port, *token, accounts, pairs);
    auto total = h->Database->read([](db::Conn& c) { return db::count<services::JournalEntry>(c); });

    std::printf("clients %d, pairs per client %d, 4 rows per entry\n", kClients, pairs);
    std::printf("bare request GET /                     %9.0f /s\n", bare);
    std::printf("create + confirm, empty journal        %9.1f pairs/s  (%d failed)\n", empty.per_second,
                empty.failed);
    std::printf("seeding %d entries by SQL            %9.1f s\n", seeded, seed_s);
    std::printf("create + confirm, %lld entries       %9.1f pairs/s  (%d failed)\n",
                static_cast<long long>(total ? *total : 0), full.per_second, full.failed);
    std::printf(
        "ratio full / empty                     %9.2f  (close to 1: no cost grows with the journal)\n",
        full.per_second / empty.per_second);
    std::printf("raw SQL floor: insert + confirm        %9.1f pairs/s  (two transactions, one connection)\n",
                raw);
    std::printf("ratio API / raw SQL floor              %9.2f\n", empty.per_second / raw);
    std::printf("commit floor, synchronous %s          %9.1f commits/s  (%.1f pairs/s: two commits a pair)\n",
                synchronous && *synchronous && **synchronous == 2 ? "FULL" : "not FULL", commits, commits / 2);
    std::printf("ratio API / commit floor               %9.2f\n", empty.per_second / (commits / 2));

    server.stop();
    bench::Finish(*bench_base);
    return 0;
}
