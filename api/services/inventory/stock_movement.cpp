// The stock ledger and its first-in, first-out costing.
//
// Quantities are worked in integer millionths (128 bits: a merged out, a
// layer's consumed part or what a document gives back may pass 64) and prices
// compared in cents, so sums such as 0.1 + 0.2 - 0.3 come out as exactly 0 and
// no residue of a cost layer stays open. An out records whether cost layers covered it
// (`covered`); its price says nothing about that, since layers at price 0
// exist (returns, free goods, a waybill's uncovered part in the target).
#include "api/services/inventory/stock_movement.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "api/db/orm.h"
#include "api/db/try.h"
#include "api/services/inventory/fixed_quantity.h"
#include "api/services/sync/derived.h"

namespace tolva::services {
namespace {

int64_t Cents(double p) {
    return std::llround(p * 100.0);
}

// One movement of a run: the record with its quantities in millionths.
struct Work {
    StockMovement m;
    Fixed qty = 0;      // + in, - out
    Fixed used = 0;     // consumed part of a cost layer
    int64_t order = 0;  // among equal dates: stored by id, new ones after in build order
    bool stored = false;
    bool dirty = false;
};

constexpr int64_t kNewOrder = std::numeric_limits<int64_t>::max() / 2;

Work NewWork(StockMovement m, int64_t order) {
    Work w;
    w.qty = ToMicro(m.Quantity);
    w.m = std::move(m);
    w.order = kNewOrder + order;
    return w;
}

Work StoredWork(StockMovement m) {
    Work w;
    w.qty = ToMicro(m.Quantity);
    w.used = ToMicro(m.QuantityOut);
    w.order = m.ID;
    w.stored = true;
    w.m = std::move(m);
    return w;
}

struct Layer {
    size_t index = 0;
    Fixed remaining = 0;
    double price = 0;
};

// The costing of one run over a working list sorted by date.
class Distributor {
  public:
    explicit Distributor(std::vector<Work>& list) : list_(list) {}

    void run() {
        // Cost layers: every movement coming in with quantity left, oldest first.
        for (size_t i = 0; i < list_.size(); ++i) {
            const Work& w = list_[i];
            if (w.qty > 0 && w.qty - w.used > 0)
                layers_[w.m.ItemID].layers.push_back({i, w.qty - w.used, w.m.Price});
        }
        // Outs in date order; split parts are costed by the out they come from.
        const size_t n = list_.size();
        for (size_t i = 0; i < n; ++i)
            if (list_[i].qty < 0 && !list_[i].m.Covered) cost(i);
    }

  private:
    // A new uncovered out for the rest of `from`.
    size_t split(size_t from, Fixed quantity) {
        Work part;
        const StockMovement& o = list_[from].m;
        part.m.Date = o.Date;
        part.m.ItemID = o.ItemID;
        part.m.WarehouseID = o.WarehouseID;
        part.m.PurchaseInvoiceID = o.PurchaseInvoiceID;
        part.m.StocktakingID = o.StocktakingID;
        part.m.InvoiceID = o.InvoiceID;
        part.m.SalesReceiptID = o.SalesReceiptID;
        part.m.WaybillID = o.WaybillID;
        part.qty = -quantity;
        part.order = kNewOrder + static_cast<int64_t>(list_.size());
        list_.push_back(std::move(part));
        return list_.size() - 1;
    }

    void settle(size_t out, double price, Fixed quantity) {
        Work& w = list_[out];
        w.m.Price = price;
        w.qty = -quantity;
        w.m.Covered = true;
        w.dirty = true;
    }

    // The oldest layer with quantity left that may cost an out of `waybill`:
    // a transfer is never costed against its own arrival.
    static Layer* eligible(std::vector<Layer>& queue, size_t from, int64_t waybill,
                           const std::vector<Work>& list) {
        for (size_t i = from; i < queue.size(); ++i)
            if (queue[i].remaining > 0 && (waybill == 0 || list[queue[i].index].m.WaybillID != waybill))
                return &queue[i];
        return nullptr;
    }

    void cost(size_t out) {
        auto found = layers_.find(list_[out].m.ItemID);
        if (found == layers_.end()) return;  // stays uncovered, price as it is
        Queue& q = found->second;
        const int64_t waybill = list_[out].m.WaybillID;
        auto next = [&] {
            while (q.head < q.layers.size() && q.layers[q.head].remaining == 0) ++q.head;
            return eligible(q.layers, q.head, waybill, list_);
        };
        Layer* front = next();
        if (!front) return;
        Fixed required = -list_[out].qty;
        Fixed handled = 0;  // costed at the current price on this out
        while (true) {
            Work& layer = list_[front->index];
            const double price = front->price;
            layer.dirty = true;
            if (required <= front->remaining) {
                layer.used += required;
                front->remaining -= required;
                settle(out, price, handled + required);
                return;
            }
            const Fixed take = front->remaining;
            layer.used += take;
            front->remaining = 0;
            required -= take;
            front = next();
            if (!front) {
                settle(out, price, handled + take);
                split(out, required);  // nothing left to cost it: uncovered at price 0
                return;
            }
            if (Cents(front->price) == Cents(price)) {
                handled += take;
                continue;
            }
            settle(out, price, handled + take);
            out = split(out, required);
            handled = 0;
        }
    }

    std::vector<Work>& list_;
    struct Queue {
        std::vector<Layer> layers;  // oldest first
        size_t head = 0;            // layers before it are used up
    };
    std::unordered_map<int64_t, Queue> layers_;
};

void SortByDate(std::vector<Work>& list) {
    std::stable_sort(list.begin(), list.end(), [](const Work& a, const Work& b) {
        if (a.m.Date != b.m.Date) return a.m.Date < b.m.Date;
        return a.order < b.order;
    });
}

// Writes the run: new movements inserted, changed stored ones updated.
db::Status Save(db::Conn& c, std::vector<Work>& list) {
    for (auto& w : list) {
        if (w.stored && !w.dirty) continue;
        w.m.Quantity = FromMicro(w.qty);
        w.m.QuantityOut = w.qty > 0 ? FromMicro(w.used) : 0;
        if (w.stored)
            TRY(db::update(c, w.m));
        else
            TRY(db::insert(c, w.m));
    }
    return {};
}

constexpr std::string_view kOpenLayers =
    "item_id = ? AND quantity > 0 AND quantity <> quantity_out AND " TOLVA_LIVE_ROW;
constexpr std::string_view kUncoveredOuts =
    "item_id = ? AND quantity < 0 AND covered = 0 AND " TOLVA_LIVE_ROW;

db::Result<bool> AnyStored(db::Conn& c, std::string_view cond, int64_t item) {
    auto found = TRY(db::query_one<int64_t>(
        c, "SELECT 1 FROM stock_movements WHERE " + std::string(cond) + " LIMIT 1", item));
    return found.has_value();
}

// The open cost layers and the uncovered outs of one item, in every
// warehouse; none when the run cannot cost anything of the item (no layer or
// no out on either side), so buying what is never sold or selling what is
// never bought costs nothing to read.
db::Status ReadOpen(db::Conn& c, int64_t item, bool new_in, bool new_out, std::vector<Work>& list) {
    if (!new_in && !TRY(AnyStored(c, kOpenLayers, item))) return {};
    if (!new_out && !TRY(AnyStored(c, kUncoveredOuts, item))) return {};
    for (auto& m : TRY(db::select<StockMovement>(c, std::string(kOpenLayers) + " ORDER BY date, id", item)))
        list.push_back(StoredWork(std::move(m)));
    for (auto& m :
         TRY(db::select<StockMovement>(c, std::string(kUncoveredOuts) + " ORDER BY date, id", item)))
        list.push_back(StoredWork(std::move(m)));
    return {};
}

db::Result<std::unordered_map<int64_t, int64_t>> GroupWarehouses(db::Conn& c) {
    std::unordered_map<int64_t, int64_t> out;
    TRY(db::query_each(
        c, "SELECT id, warehouse_id FROM product_groups WHERE " TOLVA_LIVE_ROW " AND warehouse_id > 0",
        [&](const db::Statement& row) { out[row.int64(0)] = row.int64(1); }));
    return out;
}

enum class Source { Purchase, Invoice, Receipt, Waybill, Stocktaking };

void Link(StockMovement& m, Source s, int64_t id) {
    switch (s) {
        case Source::Purchase:
            m.PurchaseInvoiceID = id;
            break;
        case Source::Invoice:
            m.InvoiceID = id;
            break;
        case Source::Receipt:
            m.SalesReceiptID = id;
            break;
        case Source::Waybill:
            m.WaybillID = id;
            break;
        case Source::Stocktaking:
            m.StocktakingID = id;
            break;
    }
}

// Records one document's movements and costs them with the item's stored
// open layers and uncovered outs.
db::Status DocumentEntry(db::Conn& c, const StockDocument& doc, Source source) {
    const int64_t first = TRY(FirstWarehouse(c));
    if (first == 0) return {};
    std::unordered_map<int64_t, int64_t> groups;
    const bool by_row = source == Source::Purchase || source == Source::Invoice || source == Source::Receipt;
    if (by_row) groups = TRY(GroupWarehouses(c));

    std::vector<Work> list;
    std::vector<int64_t> items;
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
        items.push_back(m.ItemID);
        list.push_back(NewWork(std::move(m), static_cast<int64_t>(list.size())));
    }
    if (list.empty()) return {};

    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
    const size_t built = list.size();
    for (int64_t item : items) {
        bool in = false, out = false;
        for (size_t i = 0; i < built; ++i) {
            if (list[i].m.ItemID != item) continue;
            in = in || list[i].qty > 0;
            out = out || list[i].qty < 0;
        }
        TRY(ReadOpen(c, item, in, out, list));
    }
    SortByDate(list);
    Distributor(list).run();

    if (source == Source::Waybill) {
        // The target warehouse receives every part at the cost found for it.
        const size_t n = list.size();
        for (size_t i = 0; i < n; ++i) {
            const Work& out = list[i];
            if (out.m.WaybillID != doc.ID || out.qty >= 0) continue;
            StockMovement in;
            in.Date = doc.Date;
            in.ItemID = out.m.ItemID;
            in.WarehouseID = doc.ToWarehouseID;
            in.Price = out.m.Covered ? out.m.Price : 0;
            in.Quantity = FromMicro(-out.qty);
            in.WaybillID = doc.ID;
            list.push_back(NewWork(std::move(in), static_cast<int64_t>(list.size())));
        }
    }
    return Save(c, list);
}

// One source of the rebuild: rows (date, document id, item, price, quantity).
db::Status ReadSource(db::Conn& c, std::string_view sql, Source source, bool negate, int64_t warehouse,
                      std::vector<Work>& list) {
    return db::query_each(c, sql, [&](const db::Statement& row) {
        StockMovement m;
        m.Date = std::string(row.text(0));
        m.ItemID = row.int64(2);
        m.WarehouseID = warehouse;
        m.Price = row.real(3);
        m.Quantity = negate ? -row.real(4) : row.real(4);
        Link(m, source, row.int64(1));
        if (ToMicro(m.Quantity) == 0) return;
        list.push_back(NewWork(std::move(m), static_cast<int64_t>(list.size())));
    });
}

struct RebuildSource {
    std::string_view document, rows;
    std::string_view sql;
    Source source;
    bool negate;
};

// Live documents only, rows of inventory items, by the document's date.
// clang-format off
constexpr RebuildSource kSources[] = {
    {"purchase_invoices", "purchase_invoice_rows",
     "SELECT d.date, d.id, r.item_id, r.price, r.quantity FROM purchase_invoice_rows r "
     "JOIN purchase_invoices d ON d.id = r.purchase_invoice_id JOIN items i ON i.id = r.item_id "
     "WHERE " TOLVA_LIVE_ROW_OF("d") " AND d.status <> 'D' AND i.type = 'I' ORDER BY d.date, d.id, r.id",
     Source::Purchase, false},
    {"stocktakings", "stocktaking_rows",
     "SELECT d.date, d.id, r.item_id, r.price, r.stock_in FROM stocktaking_rows r "
     "JOIN stocktakings d ON d.id = r.stocktaking_id JOIN items i ON i.id = r.item_id "
     "WHERE " TOLVA_LIVE_ROW_OF("d") " AND d.status = 'C' AND r.stock_in > 0 AND i.type = 'I' "
     "ORDER BY d.date, d.id, r.id",
     Source::Stocktaking, false},
    {"stocktakings", "stocktaking_rows",
     "SELECT d.date, d.id, r.item_id, r.price, r.stock_out FROM stocktaking_rows r "
     "JOIN stocktakings d ON d.id = r.stocktaking_id JOIN items i ON i.id = r.item_id "
     "WHERE " TOLVA_LIVE_ROW_OF("d") " AND d.status = 'C' AND r.stock_out > 0 AND i.type = 'I' "
     "ORDER BY d.date, d.id, r.id",
     Source::Stocktaking, true},
    {"invoices", "invoice_rows",
     "SELECT d.date, d.id, r.item_id, 0, r.quantity FROM invoice_rows r "
     "JOIN invoices d ON d.id = r.invoice_id JOIN items i ON i.id = r.item_id "
     "WHERE " TOLVA_LIVE_ROW_OF("d") " AND d.status <> 'D' AND i.type = 'I' ORDER BY d.date, d.id, r.id",
     Source::Invoice, true},
    {"sales_receipts", "sales_receipt_rows",
     "SELECT d.date, d.id, r.item_id, 0, r.quantity FROM sales_receipt_rows r "
     "JOIN sales_receipts d ON d.id = r.sales_receipt_id JOIN items i ON i.id = r.item_id "
     "WHERE " TOLVA_LIVE_ROW_OF("d") " AND d.status <> 'D' AND i.type = 'I' ORDER BY d.date, d.id, r.id",
     Source::Receipt, true},
};
// clang-format on

}  // namespace

namespace {
db::Status rebuildAll(db::Conn& c, int64_t warehouse_id);
db::Result<bool> anyMovement(db::Conn& c, const StockFilter& filter);
db::Status deleteMovements(db::Conn& c, const StockFilter& filter);
}  // namespace

db::Result<int64_t> FirstWarehouse(db::Conn& c) {
    auto id = TRY(
        db::query_one<int64_t>(c, "SELECT id FROM warehouses WHERE " TOLVA_LIVE_ROW " ORDER BY id LIMIT 1"));
    return id.value_or(0);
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

namespace {

db::Status rebuildAll(db::Conn& c, int64_t warehouse_id) {
    std::vector<Work> list;
    for (const auto& s : kSources) TRY(ReadSource(c, s.sql, s.source, s.negate, warehouse_id, list));
    if (list.empty()) return {};
    SortByDate(list);
    Distributor(list).run();
    return Save(c, list);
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

db::Status deleteMovements(db::Conn& c, const StockFilter& filter) {
    auto [cond, args] = pick(filter);
    if (cond.empty()) return {};

    // What the removed outs took from cost layers goes back, newest layer first.
    std::unordered_map<int64_t, Fixed> back;
    std::vector<int64_t> order;
    TRY(db::query_each(
        c,
        "SELECT item_id, quantity FROM stock_movements WHERE " TOLVA_LIVE_ROW
        " AND quantity < 0 AND covered = "
        "1" +
            cond,
        [&](const db::Statement& row) {
            auto [it, added] = back.try_emplace(row.int64(0), 0);
            if (added) order.push_back(row.int64(0));
            it->second -= ToMicro(row.real(1));
        },
        args));
    const int64_t now = db::now_unix();
    for (int64_t item : order) {
        Fixed amount = back[item];
        std::vector<std::pair<int64_t, Fixed>> touched;  // id, new quantity_out
        auto st = TRY(
            c.cached("SELECT id, quantity_out FROM stock_movements WHERE item_id = ? AND quantity > 0 AND "
                     "quantity_out > 0 AND " TOLVA_LIVE_ROW " ORDER BY date DESC, id DESC"));
        TRY(st->bind(1, item));
        while (amount > 0) {
            if (!TRY(st->step())) break;  // the rest has nothing to go back to
            const Fixed used = ToMicro(st->real(1));
            const Fixed given = std::min(amount, used);
            amount -= given;
            touched.emplace_back(st->int64(0), used - given);
        }
        for (auto [id, used] : touched)
            TRY(db::exec(c, "UPDATE stock_movements SET quantity_out = ?, edited = ? WHERE id = ?",
                         FromMicro(used), now, id));
    }
    // Synchronised movements leave a soft-deleted row behind for the server.
    return db::remove_where<StockMovement>(c, std::string_view(cond).substr(sizeof(" AND ") - 1), args);
}

}  // namespace

db::Result<std::vector<StockMovement>> GetStockMovements(db::Conn& c, std::string_view end_date,
                                                         int64_t item_id) {
    std::string end(end_date.empty() ? std::string_view("9999-99-99") : end_date);
    if (item_id > 0) return db::select<StockMovement>(c, "date <= ? AND item_id = ?", end, item_id);
    return db::select<StockMovement>(c, "date <= ?", end);
}

}  // namespace tolva::services
