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
#include "api/services/derived_postings.h"
#include "api/services/document_read.h"
#include "api/services/inventory/document_derivations.h"
#include "api/services/inventory/stock_movement.h"
#include "api/services/inventory/stocktaking_internal.h"
#include "api/services/inventory/stocktaking_record.h"
#include "api/services/ref_cache.h"
#include "api/services/sales/item_record.h"

namespace tolva::services {
namespace {

struct StocktakingResource {
    static constexpr std::string_view path = "/stocktaking";
};

void SetVariance(StocktakingRow& row) {
    row.Variance = row.Counted - row.Current;
    row.StockIn = row.Variance > 0 ? row.Variance : 0;
    row.StockOut = row.Variance < 0 ? -row.Variance : 0;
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

// A count names its warehouse wherever warehouses are kept.
db::Result<bool> WarehousesKept(db::Conn& c) {
    return TRY(FirstWarehouse(c)) > 0;
}

// The date and the warehouse of a new stocktaking.
db::Status CheckHead(db::Conn& c, Stocktaking& s) {
    s.Date = TRY(helpers::GetISO8601Date(s.Date));
    if (TRY(WarehousesKept(c))) {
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
StockDocument CountedStock(const Stocktaking& s) {
    StockDocument doc{.ID = s.ID, .Date = s.Date, .WarehouseID = s.WarehouseID};
    for (const auto& row : s.Rows)
        if (row.Variance != 0)
            doc.Rows.push_back({.ItemID = row.ItemID, .Price = row.Price, .Variance = row.Variance});
    return doc;
}

db::Status MoveStock(db::Conn& c, const Stocktaking& s) {
    return CreateFromStockTaking(c, CountedStock(s));
}

// The answers are the stored stocktaking with its rows, as it reads.
struct StocktakingDocument {
    using Record = Stocktaking;
    static constexpr std::string_view path = "/stocktaking";
    static constexpr auto rows = &Stocktaking::Rows;
    static constexpr auto row_parent = &StocktakingRow::StocktakingID;
    static constexpr document::Required required[] = {
        {"warehouse_id", "Select the warehouse", {}, &WarehousesKept}};
    static constexpr document::Required row_required[] = {{"item_id", "Invalid item"}};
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

db::Result<document::Shown<Stocktaking>> get(crud::Call& call) {
    auto s = TRY(Read(call.c, PathID(call.req)));
    // A warehouse or group deleted since stays named, marked deleted.
    if (auto w = TRY(FindNamed<Warehouses>(call.c, s.WarehouseID))) s.Warehouse = std::move(*w);
    if (auto g = TRY(FindNamed<ProductGroup>(call.c, s.ProductGroupID))) s.ProductGroup = std::move(*g);
    for (auto& row : s.Rows) {
        if (auto item = TRY(db::find<Item>(call.c, row.ItemID))) {
            row.ItemName = item->Name;
            row.ItemCode = item->SKU;
        }
    }
    const bool draft = Stocktakings::IsDraft(s);
    return document::Show(call.c, std::move(s), draft, &Stocktaking::Rows);
}

}  // namespace

void Stocktaking::Handler(api::Router& r) {
    using R = StocktakingResource;
    using crud::Action;
    using stocktaking_detail::prepare;
    crud::Route<R, Action::List, list>(r, "GET", "/stocktaking", api::Effect::Reads);
    crud::Route<R, Action::Get, prepare>(r, "GET", "/stocktaking/prepare", api::Effect::Reads);
    crud::Route<R, Action::Get, prepare>(r, "GET", "/stocktaking/prepare/{id:[0-9]+}", api::Effect::Reads);
    crud::Route<R, Action::Get, prepare>(r, "GET", "/stocktaking/prepare-item/{code:[A-Za-z0-9]+}",
                                         api::Effect::Reads);
    r.post("/stocktaking", &Stocktakings::create);
    crud::Route<R, Action::Get, get>(r, "GET", "/stocktaking/{id:[0-9]+}", api::Effect::Reads);
    r.put("/stocktaking/{id:[0-9]+}", &Stocktakings::update);
    r.del("/stocktaking/{id:[0-9]+}", &Stocktakings::delete_);
    // A state change under GET: the toggle asks C or U itself.
    r.get("/stocktaking/confirm/{id:[0-9]+}", &Stocktakings::toggle);
}

db::Status DeriveStocktakingStock(db::Conn& c, std::span<const int64_t> ids) {
    for (const int64_t id : ids)
        TRY(DeriveOne(c, "Stocktaking", id, [&]() -> db::Status {
            std::vector<JournalEntry> none;
            const StockFilter stock{.StocktakingID = id};
            auto stored = TRY(db::find<Stocktaking>(c, id));
            if (!stored || stored->Status != StocktakingDocument::confirmed)
                return RemoveDerived(c, none, stock);
            const StockDocument doc = CountedStock(TRY(Read(c, id)));
            const auto planned = TRY(PlannedMovements(c, doc, StockSource::Stocktaking));
            if (TRY(MovesAsPlanned(c, stock, planned))) return {};
            TRY(RemoveDerived(c, none, stock));
            return CreateFromStockTaking(c, doc);
        }));
    return {};
}

}  // namespace tolva::services
