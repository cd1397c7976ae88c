// The three inventory reports over a ledger of 50,000 and then 100,000
// movements with 25,000 and then 50,000 purchase and invoice lines, beside a
// bare SQL read of the same rows (the movements and the document lines). The
// reports look each line's valuation up in memory, so their time must grow
// with the rows (ratio per row near 1) and stay within a small factor of the
// bare read.
//
// Usage: bench_inventory_reports_bench [rounds, default 3]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "api/db/orm.h"
#include "api/models/db.h"
#include "api/services/inventory/inventory_reports.h"
#include "api/services/inventory/stock_movement.h"
#include "bench/support/bench_support.h"

namespace {

using tolva::bench::Check;
using tolva::bench::Clock;
using namespace tolva;
constexpr const char* kAccount = "bench-inventory";
// Used by the setup and by Seed, whose item ids run from 1 to this number.
constexpr int kItems = 1000;

// `lines` document lines, half purchases and half invoices of kItems items
// over five years, their movements by the first-warehouse rebuild, and
// movements of no listed document up to twice the lines.
db::Status Seed(db::Conn& c, int lines) {
    // main seeds the same database twice, and the document numbers start at 1 again, so the rows
    // of the smaller run have to go first.
    for (const char* sql :
         {"DELETE FROM stock_movements", "DELETE FROM purchase_invoices", "DELETE FROM purchase_invoice_rows",
          "DELETE FROM invoices", "DELETE FROM invoice_rows"})
        if (auto r = Check(db::exec(c, sql)); !r) return r;
    for (int i = 0; i < lines; ++i) {
        const bool purchase = i % 2 == 0;
        const int64_t doc = i / 10 + 1;
        char date[11];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", 2019 + (i / 10) % 5, 1 + (i / 10) % 12,
                      1 + (i / 10) % 28);
        if (i % 10 < 2) {
            auto r =
                db::exec(c,
                         purchase ? "INSERT INTO purchase_invoices (id, number, date, status, vendor_id) "
                                    "VALUES (?, 'P', ?, 'O', 0)"
                                  : "INSERT INTO invoices (id, number, date, status, customer_id) "
                                    "VALUES (?, 'I', ?, 'O', 0)",
                         doc, std::string_view(date));
            if (!r) return std::unexpected(r.error());
        }
        auto r =
            db::exec(c,
                     purchase ? "INSERT INTO purchase_invoice_rows (purchase_invoice_id, item_id, price, "
                                "quantity) VALUES (?, ?, ?, 4)"
                              : "INSERT INTO invoice_rows (invoice_id, item_id, price, quantity) "
                                "VALUES (?, ?, ?, 3)",
                     doc, int64_t{1 + (i / 2) % kItems}, 1.0 + i % 9);
        if (!r) return std::unexpected(r.error());
    }
    // Works from the documents in the database, so it has to follow the loop above, and the count
    // below has to follow it.
    if (auto s = services::CreateInitial(c, 1); !s) return s;
    auto have = db::count<services::StockMovement>(c);
    if (!have) return std::unexpected(have.error());
    // Fills up from the count already there, so nothing is added once it reaches 2 * lines. With
    // 25,000 movements for 25,000 lines, 25,000 more are added. Using i in the stocktaking id
    // keeps those ids distinct.
    for (int64_t i = *have; i < 2 * lines; ++i) {
        auto r = db::exec(c,
                          "INSERT INTO stock_movements (date, item_id, warehouse_id, price, quantity, "
                          "quantity_out, covered, stocktaking_id) VALUES ('2020-06-01', ?, 2, 1, 1, 0, 0, ?)",
                          int64_t{1 + i % kItems}, int64_t{1000000 + i});
        if (!r) return std::unexpected(r.error());
    }
    return {};
}

// The bare read: every movement and every purchase and invoice line with
// its document, as the reports read them.
db::Status BareRead(db::Conn& c) {
    // Writes to a volatile cannot be dropped, so the compiler has to keep reading the values.
    // Column 2 is the quantity in all three queries, which a changed SELECT list has to preserve.
    volatile double sink = 0;
    auto add = [&](const db::Statement& row) { sink = sink + row.real(2); };
    // The end date and the statuses let through all the documents that Seed writes: they have
    // status 'O' and dates no later than 2023.
    for (const char* sql :
         {"SELECT id, item_id, quantity, price, invoice_id, waybill_id FROM stock_movements WHERE deleted IS "
          "NULL AND date <= '2024-12-31'",
          "SELECT d.id, r.item_id, r.quantity, r.price FROM purchase_invoice_rows r JOIN purchase_invoices d "
          "ON d.id = r.purchase_invoice_id WHERE d.deleted IS NULL AND d.status IN ('O', 'P') AND d.date <= "
          "'2024-12-31'",
          "SELECT d.id, r.item_id, r.quantity, 0 FROM invoice_rows r JOIN invoices d ON d.id = r.invoice_id "
          "WHERE d.deleted IS NULL AND d.status IN ('O', 'P') AND d.date <= '2024-12-31'"})
        if (auto s = db::query_each(c, sql, add); !s) return s;
    return {};
}

// The best of `rounds` runs, in seconds.
double Best(db::Database& database, int rounds, const std::function<db::Status(db::Conn&)>& fn) {
    // Starts above any real run, so the first round replaces it. The minimum is kept because other
    // load on the machine only ever adds time.
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = Clock::now();
        // The bare query and the reports all go through this same call, so the cost of read itself
        // is in both sides of a ratio.
        auto r = database.read([&](db::Conn& c) { return fn(c); });
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        // A failed run is reported here and the loop goes on, so a figure counts only if nothing
        // was written to stderr.
        if (!r) std::fprintf(stderr, "run: %s\n", r.error().text.c_str());
        best = std::min(best, s);
    }
    return best;
}

// Drops the value and keeps the error, so that reports with different result types fit the one
// signature Best takes. The result is destroyed before the lambda returns, so freeing it is timed
// too.
template <class T>
db::Status Done(const db::Result<T>& r) {
    if (!r) return std::unexpected(r.error());
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, which becomes one round; Best needs at least one
    // to return a real time.
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    auto bench_base = bench::StartBase();
    if (!bench_base) return 1;
    auto h = bench::OpenCompany(bench_base->base, kAccount);
    if (!h) return 1;
    // Refers to an object held through h, so it must not be used after the reset at the end.
    db::Database& database = *(*h)->Database;

    // Two warehouses, the inventory items, and the document tables where
    // their services have not made them.
    auto setup = database.write([](db::Conn& c) { return bench::StockSetup(c, kItems, "Main", "Side"); });
    if (!setup) {
        std::fprintf(stderr, "setup: %s\n", setup.error().text.c_str());
        return 1;
    }

    // Seeded documents are dated 2019 to 2023, so about one in five falls inside this period; the
    // reports that take a single date get its end.
    const services::InventoryPeriod year{.start = "2023-01-01", .end = "2024-12-31"};
    // The times of one ledger size, in seconds. They are collected first and printed afterwards,
    // because the growth line needs both sizes.
    struct Run {
        int lines;
        double bare, ledger, stock, stock_warehouse, movement, cost;
    };
    std::vector<Run> runs;
    // The second size has to be twice the first, and there have to be two: the last printf reads
    // runs[0] and runs[1] and expects a factor of about 2.
    for (int lines : {25000, 50000}) {
        auto s = database.write([lines](db::Conn& c) { return Seed(c, lines); });
        if (!s) {
            std::fprintf(stderr, "seed: %s\n", s.error().text.c_str());
            return 1;
        }
        Run r{.lines = lines};
        r.bare = Best(database, rounds, BareRead);
        // Timed alone to show how much of the report times below could come from building the
        // movement list.
        r.ledger = Best(database, rounds,
                        [](db::Conn& c) { return Done(services::GetStockMovements(c, "2024-12-31", 0)); });
        r.stock = Best(database, rounds, [](db::Conn& c) {
            return Done(services::ComputeInventoryReport(c, "2024-12-31", 0));
        });
        // Warehouse 1 is the one Seed passes to CreateInitial; the filler movements are in
        // warehouse 2.
        r.stock_warehouse = Best(database, rounds, [](db::Conn& c) {
            return Done(services::ComputeInventoryReport(c, "2024-12-31", 1));
        });
        r.movement = Best(database, rounds,
                          [&](db::Conn& c) { return Done(services::ComputeInventoryMovement(c, year)); });
        r.cost = Best(database, rounds,
                      [&](db::Conn& c) { return Done(services::ComputeCostOfGoodsSold(c, year)); });
        runs.push_back(r);
    }
    for (const auto& r : runs) {
        std::printf("%d document lines, %d movements, %d items\n", r.lines, 2 * r.lines, kItems);
        std::printf("  bare SQL read of the same rows          %9.2f ms\n", r.bare * 1e3);
        std::printf("  the ledger's movement list alone        %9.2f ms  (%.2f x bare)\n", r.ledger * 1e3,
                    r.ledger / r.bare);
        std::printf("  inventory report                        %9.2f ms  (%.2f x bare)\n", r.stock * 1e3,
                    r.stock / r.bare);
        std::printf("  inventory report, one warehouse         %9.2f ms  (%.2f x bare)\n",
                    r.stock_warehouse * 1e3, r.stock_warehouse / r.bare);
        std::printf("  inventory movement report               %9.2f ms  (%.2f x bare)\n", r.movement * 1e3,
                    r.movement / r.bare);
        std::printf("  cost of goods sold report               %9.2f ms  (%.2f x bare)\n", r.cost * 1e3,
                    r.cost / r.bare);
    }
    // From 40 ms to 80 ms prints 2.00, linear growth. Scanning all movements for each line would
    // square it, giving about 4.
    std::printf(
        "growth 50,000 / 25,000 lines: bare %.2f, ledger %.2f, inventory %.2f, movement %.2f, cost %.2f "
        "(about 2: linear)\n",
        runs[1].bare / runs[0].bare, runs[1].ledger / runs[0].ledger, runs[1].stock / runs[0].stock,
        runs[1].movement / runs[0].movement, runs[1].cost / runs[0].cost);

    // Lets go of the company before Finish is called on the base it was opened in.
    h->reset();
    bench::Finish(*bench_base);
    return 0;
}
