/*
 * Keeps the cost of an item's stock first in, first out: ins are layers with a price, outs take
 * their cost from layers, and an out that finds too little waits as an uncovered row at price 0. A
 * change at some date replays the item from that position on: the stored rows are read, their
 * effect on earlier rows is undone, the movements are rebuilt and ordered, costed through the FIFO
 * ledger, and written back over the old rows where possible. Order within a day comes from text
 * keys built from document and warehouse UUIDs, with local ids as the fallback. Rows can also be
 * stored uncosted and left for a later replay.
 */
#include "api/services/inventory/stock_costing.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_set>

#include "api/db/orm.h"
#include "api/db/try.h"
#include "api/services/inventory/fifo_rule.h"

namespace tolva::services::stock_costing {
namespace {

// Prices are compared as whole cents, so two doubles that differ by less than the rounding count
// as one price: 12.34 gives 1234.
int64_t Cents(double p) {
    return std::llround(p * 100.0);
}

struct SourceInfo {
    std::string_view table, column;
    char letter;
};

// The array is indexed by the enum's value, so its rows must stay in the order in which Source is
// declared.
const SourceInfo& InfoOf(Source s) {
    static constexpr SourceInfo kInfo[] = {
        {"purchase_invoices", "purchase_invoice_id", 'P'}, {"invoices", "invoice_id", 'I'},
        {"sales_receipts", "sales_receipt_id", 'R'},       {"waybills", "waybill_id", 'W'},
        {"stocktakings", "stocktaking_id", 'S'},
    };
    return kInfo[static_cast<int>(s)];
}

// The first positive link in this order wins, so a row should carry one link. A row with none
// comes out as a stocktaking with whatever id it holds, 0 included.
std::pair<Source, int64_t> SourceOf(const StockMovement& m) {
    if (m.PurchaseInvoiceID > 0) return {Source::Purchase, m.PurchaseInvoiceID};
    if (m.InvoiceID > 0) return {Source::Invoice, m.InvoiceID};
    if (m.SalesReceiptID > 0) return {Source::Receipt, m.SalesReceiptID};
    if (m.WaybillID > 0) return {Source::Waybill, m.WaybillID};
    return {Source::Stocktaking, m.StocktakingID};
}

// Drops the sign and cuts the magnitude at the int64 maximum, which has 19 digits, so the result
// fits the %019 fields of the count keys.
int64_t Clamped(Fixed v) {
    constexpr Fixed kMax = std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(std::min(v < 0 ? -v : v, kMax));
}

// The rows of one document, item, warehouse and direction.
struct Group {
    // The item is not part of the key because the maps that use it hold rows of a single item.
    Source source;
    int64_t document, warehouse;
    bool out;
    auto operator<=>(const Group&) const = default;
};

Group GroupOf(const StockMovement& m) {
    auto [s, id] = SourceOf(m);
    return {s, id, m.WarehouseID, m.Quantity < 0};
}

// A wanted id of 0 or below places no condition, so a filter with no ids set matches every row.
bool Matches(const StockMovement& m, const StockFilter& f) {
    auto is = [](int64_t wanted, int64_t held) { return wanted <= 0 || wanted == held; };
    return is(f.ItemID, m.ItemID) && is(f.WarehouseID, m.WarehouseID) && is(f.InvoiceID, m.InvoiceID) &&
           is(f.SalesReceiptID, m.SalesReceiptID) && is(f.PurchaseInvoiceID, m.PurchaseInvoiceID) &&
           is(f.StocktakingID, m.StocktakingID) && is(f.WaybillID, m.WaybillID);
}

// Leaves out the row's id and Sync, which Put copies from the stored row. A field that replay can
// change must be listed here, or a change in it alone would not be written.
bool Same(const StockMovement& a, const StockMovement& b) {
    return a.Date == b.Date && a.ItemID == b.ItemID && a.WarehouseID == b.WarehouseID && a.Price == b.Price &&
           a.Quantity == b.Quantity && a.QuantityOut == b.QuantityOut && a.Covered == b.Covered &&
           a.CostKey == b.CostKey && a.CostSeq == b.CostSeq && a.LayerID == b.LayerID &&
           a.InvoiceID == b.InvoiceID && a.SalesReceiptID == b.SalesReceiptID &&
           a.PurchaseInvoiceID == b.PurchaseInvoiceID && a.StocktakingID == b.StocktakingID &&
           a.WaybillID == b.WaybillID;
}

// The movements at a position and after it, and those before it, on the
// ledger-order indexes (bound: date, date, key).
#define TOLVA_FROM "date >= ? AND (date > ? OR cost_key >= ?)"
// Together the two conditions split an item's rows at (date, key) with no overlap. For a position
// on day D with key "b", a row of D keyed "a" is before it and one keyed "b" is from it on.
#define TOLVA_BEFORE "date <= ? AND (date < ? OR cost_key < ?)"

// A cost layer of the replay: one read from before the point, or an in
// from the point on (then written by the replay).
struct LayerRec {
    int64_t id = 0;  // its row; 0 while a new one is not written
    bool before = false;
    bool arrival = false;
    Fixed quantity = 0;
    // What is left for the replay is quantity less used; Write stores used plus taken.
    Fixed used = 0;   // a layer from before: consumed there already
    Fixed taken = 0;  // consumed in the replay
    StockMovement m;  // an in of the replay as it is written
};

// An out of the replay: a waiting one from before the point (its uncovered
// row), or one from the point on.
struct OutRec {
    // Stays 0 for an out from the point on, which finds its rows through the pool in Write.
    int64_t row = 0;
    bool before = false;
    Fixed quantity = 0;  // what it has to be costed for
    StockMovement m;     // one from the point on: its rows' common part
    std::vector<size_t> pieces;
};

// Undoes what `rows` did to the item's other movements: the layers they
// consumed get it back, and the outs their layers covered wait again (the
// rows of an out merged into its uncovered one). Rows in `skip` (those being
// written again or removed) are left as they are.
db::Status Unhook(db::Conn& c, int64_t item, const std::vector<StockMovement>& rows,
                  const std::unordered_set<int64_t>& skip) {
    // One layer may have fed several of the rows, so the amounts are summed and each layer is
    // updated once.
    std::map<int64_t, Fixed> back;
    for (const auto& m : rows)
        if (m.Quantity < 0 && m.Covered && m.LayerID > 0 && !skip.contains(m.LayerID))
            back[m.LayerID] += -ToMicro(m.Quantity);
    const int64_t now = db::now_unix();
    for (const auto& [id, quantity] : back) {
        auto used =
            TRY(db::query_one<double>(c, "SELECT quantity_out FROM stock_movements WHERE id = ?", id));
        if (!used) continue;
        // Never goes below 0, even if the layer's stored figure is smaller than what its outs
        // claim.
        const Fixed left = std::max<Fixed>(0, ToMicro(*used) - quantity);
        TRY(db::exec(c, "UPDATE stock_movements SET quantity_out = ?, edited = ? WHERE id = ?",
                     FromMicro(left), now, id));
    }

    // Outs that are not in skip but were covered by one of these layers lose that cover. They are
    // grouped by document and warehouse because an out keeps a single uncovered row.
    std::map<Group, std::vector<StockMovement>> reopened;
    for (const auto& layer : rows) {
        if (layer.Quantity <= 0) continue;
        for (auto& m : TRY(db::select<StockMovement>(c, "layer_id > 0 AND layer_id = ?", layer.ID)))
            if (!skip.contains(m.ID)) reopened[GroupOf(m)].push_back(std::move(m));
    }
    for (auto& [group, pieces] : reopened) {
        // Outs are negative, so waiting is a positive sum. With pieces of -3 and -2 reopened and
        // an uncovered row of -4, that row becomes -9 and both pieces are deleted.
        Fixed waiting = 0;
        for (const auto& m : pieces) waiting += -ToMicro(m.Quantity);
        const std::string link(InfoOf(group.source).column);
        auto uncovered =
            TRY(db::select<StockMovement>(c,
                                          "item_id = ? AND warehouse_id = ? AND quantity < 0 AND "
                                          "covered = 0 AND " +
                                              link + " > 0 AND " + link + " = ?",
                                          item, group.warehouse, group.document));
        size_t gone = 0;
        if (!uncovered.empty()) {
            StockMovement& u = uncovered.front();
            u.Quantity = FromMicro(ToMicro(u.Quantity) - waiting);
            TRY(db::update(c, u));
        } else {
            // With no uncovered row to merge into, the first piece becomes it and takes the whole
            // waiting quantity; gone = 1 keeps it out of the deletion below.
            StockMovement& u = pieces.front();
            u.Price = 0;
            u.Covered = false;
            u.LayerID = 0;
            u.Quantity = FromMicro(-waiting);
            TRY(db::update(c, u));
            gone = 1;
        }
        for (size_t i = gone; i < pieces.size(); ++i)
            TRY(db::remove_where<StockMovement>(c, "id = ?", pieces[i].ID));
    }
    return {};
}

// Good for one Run per instance: the lists it gathers are appended to and not cleared.
class Replay {
  public:
    Replay(db::Conn& c, Keys& keys, int64_t item, const Position& from)
        : c_(c), keys_(keys), item_(item), from_(from) {}

    // The order matters. Reopen needs the rows ReadFrom found, and Cost reads open layers and
    // waiting outs from the table, so these must already be put back to their state before the
    // point. Write comes last, as it reuses or deletes the rows that were read.
    db::Status Run(std::vector<Base> added, const StockFilter* removed) {
        TRY(ReadFrom(removed));
        TRY(Reopen());
        TRY(Rebuild(std::move(added)));
        TRY(Cost());
        return Write();
    }

  private:
    db::Status ReadFrom(const StockFilter* removed) {
        after_ = TRY(db::select<StockMovement>(
            c_, "item_id = ? AND " TOLVA_FROM " ORDER BY date, cost_key, cost_seq, id", item_, from_.date,
            from_.date, from_.key));
        // Removed rows stay in after_ so that Reopen undoes their effect too; Rebuild and the pool
        // in Write pass them over, and the final sweep deletes them.
        for (const auto& m : after_) {
            at_.emplace(m.ID, &m);
            if (removed && Matches(m, *removed)) removed_.insert(m.ID);
        }
        return {};
    }

    // The state before the point, as if nothing from it on had happened.
    db::Status Reopen() {
        // All rows from the point on are skipped, since Write settles them itself. What changes
        // here is rows before it: layers that later outs consumed, and outs that later layers
        // covered.
        std::unordered_set<int64_t> ids;
        for (const auto& m : after_) ids.insert(m.ID);
        return Unhook(c_, item_, after_, ids);
    }

    // The movements from the point on as their documents make them: the
    // stored ones taken back (an out's rows into one, a transfer's arrival
    // left to its out), without the removed ones, with the added ones, in
    // the ledger's order.
    db::Status Rebuild(std::vector<Base> added) {
        std::map<Group, size_t> outs;
        std::map<int64_t, int64_t> arrivals;  // waybill -> warehouse
        for (const auto& m : after_) {
            if (removed_.contains(m.ID)) continue;
            // An arrival's price and split follow from its out, so just the target warehouse is
            // remembered and Arrive makes the rows afresh.
            if (m.Quantity > 0 && m.WaybillID > 0) {
                arrivals[m.WaybillID] = m.WarehouseID;
                continue;
            }
            const Group g = GroupOf(m);
            if (g.out) {
                // Costing may have split an out over several rows; rows of -4 and -6 become one
                // movement of -10 again, with the common fields taken from the first.
                auto [it, fresh] = outs.try_emplace(g, bases_.size());
                if (!fresh) {
                    bases_[it->second].quantity += ToMicro(m.Quantity);
                    continue;
                }
            }
            Base b;
            b.m = m;
            b.m.ID = 0;
            b.m.Sync = {};
            b.m.QuantityOut = 0;
            b.m.Covered = false;
            b.m.LayerID = 0;
            // An out's price is a result of costing and is worked out again, while an in's price
            // is an input and must survive.
            if (g.out) b.m.Price = 0;
            b.quantity = ToMicro(m.Quantity);
            // An in goes back to its own row by this id, so references to that layer stay valid.
            if (!g.out) b.stored = m.ID;
            bases_.push_back(std::move(b));
        }
        for (Base& b : bases_) {
            // The key of a count contains its quantity, so it can be built only after the out's
            // rows are merged above. Added movements join after this loop and must bring their key
            // and target warehouse with them.
            if (b.m.StocktakingID > 0) b.m.CostKey = TRY(keys_.Count(b.m.WarehouseID, b.quantity, b.m.Price));
            if (b.m.WaybillID <= 0 || b.quantity >= 0) continue;
            if (auto a = arrivals.find(b.m.WaybillID); a != arrivals.end()) {
                b.to_warehouse = a->second;
            } else {
                auto to = TRY(db::query_one<int64_t>(c_, "SELECT to_warehouse_id FROM waybills WHERE id = ?",
                                                     b.m.WaybillID));
                // A missing waybill gives 0, and then Cost makes no arrival for the out.
                b.to_warehouse = to.value_or(0);
            }
        }
        for (Base& b : added) bases_.push_back(std::move(b));
        std::erase_if(bases_, [](const Base& b) { return b.quantity == 0; });
        // Must run before the sort, which uses CostSeq.
        TRY(Place());
        // Two stocktakings of one warehouse and day that count alike are
        // alike: which goes first changes no cost.
        std::sort(bases_.begin(), bases_.end(), [](const Base& a, const Base& b) {
            const auto sa = SourceOf(a.m), sb = SourceOf(b.m);
            return std::tie(a.m.Date, a.m.CostKey, a.m.CostSeq, sa) <
                   std::tie(b.m.Date, b.m.CostKey, b.m.CostSeq, sb);
        });
        return {};
    }

    // Each movement's place in its document: outs first, then by the
    // warehouse's UUID, price and quantity; a transfer's arrivals right
    // after its out (spaced so that they fit between).
    db::Status Place() {
        struct Placing {
            std::tuple<int, int64_t> doc;
            bool in;
            std::string warehouse;
            int64_t cents;
            Fixed quantity;
            size_t index;
        };
        std::vector<Placing> all;
        for (size_t i = 0; i < bases_.size(); ++i) {
            const Base& b = bases_[i];
            auto [s, id] = SourceOf(b.m);
            // An out's price is not known yet, so it counts as 0 here. The index comes last in the
            // comparison, so that equal lines still have a definite order.
            all.push_back({{static_cast<int>(s), id},
                           b.quantity > 0,
                           TRY(keys_.Warehouse(b.m.WarehouseID)),
                           b.quantity > 0 ? Cents(b.m.Price) : 0,
                           b.quantity < 0 ? -b.quantity : b.quantity,
                           i});
        }
        std::sort(all.begin(), all.end(), [](const Placing& a, const Placing& b) {
            return std::tie(a.doc, a.in, a.warehouse, a.cents, a.quantity, a.index) <
                   std::tie(b.doc, b.in, b.warehouse, b.cents, b.quantity, b.index);
        });
        int64_t place = 0;
        for (size_t i = 0; i < all.size(); ++i) {
            // Numbering restarts with each document, and the shift leaves 2^32 values between
            // lines: the third line gets 8589934592 and its arrivals 8589934593 onwards, still
            // below the fourth line.
            place = i > 0 && all[i].doc == all[i - 1].doc ? place + 1 : 0;
            bases_[all[i].index].m.CostSeq = place << 32;
        }
        return {};
    }

    db::Status Cost() {
        // These read the table as Reopen left it: layers not fully consumed, and outs still
        // uncovered, both strictly before the point and in ledger order.
        auto layers = TRY(c_.cached(
            "SELECT id, quantity, quantity_out, price, waybill_id FROM stock_movements WHERE item_id = ? AND "
            "quantity > 0 AND quantity <> quantity_out AND " TOLVA_LIVE_ROW " AND " TOLVA_BEFORE
            " ORDER BY date, cost_key, cost_seq, id"));
        auto waiting = TRY(c_.cached(
            "SELECT id, quantity, waybill_id FROM stock_movements WHERE item_id = ? AND quantity < 0 AND "
            "covered = 0 AND " TOLVA_LIVE_ROW " AND " TOLVA_BEFORE " ORDER BY date, cost_key, cost_seq, id"));
        for (db::Statement* st : {&*layers, &*waiting}) {
            TRY(st->bind(1, item_));
            TRY(st->bind(2, from_.date));
            TRY(st->bind(3, from_.date));
            TRY(st->bind(4, from_.key));
        }
        // The ledger's callbacks can return a row or the end but no error. A failure is kept here,
        // ends both readers, and is returned after the loop, before any piece is used.
        std::optional<db::Error> failed;
        auto step = [&](db::Statement& st) {
            if (failed) return false;
            auto more = st.step();
            if (!more) failed = more.error();
            return more && *more;
        };
        // The ledger knows layers and outs by their index in layers_ and outs_, so entries of
        // these vectors must not be moved or erased. Rows from before the point are added when the
        // ledger asks for them.
        fifo::Ledger ledger(
            [&]() -> std::optional<fifo::Layer> {
                if (!step(*layers)) return std::nullopt;
                LayerRec l{.id = layers->int64(0),
                           .before = true,
                           .quantity = ToMicro(layers->real(1)),
                           .used = ToMicro(layers->real(2))};
                layers_.push_back(l);
                return fifo::Layer{static_cast<int64_t>(layers_.size() - 1), l.quantity - l.used,
                                   layers->real(3), layers->int64(4)};
            },
            [&]() -> std::optional<fifo::Waiting> {
                if (!step(*waiting)) return std::nullopt;
                outs_.push_back(
                    {.row = waiting->int64(0), .before = true, .quantity = -ToMicro(waiting->real(1))});
                return fifo::Waiting{static_cast<int64_t>(outs_.size() - 1), outs_.back().quantity,
                                     waiting->int64(2)};
            });

        for (const Base& b : bases_) {
            if (b.quantity < 0) {
                const auto ref = static_cast<int64_t>(outs_.size());
                outs_.push_back({.quantity = -b.quantity, .m = b.m});
                // Marks where this out's pieces begin, so that Arrive does not take those of
                // earlier outs. The arrival enters straight after its out, before the next
                // movement is costed.
                const size_t first = ledger.Pieces().size();
                ledger.Out(ref, -b.quantity, b.m.WaybillID);
                if (b.m.WaybillID > 0 && b.to_warehouse > 0) Arrive(ledger, b, first);
            } else {
                const auto ref = static_cast<int64_t>(layers_.size());
                layers_.push_back({.id = b.stored, .quantity = b.quantity, .m = b.m});
                // For a stored in, LayerRec.id is its row; for an added one it is 0, which makes
                // Write insert it.
                ledger.In(ref, b.quantity, b.m.Price, 0);
            }
        }
        if (failed) return std::unexpected(*failed);
        const auto& pieces = ledger.Pieces();
        // The ledger is local to this method, so Write needs a copy. The loop then gives each out
        // its pieces and sums what was taken from each layer.
        pieces_ = pieces;
        for (size_t i = 0; i < pieces.size(); ++i) {
            outs_[pieces[i].out].pieces.push_back(i);
            layers_[pieces[i].layer].taken += pieces[i].quantity;
        }
        return {};
    }

    // A transfer's arrival: what its out found, at each price in the order
    // found, and the rest at 0, entering the target as layers.
    void Arrive(fifo::Ledger& ledger, const Base& out, size_t first) {
        // Say an out of 10 found 4 and 3 at 2.00 and 2 at 2.50. The parts are 7 at 2.00, 2 at 2.50
        // and 1 at 0, so the target receives the full 10. Neighbouring pieces merge when their
        // prices agree in cents.
        std::vector<std::pair<Fixed, double>> parts;
        Fixed found = 0;
        for (size_t i = first; i < ledger.Pieces().size(); ++i) {
            const fifo::Piece& p = ledger.Pieces()[i];
            found += p.quantity;
            if (!parts.empty() && Cents(parts.back().second) == Cents(p.price))
                parts.back().first += p.quantity;
            else
                parts.emplace_back(p.quantity, p.price);
        }
        if (const Fixed rest = -out.quantity - found; rest > 0) {
            if (!parts.empty() && Cents(parts.back().second) == 0)
                parts.back().first += rest;
            else
                parts.emplace_back(rest, 0.0);
        }
        for (size_t j = 0; j < parts.size(); ++j) {
            LayerRec l{.arrival = true, .quantity = parts[j].first, .m = out.m};
            l.m.WarehouseID = out.to_warehouse;
            l.m.Price = parts[j].second;
            // Parts follow the out at +1, +2 and so on, inside the gap that Place left.
            l.m.CostSeq = out.m.CostSeq + 1 + static_cast<int64_t>(j);
            layers_.push_back(std::move(l));
            ledger.In(static_cast<int64_t>(layers_.size() - 1), parts[j].first, parts[j].second,
                      out.m.WaybillID);
        }
    }

    // Writes `m` over `stored` (when it differs), else as a new row.
    db::Status Put(StockMovement& m, const StockMovement* stored) {
        // Taking over a row keeps its id and Sync, and marks it so the sweep in Write spares it.
        // An unchanged row is not written at all, but m.ID is set even then, as Write reads it
        // afterwards.
        if (stored) {
            reused_.insert(stored->ID);
            m.ID = stored->ID;
            m.Sync = stored->Sync;
            if (Same(m, *stored)) return {};
            return db::update(c_, m);
        }
        m.ID = 0;
        m.Sync = {};
        return db::insert(c_, m);
    }

    db::Status Write() {
        // Rows from the point on that a new row of the same document, item,
        // warehouse and direction may take over, oldest first.
        std::map<Group, std::deque<const StockMovement*>> pool;
        for (const auto& m : after_)
            if (!removed_.contains(m.ID)) pool[GroupOf(m)].push_back(&m);
        auto next = [&](const StockMovement& m) -> const StockMovement* {
            auto it = pool.find(GroupOf(m));
            while (it != pool.end() && !it->second.empty()) {
                const StockMovement* s = it->second.front();
                it->second.pop_front();
                // Rows already put back by their own id may still be in the queue, so they are
                // passed over.
                if (!reused_.contains(s->ID)) return s;
            }
            return nullptr;
        };

        const int64_t now = db::now_unix();
        // Layers are written before outs because an out's row stores the id of its layer's row,
        // which a new layer gets only on insert.
        for (LayerRec& l : layers_) {
            if (l.before) {
                // A layer from before the point can change in its consumed quantity alone, so it
                // is left untouched when the replay took nothing from it.
                if (l.taken > 0)
                    TRY(db::exec(c_, "UPDATE stock_movements SET quantity_out = ?, edited = ? WHERE id = ?",
                                 FromMicro(l.used + l.taken), now, l.id));
                continue;
            }
            l.m.Quantity = FromMicro(l.quantity);
            l.m.QuantityOut = FromMicro(l.taken);
            l.m.Covered = false;
            l.m.LayerID = 0;
            const StockMovement* stored = nullptr;
            // An in returns to its own row, an arrival takes over an old arrival row of the same
            // waybill and warehouse, and an added in has neither and is inserted.
            if (l.id > 0) {
                auto it = at_.find(l.id);
                if (it != at_.end()) stored = it->second;
            } else if (l.arrival) {
                stored = next(l.m);
            }
            TRY(Put(l.m, stored));
            l.id = l.m.ID;
        }

        for (OutRec& o : outs_) {
            // A waiting out that found nothing keeps its row as it is.
            if (o.before && o.pieces.empty()) continue;
            std::optional<StockMovement> waited;
            if (o.before) {
                waited = TRY(db::find<StockMovement>(c_, o.row));
                if (!waited) continue;
                o.m = *waited;
            }
            bool first = true;
            // Writes one row of the out. A waiting out from before the point puts its first piece
            // over its old row and inserts the others: 10 waiting that find 4 and 3 become -4 in
            // the old row, then new rows of -3 covered and -3 uncovered.
            auto put = [&](double price, Fixed quantity, int64_t layer) -> db::Status {
                StockMovement row = o.m;
                row.Price = price;
                row.Quantity = -FromMicro(quantity);
                row.QuantityOut = 0;
                row.Covered = layer > 0;
                row.LayerID = layer;
                const StockMovement* stored = o.before ? (first ? &*waited : nullptr) : next(row);
                first = false;
                return Put(row, stored);
            };
            Fixed covered = 0;
            for (size_t i : o.pieces) {
                const fifo::Piece& p = pieces_[i];
                covered += p.quantity;
                TRY(put(p.price, p.quantity, layers_[p.layer].id));
            }
            // What no layer covered is stored as a single row at price 0 without a layer, which a
            // later replay reads as waiting.
            if (o.quantity > covered) TRY(put(0, o.quantity - covered, 0));
        }

        // Deletes what nothing took over: rows of removed documents and pieces an out no longer
        // needs. It has to come last, when reused_ is complete.
        for (const auto& m : after_)
            if (!reused_.contains(m.ID)) TRY(db::remove_where<StockMovement>(c_, "id = ?", m.ID));
        return {};
    }

    db::Conn& c_;
    Keys& keys_;
    int64_t item_;
    Position from_;
    // Must not change after ReadFrom, since at_ and the pool in Write hold pointers into it.
    std::vector<StockMovement> after_;
    std::unordered_map<int64_t, const StockMovement*> at_;
    std::unordered_set<int64_t> removed_, reused_;
    std::vector<Base> bases_;
    std::vector<LayerRec> layers_;
    std::vector<OutRec> outs_;
    std::vector<fifo::Piece> pieces_;
};

}  // namespace

// Sets one link and leaves the others alone, so m should come without any; otherwise SourceOf may
// pick another document.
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

// Without a UUID the key is built from the letter and the id, padded to 20 digits so that text
// order is number order: invoice 42 gives ~~I00000000000000000042. As "~" sorts after digits and
// letters, such documents follow those of the same day that have a UUID.
std::string DocumentKey(Source s, int64_t id, std::string_view uuid) {
    if (!uuid.empty()) return std::string(uuid);
    // KeyEarlierMovements writes the same.
    char buf[32];
    std::snprintf(buf, sizeof buf, "~~%c%020" PRId64, InfoOf(s).letter, id);
    return buf;
}

db::Result<std::string> Keys::Document(Source s, int64_t id) {
    // An empty entry means not looked up yet, as a finished key is never empty. A failed query
    // leaves it empty, so the next call tries again.
    auto& cached = documents_[{static_cast<int>(s), id}];
    if (!cached.empty()) return cached;
    std::optional<std::string> uuid;
    if (s != Source::Stocktaking)
        uuid = TRY(db::query_one<std::string>(
            c_, "SELECT uuid FROM " + std::string(InfoOf(s).table) + " WHERE id = ?", id));
    return cached = DocumentKey(s, id, uuid.value_or(""));
}

// The key holds what was counted and no local id. "+" sorts before "-", so for one warehouse and
// day the surpluses enter before the shortages are taken out. Clamped drops the sign, so prices
// are shifted by 10^15 cents to keep their order: 12.34 becomes 1000000000001234 and -1.00 becomes
// 999999999999900.
db::Result<std::string> Keys::Count(int64_t warehouse, Fixed quantity, double price) {
    const std::string w = TRY(Warehouse(warehouse));
    char buf[64];
    if (quantity < 0)
        std::snprintf(buf, sizeof buf, "~-%019" PRId64, Clamped(quantity));
    else
        std::snprintf(buf, sizeof buf, "~+%019" PRId64 "%019" PRId64, Clamped(quantity),
                      Clamped(Fixed{Cents(price)} + Fixed{1'000'000'000'000'000}));
    return "~" + w + buf;
}

db::Result<std::string> Keys::Warehouse(int64_t id) {
    auto it = warehouses_.find(id);
    if (it != warehouses_.end()) return it->second;
    auto uuid = TRY(db::query_one<std::string>(c_, "SELECT uuid FROM warehouses WHERE id = ?", id));
    // A warehouse that is not found is remembered as an empty string, hence the lookup by find and
    // not by emptiness.
    return warehouses_[id] = uuid.value_or("");
}

// The removed filter is applied just to rows from the position on, and added movements are costed
// after everything before it. So from must not lie later than the earliest movement added or
// removed. A null filter removes nothing.
db::Status Recost(db::Conn& c, Keys& keys, int64_t item, const Position& from, std::vector<Base> added,
                  const StockFilter* removed) {
    return Replay(c, keys, item, from).Run(std::move(added), removed);
}

// Stores movements without costing them: outs go in uncovered at price 0, and existing layers are
// not touched. The figures hold only once Recost has run from the earliest of them or before.
db::Status Record(db::Conn& c, const std::vector<Base>& added) {
    for (const Base& b : added) {
        StockMovement m = b.m;
        m.ID = 0;
        m.Quantity = FromMicro(b.quantity);
        m.QuantityOut = 0;
        m.Covered = false;
        m.LayerID = 0;
        if (b.quantity < 0) m.Price = 0;
        TRY(db::insert(c, m));
        if (b.quantity >= 0 || b.m.WaybillID <= 0 || b.to_warehouse <= 0) continue;
        // The transfer's arrival, priced when its out is costed.
        StockMovement arrival = m;
        arrival.ID = 0;
        arrival.WarehouseID = b.to_warehouse;
        arrival.Quantity = -m.Quantity;
        // The same place Arrive gives the first part, so the arrival sorts directly after its out.
        arrival.CostSeq = m.CostSeq + 1;
        TRY(db::insert(c, arrival));
    }
    return {};
}

// Removes rows without a replay. Unhook goes first, since it finds the dependent outs by the ids
// of these layers; the outs it reopens wait until the item is costed again. The rows must all
// belong to the given item.
db::Status Detach(db::Conn& c, int64_t item, const std::vector<StockMovement>& rows) {
    std::unordered_set<int64_t> ids;
    for (const auto& m : rows) ids.insert(m.ID);
    TRY(Unhook(c, item, rows, ids));
    for (const auto& m : rows) TRY(db::remove_where<StockMovement>(c, "id = ?", m.ID));
    return {};
}

db::Status KeyEarlierMovements(db::Conn& c) {
    if (!TRY(db::table_exists(c, "stock_movements"))) return {};
    // Their order was the date and the local id.
    for (std::string_view old :
         {"idx_stock_open_layers", "idx_stock_uncovered_outs", "idx_stock_consumed_layers"})
        TRY(c.exec("DROP INDEX IF EXISTS " + db::quote_ident(old)));
    // Read before the updates below, which fill the very keys this looks for. When no live row
    // lacks a key there is nothing to do, so running it again is harmless.
    auto items = TRY(db::query<int64_t>(
        c, "SELECT DISTINCT item_id FROM stock_movements WHERE cost_key = '' AND " TOLVA_LIVE_ROW));
    if (items.empty()) return {};
    // The same order as in SourceOf. Each pass fills keys that are still empty, so a row with two
    // links is keyed by the same document that SourceOf picks.
    for (Source s :
         {Source::Purchase, Source::Invoice, Source::Receipt, Source::Waybill, Source::Stocktaking}) {
        const SourceInfo& info = InfoOf(s);
        const std::string column(info.column);
        // A stocktaking's movements are keyed by what they are, below.
        std::string key = "'~'";
        if (s != Source::Stocktaking) {
            if (!TRY(db::table_exists(c, info.table))) continue;
            // A document that is gone gives NULL and an empty UUID is turned into NULL, so both
            // fall back to the padded id.
            key = "coalesce(nullif((SELECT d.uuid FROM " + std::string(info.table) +
                  " d WHERE d.id = stock_movements." + column + "), ''), '~~" + std::string(1, info.letter) +
                  "' || printf('%020d', stock_movements." + column + "))";
        }
        TRY(db::exec(c, "UPDATE stock_movements SET cost_key = " + key +
                            " WHERE cost_key = '' AND " TOLVA_LIVE_ROW " AND " + column + " > 0"));
    }
    // Catches rows that got no key above, such as those with no link or whose document table does
    // not exist. Stocktaking rows already hold "~" and are not caught.
    TRY(db::exec(c,
                 "UPDATE stock_movements SET cost_key = '~~?' || printf('%020d', id) WHERE cost_key = '' "
                 "AND " TOLVA_LIVE_ROW));
    Keys keys(c);
    // Nothing is added or removed here; the replay costs the item in the new order, and Rebuild
    // replaces the "~" of stocktakings with their real key.
    for (int64_t item : items) TRY(Recost(c, keys, item, Position{}, {}, nullptr));
    return {};
}

}  // namespace tolva::services::stock_costing
