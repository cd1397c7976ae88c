// Sales invoices of 10 rows created and confirmed in one request each
// (POST /invoices?confirm=1) by 8 clients at once, first on a company with
// no invoices, then after 200,000 invoices of 10 rows and 1,000,000 stock
// movements have been written by direct SQL. Confirming reads and writes
// only what the invoice names, so the two rates stay close (ratio near 1).
// Beside them: a bare request (the request overhead) and the bare write
// transaction floor (an invoice with its rows stored by raw SQL).
//
// Usage: bench_invoices_bench [invoices per client, default 100] [seeded invoices, default 200000]
//                             [seeded movements, default 1000000]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/db/orm.h"
#include "api/helpers/clock.h"
#include "api/helpers/dates.h"
#include "api/helpers/nlohmann_json.h"
#include "api/models/db.h"
#include "api/services/sales/invoice_record.h"
#include "api/start.h"
#include "bench/load_client.h"
#include "bench/support/bench_support.h"

namespace {

using tolva::bench::Clock;
using tolva::bench::Connection;
using tolva::bench::IsSuccess;
constexpr int kClients = 8;
// SeedInvoices writes this many rows too, but its invoice totals are literals worked out for ten
// rows, so a change here must be carried into that SQL.
constexpr int kRows = 10;
// One name serves both to open the company and to make the administrator's token, so the requests
// reach the company that was set up.
constexpr const char* kAccount = "bench-invoices";

// Filled by main before the server starts and only read afterwards, which is why the client
// threads share it without a lock.
struct Setting {
    std::string token, date;
    int64_t customer = 0, item = 0, tax = 0, revenue = 0;
};

// The body depends only on s, k and i, so the runs before and after seeding post the same
// invoices. Prices run from 10 to 46 and quantities cycle 1, 2, 3: client 3, invoice 5, row 2
// gives price 10 + 10 % 37 = 20 and quantity 1 + 2 % 3 = 3.
std::string Body(const Setting& s, int k, int i) {
    nlohmann::json rows = nlohmann::json::array();
    for (int r = 0; r < kRows; ++r)
        rows.push_back({{"description", "Bench row"},
                        {"price", 10 + (k + i + r) % 37},
                        {"quantity", 1 + r % 3},
                        {"tax_id", s.tax},
                        {"account_id", s.revenue},
                        {"item_id", s.item}});
    return nlohmann::json{{"number", "bench"},
                          {"customer_id", s.customer},
                          {"date", s.date},
                          {"duedate", s.date},
                          {"rows", rows}}
        .dump();
}

// The callback handed to ParallelRate reports no failures to it, so per_second has to be read
// together with failed.
struct Round {
    double per_second = 0;
    int failed = 0;
    std::string first_error;
};

// Each client opens one connection and posts its invoices over it one after another, so a call
// sends kClients * per_client invoices: 800 with the default of 100.
Round CreateAndConfirm(int port, const Setting& s, int per_client) {
    std::atomic<int> failed{0};
    std::string first_error;
    std::mutex mu;
    double rate = tolva::bench::ParallelRate(kClients, per_client, [&](int k) {
        Connection c(port);
        for (int i = 0; i < per_client; ++i) {
            auto a = c.call("POST", "/invoices?confirm=1", Body(s, k, i), s.token);
            if (!IsSuccess(a)) {
                ++failed;
                // The counter is atomic, but the string is shared by the client threads and needs
                // the lock for both the test and the assignment. The first failure to get here is
                // kept: the start of the answer, or "transport" when there was none.
                std::lock_guard lock(mu);
                if (first_error.empty()) first_error = a ? a->substr(0, 300) : "transport";
            }
        }
    });
    return {rate, failed.load(), first_error};
}

// Invoices of kRows rows written directly, confirmed and spread over the years.
tolva::db::Status SeedInvoices(tolva::db::Conn& c, const Setting& s, int invoices) {
    // The amounts are the sums of the ten rows below: 10 x 10 = 100, 10 x 1.2 = 12 and 10 x 11.2 =
    // 112.
    auto inv = c.prepare(
        "INSERT INTO invoices (number, username, customer_id, date, due_date, status, subtotal, tax_total, "
        "total, "
        "uuid) VALUES (?, 'seed', ?, ?, ?, 'O', 100, 12, 112, ?)");
    auto row = c.prepare(
        "INSERT INTO invoice_rows (invoice_id, item_id, account_id, description, price, quantity, tax_id, "
        "item_subtotal, tax_total, item_total) VALUES (?, ?, ?, 'Seed', 10, 1, ?, 10, 1.2, 11.2)");
    if (!inv) return std::unexpected(inv.error());
    if (!row) return std::unexpected(row.error());
    for (int i = 0; i < invoices; ++i) {
        char date[11];
        // Days stop at 28 so that every month has them. Invoice 13 gets 2020-02-14, and the dates
        // repeat after 84 invoices. The buffer holds the ten characters and the closing zero.
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", 2019 + i % 6, 1 + i % 12, 1 + i % 28);
        // SQLite refuses new bindings on a statement that has run until it is reset.
        inv->reset();
        (void)inv->bind(1, "SEED-" + std::to_string(i));
        (void)inv->bind(2, s.customer);
        (void)inv->bind(3, std::string_view(date));
        (void)inv->bind(4, std::string_view(date));
        (void)inv->bind(5, "seed-" + std::to_string(i));
        if (auto r = inv->exec(); !r) return r;
        // Taken before the rows go in, because each row inserted replaces the connection's last
        // rowid.
        int64_t id = c.last_insert_rowid();
        for (int r = 0; r < kRows; ++r) {
            row->reset();
            (void)row->bind(1, id);
            (void)row->bind(2, s.item);
            (void)row->bind(3, s.revenue);
            (void)row->bind(4, s.tax);
            if (auto e = row->exec(); !e) return e;
        }
    }
    return {};
}

// Movements of the seeded invoices, when the stock ledger's table exists.
tolva::db::Result<bool> SeedMovements(tolva::db::Conn& c, const Setting& s, int movements) {
    // Three outcomes: an error when a query fails, false when the table is absent and nothing was
    // written, true once all movements are in.
    auto exists = tolva::db::table_exists(c, "stock_movements");
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return false;
    auto st = c.prepare(
        "INSERT INTO stock_movements (date, item_id, warehouse_id, price, quantity, invoice_id) "
        "VALUES (?, ?, 1, 10, -1, ?)");
    if (!st) return std::unexpected(st.error());
    // Five movements in a row share an invoice id: 0 to 4 go to id 1, 5 to 9 to id 2, and the
    // default million ends at 1 + 999999 / 5 = 200000.
    for (int i = 0; i < movements; ++i) {
        char date[11];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", 2019 + i % 6, 1 + i % 12, 1 + i % 28);
        st->reset();
        (void)st->bind(1, std::string_view(date));
        (void)st->bind(2, s.item);
        (void)st->bind(3, static_cast<int64_t>(1 + i / 5));
        if (auto r = st->exec(); !r) return std::unexpected(r.error());
    }
    return true;
}

// The floor: one write transaction storing an invoice and its rows by raw SQL.
double RawRate(tolva::db::Database& database, const Setting& s, int invoices) {
    // Each pass is a write of its own, so the time includes preparing both statements and
    // committing, besides the eleven inserts. One call with the full count would measure a single
    // large transaction instead.
    auto t0 = Clock::now();
    for (int i = 0; i < invoices; ++i)
        (void)database.write([&](tolva::db::Conn& c) { return SeedInvoices(c, s, 1); });
    return invoices / std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tolva;
    // atoi gives 0 for text that is no number, so such an argument becomes 1 here and 0 for the
    // two seed counts.
    int per_client = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    int seeded = argc > 2 ? std::max(0, std::atoi(argv[2])) : 200000;
    int movements = argc > 3 ? std::max(0, std::atoi(argv[3])) : 1000000;

    auto bench_base = bench::StartBase();
    if (!bench_base) return 1;

    // A PH company with its default data, an administrator numbering
    // invoices with the default sequence, and one customer.
    auto company = bench::OpenCompany(bench_base->base, kAccount);
    if (!company || !bench::WriteDefaults(*(*company)->Database)) return 1;
    auto& h = *company;

    Setting s;
    s.date = helpers::GetCurrentDate();
    int64_t admin_id = 0;
    auto setup = h->Database->write([&](db::Conn& c) -> db::Status {
        // Turns a missing row into an error that names its query, so that callers handle only a
        // value or an error.
        auto one = [&](const char* sql) -> db::Result<int64_t> {
            auto v = db::query_one<int64_t>(c, sql);
            if (!v) return std::unexpected(v.error());
            if (!*v) return std::unexpected(std::string("nothing for: ") + sql);
            return **v;
        };
        auto seq = one("SELECT id FROM number_sequences ORDER BY id LIMIT 1");
        auto tax = one("SELECT id FROM taxes WHERE staterate > 0 ORDER BY id LIMIT 1");
        auto revenue = one("SELECT id FROM accounts WHERE type = 'ISR' ORDER BY id LIMIT 1");
        auto item = one("SELECT id FROM items ORDER BY id LIMIT 1");
        // All four must hold a value before they are dereferenced below; the first failure in this
        // order is the one reported.
        for (auto* r : {&seq, &tax, &revenue, &item})
            if (!*r) return std::unexpected(r->error());
        auto customer = bench::AddInvoiceSeller(c, *seq, admin_id);
        if (!customer) return std::unexpected(customer.error());
        s.customer = *customer;
        s.tax = *tax;
        s.revenue = *revenue;
        s.item = *item;
        return {};
    });
    if (!setup) {
        std::fprintf(stderr, "setup: %s\n", setup.error().text.c_str());
        return 1;
    }
    // Needs admin_id, so it can only follow the setup write that AddInvoiceSeller is part of.
    auto token = bench::AdminToken(kAccount, admin_id);
    if (!token) return 1;
    s.token = *token;

    api::Api server;
    auto port = server.start();
    if (!port) return 1;

    (void)CreateAndConfirm(*port, s, 5);  // warm-up
    double bare = bench::BareRate(*port, kClients, 200);
    // Must come before any bulk seeding. Only the 40 warm-up invoices (8 clients x 5) were posted
    // ahead of it.
    Round empty = CreateAndConfirm(*port, s, per_client);
    // Runs after the empty figure is taken, so its 300 invoices do not weigh on it.
    double raw = RawRate(*h->Database, s, 300);

    auto t0 = Clock::now();
    // The whole seed is one write, which spares a commit per invoice. A failure here ends the run,
    // while a failure to seed movements is only printed.
    auto seed = h->Database->write([&](db::Conn& c) { return SeedInvoices(c, s, seeded); });
    if (!seed) {
        std::fprintf(stderr, "seed: %s\n", seed.error().text.c_str());
        return 1;
    }
    auto moved = h->Database->write([&](db::Conn& c) { return SeedMovements(c, s, movements); });
    double seed_s = std::chrono::duration<double>(Clock::now() - t0).count();
    (void)CreateAndConfirm(*port, s, 5);
    // Preceded by a short unmeasured run, so the first requests after seeding stay out of both
    // this rate and the seeding time.
    Round full = CreateAndConfirm(*port, s, per_client);
    // With the defaults and no failed write, the steps above add 40 + 800 + 300 + 200000 + 40 +
    // 800 = 201980 invoices.
    auto total = h->Database->read([](db::Conn& c) { return db::count<services::Invoice>(c); });

    std::printf("clients %d, invoices per client %d, %d rows per invoice, create + confirm in one request\n",
                kClients, per_client, kRows);
    std::printf("bare request GET /                       %9.0f /s\n", bare);
    std::printf("invoices, empty company                  %9.1f /s  (%d failed)\n", empty.per_second,
                empty.failed);
    // The joined string is a temporary that lives until printf returns, so its c_str is valid
    // here. An error takes the "not seeded" text as well, and the next line prints its cause.
    std::printf("seeding %d invoices%s by SQL   %9.1f s\n", seeded,
                moved && *moved ? (" and " + std::to_string(movements) + " movements").c_str()
                                : " (no stock ledger table: movements not seeded)",
                seed_s);
    if (!moved) std::printf("  movements: %s\n", moved.error().text.c_str());
    std::printf("invoices, %lld invoices stored       %9.1f /s  (%d failed)\n",
                static_cast<long long>(total ? *total : 0), full.per_second, full.failed);
    // Rates are compared, not times: 90 /s after 100 /s gives 0.90, so a value below 1 means the
    // filled company is slower.
    std::printf("ratio full / empty                       %9.2f  (close to 1: flat in the company's size)\n",
                full.per_second / empty.per_second);
    std::printf(
        "bare write transaction floor             %9.1f /s  (invoice + %d rows by raw SQL, one connection)\n",
        raw, kRows);
    if (!empty.first_error.empty() || !full.first_error.empty())
        std::printf("first failure: %s\n",
                    (empty.first_error.empty() ? full.first_error : empty.first_error).c_str());

    server.stop();
    bench::Finish(*bench_base);
    return 0;
}
