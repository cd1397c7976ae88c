// Waybills: routes under /waybills, on the document template. A draft is
// confirmed by create or update with confirm=1 (the number taken from the
// caller's waybill sequence, the stock moved between the two warehouses);
// unconfirm and the delete of a confirmed waybill remove its movements. Every
// step asks the caller's right on waybills itself.

#include "api/helpers/dates.h"
#include "api/helpers/money.h"
#include "api/services/auth/users.h"
#include "api/services/derived_postings.h"
#include "api/services/document_read.h"
#include "api/services/inventory/document_derivations.h"
#include "api/services/inventory/stock_movement.h"
#include "api/services/inventory/waybill_record.h"
#include "api/services/ref_cache.h"
#include "api/services/sync/derived.h"

namespace tolva::services {
namespace {

// Serves waybills, which move stock from one warehouse to another. WaybillDocument gives the
// shared document template its texts, checks and stock steps, and the template's handlers do the
// writing; list and get are written here and fill each waybill through Complete. WaybillStock
// turns a waybill into the movements it stands for. Both MoveStock and DeriveWaybillStock build on
// it, so confirming and re-deriving plan from the same rows.
constexpr std::string_view kNotFound = "Waybill not found";

struct WaybillResource {
    static constexpr std::string_view path = "/waybills";
};

// The rules of create and update, first failure answers.
db::Status Validate(db::Conn& c, Waybill& wb) {
    // These checks need no query, so an incomplete waybill is refused before the database is asked
    // anything.
    if (wb.FromWarehouseID == 0) return crud::Fail("From warehouse is mandatory");
    if (wb.ToWarehouseID == 0) return crud::Fail("To warehouse is mandatory");
    if (wb.FromWarehouseID == wb.ToWarehouseID) return crud::Fail("From and to warehouses are same");
    if (wb.Date.empty()) return crud::Fail("waybill date is mandatory");
    // Rewrites the date in place, so whatever uses the waybill after validation sees the
    // normalised form; list compares and sorts on that column.
    wb.Date = TRY(helpers::GetISO8601Date(wb.Date));
    if (wb.Rows.empty()) return crud::Fail("Missing waybill rows");
    if (!TRY(db::find<Warehouses>(c, wb.FromWarehouseID))) return crud::Fail("From warehouse is invalid");
    if (!TRY(db::find<Warehouses>(c, wb.ToWarehouseID))) return crud::Fail("To warehouse is invalid");
    for (const auto& row : wb.Rows) {
        // Written as a negation so that a NaN quantity is refused too, which a plain `<= 0` test
        // would let through.
        if (!(row.Quantity > 0)) return crud::Fail("Waybill row quantity is mandatory (greater than zero)");
        TRY(helpers::CheckAmount("quantity", row.Quantity));
        // Counting on id and type together gives an unknown item and one of another type the same
        // answer.
        auto n = TRY(db::count<Item>(c, "id = ? AND type = 'I'", row.ItemID));
        if (n == 0) return crud::Fail("Invalid item");
    }
    return {};
}

// A LIKE pattern finding `text` anywhere, its own wildcards taken literally.
std::string ContainsPattern(std::string_view text) {
    std::string p = "%";
    for (char ch : text) {
        // The backslash is escaped as well, because list names it as the ESCAPE character: `5%_a`
        // becomes `%5\%\_a%`, matching that literal text anywhere in a number.
        if (ch == '%' || ch == '_' || ch == '\\') p += '\\';
        p += ch;
    }
    p += '%';
    return p;
}

// The header and its rows are loaded separately; names of warehouses, items and units stay
// unfilled until Complete runs.
db::Result<Waybill> Read(db::Conn& c, int64_t id, std::string_view not_found) {
    auto wb = TRY(crud::Load<Waybill>(c, id, not_found));
    wb.Rows = TRY(crud::LoadRows(c, &WaybillRow::WaybillID, id));
    return wb;
}

// The warehouses, each row's item and the item's unit; one deleted since
// stays named, marked deleted (FindNamed).
db::Status Complete(db::Conn& c, Waybill& wb) {
    if (auto w = TRY(FindNamed<Warehouses>(c, wb.FromWarehouseID))) wb.FromWarehouse = std::move(*w);
    if (auto w = TRY(FindNamed<Warehouses>(c, wb.ToWarehouseID))) wb.ToWarehouse = std::move(*w);
    for (auto& row : wb.Rows) {
        auto item = TRY(FindNamed<Item>(c, row.ItemID));
        // An item that cannot be named leaves the row with its ItemID only, and its unit is not
        // looked up; the waybill is still answered.
        if (!item) continue;
        row.Item = std::move(*item);
        if (row.Item.UnitID > 0)
            if (auto u = TRY(FindNamed<Unit>(c, row.Item.UnitID))) row.Item.Unit = std::move(*u);
    }
    return {};
}

// The stock a confirmed waybill moves, from one warehouse to the other.
db::Result<StockDocument> WaybillStock(db::Conn& c, const Waybill& wb) {
    StockDocument doc{.ID = wb.ID,
                      .Date = wb.Date,
                      .FromWarehouseID = wb.FromWarehouseID,
                      .ToWarehouseID = wb.ToWarehouseID};
    for (const auto& row : wb.Rows) {
        // An item deleted since still moves what a confirmed waybill moved.
        auto item = TRY(Deriving() ? db::select_including_deleted<Item>(c, "id = ?", row.ItemID)
                                   : db::select<Item>(c, "id = ?", row.ItemID));
        // A row whose item is not found is still passed on, with an empty ItemType, so the
        // document has one row for each waybill row.
        doc.Rows.push_back(
            {.ItemID = row.ItemID, .ItemType = item.empty() ? "" : item.front().Type, .Quantity = row.Quantity});
    }
    return doc;
}

db::Status MoveStock(db::Conn& c, const Waybill& wb) {
    return CreateFromWaybill(c, TRY(WaybillStock(c, wb)));
}

struct WaybillDocument {
    using Record = Waybill;
    static constexpr std::string_view path = "/waybills";
    static constexpr auto rows = &Waybill::Rows;
    static constexpr auto row_parent = &WaybillRow::WaybillID;
    static constexpr document::Required required[] = {{"from_warehouse_id", "From warehouse is mandatory"},
                                                      {"to_warehouse_id", "To warehouse is mandatory"}};
    static constexpr document::Required row_required[] = {{"item_id", "Invalid item"}};
    // DeriveWaybillStock compares the stored status with this same value to decide whether a
    // waybill should have movements.
    static constexpr std::string_view confirmed = "C";
    static constexpr auto sequence = document::Sequence::Waybill;
    static constexpr auto checks_rights = document::AllRights;
    static constexpr document::Texts texts{
        .update_not_found = kNotFound,
        .not_draft = "Waybill not in draft state",
        .confirm_not_draft = "Confirm failed: Waybill not in draft state",
        .unconfirm_not_found = "Waybill not found. record not found",
        .not_confirmed = "Unconfirm failed: Waybill is not confirmed",
        .delete_not_found = kNotFound,
        .number_not_set = "Number sequence is not set",
    };

    static db::Status shape(crud::Call& call, Waybill& wb) { return Complete(call.c, wb); }
    static db::Status validate(crud::Call& call, Waybill& wb) { return Validate(call.c, wb); }
    static db::Status move_stock(crud::Call& call, const Waybill& wb) { return MoveStock(call.c, wb); }
    // Movements are found by the waybill's ID alone, so reversal does not depend on its current
    // rows or warehouses.
    static db::Status reverse(crud::Call& call, Waybill& wb) {
        return DeleteStockMovements(call.c, {.WaybillID = wb.ID});
    }
    // A save that confirms answers the empty text.
    static db::Status answer_confirmed(crud::Call&, const Waybill&) { return {}; }
};

using Waybills = document::Document<WaybillDocument>;

db::Result<document::Shown<Waybill>> get(crud::Call& call) {
    auto wb = Read(call.c, PathID(call.req), kNotFound);
    // Whatever error Read returned, the caller gets the not-found text; errors from Complete are
    // passed on as they are.
    if (!wb) return crud::Fail(kNotFound);
    TRY(Complete(call.c, *wb));
    // Taken before the call below, since function arguments have no fixed order and the waybill is
    // moved from in that call.
    const bool draft = Waybills::IsDraft(*wb);
    return document::Show(call.c, std::move(*wb), draft, &Waybill::Rows);
}

db::Result<std::vector<Waybill>> list(crud::Call& call) {
    std::string start = call.req.query_value("date_start");
    std::string end = call.req.query_value("date_end");
    // Without dates the range runs from the first of this month to today: asked on 17 May, it
    // covers 1 to 17 May, both days included.
    start = TRY(helpers::GetISO8601Date(start.empty() ? helpers::GetFirstDayOfCurrentMonth() : start));
    end = TRY(helpers::GetISO8601Date(end.empty() ? helpers::GetCurrentDate() : end));
    std::string cond = "date >= ? AND date <= ?";
    // Values are bound by position, so each condition added below must append its value in the
    // same step.
    db::Values args{start, end};
    if (std::string status = call.req.query_value("status"); !status.empty()) {
        cond += " AND status = ?";
        args.emplace_back(status);
    }
    if (std::string q = call.req.query_value("q"); !q.empty()) {
        cond += " AND number LIKE ? ESCAPE '\\'";
        args.emplace_back(ContainsPattern(q));
    }
    auto out = TRY(db::select<Waybill>(call.c, cond + " ORDER BY date DESC, number DESC", args));
    for (auto& wb : out) {
        wb.Rows = TRY(crud::LoadRows(call.c, &WaybillRow::WaybillID, wb.ID));
        TRY(Complete(call.c, wb));
    }
    return out;
}

}  // namespace

// The id patterns accept digits only, so `/waybills/unconfirm/7` cannot be taken for a waybill id.
void Waybill::Handler(api::Router& r) {
    using R = WaybillResource;
    using crud::Action;
    crud::Route<R, Action::List, list>(r, "GET", "/waybills", api::Effect::Reads);
    r.post("/waybills", &Waybills::create);
    crud::Route<R, Action::Get, get>(r, "GET", "/waybills/{id:[0-9]+}", api::Effect::Reads);
    r.put("/waybills/{id:[0-9]+}", &Waybills::update);
    r.del("/waybills/{id:[0-9]+}", &Waybills::delete_);
    r.put("/waybills/unconfirm/{id:[0-9]+}", &Waybills::unconfirm);
}

// Brings the stored movements of each given waybill in line with its present state; the first
// error returned ends the loop, leaving later ids untouched.
db::Status DeriveWaybillStock(db::Conn& c, std::span<const int64_t> ids) {
    for (const int64_t id : ids)
        TRY(DeriveOne(c, "Waybill", id, [&]() -> db::Status {
            // Stays empty: a waybill hands RemoveDerived no journal entries, only the stock
            // filter.
            std::vector<JournalEntry> none;
            const StockFilter stock{.WaybillID = id};
            auto stored = TRY(db::find<Waybill>(c, id));
            // A waybill that is gone or not confirmed should have no movements, so any left are
            // removed.
            if (!stored || stored->Status != WaybillDocument::confirmed) return RemoveDerived(c, none, stock);
            Waybill wb = TRY(Read(c, id, kNotFound));
            const StockDocument doc = TRY(WaybillStock(c, wb));
            const auto planned = TRY(PlannedMovements(c, doc, StockSource::Waybill));
            // Movements that already match the plan are left alone, so running this again rewrites
            // nothing.
            if (TRY(MovesAsPlanned(c, stock, planned))) return {};
            // The old movements go first; if a stored 5 should now be 8, creating without removing
            // would leave 13 moved.
            TRY(RemoveDerived(c, none, stock));
            return CreateFromWaybill(c, doc);
        }));
    return {};
}

}  // namespace tolva::services
