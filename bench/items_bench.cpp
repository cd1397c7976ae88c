// The item catalogue against its size, through the API.
//
// 1. One page of GET /items (100 items with their accounts, unit, group and
//    tax) with a small catalogue and with 100,000 items, side by side: the
//    first pages read along the list's index and should cost the same; a
//    text filter that few items match and the last page step over the
//    table and grow with it (shown for contrast).
// 2. POST /items/import of a 3,000-row workbook into each catalogue (one write
//    transaction), beside the floor of the same 3,000 inserts in one
//    transaction by direct SQL.
//
// Usage: bench_items_bench [large size, default 100000] [small size, default 2000]
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <array>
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
#include "api/helpers/http_client.h"
#include "api/models/db.h"
#include "api/services/sales/item_record.h"
#include "api/start.h"
#include "bench/support/bench_support.h"

namespace {

using tolva::bench::Clock;
using tolva::bench::Median;
using tolva::bench::RequestMs;
using tolva::db::Conn;
namespace services = tolva::services;

// Both the workbook and the direct SQL inserts use this count, so the ratio of import to raw floor
// compares equal numbers of rows.
constexpr int kImportRows = 3000;

// The handle and the token belong together: before a request is sent with a token, main makes the
// same company's handle the open database. Holding the shared pointer here keeps each handle alive
// while the other company is the open one.
struct Company {
    std::shared_ptr<tolva::models::DB> handle;
    std::string token;
};

// A company with `items` items over 20 product groups, the accounts, tax and
// unit an import names (codes 4000, 5000; 12 %; pcs), and an administrator.
std::expected<Company, std::string> NewCompany(const std::string& base, const std::string& account,
                                               int items) {
    auto handle = tolva::bench::OpenCompany(base, account);
    if (!handle) return std::unexpected(handle.error());
    Company co;
    co.handle = *handle;
    auto filled = co.handle->Database->write([&](Conn& c) -> tolva::db::Status {
        // The ids of accounts, tax and unit are written out because the items below refer to them
        // by number. The groups get theirs from the table: the recursion yields 'Group 0' to
        // 'Group 19', and the items count on ids 1 to 20.
        const char* setup[] = {
            "INSERT INTO accounts (id, name, code, type) VALUES (1, 'Sales', '4000', 'ISR'), "
            "(2, 'Purchases', '5000', 'ISE'), (3, 'Stock', '1200', 'BSL')",
            "INSERT INTO taxes (id, name, code, type, staterate, countyrate, cityrate, totalrate) "
            "VALUES (1, '12% VAT', 'VAT12', 'VAT', 12, 0, 0, 12)",
            "INSERT INTO units (id, name, plural) VALUES (1, 'pcs', 'pcs')",
            "INSERT INTO product_groups (name, description, warehouse_id) WITH RECURSIVE n(i) AS "
            "(SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 19) SELECT 'Group ' || i, '', 0 FROM n",
        };
        // The first statement that fails ends the whole set-up and hands its error to the caller.
        for (const char* sql : setup)
            if (auto r = tolva::db::exec(c, sql); !r) return std::unexpected(r.error());
        // The first parameter ends the recursion, the second is the modulus of the names.
        // Multiplying by 7919 scatters the names against the ids: with 2,000 items, item 1 becomes
        // 'Item 001919' and item 2 'Item 001838', so the order by name is not the order of
        // insertion. Groups go round in turn: item 19 falls in group 20, item 20 in group 1.
        auto r = tolva::db::exec(
            c,
            "INSERT INTO items (name, manufacturer, description, price, purchase_price, sku, type, unit_id, "
            "product_group_id, vatrate_id, sales_account_id, purchase_account_id, inventory_account_id) "
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
            "SELECT printf('Item %06d', (i * 7919) % ?), 'Acme', 'Item number ' || i, i * 1.75, i * 1.25, "
            "'SKU-' || i, 'P', 1, 1 + i % 20, 1, 1, 2, 0 FROM n",
            int64_t{items}, int64_t{items});
        if (!r) return std::unexpected(r.error());
        return tolva::bench::AddAdmin(c);
    });
    if (!filled) return std::unexpected(filled.error().text);
    // The 1 is the administrator's id, which relies on AddAdmin's row being the first user of the
    // new database.
    auto t = tolva::bench::AdminToken(account, 1);
    if (!t) return std::unexpected(t.error());
    co.token = *t;
    return co;
}

// A workbook of `rows` good items whose codes start with `prefix`.
std::string ImportBook(const std::string& dir, const std::string& prefix, int rows) {
    // The prefix names the file as well as the item codes, so each call needs its own prefix or it
    // overwrites the earlier workbook.
    const std::string path = dir + "/" + prefix + ".xlsx";
    lxw_workbook* wb = workbook_new(path.c_str());
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Items");
    // The position of a title is its column number in the rows written below; a new column must
    // change this list, the bound of 13 and the row cells together.
    const char* titles[] = {"Name",
                            "Code",
                            "Manufacturer",
                            "Type",
                            "Description",
                            "Purchase price",
                            "Sale price",
                            "VAT",
                            "Sales account",
                            "Purchase account",
                            "Inventory account",
                            "Unit",
                            "Product group"};
    for (int c = 0; c < 13; ++c) worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), titles[c], nullptr);
    for (int r = 1; r <= rows; ++r) {
        const std::string n = std::to_string(r);
        const bool stock = r % 3 == 0;
        worksheet_write_string(ws, r, 0, ("Imported " + n).c_str(), nullptr);
        worksheet_write_string(ws, r, 1, (prefix + "-" + n).c_str(), nullptr);
        worksheet_write_string(ws, r, 2, "Globex", nullptr);
        worksheet_write_string(ws, r, 3, stock ? "I" : "P", nullptr);
        worksheet_write_string(ws, r, 4, ("Imported item number " + n).c_str(), nullptr);
        worksheet_write_number(ws, r, 5, r * 1.25, nullptr);
        worksheet_write_number(ws, r, 6, r * 1.75, nullptr);
        worksheet_write_number(ws, r, 7, 12, nullptr);
        // The account cells hold codes as text, not ids; they name the accounts that NewCompany
        // inserts.
        worksheet_write_string(ws, r, 8, "4000", nullptr);
        worksheet_write_string(ws, r, 9, "5000", nullptr);
        if (stock) worksheet_write_string(ws, r, 10, "1200", nullptr);
        // The case differs from the seeded unit 'pcs', as that of the group names in the next
        // column differs from 'Group 0' to 'Group 19'.
        worksheet_write_string(ws, r, 11, "PCS", nullptr);
        worksheet_write_string(ws, r, 12, ("group " + std::to_string(r % 20)).c_str(), nullptr);
    }
    // The library writes the file and frees the workbook on closing, so the bytes can be read back
    // only after this call. A failure gives an empty string.
    if (workbook_close(wb) != LXW_NO_ERROR) return "";
    // An xlsx file is a zip archive, hence the binary mode: no byte may be translated on the way
    // into the string.
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A time of -1 with nothing stored marks an import that failed.
struct Imported {
    double ms = -1;
    int64_t stored = 0;
};

// Posts the workbook as a multipart form and times the exchange alone; building the book happens
// before the call and parsing the answer after the clock is read.
Imported ImportMs(int port, const std::string& token, const std::string& book) {
    tolva::helpers::HttpOptions o;
    // Ten minutes, so that a slow import into a large catalogue is still timed instead of being
    // cut off.
    o.read_timeout_ms = 600000;
    o.headers = {{"Authorization", "Bearer " + token}};
    auto t0 = Clock::now();
    auto a = tolva::helpers::HttpPostMultipart(
        "http://127.0.0.1:" + std::to_string(port) + "/items/import",
        {{"importFile", book, "items.xlsx", "application/octet-stream"}}, o);
    Imported out;
    out.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    // With exceptions turned off, a body that is not JSON parses to a discarded value. That and
    // the null used when no answer came both fail the object test below.
    auto j = a ? nlohmann::json::parse(a->body, nullptr, false) : nlohmann::json();
    // The object test must come first, since value() throws on anything else. A missing status
    // counts as 1, a failure, and a status of 0 still needs an empty error message.
    if (!j.is_object() || j.value("status", 1) != 0 ||
        !j["result"]["error_message"].get<std::string>().empty()) {
        std::fprintf(stderr, "import: %s\n", a ? a->body.substr(0, 300).c_str() : a.error().c_str());
        out.ms = -1;
        return out;
    }
    // The count comes from the server's answer, so the report shows how many rows were accepted
    // and not how many were sent.
    out.stored = j["result"]["records_success"].get<int64_t>();
    return out;
}

// The storage floor: the same number of items inserted 50 to a transaction
// on one connection, without the HTTP exchange, the workbook or the checks.
double RawInsertMs(tolva::db::Database& database, int rows) {
    auto t0 = Clock::now();
    {
        (void)database.write([&](Conn& c) -> tolva::db::Status {
            // The whole loop runs inside a single write call, matching the import's one
            // transaction; the first failing insert ends it.
            for (int i = 0; i < rows; ++i) {
                // A fresh record for each row keeps anything the insert fills in, such as the id,
                // from carrying over to the next.
                services::Item it;
                it.Name = "Raw " + std::to_string(i);
                it.SKU = "RAW-" + std::to_string(i);
                it.Type = "P";
                // These ids are the unit, tax and accounts inserted by NewCompany, so the database
                // must be one that it filled.
                it.UnitID = 1;
                it.VatrateID = 1;
                it.SalesAccountID = 1;
                it.PurchaseAccountID = 2;
                if (auto r = tolva::db::insert(c, it); !r) return r;
            }
            return {};
        });
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Median ms of one bare query on the database, without the API.
double BareMs(tolva::db::Database& database, const std::string& sql) {
    std::vector<double> took;
    // Twelve runs, of which the first two only warm the caches; the median is taken over the other
    // ten. The row callback does nothing, so the time is that of running the query and stepping
    // through its rows.
    for (int run = 0; run < 12; ++run) {
        auto t0 = Clock::now();
        (void)database.read(
            [&](Conn& c) { return tolva::db::query_each(c, sql, [](const tolva::db::Statement&) {}); });
        if (run >= 2) took.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return Median(took);
}

}  // namespace

int main(int argc, char** argv) {
    // atoi turns text that is not a number into 0, which max raises to 1, so a catalogue has at
    // least one item and the modulus in the seeding is never 0.
    const int large = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    const int small = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000;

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

    // Index 0 is the small company and 1 the large one in every pair below.
    const int sizes[2] = {small, large};
    Company co[2];
    for (int i = 0; i < 2; ++i) {
        auto made = NewCompany(base, "bench-items-" + std::to_string(sizes[i]), sizes[i]);
        if (!made) {
            std::fprintf(stderr, "company: %s\n", made.error().c_str());
            return 1;
        }
        co[i] = std::move(*made);
    }
    const std::string kPage =
        "SELECT * FROM items WHERE deleted IS NULL ORDER BY name, id LIMIT 100 OFFSET 0";
    const std::string kCount = "SELECT count(*) FROM items WHERE deleted IS NULL";
    // Both plans are taken from the large catalogue.
    const std::string plan = tolva::bench::QueryPlan(*co[1].handle->Database, kPage);
    const std::string count_plan = tolva::bench::QueryPlan(*co[1].handle->Database, kCount);
    // The first index picks the query (page, then count), the second the company. This runs before
    // the imports, while the catalogues still have their seeded sizes.
    const double bare[2][2] = {
        {BareMs(*co[0].handle->Database, kPage), BareMs(*co[1].handle->Database, kPage)},
        {BareMs(*co[0].handle->Database, kCount), BareMs(*co[1].handle->Database, kCount)}};

    // The list: the requests alternate between the two companies (the open
    // database is swapped before each), so both sizes meet the same load.
    struct Probe {
        const char* what;
        bool one_page;  // should not grow with the table
        // Measured calls for each company; the loop adds two more as warm-up.
        int runs;
    };
    // The order must match the cases in path(), which picks the request by position in this table.
    const Probe probes[] = {
        {"first page", true, 40},
        {"second page", true, 40},
        {"first page of one group", true, 40},
        {"q=number 12 (few match)", false, 15},
        {"last page", false, 15},
    };
    auto path = [&](size_t p, int size) -> std::string {
        switch (p) {
            case 0:
                return "/items?page=1";
            case 1:
                return "/items?page=2";
            case 2:
                // One item in 20 belongs to group 3: 100 of 2,000, exactly one full page, and
                // 5,000 of 100,000.
                return "/items?productGroupID=3&page=1";
            case 3:
                // Seeded descriptions containing 'number 12' are those of items 12, 120 to 129 and
                // 1200 to 1299: 111 of 2,000. With 12000 to 12999 added, 1,111 of 100,000 match.
                return "/items?q=number%2012&page=1";
            default:
                // Rounds up to whole pages of 100: 2,000 items give page 20, 2,001 give page 21.
                return "/items?page=" + std::to_string((size + 99) / 100);
        }
    };
    std::vector<std::array<double, 2>> ms(std::size(probes));
    std::vector<std::array<size_t, 2>> entries(std::size(probes));
    for (size_t p = 0; p < std::size(probes); ++p) {
        std::vector<double> took[2];
        for (int run = 0; run < probes[p].runs + 2; ++run)
            for (int i = 0; i < 2; ++i) {
                // The API answers from the open database, so the swap has to come before the
                // request and match the token sent with it. It stays outside the time RequestMs
                // returns.
                tolva::models::SetTolvaDB(co[i].handle);
                // Entries are counted on the first run only, which is a warm-up call, so the
                // counting does not touch a measured one.
                double t = RequestMs(*port, co[i].token, path(p, sizes[i]),
                                     run == 0 ? &entries[p][i] : nullptr);
                if (run >= 2) took[i].push_back(t);  // two warm-up calls
            }
        for (int i = 0; i < 2; ++i) ms[p][i] = Median(took[i]);
    }

    // The import, twice into each catalogue (new codes each time).
    Imported imported[2][2];
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 2; ++i) {
            // Round and company both go into the prefix, giving IMP0S0, IMP0S1, IMP1S0 and IMP1S1;
            // the second round therefore meets no code from the first.
            const std::string prefix = "IMP" + std::to_string(round) + "S" + std::to_string(i);
            const std::string book = ImportBook(bench_base->root, prefix, kImportRows);
            tolva::models::SetTolvaDB(co[i].handle);
            imported[i][round] = ImportMs(*port, co[i].token, book);
        }
    // Runs after the imports, so the small catalogue already holds their rows too: up to 8,000
    // items with the default size. It goes straight to the handle, whichever company the API has
    // open.
    const double raw = RawInsertMs(*co[0].handle->Database, kImportRows);
    tolva::models::CloseTolvaDB();

    std::printf("item list GET /items: median ms with %d and with %d items\n", small, large);
    std::printf("%-28s %16s %16s %8s\n", "request", "small ms (n)", "large ms (n)", "ratio");
    for (size_t p = 0; p < std::size(probes); ++p) {
        // A small median of 0 prints a ratio of 0.00 in place of a division by zero.
        const double s = ms[p][0], l = ms[p][1];
        std::printf("%-28s %8.2f (%5zu) %8.2f (%5zu) %8.2f   %s\n", probes[p].what, s, entries[p][0], l,
                    entries[p][1], s > 0 ? l / s : 0.0,
                    probes[p].one_page ? "one page: should stay near 1" : "grows with the table");
    }
    std::printf("bare SQL, one page of rows %8.2f        %8.2f          %8.2f\n", bare[0][0], bare[0][1],
                bare[0][0] > 0 ? bare[0][1] / bare[0][0] : 0.0);
    std::printf("bare SQL, count of items   %8.2f        %8.2f          %8.2f\n", bare[1][0], bare[1][1],
                bare[1][0] > 0 ? bare[1][1] / bare[1][0] : 0.0);
    std::printf("first-page plan: %s\ncount plan: %s\n", plan.c_str(), count_plan.c_str());

    std::printf("\nimport of %d rows (one write transaction)\n", kImportRows);
    std::printf("%-28s %12s %10s\n", "catalogue", "total ms", "stored");
    for (int i = 0; i < 2; ++i)
        for (int round = 0; round < 2; ++round) {
            const Imported& m = imported[i][round];
            std::printf("%-7d items, run %d        %12.1f %10lld\n", sizes[i], round + 1, m.ms,
                        static_cast<long long>(m.stored));
        }
    const double best_small = std::min(imported[0][0].ms, imported[0][1].ms);
    const double best_large = std::min(imported[1][0].ms, imported[1][1].ms);
    std::printf("raw SQL floor: %d inserts in one transaction %10.1f ms\n", kImportRows, raw);
    // Both figures are divided by the same floor, measured on the small company.
    std::printf("ratio import / raw floor                 %8.2f (small)  %8.2f (large)\n", best_small / raw,
                best_large / raw);
    std::printf("ratio large / small catalogue           %8.2f  (near 1: no check scans the catalogue)\n",
                best_large / best_small);

    // The server stops before the base directory its companies live in is handed to Finish.
    api.stop();
    tolva::bench::Finish(*bench_base);
    return 0;
}
