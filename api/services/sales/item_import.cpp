// Import of items from the sheet with id 1 of an uploaded workbook. Taxes,
// accounts, units and groups are named by rate, code and name and must exist;
// bad rows are reported by their row number (a text too long to store keeps
// the whole file out) and the good rows are stored in the transaction that
// judged them: all or none.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "api/db/orm.h"
#include "api/helpers/log.h"
#include "api/helpers/name_key.h"
#include "api/services/crud.h"
#include "api/services/import_chunks.h"
#include "api/services/sales/items_internal.h"
#include "api/xlsx/excel.h"
#include "api/xlsx/xlsx.h"

namespace tolva::services::items_detail {
namespace {

using imports::Number;

// Everything the rows are judged by, read once before the first row.
struct Lookups {
    std::unordered_map<std::string, Accounts> accounts;  // by code
    std::vector<Tax> taxes;                              // with their total rate
    std::unordered_set<std::string> codes;               // stored item codes
    helpers::NameIndex units{"Unit"};
    helpers::NameIndex groups{"Product group"};

    const Tax* taxOf(double rate) const {
        const Tax* found = nullptr;  // the last one read wins
        for (const auto& t : taxes)
            if (t.TotalRate == rate) found = &t;
        return found;
    }
    std::optional<int64_t> account(const std::string& code) const {
        auto it = accounts.find(code);
        if (it == accounts.end()) return std::nullopt;
        return it->second.ID;
    }
};

template <class T>
db::Result<std::vector<T>> all(db::Conn& c, std::string_view failure) {
    auto rows = db::select<T>(c, "ORDER BY id");
    if (!rows) return crud::Fail(failure);
    return rows;
}

db::Result<Lookups> readLookups(db::Conn& c) {
    Lookups l;
    for (auto& a : TRY(all<Accounts>(c, "Account query failed"))) l.accounts[a.Code] = std::move(a);
    l.taxes = TRY(all<Tax>(c, "Taxes query failed"));
    for (auto& t : l.taxes) t.GetTaxRate();
    auto codes = db::query_each(c, "SELECT sku FROM items WHERE " TOLVA_LIVE_ROW " AND sku <> ''",
                                [&](const db::Statement& r) { l.codes.insert(r.text(0)); });
    if (!codes) return crud::Fail("Items query failed");
    for (auto& u : TRY(all<Unit>(c, "Units query failed"))) l.units.Add(u.ID, u.Name);
    for (auto& g : TRY(all<ProductGroup>(c, "Product group query failed"))) l.groups.Add(g.ID, g.Name);
    return l;
}

std::string sixDecimals(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    return buf;
}

// The cells stored as they are.
constexpr imports::TextCell<Item> kCells[] = {{"A", &Item::Name},
                                              {"B", &Item::SKU},
                                              {"C", &Item::Manufacturer},
                                              {"D", &Item::Type},
                                              {"E", &Item::Description}};

// The item of one row, or the reason it is skipped; nothing for a row
// without a name. `seen` holds the codes of the file's accepted rows.
// `too_long`: a text beyond its bound, which keeps the whole file out.
struct Judged {
    std::optional<Item> item;
    std::string skipped;
    bool too_long = false;
};

std::optional<Judged> judge(db::Conn& c, const helpers::Row& row, const Lookups& l,
                            const std::unordered_set<std::string>& seen) {
    auto skip = [](std::string why) { return Judged{{}, std::move(why)}; };
    Item it;
    imports::ReadTexts(it, row, kCells);
    if (it.Name.empty()) return std::nullopt;
    if (auto beyond = imports::BeyondBound(it, kCells)) return Judged{{}, std::move(*beyond), true};
    it.PurchasePrice = Number(row.Text("F"));
    it.Price = Number(row.Text("G"));
    const double rate = Number(row.Text("H"));
    if (l.codes.contains(it.SKU)) return skip("Code " + it.SKU + " already exist");
    if (!it.SKU.empty() && seen.contains(it.SKU)) return skip("Code " + it.SKU + " is double in import file");
    const Tax* tax = l.taxOf(rate);
    if (!tax) return skip("VAT " + sixDecimals(rate) + "% is undefined");
    it.VatrateID = tax->ID;
    const std::string sales = row.Text("I"), purchase = row.Text("J");
    auto sales_id = l.account(sales);
    if (!sales_id) return skip("Account " + sales + " is undefined");
    auto purchase_id = l.account(purchase);
    if (!purchase_id) return skip("Account " + purchase + " is undefined");
    it.SalesAccountID = *sales_id;
    it.PurchaseAccountID = *purchase_id;
    if (it.Type == "I") {
        const std::string inventory = row.Text("K");
        auto inventory_id = l.account(inventory);
        if (!inventory_id) return skip("Account " + inventory + " is undefined");
        it.InventoryAccountID = *inventory_id;
    }
    if (std::string unit = helpers::CleanName(row.Text("L")); !unit.empty()) {
        auto u = l.units.One(unit);
        if (!u) return skip(u.error());
        if (*u == 0) return skip("Unit " + unit + " is undefined");
        it.UnitID = *u;
    }
    if (std::string group = helpers::CleanName(row.Text("M")); !group.empty()) {
        auto g = l.groups.One(group);
        if (!g) return skip(g.error());
        if (*g == 0) return skip("Product group " + group + " is undefined");
        it.ProductGroupID = *g;
    }
    if (auto ok = Rules(c, it); !ok) return skip(std::string(models::answer_text(ok.error())));
    return Judged{std::move(it), {}};
}

}  // namespace

db::Result<helpers::ImportResult> ImportFile(crud::Session& s) {
    auto upload = TRY(imports::ReadUpload(s.req));
    const auto& rows = upload.rows;
    db::Database& database = s.database();

    // Every row is judged against the catalogue as the file's own
    // transaction reads it, so nothing changes between judging and storing.
    helpers::ImportResult result;
    std::vector<Item> good;
    auto judge_file = [&](db::Conn& c) -> db::Result<bool> {
        const Lookups l = TRY(readLookups(c));
        std::unordered_set<std::string> seen;
        bool too_long = false;
        for (const helpers::Row* row : rows) {
            auto j = judge(c, *row, l, seen);
            if (!j) continue;
            result.RecordsTotal++;
            if (!j->item) {
                result.SkipRow(row->number, j->skipped);
                too_long = too_long || j->too_long;
                continue;
            }
            if (!j->item->SKU.empty()) seen.insert(j->item->SKU);
            good.push_back(std::move(*j->item));
        }
        // A row too long to store is corrected and the file imported again,
        // with the other rows as they were.
        return !too_long;
    };
    auto store_file = [&](db::Conn& c) -> db::Status {
        for (Item& it : good) TRY(db::insert(c, it));
        result.RecordsSuccess = static_cast<int64_t>(good.size());
        return {};
    };
    TRY(imports::WriteFile(database, result, judge_file, store_file));
    return result;
}

}  // namespace tolva::services::items_detail
