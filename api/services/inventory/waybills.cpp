// Waybills: routes under /waybills. A draft is confirmed by create or update
// with confirm=1: the number is taken and the stock moves in one write
// transaction, after the draft itself was stored in its own.
#include <unordered_map>
#include <unordered_set>

#include "api/helpers/dates.h"
#include "api/helpers/money.h"
#include "api/models/token.h"
#include "api/services/auth/users.h"
#include "api/services/core/number_sequence.h"
#include "api/services/crud.h"
#include "api/services/inventory/stock_movement.h"
#include "api/services/inventory/waybill_record.h"

namespace tolva::services {
namespace {

constexpr std::string_view kNotFound = "Waybill not found";

struct WaybillResource {
    static constexpr std::string_view path = "/waybills";
};

db::Status Right(access::Access& acc, std::string_view letter) {
    return crud::Right<WaybillResource>(acc, letter);
}

// The rules of create and update, first failure answers.
db::Status Validate(db::Conn& c, access::Access& acc, Waybill& wb) {
    TRY(Right(acc, wb.ID == 0 ? "A" : "E"));
    if (wb.FromWarehouseID == 0) return crud::Fail("From warehouse is mandatory");
    if (wb.ToWarehouseID == 0) return crud::Fail("To warehouse is mandatory");
    if (wb.FromWarehouseID == wb.ToWarehouseID) return crud::Fail("From and to warehouses are same");
    if (wb.Date.empty()) return crud::Fail("waybill date is mandatory");
    wb.Date = TRY(helpers::GetISO8601Date(wb.Date));
    if (wb.Rows.empty()) return crud::Fail("Missing waybill rows");
    if (!TRY(db::find<Warehouses>(c, wb.FromWarehouseID))) return crud::Fail("From warehouse is invalid");
    if (!TRY(db::find<Warehouses>(c, wb.ToWarehouseID))) return crud::Fail("To warehouse is invalid");
    for (const auto& row : wb.Rows) {
        if (!(row.Quantity > 0)) return crud::Fail("Waybill row quantity is mandatory (greater than zero)");
        TRY(helpers::CheckAmount("quantity", row.Quantity));
        auto n = TRY(db::count<Item>(c, "id = ? AND type = 'I'", row.ItemID));
        if (n == 0) return crud::Fail("Invalid item");
    }
    return {};
}

// A LIKE pattern finding `text` anywhere, its own wildcards taken literally.
std::string ContainsPattern(std::string_view text) {
    std::string p = "%";
    for (char ch : text) {
        if (ch == '%' || ch == '_' || ch == '\\') p += '\\';
        p += ch;
    }
    p += '%';
    return p;
}

db::Result<Users> RequestUser(db::Conn& c, const api::Request& req) {
    auto token = TRY(models::GetToken(req));
    Users user;
    user.ID = static_cast<int64_t>(token.UserID);
    TRY(GetByID(c, user));
    return user;
}

// Whether the user's waybill sequence can number a waybill of that date;
// nothing is taken.
db::Status SequenceCheck(db::Conn& c, const api::Request& req, std::string_view date) {
    auto user = TRY(RequestUser(c, req));
    auto seq = GetNumberBySequenceID(c, user.WaybillSequenceID, date);
    if (user.WaybillSequenceID == 0 || !seq) return crud::Fail("Number sequence is not set");
    if (!seq->IsValid) return crud::Fail("Number sequence is not valid");
    return {};
}

db::Result<Waybill> Read(db::Conn& c, int64_t id, std::string_view not_found) {
    auto wb = TRY(crud::Load<Waybill>(c, id, not_found));
    wb.Rows = TRY(crud::LoadRows(c, &WaybillRow::WaybillID, id));
    return wb;
}

// The warehouses, each row's item and the item's unit.
db::Status Complete(db::Conn& c, Waybill& wb) {
    if (auto w = TRY(db::find<Warehouses>(c, wb.FromWarehouseID))) wb.FromWarehouse = std::move(*w);
    if (auto w = TRY(db::find<Warehouses>(c, wb.ToWarehouseID))) wb.ToWarehouse = std::move(*w);
    for (auto& row : wb.Rows) {
        auto item = TRY(db::find<Item>(c, row.ItemID));
        if (!item) continue;
        row.Item = std::move(*item);
        if (row.Item.UnitID > 0)
            if (auto u = TRY(db::find<Unit>(c, row.Item.UnitID))) row.Item.Unit = std::move(*u);
    }
    return {};
}

db::Status StoreDraft(db::Conn& c, Waybill& wb, bool create) {
    if (create)
        TRY(db::insert(c, wb));
    else
        TRY(db::update(c, wb));
    TRY(crud::ReplaceRows(c, &WaybillRow::WaybillID, wb.ID, wb.Rows));
    return {};
}

// Confirms a stored draft: status, number and movements in the caller's
// write transaction, the status re-read there.
db::Status Confirm(db::Conn& c, const api::Request& req, access::Access& acc, int64_t id) {
    auto wb = TRY(Read(c, id, crud::kRecordNotFound));
    TRY(Right(acc, "C"));
    if (wb.Status != "D") return crud::Fail("Confirm failed: Waybill not in draft state");
    auto user = TRY(RequestUser(c, req));
    auto taken = TakeNumber(c, user.WaybillSequenceID, wb.Date);
    if (!taken)
        return std::unexpected(taken.error().kind == NumberFailure::NotSet
                                   ? db::Error("Number sequence is not set")
                                   : taken.error().error);
    wb.Status = "C";
    wb.Number = taken->Number;
    TRY(db::update(c, wb));

    StockDocument doc{.ID = wb.ID,
                      .Date = wb.Date,
                      .FromWarehouseID = wb.FromWarehouseID,
                      .ToWarehouseID = wb.ToWarehouseID};
    for (const auto& row : wb.Rows) {
        auto item = TRY(db::find<Item>(c, row.ItemID));
        doc.Rows.push_back(
            {.ItemID = row.ItemID, .ItemType = item ? item->Type : "", .Quantity = row.Quantity});
    }
    TRY(CreateFromWaybill(c, doc));
    return {};
}

// Create and update: the draft in one transaction, then with confirm=1 the
// confirmation in another; when only that fails, the draft stays.
void Save(api::Request& req, api::Response& w, bool create) {
    auto decoded = crud::Decode<Waybill>(req);
    if (!decoded) return models::APIResult{}.SetError(w, decoded.error());
    auto h = RequestDatabase(req, w);
    if (!h) return;
    auto acc = access::ForRequest(req);
    const bool confirm = req.query_value("confirm") == "1";
    Waybill& wb = *decoded;
    auto stored = h->Database->write([&](db::Conn& c) -> db::Result<Waybill> {
        if (create) {
            wb.ID = 0;
            wb.Sync = {};
            TRY(Validate(c, acc, wb));
            if (confirm) TRY(SequenceCheck(c, req, wb.Date));
        } else {
            if (confirm) TRY(SequenceCheck(c, req, wb.Date));
            wb.ID = PathID(req);
            auto was = crud::Load<Waybill>(c, wb.ID, kNotFound);
            if (!was) return crud::Fail(kNotFound);
            if (was->Status != "D") return crud::Fail("Waybill not in draft state");
            TRY(Validate(c, acc, wb));
            wb.Sync = was->Sync;
        }
        wb.Status = "D";
        wb.Username = models::GetUserFromContext(req);
        TRY(StoreDraft(c, wb, create));
        auto out = TRY(Read(c, wb.ID, kNotFound));
        TRY(Complete(c, out));
        return out;
    });
    if (!stored) return models::APIResult{}.SetError(w, stored.error());
    if (!confirm) return models::APIResult{}.SetSuccess(w, *stored);
    auto done = h->Database->write([&](db::Conn& c) { return Confirm(c, req, acc, stored->ID); });
    if (!done) return models::APIResult{}.SetError(w, done.error());
    models::APIResult{}.SetSuccess(w, std::string());
}

void create(api::Request& req, api::Response& w) {
    Save(req, w, true);
}
void update(api::Request& req, api::Response& w) {
    Save(req, w, false);
}

db::Result<Waybill> get(crud::Call& call) {
    auto wb = Read(call.c, PathID(call.req), kNotFound);
    if (!wb) return crud::Fail(kNotFound);
    TRY(Complete(call.c, *wb));
    return std::move(*wb);
}

db::Result<std::vector<Waybill>> list(crud::Call& call) {
    std::string start = call.req.query_value("date_start");
    std::string end = call.req.query_value("date_end");
    start = TRY(helpers::GetISO8601Date(start.empty() ? helpers::GetFirstDayOfCurrentMonth() : start));
    end = TRY(helpers::GetISO8601Date(end.empty() ? helpers::GetCurrentDate() : end));
    std::string cond = "date >= ? AND date <= ?";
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

db::Result<Waybill> unconfirm(crud::Call& call) {
    const int64_t id = PathID(call.req);
    auto wb = Read(call.c, id, crud::kRecordNotFound);
    if (!wb)
        return crud::NotFoundAs(wb.error(),
                                std::string(kNotFound) + ". " + std::string(crud::kRecordNotFound));
    TRY(Right(call.acc, "U"));
    if (wb->Status != "C") return crud::Fail("Unconfirm failed: Waybill is not confirmed");
    wb->Status = "D";
    wb->Username = models::GetUserFromContext(call.req);
    TRY(DeleteStockMovements(call.c, {.WaybillID = id}));
    TRY(db::update(call.c, *wb));
    auto out = TRY(Read(call.c, id, kNotFound));
    TRY(Complete(call.c, out));
    return out;
}

// In any state: its rows and its movements go with it.
db::Status remove(crud::Call& call) {
    const int64_t id = PathID(call.req);
    auto wb = crud::Load<Waybill>(call.c, id, kNotFound);
    if (!wb) return crud::Fail(kNotFound);
    TRY(Right(call.acc, "D"));
    TRY(crud::RemoveRows(call.c, &WaybillRow::WaybillID, id));
    TRY(DeleteStockMovements(call.c, {.WaybillID = id}));
    return crud::Remove(call.c, *wb);
}

}  // namespace

void Waybill::Handler(api::Router& r) {
    using R = WaybillResource;
    using crud::Action;
    crud::Route<R, Action::List, list>(r, "GET", "/waybills");
    r.post("/waybills", &create);
    crud::Route<R, Action::Get, get>(r, "GET", "/waybills/{id:[0-9]+}");
    r.put("/waybills/{id:[0-9]+}", &update);
    crud::Route<R, Action::Delete, remove>(r, "DELETE", "/waybills/{id:[0-9]+}");
    crud::Route<R, Action::Update, unconfirm>(r, "PUT", "/waybills/unconfirm/{id:[0-9]+}");
}

}  // namespace tolva::services
