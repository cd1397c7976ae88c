// The stock ledger's entry points: what each document moves (an in per row,
// an out per item and warehouse), costed by stock_costing.h from its place in
// the ledger's order on.
//
// Quantities are worked in integer millionths (128 bits: a merged out, a
// layer's consumed part or what a document gives back may pass 64) and prices
// compared in cents, so sums such as 0.1 + 0.2 - 0.3 come out as exactly 0 and
// no residue of a cost layer stays open. An out records whether a cost layer
// covered it (`covered`); its price says nothing about that, since layers at
// price 0 exist (returns, free goods, a waybill's uncovered part in the target).
#include "api/services/inventory/stock_movement.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>

#include "api/db/database.h"
#include "api/db/orm.h"
#include "api/db/try.h"
#include "api/services/inventory/fixed_quantity.h"
#include "api/services/inventory/stock_costing.h"
#include "api/services/sync/derived.h"

namespace tolva::services {
namespace {

using stock_costing::Base;
using stock_costing::Keys;
using stock_costing::Link;
using stock_costing::Position;
using stock_costing::Source;

}  // namespace

// The items whose costing waits for the end of a DeferredStockCosts, each
// from its first place changed.
struct PendingCosts {
    std::map<int64_t, Position> from;
};

namespace {

thread_local PendingCosts* pending_costs = nullptr;

void Note(int64_t item, const Position& p) {
    auto [it, fresh] = pending_costs->from.try_emplace(item, p);
    if (!fresh) it->second = std::min(it->second, p);
}

// The movements of documents: an in per row, an out per document, item and
// warehouse (its cost is cut per layer it takes from anyway); a row that
// moves nothing records nothing.
class Merged {
  public:
    void Add(const StockMovement& m, Source source, int64_t document, int64_t to_warehouse) {
        const Fixed quantity = ToMicro(m.Quantity);
        if (quantity == 0) return;
        if (quantity < 0) {
            auto key = std::make_tuple(static_cast<int>(source), document, m.ItemID, m.WarehouseID);
            auto [it, fresh] = outs_.try_emplace(key, bases_.size());
            if (!fresh) {
                bases_[it->second].quantity += quantity;
                return;
            }
        }
        Base b;
        b.m = m;
        if (quantity < 0) b.m.Price = 0;
        b.quantity = quantity;
        b.to_warehouse = to_warehouse;
        bases_.push_back(std::move(b));
    }

    // Keys each movement and costs each item from its first one on.
    db::Status Cost(db::Conn& c, Keys& keys) {
        std::map<int64_t, std::vector<Base>> items;
        for (Base& b : bases_) {
            if (b.quantity == 0) continue;
            b.m.Quantity = FromMicro(b.quantity);
            if (b.m.StocktakingID > 0) b.m.CostKey = TRY(keys.Count(b.m.WarehouseID, b.quantity, b.m.Price));
            items[b.m.ItemID].push_back(std::move(b));
        }
        for (auto& [item, list] : items) {
            Position from{list.front().m.Date, list.front().m.CostKey};
            for (const Base& b : list) from = std::min(from, Position{b.m.Date, b.m.CostKey});
            if (pending_costs) {
                TRY(stock_costing::Record(c, list));
                Note(item, from);
            } else {
                TRY(stock_costing::Recost(c, keys, item, from, std::move(list), nullptr));
            }
        }
        return {};
    }

  private:
    std::vector<Base> bases_;
    std::map<std::tuple<int, int64_t, int64_t, int64_t>, size_t> outs_;
};

db::Result<std::unordered_map<int64_t, int64_t>> GroupWarehouses(db::Conn& c) {
    std::unordered_map<int64_t, int64_t> out;
    TRY(db::query_each(
        c, "SELECT id, warehouse_id FROM product_groups WHERE " TOLVA_LIVE_ROW " AND warehouse_id > 0",
        [&](const db::Statement& row) { out[row.int64(0)] = row.int64(1); }));
    return out;
}

// The document's movements before costing, a row each (a waybill's
// departures only).
db::Result<std::vector<StockMovement>> Plan(db::Conn& c, const StockDocument& doc, Source source) {
    std::vector<StockMovement> out;
    const int64_t first = TRY(FirstWarehouse(c));
    if (first == 0) return out;
    std::unordered_map<int64_t, int64_t> groups;
    const bool by_row = source == Source::Purchase || source == Source::Invoice || source == Source::Receipt;
    if (by_row) groups = TRY(GroupWarehouses(c));

    for (const auto& row : doc.Rows) {
        StockMovement m;
        m.Date = doc.Date;
        m.ItemID = row.ItemID;
        if (source == Source::Stocktaking) {
            // Whatever the item's type: the count is what was found.
            m.WarehouseID = doc.WarehouseID;
            m.Price = row.Price;
            m.Quantity = row.Variance;
        } else {
            if (row.ItemType != "I") continue;
            if (source == Source::Waybill) {
                m.WarehouseID = doc.FromWarehouseID;
            } else {
                m.WarehouseID = first;
                if (auto g = groups.find(row.ProductGroupID); g != groups.end()) m.WarehouseID = g->second;
                if (doc.WarehouseID > 0) m.WarehouseID = doc.WarehouseID;
            }
            m.Price = source == Source::Purchase ? row.Price : 0;
            m.Quantity = source == Source::Purchase ? row.Quantity : -row.Quantity;
        }
        // A row that moves nothing records nothing.
        if (ToMicro(m.Quantity) == 0) continue;
        Link(m, source, doc.ID);
        out.push_back(std::move(m));
    }
    return out;
}

// Records one document's movements, costed from their place in the
// ledger's order on.
db::Status DocumentEntry(db::Conn& c, const StockDocument& doc, Source source) {
    auto planned = TRY(Plan(c, doc, source));
    if (planned.empty()) return {};
    Keys keys(c);
    const std::string key =
        source == Source::Stocktaking ? std::string() : TRY(keys.Document(source, doc.ID));
    Merged merged;
    for (auto& m : planned) {
        m.CostKey = key;
        merged.Add(m, source, doc.ID, source == Source::Waybill ? doc.ToWarehouseID : 0);
    }
    return merged.Cost(c, keys);
}

struct RebuildSource {
    std::string_view document, rows;
    std::string_view sql;  // rows (date, document id, item, price, quantity, document UUID)
    Source source;
    bool negate;
};

// Live documents only, rows of inventory items, by the document's date.
// clang-format off
constexpr RebuildSource kSources[] = {
    {"purchase_invoices", "purchase_invoice_rows",
     "SELECT d.date, d.id, r.item_id, r.price, r.quantity, d.uuid FROM purchase_invoice_rows r "
     "JOIN purchase_invoices d ON d.id = r.purchase_invoice_id JOIN items i ON i.id = r.item_id "
     "WHERE " TOLVA_LIVE_ROW_OF("d") " AND d.status <> 'D' AND i.type = 'I' ORDER BY d.date, d.id, r.id",
     Source::Purchase, false},
    {"stocktakings", "stocktaking_rows",
     "SELECT d.date, d.id, r.item_id, r.price, r.stock_in, '' FROM stocktaking_rows r "
     "JOIN stocktakings d ON d.id = r.stocktaking_id JOIN items i ON i.id = r.item_id "
     "WHERE " TOLVA_LIVE_ROW_OF("d") " AND d.status = 'C' AND r.stock_in > 0 AND i.type = 'I' "
     "ORDER BY d.date, d.id, r.id",
     Source::Stocktaking, false},
    {"stocktakings", "stocktaking_rows",
     "SELECT d.date, d.id, r.item_id, r.price, r.stock_out, '' FROM stocktaking_rows r "
     "JOIN stocktakings d ON d.id = r.stocktaking_id JOIN items i ON i.id = r.item_id "
     "WHERE " TOLVA_LIVE_ROW_OF("d") " AND d.status = 'C' AND r.stock_out > 0 AND i.type = 'I' "
     "ORDER BY d.date, d.id, r.id",
     Source::Stocktaking, true},
    {"invoices", "invoice_rows",
     "SELECT d.date, d.id, r.item_id, 0, r.quantity, d.uuid FROM invoice_rows r "
     "JOIN invoices d ON d.id = r.invoice_id JOIN items i ON i.id = r.item_id "
     "WHERE " TOLVA_LIVE_ROW_OF("d") " AND d.status <> 'D' AND i.type = 'I' ORDER BY d.date, d.id, r.id",
     Source::Invoice, true},
    {"sales_receipts", "sales_receipt_rows",
     "SELECT d.date, d.id, r.item_id, 0, r.quantity, d.uuid FROM sales_receipt_rows r "
     "JOIN sales_receipts d ON d.id = r.sales_receipt_id JOIN items i ON i.id = r.item_id "
     "WHERE " TOLVA_LIVE_ROW_OF("d") " AND d.status <> 'D' AND i.type = 'I' ORDER BY d.date, d.id, r.id",
     Source::Receipt, true},
};
// clang-format on

}  // namespace

namespace {
db::Status rebuildAll(db::Conn& c, int64_t warehouse_id);
db::Status deleteMovements(db::Conn& c, const StockFilter& filter);
db::Result<bool> anyMovement(db::Conn& c, const StockFilter& filter);
}  // namespace

db::Result<int64_t> FirstWarehouse(db::Conn& c) {
    auto id = TRY(
        db::query_one<int64_t>(c, "SELECT id FROM warehouses WHERE " TOLVA_LIVE_ROW " ORDER BY id LIMIT 1"));
    return id.value_or(0);
}

db::Status CreateFrom(db::Conn& c, const StockDocument& doc, StockSource source) {
    return Derive(c, [&] { return DocumentEntry(c, doc, source); });
}

StockFilter MovementsOf(StockSource source, int64_t document_id) {
    switch (source) {
        case StockSource::Purchase:
            return {.PurchaseInvoiceID = document_id};
        case StockSource::Invoice:
            return {.InvoiceID = document_id};
        case StockSource::Receipt:
            return {.SalesReceiptID = document_id};
        case StockSource::Waybill:
            return {.WaybillID = document_id};
        case StockSource::Stocktaking:
            return {.StocktakingID = document_id};
    }
    return {};
}

db::Result<std::vector<StockMovement>> PlannedMovements(db::Conn& c, const StockDocument& doc,
                                                        StockSource source) {
    auto planned = TRY(Plan(c, doc, source));
    if (source != StockSource::Waybill) return planned;
    const size_t departures = planned.size();
    for (size_t i = 0; i < departures; ++i) {
        StockMovement in = planned[i];
        in.WarehouseID = doc.ToWarehouseID;
        in.Quantity = -in.Quantity;
        planned.push_back(std::move(in));
    }
    return planned;
}

db::Status CreateFromPurchase(db::Conn& c, const StockDocument& purchase_invoice) {
    return Derive(c, [&] { return DocumentEntry(c, purchase_invoice, Source::Purchase); });
}
db::Status CreateFromInvoice(db::Conn& c, const StockDocument& invoice) {
    return Derive(c, [&] { return DocumentEntry(c, invoice, Source::Invoice); });
}
db::Status CreateFromSalesReceipt(db::Conn& c, const StockDocument& receipt) {
    return Derive(c, [&] { return DocumentEntry(c, receipt, Source::Receipt); });
}
db::Status CreateFromWaybill(db::Conn& c, const StockDocument& waybill) {
    return Derive(c, [&] { return DocumentEntry(c, waybill, Source::Waybill); });
}
// A shortage is costed as the rebuild costs it, and a surplus is a cost layer
// like any other, so the live ledger and a rebuilt one agree.
db::Status CreateFromStockTaking(db::Conn& c, const StockDocument& stocktaking) {
    return Derive(c, [&] { return DocumentEntry(c, stocktaking, Source::Stocktaking); });
}

db::Status CreateInitial(db::Conn& c, int64_t warehouse_id) {
    return Derive(c, [&] { return rebuildAll(c, warehouse_id); });
}

db::Status DeleteStockMovements(db::Conn& c, const StockFilter& filter) {
    // A document that moved no stock (a draft, one of services alone) has
    // nothing to take back: no derivation is opened for it.
    if (!TRY(anyMovement(c, filter))) return {};
    return Derive(c, [&] { return deleteMovements(c, filter); });
}

DeferredStockCosts::DeferredStockCosts() {
    if (pending_costs) return;  // the outer one costs
    pending_ = std::make_unique<PendingCosts>();
    pending_costs = pending_.get();
}

DeferredStockCosts::~DeferredStockCosts() {
    if (pending_ && pending_costs == pending_.get()) pending_costs = nullptr;
}

db::Status DeferredStockCosts::Flush(db::Conn& c) {
    if (!pending_) return {};
    pending_costs = nullptr;
    const auto from = std::move(pending_->from);
    pending_.reset();
    return Derive(c, [&]() -> db::Status {
        Keys keys(c);
        for (const auto& [item, p] : from) TRY(stock_costing::Recost(c, keys, item, p, {}, nullptr));
        return {};
    });
}

db::Status KeyEarlierMovements(db::Database& database) {
    return database.write(
        [](db::Conn& c) { return Derive(c, [&] { return stock_costing::KeyEarlierMovements(c); }); });
}

namespace {

db::Status rebuildAll(db::Conn& c, int64_t warehouse_id) {
    Keys keys(c);
    Merged merged;
    for (const auto& s : kSources) {
        TRY(db::query_each(c, s.sql, [&](const db::Statement& row) {
            StockMovement m;
            m.Date = row.text(0);
            m.ItemID = row.int64(2);
            m.WarehouseID = warehouse_id;
            m.Price = row.real(3);
            m.Quantity = s.negate ? -row.real(4) : row.real(4);
            if (s.source != Source::Stocktaking)
                m.CostKey = stock_costing::DocumentKey(s.source, row.int64(1), row.text_view(5));
            Link(m, s.source, row.int64(1));
            merged.Add(m, s.source, row.int64(1), 0);
        }));
    }
    return merged.Cost(c, keys);
}

// The terms (" AND ...") that pick the movements `filter` names, and what
// they bind; no term when it names none.
struct Picked {
    std::string cond;
    db::Values args;
};
Picked pick(const StockFilter& filter) {
    Picked out;
    auto add = [&](std::string_view column, int64_t value) {
        if (value <= 0) return;
        // The literal bound lets the partial index of the column serve.
        out.cond += " AND ";
        out.cond += column;
        out.cond += " > 0 AND ";
        out.cond += column;
        out.cond += " = ?";
        out.args.emplace_back(value);
    };
    add("item_id", filter.ItemID);
    add("warehouse_id", filter.WarehouseID);
    add("invoice_id", filter.InvoiceID);
    add("sales_receipt_id", filter.SalesReceiptID);
    add("purchase_invoice_id", filter.PurchaseInvoiceID);
    add("stocktaking_id", filter.StocktakingID);
    add("waybill_id", filter.WaybillID);
    return out;
}

// Whether a live movement is among those `filter` names.
db::Result<bool> anyMovement(db::Conn& c, const StockFilter& filter) {
    const Picked picked = pick(filter);
    if (picked.cond.empty()) return false;
    auto st = TRY(c.cached("SELECT 1 FROM stock_movements WHERE " TOLVA_LIVE_ROW + picked.cond + " LIMIT 1"));
    TRY(db::bind_all(*st, 1, picked.args));
    return st->step();
}

// The removed movements' items, each costed again from the first removed one on.
db::Status deleteMovements(db::Conn& c, const StockFilter& filter) {
    auto [cond, args] = pick(filter);
    if (cond.empty()) return {};

    std::map<int64_t, Position> from;
    TRY(db::query_each(
        c, "SELECT item_id, date, cost_key FROM stock_movements WHERE " TOLVA_LIVE_ROW + cond,
        [&](const db::Statement& row) {
            Position p{row.text(1), row.text(2)};
            auto [it, fresh] = from.try_emplace(row.int64(0), p);
            if (!fresh) it->second = std::min(it->second, p);
        },
        args));
    if (pending_costs) {
        std::map<int64_t, std::vector<StockMovement>> rows;
        for (auto& m :
             TRY(db::select<StockMovement>(c, std::string_view(cond).substr(sizeof(" AND ") - 1), args)))
            rows[m.ItemID].push_back(std::move(m));
        for (const auto& [item, list] : rows) {
            TRY(stock_costing::Detach(c, item, list));
            Note(item, from[item]);
        }
        return {};
    }
    Keys keys(c);
    for (const auto& [item, p] : from) TRY(stock_costing::Recost(c, keys, item, p, {}, &filter));
    return {};
}

}  // namespace

db::Result<std::vector<StockMovement>> GetStockMovements(db::Conn& c, std::string_view end_date,
                                                         int64_t item_id) {
    std::string end(end_date.empty() ? std::string_view("9999-99-99") : end_date);
    if (item_id > 0) return db::select<StockMovement>(c, "date <= ? AND item_id = ?", end, item_id);
    return db::select<StockMovement>(c, "date <= ?", end);
}

}  // namespace tolva::services
