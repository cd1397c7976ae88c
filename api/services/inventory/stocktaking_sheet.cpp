// The counting sheet of a stocktaking (GET /stocktaking/prepare): a stored
// one's rows, one item by its code, or every inventory item with its stock
// of today, from the counted warehouse or, before any warehouse exists, from
// the documents.
#include <cmath>
#include <unordered_map>

#include "api/helpers/dates.h"
#include "api/helpers/money.h"
#include "api/services/crud.h"
#include "api/services/inventory/stock_movement.h"
#include "api/services/inventory/stocktaking_internal.h"
#include "api/services/inventory/stocktaking_record.h"
#include "api/services/sales/item_record.h"

namespace tolva::services::stocktaking_detail {
namespace {

// Applied after each addition so that binary fractions leave no residue: 0.1 + 0.2 - 0.3 in plain
// doubles is about 5.6e-17, which OnHand would take for stock.
double RoundQuantity(double q) {
    return std::round(q * kQuantityScale) / kQuantityScale;
}

// A missing, empty or "0" id filter means none.
bool Given(const std::string& id) {
    return !id.empty() && id != "0";
}

// Quantities and row ids stay 0 for the caller to fill. The purchase price is only a starting
// value, which FromDocuments may replace with an average.
StocktakingRow SheetRow(const Item& item) {
    StocktakingRow row;
    row.ItemID = item.ID;
    row.ItemName = item.Name;
    row.ItemCode = item.SKU;
    row.Price = item.PurchasePrice;
    return row;
}

// The order by name set here lasts to the answer, since the stock readers change rows in place and
// OnHand keeps their order.
db::Result<std::vector<Item>> InventoryItems(db::Conn& c, const std::string& group) {
    if (Given(group)) return db::select<Item>(c, "type = 'I' AND product_group_id = ? ORDER BY name", group);
    return db::select<Item>(c, "type = 'I' ORDER BY name");
}

// Drops items with no stock but keeps negative ones, which a count has to correct. Kept rows are
// moved out, so the caller must not read its vector afterwards.
std::vector<StocktakingRow> OnHand(std::vector<StocktakingRow>& rows) {
    std::vector<StocktakingRow> out;
    for (auto& r : rows)
        if (r.Current != 0) out.push_back(std::move(r));
    return out;
}

// The stock of one warehouse today, from its live movements.
db::Status FromWarehouse(db::Conn& c, std::vector<StocktakingRow>& rows, const std::string& warehouse,
                         const std::string& today) {
    // Maps an item id to its position in rows, so movements can arrive in any order. Rows must not
    // be reordered or resized while it is in use.
    std::unordered_map<int64_t, size_t> at;
    for (size_t i = 0; i < rows.size(); ++i) at[rows[i].ItemID] = i;
    TRY(db::query_each(
        c,
        "SELECT item_id, quantity FROM stock_movements WHERE " TOLVA_LIVE_ROW
        " AND date <= ? AND warehouse_id "
        "= ?",
        [&](const db::Statement& st) {
            // Quantities are signed, so 10 and -3 add up to 7. Movements of items outside the
            // sheet, such as those of another product group, are skipped.
            if (auto it = at.find(st.int64(0)); it != at.end())
                rows[it->second].Current = RoundQuantity(rows[it->second].Current + st.real(1));
        },
        today, warehouse));
    return {};
}

// One kind of document and how it counts: purchases add stock, the others subtract it. The query
// must yield item id, quantity and price in that order and take today's date as its one parameter;
// sales select 0 as price because it is never read.
struct DocumentLines {
    std::string_view document, rows, sql;
    bool purchase;
};

// Before any warehouse exists, the stock comes from the live confirmed
// documents dated up to today.
// clang-format off
constexpr DocumentLines kLines[] = {
    {"purchase_invoices", "purchase_invoice_rows",
     "SELECT r.item_id, r.quantity, r.price FROM purchase_invoice_rows r JOIN purchase_invoices d ON "
     "d.id = r.purchase_invoice_id JOIN items i ON i.id = r.item_id WHERE i.type = 'I' "
     "AND " TOLVA_LIVE_ROW_OF("d") " AND d.date <= ? AND d.status IN ('O', 'P')",
     true},
    {"invoices", "invoice_rows",
     "SELECT r.item_id, r.quantity, 0 FROM invoice_rows r JOIN invoices d ON d.id = r.invoice_id "
     "JOIN items i ON i.id = r.item_id WHERE i.type = 'I' "
     "AND " TOLVA_LIVE_ROW_OF("d") " AND d.date <= ? AND d.status IN ('O', 'P')",
     false},
    {"sales_receipts", "sales_receipt_rows",
     "SELECT r.item_id, r.quantity, 0 FROM sales_receipt_rows r JOIN sales_receipts d ON d.id = r.sales_receipt_id "
     "JOIN items i ON i.id = r.item_id WHERE i.type = 'I' "
     "AND " TOLVA_LIVE_ROW_OF("d") " AND d.date <= ? AND d.status = 'P'",
     false},
};
// clang-format on

db::Status FromDocuments(db::Conn& c, std::vector<StocktakingRow>& rows, const std::string& today) {
    std::unordered_map<int64_t, size_t> at;
    for (size_t i = 0; i < rows.size(); ++i) at[rows[i].ItemID] = i;
    // Purchase cost per row, at the same index as rows.
    std::vector<double> money(rows.size(), 0);
    bool averaged = false;
    // Purchases must stay first in kLines: the average is fixed at the first sales entry, and a
    // purchase read later would add quantity without reaching the price.
    for (const auto& lines : kLines) {
        // Buying 10 at 2.00 and 5 at 3.50 gives 37.50 / 15 = 2.50. Were 6 sold units taken off
        // first, it would be 37.50 / 9, about 4.17. Rows without purchase cost or quantity keep
        // the item's purchase price, which also avoids dividing by zero.
        if (!lines.purchase && !averaged) {
            // The average is taken over the purchases, before sales are subtracted.
            for (size_t i = 0; i < rows.size(); ++i)
                if (money[i] > 0 && rows[i].Current != 0) rows[i].Price = money[i] / rows[i].Current;
            averaged = true;
        }
        TRY(db::query_each(
            c, lines.sql,
            [&](const db::Statement& st) {
                auto it = at.find(st.int64(0));
                if (it == at.end()) return;
                auto& row = rows[it->second];
                const double q = st.real(1);
                if (lines.purchase) {
                    row.Current = RoundQuantity(row.Current + q);
                    money[it->second] = helpers::RoundTwoDecimal(money[it->second] + q * st.real(2));
                } else {
                    row.Current = RoundQuantity(row.Current - q);
                }
            },
            today));
    }
    return {};
}

// The counting sheet of a stored stocktaking.
db::Result<std::vector<StocktakingRow>> StoredSheet(db::Conn& c, int64_t id) {
    auto stored = TRY(crud::LoadRows(c, &StocktakingRow::StocktakingID, id));
    std::unordered_map<int64_t, const StocktakingRow*> last;
    // The last row of an item wins. The map points into stored, which must stay unchanged until
    // the loop below ends.
    for (const auto& r : stored) last[r.ItemID] = &r;
    std::vector<StocktakingRow> out;
    // Walking the items rather than the rows gives the sheet its order by name; a row whose item
    // is not among them is left out.
    for (const auto& item : TRY(db::select<Item>(c, "ORDER BY name"))) {
        auto it = last.find(item.ID);
        if (it == last.end()) continue;
        // Name, code and price are the item's present ones; only the quantities come from the
        // stored row.
        auto row = SheetRow(item);
        row.Current = it->second->Current;
        row.Counted = it->second->Counted;
        row.Variance = it->second->Variance;
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace

// Serves all three prepare routes: a positive id wins, then a code, and otherwise the whole sheet
// is built.
db::Result<std::vector<StocktakingRow>> prepare(crud::Call& call) {
    if (int64_t id = PathID(call.req); id > 0) return StoredSheet(call.c, id);
    const std::string group = call.req.query_value("productgroup_id");
    // A lookup by code reads no stock and needs no warehouse, so its row has Current 0, and an
    // item with none on hand can still be added to a count.
    if (std::string code = call.req.var("code"); !code.empty()) {
        std::vector<Item> items;
        if (Given(group))
            items = TRY(db::select<Item>(
                call.c, "type = 'I' AND sku = ? AND product_group_id = ? ORDER BY name", code, group));
        else
            items = TRY(db::select<Item>(call.c, "type = 'I' AND sku = ? ORDER BY name", code));
        if (items.empty()) return crud::Fail("No item found");
        // Several items may share a code, and the request is refused rather than one of them
        // picked.
        if (items.size() > 1) return crud::Fail("Multiple items found");
        return std::vector<StocktakingRow>{SheetRow(items.front())};
    }
    const std::string warehouse = call.req.query_value("warehouse_id");
    const bool warehouses = TRY(FirstWarehouse(call.c)) > 0;
    // Same rule as for saving a new stocktaking: once a warehouse exists, stock is counted per
    // warehouse.
    if (warehouses && !Given(warehouse)) return crud::Fail("Select the warehouse");
    std::vector<StocktakingRow> rows;
    for (const auto& item : TRY(InventoryItems(call.c, group))) rows.push_back(SheetRow(item));
    const std::string today = helpers::GetCurrentDate();
    if (warehouses)
        TRY(FromWarehouse(call.c, rows, warehouse, today));
    else
        TRY(FromDocuments(call.c, rows, today));
    return OnHand(rows);
}

}  // namespace tolva::services::stocktaking_detail
