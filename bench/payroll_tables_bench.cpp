// The statutory tables' bracket lookups on the company database against the
// size of the tables: the recalculation within a month looks up SSS, PhilHealth,
// Pag-IBIG and withholding tax once per employee and the annual tax once per
// employee and year, so a lookup must not walk the table.
//
// Each lookup is timed per call over the built-in tables (the baseline, in
// this process), then with the tables grown to 10 and 100 times their rows
// (extra brackets spread over the same amounts, a tenth of them soft-deleted).
// The ratio to the baseline should stay near 1. The in-memory lookup of one
// payroll computation is printed beside them.
//
// Usage: bench_payroll_tables_bench [calls per lookup, default 20000]
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "api/db/orm.h"
#include "api/db/try.h"
#include "api/models/db.h"
#include "api/services/payroll/statutory_tables.h"
#include "bench/support/bench_support.h"

namespace {

using tolva::bench::Clock;
using tolva::db::Conn;
namespace services = tolva::services;

struct Lookup {
    const char* name;
    double top;  // amounts looked up run from 0 to top
    double (*call)(Conn& c, double amount);
};

const Lookup kLookups[] = {
    {"SSS", 40000,
     [](Conn& c, double x) { return services::GetSSContributions(c, x).value_or(tolva::payroll::SssAmounts{}).employee; }},
    {"PhilHealth", 120000,
     [](Conn& c, double x) { return services::GetPhilHealthContributions(c, x).value_or(tolva::payroll::Shares{}).employee; }},
    {"Pag-IBIG", 20000,
     [](Conn& c, double x) { return services::GetPagIbigContributions(c, x).value_or(tolva::payroll::Shares{}).employee; }},
    {"withholding M", 1e6,
     [](Conn& c, double x) { return services::GetWithHoldingTax(c, "M", x).value_or(0); }},
    {"income tax", 1e7,
     [](Conn& c, double x) { return services::GetRequiredAnnualIncomeTax(c, x).value_or(0); }},
};

// Microseconds per call, the median of five runs of `calls` lookups.
double PerCall(tolva::db::Database& database, const Lookup& l, int calls) {
    std::vector<double> runs;
    for (int run = 0; run < 5; ++run) {
        double sink = 0;
        auto t0 = Clock::now();
        (void)database.read([&](Conn& c) -> tolva::db::Status {
            for (int i = 0; i < calls; ++i) sink += l.call(c, l.top * (i % 997) / 997);
            return {};
        });
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / calls;
        if (sink < 0) std::printf(" ");
        runs.push_back(us);
    }
    return tolva::bench::Median(runs);
}

// Grows every table to `factor` times its built-in rows.
tolva::db::Status Grow(Conn& c, int factor) {
    std::mt19937 rng(42);
    auto amount = [&](double top) { return std::uniform_real_distribution<double>(0, top)(rng); };
    struct Table {
        const char* insert;
        int builtin;
        double top;
    };
    const Table tables[] = {
        {"INSERT INTO ss_contributions (range_start, range_end, ee_contribution, deleted) VALUES (?, ?, 1, "
         "?)",
         53, 40000},
        {"INSERT INTO phil_healths (range_start, range_end, percentage, max_premium, deleted) VALUES (?, ?, "
         "4, 100, ?)",
         3, 120000},
        {"INSERT INTO ph_pag_ibigs (rangestart, rangeend, eeshare, ershare, deleted) VALUES (?, ?, 1, 1, ?)",
         2, 20000},
        {"INSERT INTO with_holding_taxes (rangestart, rangeend, type, tax, over_percentage, deleted) "
         "VALUES (?, ?, 'M', 1, 10, ?)",
         24, 1e6},
        {"INSERT INTO income_taxes (rangestart, rangeend, tax, over_percentage, deleted) VALUES (?, ?, 1, "
         "10, ?)",
         6, 1e7},
    };
    for (const auto& t : tables) {
        for (int i = 0; i < t.builtin * (factor - 1); ++i) {
            const double start = amount(t.top);
            std::optional<std::string> deleted;
            if (i % 10 == 0) deleted = "2024-01-01T00:00:00Z";
            TRY(tolva::db::exec(c, t.insert, start, start + 100, deleted));
        }
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 20000;
    auto b = tolva::bench::StartBase();
    if (!b) return std::fprintf(stderr, "%s\n", b.error().c_str()), 1;
    auto handle = tolva::bench::OpenCompany(b->base, "bench-tables");
    if (!handle) return std::fprintf(stderr, "%s\n", handle.error().c_str()), 1;
    auto& database = *(*handle)->Database;
    if (auto d = tolva::bench::WriteDefaults(database); !d)
        return std::fprintf(stderr, "%s\n", d.error().c_str()), 1;

    std::printf("Bracket lookup on the database, per call (%d calls, median of 5 runs)\n", calls);
    std::vector<double> baseline;
    for (const auto& l : kLookups) baseline.push_back(PerCall(database, l, calls));
    for (size_t i = 0; i < std::size(kLookups); ++i)
        std::printf("  %-14s built-in rows     %7.2f us\n", kLookups[i].name, baseline[i]);

    int grown = 1;
    for (int factor : {10, 100}) {
        // From `grown` times the built-in rows to `factor` times.
        auto g = database.write([&](Conn& c) { return Grow(c, factor - grown + 1); });
        if (!g) return std::fprintf(stderr, "%s\n", g.error().text.c_str()), 1;
        grown = factor;
        for (size_t i = 0; i < std::size(kLookups); ++i) {
            const double us = PerCall(database, kLookups[i], calls);
            std::printf("  %-14s %3dx the rows     %7.2f us   ratio to built-in %.2f\n", kLookups[i].name,
                        factor, us, us / baseline[i]);
        }
    }
    std::printf("  plan: %s\n",
                tolva::bench::QueryPlan(database,
                                        "SELECT * FROM with_holding_taxes WHERE deleted IS NULL AND "
                                        "(type = 'M' AND rangestart <= 5000) ORDER BY rangestart "
                                        "DESC, id LIMIT 1")
                    .c_str());

    // The in-memory lookups of one payroll computation, over the 100x tables.
    auto calc = database.read([](Conn& c) -> tolva::db::Result<tolva::payroll::TimeActivityCalculator> {
        return services::LoadTimeActivityCalculator(c);
    });
    if (calc) {
        double sink = 0;
        auto t0 = Clock::now();
        for (int i = 0; i < calls; ++i) sink += calc->GetWithholdingTax("M", 1e6 * (i % 997) / 997);
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / calls;
        std::printf("  in memory, withholding M over %zu rows: %.3f us per call%s\n",
                    calc->WithHoldingTaxes().size(), us, sink < 0 ? " " : "");
    }
    tolva::bench::Finish(*b);
    return 0;
}
