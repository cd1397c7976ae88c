// The general ledger and the general journal over a journal of 1,000,000
// rows (250,000 confirmed entries of 4 rows over five years, 40 accounts):
// the reports for one month and for one year, computed as the routes compute
// them (without the JSON answer), beside a bare SQL query that reads the
// same rows. The reports must grow with the rows of the period, never with
// a scan per account or per posting: the ratio to the bare read stays small
// and about the same for the month and the year.
//
// Usage: bench_general_ledger_bench [entries, default 250000]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/db/orm.h"
#include "api/helpers/nlohmann_json.h"
#include "api/models/db.h"
#include "api/services/reports/general_ledger.h"
#include "bench/support/bench_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using tolva::db::Conn;
constexpr int kAccounts = 40;

double Ms(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Confirmed entries of 4 rows spread over 2020 to 2024, written directly.
tolva::db::Status Seed(Conn& c, int entries) {
    auto e = c.prepare(
        "INSERT INTO journal_entries (date, name, username, notes, status, invoice_id, sales_receipt_id, "
        "opening_balance_id, purchase_invoice_id, expense_report_id, payment_id, uuid, added, edited, "
        "server_id, "
        "sync_time) VALUES (?, 'Seed', 'seed', '', 'C', 0, 0, 0, 0, 0, 0, ?, 0, 0, 0, 0)");
    auto r = c.prepare(
        "INSERT INTO journal_entry_accounts (sorting, journal_entry_id, account_id, name, code, debit, "
        "credit) "
        "VALUES (?, ?, ?, 'Seed', ?, ?, ?)");
    if (!e) return std::unexpected(e.error());
    if (!r) return std::unexpected(r.error());
    for (int i = 0; i < entries; ++i) {
        char date[11];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", 2020 + i % 5, 1 + (i / 5) % 12, 1 + (i / 60) % 28);
        e->reset();
        (void)e->bind(1, std::string_view(date));
        (void)e->bind(2, "seed-" + std::to_string(i));
        if (auto s = e->exec(); !s) return s;
        const int64_t id = c.last_insert_rowid();
        for (int k = 0; k < 4; ++k) {
            const int64_t account = 1 + (i * 7 + k * 11) % kAccounts;
            const double amount = 1 + (i % 997) / 100.0;
            r->reset();
            (void)r->bind(1, k);
            (void)r->bind(2, id);
            (void)r->bind(3, account);
            (void)r->bind(4, std::to_string(1000 + account));
            (void)r->bind(5, k < 2 ? amount : 0.0);
            (void)r->bind(6, k < 2 ? 0.0 : amount);
            if (auto s = r->exec(); !s) return s;
        }
    }
    return {};
}

// The rows of the period with their entries, read and summed per account.
double BareMs(tolva::db::Database& database, const std::string& start, const std::string& end,
              int64_t* rows) {
    auto t0 = Clock::now();
    std::vector<double> balance(kAccounts + 1);
    int64_t n = 0;
    (void)database.read([&](Conn& c) {
        return tolva::db::query_each(
            c,
            "SELECT r.account_id, e.date, e.name, e.notes, r.debit, r.credit, e.id FROM journal_entries e "
            "JOIN journal_entry_accounts r ON r.journal_entry_id = e.id WHERE e.status = 'C' AND e.deleted "
            "IS "
            "NULL AND e.date >= ? AND e.date <= ?",
            [&](const tolva::db::Statement& r) {
                const auto a = static_cast<size_t>(std::clamp<int64_t>(r.int64(0), 0, kAccounts));
                balance[a] += r.real(4) - r.real(5);
                (void)r.text(1);
                (void)r.text(2);
                ++n;
            },
            start, end);
    });
    *rows = n;
    return Ms(t0);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tolva;
    const int entries = argc > 1 ? std::max(1, std::atoi(argv[1])) : 250000;
    auto bench_base = bench::StartBase();
    if (!bench_base) return 1;
    auto company = bench::OpenCompany(bench_base->base, "bench-gl");
    if (!company) return 1;
    auto& h = *company;

    auto t0 = Clock::now();
    auto seeded = h->Database->write([&](Conn& c) -> db::Status {
        for (int a = 1; a <= kAccounts; ++a)
            if (auto r = db::exec(c, "INSERT INTO accounts (id, name, code, type) VALUES (?, ?, ?, 'BSL')",
                                  int64_t{a}, "Account " + std::to_string(a), std::to_string(1000 + a));
                !r)
                return std::unexpected(r.error());
        return Seed(c, entries);
    });
    if (!seeded) {
        std::fprintf(stderr, "seed: %s\n", seeded.error().text.c_str());
        return 1;
    }
    const double seed_ms = Ms(t0);
    t0 = Clock::now();
    if (auto r = services::ComputeGeneralJournal(*h->Database, "2024-01-01", "2024-01-01"); !r) return 1;
    const double totals_ms = Ms(t0);  // the journal totals are built on first use

    std::printf("journal: %d entries, %d rows, %d accounts; seeded in %.1f s, totals built in %.1f s\n",
                entries, 4 * entries, kAccounts, seed_ms / 1000, totals_ms / 1000);
    std::printf("%-8s %10s %12s %14s %8s %14s %8s\n", "period", "rows", "bare ms", "ledger ms", "ratio",
                "journal ms", "ratio");
    const std::pair<const char*, std::pair<std::string, std::string>> periods[] = {
        {"month", {"2023-06-01", "2023-06-30"}}, {"year", {"2023-01-01", "2023-12-31"}}};
    for (const auto& [what, range] : periods) {
        int64_t rows = 0;
        std::vector<double> bare, ledger, journal;
        for (int run = 0; run < 4; ++run) {
            bare.push_back(BareMs(*h->Database, range.first, range.second, &rows));
            auto t = Clock::now();
            auto gl = services::ComputeGeneralLedger(*h->Database, range.first, range.second, 0);
            ledger.push_back(gl ? Ms(t) : -1);
            t = Clock::now();
            auto gj = services::ComputeGeneralJournal(*h->Database, range.first, range.second);
            journal.push_back(gj ? Ms(t) : -1);
        }
        auto best = [](std::vector<double> v) { return *std::min_element(v.begin(), v.end()); };
        const double b = best(bare), l = best(ledger), j = best(journal);
        std::printf("%-8s %10lld %12.1f %14.1f %8.2f %14.1f %8.2f\n", what, static_cast<long long>(rows), b,
                    l, l / b, j, j / b);
    }
    std::printf("(ratio: the report's time over the bare read of the same rows; at most 3 expected)\n");

    h.reset();
    bench::Finish(*bench_base);
    return 0;
}
