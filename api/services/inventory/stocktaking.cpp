// Stocktaking: routes under /stocktaking, on the document template. The
// counting sheet proposes each inventory item's stock of today; confirming
// turns every non-zero variance into a movement of the counted warehouse, and
// confirming again returns the stocktaking to draft with those movements
// removed. The saves and the delete are guarded by the route check of the
// middlewares; the confirmation asks right C, the return to draft right U.
#include <cmath>
#include <unordered_map>

#include "api/helpers/dates.h"
#include "api/helpers/money.h"
#include "api/services/document.h"
#include "api/services/inventory/stock_movement.h"
#include "api/services/inventory/stocktaking_record.h"
#include "api/services/sales/item_record.h"

namespace tolva::services {
namespace {

struct StocktakingResource {
    static constexpr std::string_view path = "/stocktaking";
};

double RoundQuantity(double q) {
    return std::round(q * kQuantityScale) / kQuantityScale;
}

void SetVariance(StocktakingRow& row) {
    row.Variance = row.Counted - row.Current;
    row.StockIn = row.Variance > 0 ? row.Variance : 0;
    row.StockOut = row.Variance < 0 ? -row.Variance : 0;
}

// A missing, empty or "0" id filter means none.
bool Given(const std::string& id) {
    return !id.empty() && id != "0";
}

StocktakingRow SheetRow(const Item& item) {
    StocktakingRow row;
    row.ItemID = item.ID;
    row.ItemName = item.Name;
    row.ItemCode = item.SKU;
    row.Price = item.PurchasePrice;
    return row;
}

db::Result<std::vector<Item>> InventoryItems(db::Conn& c, const std::string& group) {
    if (Given(group)) return db::select<Item>(c, "type = 'I' AND product_group_id = ? ORDER BY name", group);
    return db::select<Item>(c, "type = 'I' ORDER BY name");
}

std::vector<StocktakingRow> OnHand(std::vector<StocktakingRow>& rows) {
    std::vector<StocktakingRow> out;
    for (auto& r : rows)
        if (r.Current != 0) out.push_back(std::move(r));
    return out;
}

// The stock of one warehouse today, from its live movements.
db::Status FromWarehouse(db::Conn& c, std::vector<StocktakingRow>& rows, const std::string& warehouse,
                         const std::string& today) {
    std::unordered_map<int64_t, size_t> at;
    for (size_t i = 0; i < rows.size(); ++i) at[rows[i].ItemID] = i;
    TRY(db::query_each(
        c,
        "SELECT item_id, quantity FROM stock_movements WHERE " TOLVA_LIVE_ROW
        " AND date <= ? AND warehouse_id "
        "= ?",
        [&](const db::Statement& st) {
            if (auto it = at.find(st.int64(0)); it != at.end())
                rows[it->second].Current = RoundQuantity(rows[it->second].Current + st.real(1));
        },
        today, warehouse));
    return {};
}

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
    std::vector<double> money(rows.size(), 0);
    bool averaged = false;
    for (const auto& lines : kLines) {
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
    for (const auto& r : stored) last[r.ItemID] = &r;
    std::vector<StocktakingRow> out;
    for (const auto& item : TRY(db::select<Item>(c, "ORDER BY name"))) {
        auto it = last.find(item.ID);
        if (it == last.end()) continue;
        auto row = SheetRow(item);
        row.Current = it->second->Current;
        row.Counted = it->second->Counted;
        row.Variance = it->second->Variance;
        out.push_back(std::move(row));
    }
    return out;
}

db::Result<std::vector<StocktakingRow>> prepare(crud::Call& call) {
    if (int64_t id = PathID(call.req); id > 0) return StoredSheet(call.c, id);
    const std::string group = call.req.query_value("productgroup_id");
    if (std::string code = call.req.var("code"); !code.empty()) {
        std::vector<Item> items;
        if (Given(group))
            items = TRY(db::select<Item>(
                call.c, "type = 'I' AND sku = ? AND product_group_id = ? ORDER BY name", code, group));
        else
            items = TRY(db::select<Item>(call.c, "type = 'I' AND sku = ? ORDER BY name", code));
        if (items.empty()) return crud::Fail("No item found");
        if (items.size() > 1) return crud::Fail("Multiple items found");
        return std::vector<StocktakingRow>{SheetRow(items.front())};
    }
    const std::string warehouse = call.req.query_value("warehouse_id");
    const bool warehouses = TRY(FirstWarehouse(call.c)) > 0;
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

// Every number from outside is finite and bounded; rows name inventory items.
db::Status CheckRows(db::Conn& c, std::vector<StocktakingRow>& rows) {
    for (auto& row : rows) {
        TRY(helpers::CheckAmount("price", row.Price));
        TRY(helpers::CheckAmount("current", row.Current));
        TRY(helpers::CheckAmount("counted", row.Counted));
        if (TRY(db::count<Item>(c, "id = ? AND type = 'I'", row.ItemID)) == 0)
            return crud::Fail("Invalid item");
        SetVariance(row);
    }
    return {};
}

// The date and the warehouse of a new stocktaking.
db::Status CheckHead(db::Conn& c, Stocktaking& s) {
    s.Date = TRY(helpers::GetISO8601Date(s.Date));
    if (TRY(FirstWarehouse(c)) > 0) {
        if (s.WarehouseID == 0) return crud::Fail("Select the warehouse");
        if (!TRY(db::find<Warehouses>(c, s.WarehouseID))) return crud::Fail("Warehouse is invalid");
    }
    return {};
}

db::Result<Stocktaking> Read(db::Conn& c, int64_t id) {
    auto s = TRY(crud::Load<Stocktaking>(c, id));
    s.Rows = TRY(crud::LoadRows(c, &StocktakingRow::StocktakingID, id));
    return s;
}

// An update's rows: stored rows of items the body leaves out go; the body's
// rows replace those of their item (the last one wins), keeping its row id,
// or are added.
db::Status MergeRows(db::Conn& c, Stocktaking& s) {
    auto stored = TRY(crud::LoadRows(c, &StocktakingRow::StocktakingID, s.ID));
    std::vector<int64_t> gone;
    for (size_t i = stored.size(); i-- > 0;) {
        bool kept = false;
        for (const auto& b : s.Rows) kept = kept || b.ItemID == stored[i].ItemID;
        if (kept) continue;
        gone.push_back(stored[i].ID);
        stored.erase(stored.begin() + static_cast<std::ptrdiff_t>(i));
    }
    for (auto b : s.Rows) {
        b.StocktakingID = s.ID;
        b.ID = 0;
        bool matched = false;
        for (auto& row : stored) {
            if (row.ItemID != b.ItemID) continue;
            b.ID = row.ID;
            row = b;
            matched = true;
            break;
        }
        if (!matched) stored.push_back(b);
    }
    for (int64_t id : gone) TRY(db::hard_delete<StocktakingRow>(c, id));
    for (auto& row : stored) TRY(row.ID > 0 ? db::update(c, row) : db::insert(c, row));
    s.Rows = std::move(stored);
    return {};
}

// The movements of the variances, at the counted warehouse.
db::Status MoveStock(db::Conn& c, const Stocktaking& s) {
    StockDocument doc{.ID = s.ID, .Date = s.Date, .WarehouseID = s.WarehouseID};
    for (const auto& row : s.Rows)
        if (row.Variance != 0)
            doc.Rows.push_back({.ItemID = row.ItemID, .Price = row.Price, .Variance = row.Variance});
    return CreateFromStockTaking(c, doc);
}

// The answers are the stored stocktaking with its rows, as it reads.
struct StocktakingDocument {
    using Record = Stocktaking;
    static constexpr std::string_view path = "/stocktaking";
    static constexpr auto rows = &Stocktaking::Rows;
    static constexpr auto row_parent = &StocktakingRow::StocktakingID;
    static constexpr std::string_view confirmed = "C";
    static constexpr auto checks_rights = document::ConfirmRight | document::UnconfirmRight;
    static constexpr document::Texts texts{
        .not_draft = "Confirmed entry can't be updated",
        .confirm_not_draft = "Stocktaking is already confirmed",
    };

    // A new stocktaking's head and every row; an update's rows only.
    static db::Status validate(crud::Call& call, Stocktaking& s) {
        if (call.action == crud::Action::Create) TRY(CheckHead(call.c, s));
        return CheckRows(call.c, s.Rows);
    }
    // An update keeps the stored head but for the number.
    static db::Status before_write(crud::Call&, Stocktaking& s, const Stocktaking* stored) {
        if (!stored) return {};
        Stocktaking body = std::move(s);
        s = *stored;
        s.Number = std::move(body.Number);
        s.Username = std::move(body.Username);
        s.Status = std::move(body.Status);
        s.Sync = body.Sync;
        s.Rows = std::move(body.Rows);
        return {};
    }
    static db::Status store_rows(crud::Call& call, Stocktaking& s) {
        if (call.action == crud::Action::Create)
            return crud::ReplaceRows(call.c, &StocktakingRow::StocktakingID, s.ID, s.Rows);
        return MergeRows(call.c, s);
    }
    static db::Status move_stock(crud::Call& call, const Stocktaking& s) { return MoveStock(call.c, s); }
    static db::Status reverse(crud::Call& call, Stocktaking& s) {
        return DeleteStockMovements(call.c, {.StocktakingID = s.ID});
    }
    static db::Status can_delete(crud::Call&, const Stocktaking& s) {
        if (s.Status == confirmed) return crud::Fail("Confirmed entry can't be deleted");
        return {};
    }
};

using Stocktakings = document::Document<StocktakingDocument>;

db::Result<std::vector<Stocktaking>> list(crud::Call& call) {
    return db::select<Stocktaking>(call.c, "ORDER BY date DESC");
}

db::Result<Stocktaking> get(crud::Call& call) {
    auto s = TRY(Read(call.c, PathID(call.req)));
    if (auto w = TRY(db::find<Warehouses>(call.c, s.WarehouseID))) s.Warehouse = std::move(*w);
    if (auto g = TRY(db::find<ProductGroup>(call.c, s.ProductGroupID))) s.ProductGroup = std::move(*g);
    for (auto& row : s.Rows) {
        if (auto item = TRY(db::find<Item>(call.c, row.ItemID))) {
            row.ItemName = item->Name;
            row.ItemCode = item->SKU;
        }
    }
    return s;
}

}  // namespace

void Stocktaking::Handler(api::Router& r) {
    using R = StocktakingResource;
    using crud::Action;
    crud::Route<R, Action::List, list>(r, "GET", "/stocktaking");
    crud::Route<R, Action::Get, prepare>(r, "GET", "/stocktaking/prepare");
    crud::Route<R, Action::Get, prepare>(r, "GET", "/stocktaking/prepare/{id:[0-9]+}");
    crud::Route<R, Action::Get, prepare>(r, "GET", "/stocktaking/prepare-item/{code:[A-Za-z0-9]+}");
    r.post("/stocktaking", &Stocktakings::create);
    crud::Route<R, Action::Get, get>(r, "GET", "/stocktaking/{id:[0-9]+}");
    r.put("/stocktaking/{id:[0-9]+}", &Stocktakings::update);
    r.del("/stocktaking/{id:[0-9]+}", &Stocktakings::delete_);
    // A state change under GET: the toggle asks C or U itself.
    r.get("/stocktaking/confirm/{id:[0-9]+}", &Stocktakings::toggle);
}

}  // namespace tolva::services
