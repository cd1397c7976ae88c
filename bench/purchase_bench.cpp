// Purchase invoices: drafts of 20 rows confirmed through the API by 8 clients
// at once (PUT /purchaseinvoices/open/{id}: entry, fixed assets, stock in one
// write transaction), first on an empty company, then again after 100,000
// confirmed invoices (with their rows and entries) have been written into it
// by direct SQL. Confirming must cost the same whatever the company holds,
// so the two rates stay close (ratio near 1). A bare request on the same
// connections is the baseline of the request overhead.
//
// Usage: bench_purchase_bench [invoices per client, default 60] [seeded invoices, default 100000]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/db/orm.h"
#include "api/helpers/clock.h"
#include "api/helpers/dates.h"
#include "api/helpers/nlohmann_json.h"
#include "api/models/db.h"
#include "api/services/purchases/purchase_invoice_record.h"
#include "api/start.h"
#include "bench/load_client.h"
#include "bench/support/bench_support.h"

namespace {

using tolva::bench::Clock;
using tolva::bench::Connection;
using tolva::bench::IsSuccess;
// The same client count drives the bare requests and both invoice phases, so the rates in the
// printed ratios are taken at equal concurrency.
constexpr int kClients = 8;
constexpr int kRows = 20;
// Names the company when it is opened and again when the administrator's token is made, so both
// uses have to agree.
constexpr const char* kAccount = "bench-purchase";

// Ids and date filled in once by main before any client starts, then only read, which is why the
// threads can share one instance without a lock. An id left at 0 means that nothing was found for
// it.
struct Setup {
    int64_t vendor = 0, account = 0, tax = 0, item = 0, payable = 0, tax_account = 0;
    std::string date;
};

// Result of one CreateAndConfirm call. The two phases have their own rates, but failed adds up the
// failures of both.
struct Round {
    double created_per_second = 0;
    double confirmed_per_second = 0;
    int failed = 0;
};

// Builds the JSON of one draft. Price and quantity vary with the row so that the lines differ: row
// 4 has price 14 and quantity 1 + 4 % 3 = 2, a net amount of 28.
std::string InvoiceBody(const Setup& s, const std::string& number) {
    nlohmann::json body = {{"number", number},
                           {"vendor_id", s.vendor},
                           {"date", s.date},
                           {"duedate", s.date},
                           {"rows", nlohmann::json::array()}};
    for (int r = 0; r < kRows; ++r)
        body["rows"].push_back({{"description", "Row " + std::to_string(r)},
                                {"item_id", s.item},
                                {"account_id", s.account},
                                {"tax_id", s.tax},
                                {"price", 10 + r},
                                {"quantity", 1 + r % 3}});
    return body.dump();
}

// Each client creates `per_client` drafts, then confirms them; both phases
// are timed apart, the confirmation being the figure that matters.
Round CreateAndConfirm(int port, const std::string& token, const Setup& s, const std::string& tag,
                       int per_client) {
    // Atomic because the client threads of both phases increment it.
    std::atomic<int> failed{0};
    // One list per client, sized before the threads start. Client k touches only ids[k], so no
    // lock is needed, and its second phase confirms exactly the drafts it created itself. This
    // relies on the first phase being over before the second begins.
    std::vector<std::vector<int64_t>> ids(kClients);
    auto phase = [&](const std::function<void(int)>& work) {
        return tolva::bench::ParallelRate(kClients, per_client, work);
    };
    Round round;
    round.created_per_second = phase([&](int k) {
        Connection c(port);
        for (int i = 0; i < per_client; ++i) {
            // The number joins tag, client and index, such as "empty-3-7". It stays unique within
            // the company only as long as every call is given a different tag, as main does.
            auto created =
                c.call("POST", "/purchaseinvoices",
                       InvoiceBody(s, tag + "-" + std::to_string(k) + "-" + std::to_string(i)), token);
            // A rejected draft has no id to confirm, so it is counted once here and the confirming
            // phase has one request fewer.
            if (!IsSuccess(created)) {
                ++failed;
                continue;
            }
            ids[static_cast<size_t>(k)].push_back(nlohmann::json::parse(*created)["result"]["id"]);
        }
    });
    round.confirmed_per_second = phase([&](int k) {
        Connection c(port);
        for (int64_t id : ids[static_cast<size_t>(k)])
            if (!IsSuccess(c.call("PUT", "/purchaseinvoices/open/" + std::to_string(id), "{}", token)))
                ++failed;
    });
    round.failed = failed.load();
    return round;
}

// Confirmed invoices of 2 rows spread over five years, each with its entry
// of 3 lines, written directly.
tolva::db::Status Seed(tolva::db::Conn& c, int invoices, const Setup& s) {
    using namespace tolva;
    // The amounts are constants that must agree across the four statements: two rows of 15 plus
    // 1.8 tax give the subtotal 30, tax 3.6 and total 33.6 stored here.
    auto inv = c.prepare(
        "INSERT INTO purchase_invoices (number, username, vendor_id, currency_id, date, duedate, entry_date, "
        "late_fee, status, warehouse_id, subtotal, tax_total, total, currency_rate, uuid, added, edited, "
        "server_id, sync_time) VALUES (?, 'seed', ?, 1, ?, ?, '', 0, 'O', 0, 30, 3.6, 33.6, 1, ?, 0, 0, 0, "
        "0)");
    auto row = c.prepare(
        "INSERT INTO purchase_invoice_rows (purchase_invoice_id, item_id, fixed_asset_id, account_id, "
        "description, "
        "price, quantity, tax_id, item_subtotal, tax_total, item_total, extwt_amount, extwt_id, extwt_rate, "
        "extwt_code) VALUES (?, ?, 0, ?, 'Seed', 15, 1, ?, 15, 1.8, 16.8, 0, 0, 0, '')");
    // The entry points back to its invoice through purchase_invoice_id, the second bound value.
    auto entry = c.prepare(
        "INSERT INTO journal_entries (date, name, username, notes, status, invoice_id, sales_receipt_id, "
        "opening_balance_id, purchase_invoice_id, expense_report_id, payment_id, uuid, added, edited, "
        "server_id, "
        "sync_time) VALUES (?, 'Seed', 'seed', '', 'C', 0, 0, 0, ?, 0, 0, ?, 0, 0, 0, 0)");
    auto line = c.prepare(
        "INSERT INTO journal_entry_accounts (sorting, journal_entry_id, account_id, name, code, debit, "
        "credit) "
        "VALUES (?, ?, ?, 'Seed', '0000', ?, ?)");
    // Each prepare can fail on its own, so all four are checked before the loop dereferences them.
    for (auto* st : {&inv, &row, &entry, &line})
        if (!*st) return std::unexpected(st->error());
    for (int i = 0; i < invoices; ++i) {
        char date[11];
        // Days stop at 28 so that the date exists in every month. For i = 13 the result is
        // 2022-02-14; the years run from 2019 to 2023.
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", 2019 + i % 5, 1 + i % 12, 1 + i % 28);
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so each
        // reuse begins with a reset.
        inv->reset();
        (void)inv->bind(1, "S-" + std::to_string(i));
        (void)inv->bind(2, s.vendor);
        (void)inv->bind(3, std::string_view(date));
        (void)inv->bind(4, std::string_view(date));
        (void)inv->bind(5, "seed-" + std::to_string(i));
        if (auto r = inv->exec(); !r) return r;
        // Must be read before the rows are inserted, since every insert replaces the last rowid.
        int64_t id = c.last_insert_rowid();
        for (int k = 0; k < 2; ++k) {
            row->reset();
            (void)row->bind(1, id);
            (void)row->bind(2, s.item);
            (void)row->bind(3, s.account);
            (void)row->bind(4, s.tax);
            if (auto r = row->exec(); !r) return r;
        }
        entry->reset();
        (void)entry->bind(1, std::string_view(date));
        (void)entry->bind(2, id);
        (void)entry->bind(3, "seed-entry-" + std::to_string(i));
        if (auto r = entry->exec(); !r) return r;
        int64_t e = c.last_insert_rowid();
        // Debits of 30 and 3.6 balance the credit of 33.6, the invoice total.
        const std::tuple<int64_t, double, double> lines[] = {
            {s.account, 30, 0}, {s.tax_account, 3.6, 0}, {s.payable, 0, 33.6}};
        int k = 0;
        for (const auto& [account, debit, credit] : lines) {
            line->reset();
            (void)line->bind(1, k++);
            (void)line->bind(2, e);
            (void)line->bind(3, account);
            (void)line->bind(4, debit);
            (void)line->bind(5, credit);
            if (auto r = line->exec(); !r) return r;
        }
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tolva;
    // atoi yields 0 for text that is not a number, so such an argument ends up as 1 invoice per
    // client.
    int per_client = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    // Negative or non-numeric input becomes 0, which seeds nothing and leaves the second round on
    // an almost empty company.
    int seeded = argc > 2 ? std::max(0, std::atoi(argv[2])) : 100000;

    auto bench_base = bench::StartBase();
    if (!bench_base) return 1;

    // A PH company with its default data (chart, taxes, currency, the
    // accounting year of this year), an administrator and a vendor.
    auto h = bench::OpenCompany(bench_base->base, kAccount);
    if (!h || !bench::WriteDefaults(*(*h)->Database)) return 1;

    Setup s;
    s.date = helpers::GetCurrentDate();
    int64_t admin_id = 0;
    auto setup = (*h)->Database->write([&](db::Conn& c) -> db::Status {
        if (auto r = bench::AddAdmin(c, &admin_id); !r) return r;
        if (auto r = db::exec(c, "INSERT INTO contacts (name, is_vendor) VALUES ('Vendor', 1)"); !r)
            return std::unexpected(r.error());
        s.vendor = c.last_insert_rowid();
        // Returns 0 both when the query fails and when it finds no row, so the check below covers
        // the two cases together.
        auto one = [&](const char* sql) -> int64_t {
            auto v = db::query_one<int64_t>(c, sql);
            return v && *v ? **v : 0;
        };
        s.account = one("SELECT id FROM accounts WHERE type = 'ISE' ORDER BY id LIMIT 1");
        s.tax = one("SELECT id FROM taxes WHERE code = 'VAT12'");
        s.tax_account = one("SELECT purchase_account_id FROM taxes WHERE code = 'VAT12'");
        s.item = one("SELECT id FROM items WHERE type = 'S' ORDER BY id LIMIT 1");
        s.payable = one("SELECT account_id FROM default_accounts WHERE class = 'PURCHASE_INVOICE'");
        // Stops before any timing when the default data lacks one of these, as the invoices would
        // otherwise carry an id of 0.
        if (!s.account || !s.tax || !s.item || !s.payable)
            return std::unexpected(std::string("default data missing"));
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

    (void)CreateAndConfirm(*port, *token, s, "warm", 5);  // connections, caches
    double bare = bench::BareRate(*port, kClients, 200);
    Round empty = CreateAndConfirm(*port, *token, s, "empty", per_client);

    // Seeding is one write transaction, timed apart from the rounds; the elapsed time is taken
    // before the second warm-up.
    auto t0 = Clock::now();
    auto seed = (*h)->Database->write([&](db::Conn& c) { return Seed(c, seeded, s); });
    if (!seed) {
        std::fprintf(stderr, "seed: %s\n", seed.error().text.c_str());
        return 1;
    }
    double seed_s = std::chrono::duration<double>(Clock::now() - t0).count();
    (void)CreateAndConfirm(*port, *token, s, "warm2", 5);
    Round full = CreateAndConfirm(*port, *token, s, "full", per_client);
    // Counts the warm-up and measured invoices too: with the defaults and no failures, 100000 + 8
    // * (5 + 60 + 5 + 60) = 101040.
    auto total = (*h)->Database->read([](db::Conn& c) { return db::count<services::PurchaseInvoice>(c); });

    std::printf("clients %d, invoices per client %d, %d rows per invoice\n", kClients, per_client, kRows);
    std::printf("bare request GET /                        %9.0f /s\n", bare);
    std::printf("empty company:   create %9.1f /s   confirm %9.1f /s  (%d failed)\n",
                empty.created_per_second, empty.confirmed_per_second, empty.failed);
    std::printf("seeding %d invoices by SQL              %9.1f s\n", seeded, seed_s);
    std::printf("%lld invoices: create %9.1f /s   confirm %9.1f /s  (%d failed)\n",
                static_cast<long long>(total ? *total : 0), full.created_per_second,
                full.confirmed_per_second, full.failed);
    // For example, 200 confirmations per second when empty and 190 when full print 0.95.
    std::printf(
        "ratio full / empty, confirm               %9.2f  (close to 1: no cost grows with the company)\n",
        full.confirmed_per_second / empty.confirmed_per_second);
    std::printf("ratio full / empty, create                %9.2f\n",
                full.created_per_second / empty.created_per_second);
    // Uses the round on the empty company, so the seeded volume has no part in this figure.
    std::printf("ratio confirm / bare request              %9.4f\n", empty.confirmed_per_second / bare);

    server.stop();
    bench::Finish(*bench_base);
    return 0;
}
