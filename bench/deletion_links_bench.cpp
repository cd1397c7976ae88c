// What a deletion costs in the rows that name the record: its triggers clear
// (or move up) every link to it, and each clearing finds its rows by an
// index, so that deleting an account no contact names costs about what a
// plain write of one account does, whatever the number of contacts, and one
// that 50,000 contacts name costs in proportion to those rows alone.
//
// At 100,000 contacts (half of them naming one account), it times the soft
// deletion (a deletion made here of a synchronised record, or a received
// one that keeps the row) and the deletion for good, of an account no row
// names and of the one 50,000 contacts name, each in a transaction rolled
// back afterwards (so each is timed again on the same data); for contrast
// a rename of one account, and the deletions with the links' own indexes
// dropped in that transaction. It prints medians, their ratios to the soft
// deletion of the account no row names, and the query plan of every
// statement of every clearing trigger and of the account route's check of use.
//
// Usage: bench_deletion_links_bench [contacts, default 100000] [runs, default 5]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/db/orm.h"
#include "api/models/db.h"
#include "bench/support/bench_support.h"

namespace {

using tolva::bench::Clock;
using tolva::bench::Median;
using tolva::db::Conn;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The time of `work` in a write transaction that is rolled back afterwards;
// -1 when the work fails. `plain` drops the links' indexes first.
double TimedRolledBack(tolva::db::Database& database, bool plain, const std::string& work) {
    double ms = -1;
    (void)database.write([&](Conn& c) -> tolva::db::Status {
        if (plain) {
            auto names = tolva::db::query<std::tuple<std::string>>(
                c,
                "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'sync\\_link\\_%' ESCAPE "
                "'\\' AND name NOT LIKE '%\\_marked' ESCAPE '\\'");
            if (!names) return std::unexpected(names.error());
            for (const auto& [name] : *names)
                if (auto r = c.exec("DROP INDEX " + tolva::db::quote_ident(name)); !r) return r;
        }
        // A rolled-back index drop changed the schema: it is read again
        // before the clock starts.
        if (auto warm = tolva::db::query_one<int64_t>(c, "SELECT count(*) FROM accounts WHERE id = 0"); !warm)
            return std::unexpected(warm.error());
        const auto start = Clock::now();
        if (auto r = c.exec(work); !r) {
            std::fprintf(stderr, "%s: %s\n", work.c_str(), r.error().text.c_str());
            return r;
        }
        ms = Ms(Clock::now() - start);
        return std::unexpected(tolva::db::Error("rolled back"));
    });
    return ms;
}

// The statements of one trigger's body, with the deleted row's columns
// given as numbers: what its clearing runs, for EXPLAIN QUERY PLAN.
std::vector<std::string> TriggerStatements(const std::string& sql, int64_t id) {
    const size_t begin = sql.find(" BEGIN ");
    const size_t end = sql.rfind("END");
    std::vector<std::string> out;
    if (begin == std::string::npos || end == std::string::npos || end < begin) return out;
    const std::string text = sql.substr(begin + 7, end - begin - 7);
    std::string body;
    for (size_t at = 0; at < text.size();) {
        const bool row = text.compare(at, 5, "NEW.\"") == 0 || text.compare(at, 5, "OLD.\"") == 0;
        const size_t close = row ? text.find('"', at + 5) : std::string::npos;
        if (close == std::string::npos) {
            body += text[at++];
            continue;
        }
        body += text.compare(at + 5, close - at - 5, "id") == 0 ? std::to_string(id) : "0";
        at = close + 1;
    }
    for (size_t at = 0; at < body.size();) {
        size_t next = body.find("; ", at);
        if (next == std::string::npos) next = body.size();
        std::string one = body.substr(at, next - at);
        if (one.find_first_not_of(' ') != std::string::npos) out.push_back(one);
        at = next + 2;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int contacts = argc > 1 ? std::max(2, std::atoi(argv[1])) : 100000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    auto bench_base = tolva::bench::StartBase();
    if (!bench_base) {
        std::fprintf(stderr, "%s\n", bench_base.error().c_str());
        return 1;
    }
    auto handle = tolva::bench::OpenCompany(bench_base->base, "bench-deletions");
    if (!handle) {
        std::fprintf(stderr, "company: %s\n", handle.error().c_str());
        return 1;
    }
    tolva::db::Database& database = *(*handle)->Database;
    // Two accounts (one named by half the contacts), acknowledged as a
    // synchronised company holds them.
    int64_t named = 0, unnamed = 0;
    auto filled = database.write([&](Conn& c) -> tolva::db::Status {
        for (const char* code : {"9801", "9802"})
            if (auto r =
                    tolva::db::exec(c,
                                    "INSERT INTO accounts (code, name, type, uuid, server_id) VALUES (?, "
                                    "'Bench ' || ?, 'BSA', 'bench-' || ?, ?)",
                                    code, code, code, std::atoll(code));
                !r)
                return std::unexpected(r.error());
        for (auto [code, id] : {std::pair{"9801", &named}, std::pair{"9802", &unnamed}}) {
            auto found = tolva::db::query_one<int64_t>(c, "SELECT id FROM accounts WHERE code = ?", code);
            if (!found) return std::unexpected(found.error());
            *id = found->value_or(0);
        }
        if (auto r =
                tolva::db::exec(c,
                                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                                "INSERT INTO contacts (name, uuid, server_id, account_receivable_id) SELECT "
                                "'Contact ' || i, 'c-' || i, i, CASE WHEN i % 2 = 0 THEN ? ELSE 0 END FROM n",
                                contacts, named);
            !r)
            return std::unexpected(r.error());
        for (const char* t : {"accounts", "contacts"})
            if (auto r = c.exec(std::string("UPDATE ") + t +
                                " SET acked_revision = revision, sent_revision = revision");
                !r)
                return r;
        return {};
    });
    if (!filled) {
        std::fprintf(stderr, "data: %s\n", filled.error().text.c_str());
        return 1;
    }

    struct Probe {
        const char* what;
        std::string sql;
        bool plain;
    };
    const auto soft = [](int64_t id) {
        return "UPDATE accounts SET deleted = '2026-01-01T00:00:00Z' WHERE id = " + std::to_string(id);
    };
    const auto gone = [](int64_t id) { return "DELETE FROM accounts WHERE id = " + std::to_string(id); };
    const std::vector<Probe> probes = {
        {"soft deletion, no row names it (baseline)", soft(unnamed), false},
        {"one account renamed", "UPDATE accounts SET name = 'Renamed' WHERE id = " + std::to_string(unnamed),
         false},
        {"soft deletion, half the contacts name it", soft(named), false},
        {"deletion for good, no row names it", gone(unnamed), false},
        {"deletion for good, half the contacts name it", gone(named), false},
        {"soft deletion, no row names it, link indexes dropped", soft(unnamed), true},
        {"soft deletion, half the contacts name it, link indexes dropped", soft(named), true},
    };
    // The probes take turns, so that each meets the same load of the machine.
    std::vector<std::vector<double>> took(probes.size());
    for (int run = 0; run < runs; ++run)
        for (size_t i = 0; i < probes.size(); ++i)
            took[i].push_back(TimedRolledBack(database, probes[i].plain, probes[i].sql));
    std::printf(
        "deleting an account at %d contacts (%d name it), median of %d, ms and ratio to the baseline\n",
        contacts, contacts / 2, runs);
    const double baseline = std::max(Median(took[0]), 1e-3);
    for (size_t i = 0; i < probes.size(); ++i) {
        const double ms = Median(took[i]);
        std::printf("  %-58s %10.3f ms %10.1fx\n", probes[i].what, ms, ms / baseline);
    }
    std::printf("  per row naming it (soft deletion): %.1f us\n", 1000 * Median(took[2]) / (contacts / 2));

    // The account route's check of use, before it deletes or archives.
    const std::string id = std::to_string(named);
    std::printf("query plans of the account route's check of use:\n  %s\n  %s\n",
                tolva::bench::QueryPlan(
                    database, "SELECT count(*) FROM journal_entry_accounts WHERE account_id = " + id)
                    .c_str(),
                tolva::bench::QueryPlan(database, "SELECT count(*) FROM contacts WHERE " TOLVA_LIVE_ROW
                                                  " AND (account_receivable_id = " +
                                                      id + " OR account_payable_id = " + id + ")")
                    .c_str());
    std::printf("query plans of the clearings (the deleted record's id %lld):\n",
                static_cast<long long>(named));
    auto triggers = database.read([](Conn& c) {
        return tolva::db::query<std::tuple<std::string, std::string>>(
            c,
            "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'sync\\_unlink\\_%' "
            "ESCAPE '\\' ORDER BY name");
    });
    if (triggers)
        for (const auto& [name, sql] : *triggers) {
            std::printf("  %s\n", name.c_str());
            for (const auto& statement : TriggerStatements(sql, named))
                std::printf("    %s\n", tolva::bench::QueryPlan(database, statement).c_str());
        }
    handle->reset();
    tolva::bench::Finish(*bench_base);
    return 0;
}
