// The stock ledger: confirming a waybill of 10 rows (its outs costed first
// in, first out, and mirrored into the target warehouse) against a ledger of
// 10,000 movements and again against one of 200,000. The confirmation costs
// its items from its place in the ledger's order on, reading only as many of
// their open cost layers as it takes, so its time must stay flat (ratio near
// 1). The floor is a raw insert of the same 20 movements in one transaction.
//
// Then the first-warehouse rebuild over 10,000 and 50,000 document rows:
// one read per source and one costing pass per item, so the time per row
// must stay flat too.
//
// Usage: bench_stock_bench [confirmations per round, default 200]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/db/orm.h"
#include "api/models/db.h"
#include "api/services/inventory/stock_movement.h"
#include "bench/support/bench_support.h"

namespace {

using tolva::bench::Check;
using tolva::bench::Clock;
using namespace tolva;
constexpr const char* kAccount = "bench-stock";
constexpr int kItems = 1000;

// A ledger of `movements` rows over kItems items in warehouse 1: consumed
// layers and the outs that consumed them, and one open layer per item.
db::Status SeedLedger(db::Conn& c, int movements) {
    if (auto r = Check(db::exec(c, "DELETE FROM stock_movements")); !r) return r;
    auto st = c.prepare(
        "INSERT INTO stock_movements (date, item_id, warehouse_id, price, quantity, quantity_out, covered, "
        "invoice_id, sales_receipt_id, purchase_invoice_id, stocktaking_id, waybill_id, uuid, added, edited, "
        "server_id, sync_time) VALUES (?, ?, 1, ?, ?, ?, ?, ?, 0, ?, 0, 0, '', 0, 0, 0, 0)");
    if (!st) return std::unexpected(st.error());
    for (int i = 0; i < movements; ++i) {
        const bool open = i < kItems;  // the first row of each item stays open
        const bool in = open || i % 2 == 0;
        char date[11];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", open ? 2023 : 2020 + i % 3, 1 + i % 12,
                      1 + i % 28);
        st->reset();
        (void)st->bind(1, std::string_view(date));
        (void)st->bind(2, static_cast<int64_t>(1 + i % kItems));
        (void)st->bind(3, 2.0 + i % 7);
        (void)st->bind(4, in ? (open ? 1e6 : 10.0) : -10.0);
        (void)st->bind(5, in && !open ? 10.0 : 0.0);
        (void)st->bind(6, in ? 0 : 1);
        (void)st->bind(7, in ? int64_t{0} : int64_t{i});
        (void)st->bind(8, in ? int64_t{i + 1} : int64_t{0});
        if (auto s = st->exec(); !s) return s;
    }
    return {};
}

services::StockDocument Waybill(int64_t id) {
    services::StockDocument doc{.ID = id, .Date = "2024-06-01", .FromWarehouseID = 1, .ToWarehouseID = 2};
    for (int k = 0; k < 10; ++k)
        doc.Rows.push_back({.ItemID = 1 + (id * 37 + k * 101) % kItems, .ItemType = "I", .Quantity = 1.5});
    return doc;
}

// Seconds per confirmation, each in its own write transaction.
double ConfirmRound(db::Database& database, int64_t first_id, int n, int& failed) {
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        auto r = database.write(
            [&](db::Conn& c) { return services::CreateFromWaybill(c, Waybill(first_id + i)); });
        if (!r) ++failed;
    }
    return std::chrono::duration<double>(Clock::now() - t0).count() / n;
}

// The floor: the same 20 movements inserted by raw SQL in one transaction.
double RawRound(db::Database& database, int n) {
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        (void)database.write([&](db::Conn& c) -> db::Status {
            for (int k = 0; k < 20; ++k) {
                auto r =
                    db::exec(c,
                             "INSERT INTO stock_movements (date, item_id, warehouse_id, price, quantity, "
                             "waybill_id) VALUES ('2024-06-01', ?, 1, 2, 1.5, ?)",
                             int64_t{1 + k}, int64_t{900000 + i});
                if (!r) return std::unexpected(r.error());
            }
            return {};
        });
    }
    return std::chrono::duration<double>(Clock::now() - t0).count() / n;
}

// `rows` document rows: purchases and sales of kItems items over five years.
db::Status SeedDocuments(db::Conn& c, int rows) {
    for (const char* sql :
         {"DELETE FROM stock_movements", "DELETE FROM purchase_invoices", "DELETE FROM purchase_invoice_rows",
          "DELETE FROM invoices", "DELETE FROM invoice_rows"})
        if (auto r = Check(db::exec(c, sql)); !r) return r;
    for (int i = 0; i < rows; ++i) {
        const bool purchase = i % 2 == 0;
        const int64_t doc = i / 10 + 1;
        char date[11];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", 2019 + (i / 10) % 5, 1 + (i / 10) % 12,
                      1 + (i / 10) % 28);
        if (i % 10 < 2) {
            auto r = db::exec(c,
                              purchase ? "INSERT INTO purchase_invoices (id, date, status) VALUES (?, ?, 'O')"
                                       : "INSERT INTO invoices (id, date, status) VALUES (?, ?, 'O')",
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
    return {};
}

// Seconds of one rebuild over the seeded rows, and the movements it wrote.
std::pair<double, int64_t> Rebuild(db::Database& database) {
    auto t0 = Clock::now();
    auto r = database.write([](db::Conn& c) { return services::CreateInitial(c, 1); });
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!r) std::fprintf(stderr, "rebuild: %s\n", r.error().text.c_str());
    auto n = database.read([](db::Conn& c) { return db::count<services::StockMovement>(c); });
    return {s, n ? *n : 0};
}

}  // namespace

int main(int argc, char** argv) {
    int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

    auto bench_base = bench::StartBase();
    if (!bench_base) return 1;
    auto h = bench::OpenCompany(bench_base->base, kAccount);
    if (!h) return 1;
    db::Database& database = *(*h)->Database;

    // Two warehouses, the inventory items, and the document tables the
    // rebuild reads (their services keep them elsewhere).
    auto setup = database.write([](db::Conn& c) { return bench::StockSetup(c, kItems, "From", "To"); });
    if (!setup) {
        std::fprintf(stderr, "setup: %s\n", setup.error().text.c_str());
        return 1;
    }

    int failed = 0;
    (void)database.write([](db::Conn& c) { return SeedLedger(c, 10000); });
    (void)ConfirmRound(database, 1, 20, failed);  // warm-up
    double small = ConfirmRound(database, 100, n, failed);
    double raw_small = RawRound(database, n);
    auto t0 = Clock::now();
    (void)database.write([](db::Conn& c) { return SeedLedger(c, 200000); });
    double seed_s = std::chrono::duration<double>(Clock::now() - t0).count();
    (void)ConfirmRound(database, 10000, 20, failed);
    double large = ConfirmRound(database, 20000, n, failed);
    double raw_large = RawRound(database, n);

    std::printf("waybill of 10 rows, %d confirmations per round, %d items\n", n, kItems);
    std::printf("confirm, ledger of 10,000 movements      %9.3f ms\n", small * 1e3);
    std::printf("seeding 200,000 movements by SQL         %9.2f s\n", seed_s);
    std::printf("confirm, ledger of 200,000 movements     %9.3f ms  (%d failed)\n", large * 1e3, failed);
    std::printf("ratio 200,000 / 10,000                   %9.2f  (close to 1: flat in the ledger's size)\n",
                large / small);
    std::printf("raw SQL floor: 20 inserts, ledger of 10,000   %7.3f ms\n", raw_small * 1e3);
    std::printf("raw SQL floor: 20 inserts, ledger of 200,000  %7.3f ms\n", raw_large * 1e3);
    std::printf("ratio of the floors 200,000 / 10,000     %9.2f  (what the storage alone adds)\n",
                raw_large / raw_small);
    std::printf("ratio confirm / raw floor, 10,000        %9.2f\n", small / raw_small);
    std::printf("ratio confirm / raw floor, 200,000       %9.2f\n", large / raw_large);

    std::vector<std::pair<int, std::pair<double, int64_t>>> rebuilds;
    for (int rows : {10000, 50000}) {
        auto s = database.write([rows](db::Conn& c) { return SeedDocuments(c, rows); });
        if (!s) {
            std::fprintf(stderr, "documents: %s\n", s.error().text.c_str());
            return 1;
        }
        rebuilds.emplace_back(rows, Rebuild(database));
    }
    for (const auto& [rows, r] : rebuilds)
        std::printf("rebuild over %6d document rows         %9.3f s  (%lld movements, %.2f us per row)\n",
                    rows, r.first, static_cast<long long>(r.second), r.first / rows * 1e6);
    std::printf("ratio per row 50,000 / 10,000            %9.2f  (close to 1: linear in the rows)\n",
                (rebuilds[1].second.first / 50000) / (rebuilds[0].second.first / 10000));

    h->reset();
    bench::Finish(*bench_base);
    return 0;
}
