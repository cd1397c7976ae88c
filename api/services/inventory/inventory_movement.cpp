// The inventory movement: each inventory item's opening stock and value, the
// period's document lines in date order with the running stock and value
// after each, and the period's totals.
#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "api/db/orm.h"
#include "api/db/try.h"
#include "api/services/inventory/inventory_lines.h"
#include "api/services/inventory/inventory_reports.h"

namespace tolva::services {
namespace {

using namespace inventory_lines;

// A line of the period with its exact quantity (signed millionths) and value
// (cents) for the running figures.
struct Entry {
    InventoryDocument doc;
    Fixed quantity = 0, value = 0;
};

struct Row {
    InventoryMovement report;
    Fixed opening_quantity = 0, opening_value = 0;  // millionths, cents
    std::vector<Entry> lines;
    // Price of one unit, not in cents; it values sales the ledger did not cost. Opening sets it
    // first, and Lines replaces it when the opening stock and the period's ins add up to more than
    // 0.
    double average = 0;
};

// Builds the report in one run. Run lists the items, loads the ledger, and then needs Opening
// before Lines, whose average starts from the opening figures, and Contacts before Lines, where
// Append looks up the names. It moves the rows' contents out at the end, so an object serves one
// call. The period is held by reference and must outlive it.
class Computation {
  public:
    Computation(db::Conn& c, const Period& p) : c_(c), p_(p) {}

    db::Result<std::vector<InventoryMovement>> Run() {
        auto items = LoadItems(c_, p_.item_id);
        if (!items) return std::unexpected(items.error());
        for (auto& it : *items) {
            at_.emplace(it.id, rows_.size());
            rows_.push_back({{.ItemID = it.id,
                              .ItemName = std::move(it.name),
                              .Deleted = it.deleted,
                              .ItemCode = std::move(it.sku),
                              .PurchasePrice = it.purchase_price,
                              .InitialDate = p_.start}});
        }
        if (rows_.empty()) return std::vector<InventoryMovement>{};
        // Loaded up to the period's end, so one set of sums costs both the opening lines and the
        // period's.
        auto ledger = Valuation::Load(c_, p_.end, p_.item_id);
        if (!ledger) return std::unexpected(ledger.error());
        ledger_ = std::move(*ledger);
        if (auto s = Opening(); !s) return std::unexpected(s.error());
        if (auto s = Contacts(); !s) return std::unexpected(s.error());
        if (auto s = Lines(); !s) return std::unexpected(s.error());

        std::vector<InventoryMovement> out;
        for (auto& row : rows_) {
            auto& r = row.report;
            // Lines were appended kind by kind, and a stable sort by date keeps that order within
            // a day, with stock found and purchases ahead of outs.
            std::ranges::stable_sort(row.lines, {},
                                     [](const Entry& e) -> const std::string& { return e.doc.Date; });
            Fixed stock = row.opening_quantity, value = row.opening_value;
            Fixed in = 0, in_value = 0, out_quantity = 0, out_value = 0;
            // From 10 units worth 100.00, a purchase of 5 for 60.00 gives 15 and 160.00, and a
            // sale of 3 costed at 32.00 leaves 12 and 128.00. The out totals are subtracted to
            // turn them positive.
            for (auto& e : row.lines) {
                stock += e.quantity;
                value += e.value;
                if (e.quantity > 0) {
                    in += e.quantity;
                    in_value += e.value;
                } else {
                    out_quantity -= e.quantity;
                    out_value -= e.value;
                }
                if (e.quantity != 0) e.doc.Inmoney = FromCents(value);
                e.doc.Instock = FromMicro(stock);
                r.Documents.items.push_back(std::move(e.doc));
            }
            r.InitialBalance = FromMicro(row.opening_quantity);
            r.InitialMoney = FromCents(row.opening_value);
            r.QuantityInTotal = FromMicro(in);
            r.QuantityInMoneyTotal = FromCents(in_value);
            r.QuantityOutTotal = FromMicro(out_quantity);
            r.QuantityOutMoneyTotal = FromCents(out_value);
            r.Instock = FromMicro(stock);
            r.Inmoney = FromCents(value);
            // Moving the documents out did not shorten row.lines, so this still tells whether the
            // period had lines. An item with neither opening stock nor lines is left out.
            if (row.opening_quantity != 0 || !row.lines.empty()) out.push_back(std::move(r));
        }
        return out;
    }

  private:
    // Null for an item outside the listed ones, whose lines the callers drop. The pointer holds
    // because rows_ no longer grows after Run's first loop.
    Row* RowOf(int64_t item) {
        auto i = at_.find(item);
        return i == at_.end() ? nullptr : &rows_[i->second];
    }

    // A line's value of exactly 0 takes the running average, fixed before
    // the waybills.
    db::Status Opening() {
        auto move = [&](int64_t item, double quantity, Fixed value) {
            Row* r = RowOf(item);
            if (!r) return;
            // The average is still 0 while stock found and purchases pass, so an in without a
            // price stays at 0. Later, 3 units out without a cost at an average of 4.00 become
            // -1200 cents, the sign coming from the quantity.
            if (value == 0) value = ToCents(r->average * quantity);
            r->opening_quantity += ToMicro(quantity);
            r->opening_value += value;
        };
        auto sales = [&](const Line& l, std::optional<Fixed> cost) {
            move(l.item_id, -l.quantity, -cost.value_or(0));
        };
        auto average = [&] {
            for (auto& r : rows_)
                r.average =
                    r.opening_quantity > 0 ? FromCents(r.opening_value) / FromMicro(r.opening_quantity) : 0;
        };
        TRY(Walk(c_, ledger_, Before(p_),
                 {.move = move, .sales = sales, .average = average, .at = AverageAt::BeforeWaybills}));
        // Stock below zero keeps its quantity but starts the period with no value: -2 units at
        // -8.00 open as -2 and 0.
        for (auto& r : rows_)
            if (r.opening_quantity < 0) r.opening_value = 0;
        return {};
    }

    // Every contact by id; one deleted since its document was confirmed is
    // named all the same, marked deleted.
    db::Status Contacts() {
        return db::query_each(c_, "SELECT id, name, first_name, last_name, deleted FROM contacts",
                              [&](const db::Statement& row) {
                                  std::string name = row.text(1);
                                  if (name.empty() && !row.text_view(2).empty())
                                      name = row.text(2) + " " + row.text(3);
                                  names_.emplace(row.int64(0), Name{std::move(name), !row.is_null(4)});
                              });
    }

    // Appends one line of the period: signed quantity q, unit price p and
    // value `total` in cents (of the sign of q).
    void Append(const Line& l, std::string_view type, double q, double p, Fixed total) {
        Row* r = RowOf(l.item_id);
        if (!r) return;
        InventoryDocument d{.DocID = l.doc_id,
                            .Number = l.number,
                            .Date = l.date,
                            .Type = std::string(type),
                            .Status = l.status,
                            .ContactID = l.contact_id};
        if (auto n = names_.find(l.contact_id); l.contact_id != 0 && n != names_.end()) {
            d.ContactName = n->second.name;
            d.ContactDeleted = n->second.deleted;
        }
        char price[48];
        std::snprintf(price, sizeof price, "%.2f", Cents(p));
        d.ItemPrice = price;
        // The rounded quantity decides the side, so 0.0000004 counts as no movement and fills
        // neither; its value is dropped too, or the running value would change without stock.
        const Fixed quantity = ToMicro(q);
        if (quantity > 0) {
            d.Quantityin = q;
            d.Purchaseprice = Cents(p);
            d.Purchasetotal = FromCents(total);
        } else if (quantity < 0) {
            d.Quantityout = -q;
            d.Salesprice = Cents(p);
            d.Salestotal = FromCents(-total);
        }
        r->lines.push_back({std::move(d), quantity, quantity == 0 ? 0 : total});
    }

    db::Status Lines() {
        Scope scope = Within(p_);
        // Append copies the number, status, contact and date, and Run sorts by that date.
        scope.details = true;
        auto ins = [&](std::string_view type) {
            // The type is captured by value because the outer parameter is gone when the scan
            // calls this lambda.
            return [&, type](const Line& l) {
                Append(l, type, l.quantity, l.price, ToCents(l.quantity * l.price));
            };
        };
        auto waybill = [&](const Line& l, const Valuation::Sides& s) {
            const int64_t w = p_.warehouse_id;
            const double q = l.quantity;
            if (q == 0) return;
            if (w == 0 || (s.source == w && s.target != w))
                Append(l, "WAYBILL", -q, FromCents(s.out_value) / q, -s.out_value);
            if (w == 0 || s.target == w) Append(l, "WAYBILL", q, FromCents(s.in_value) / q, s.in_value);
        };
        auto sales = [&](std::string_view type) {
            return [&, type](const Line& l, std::optional<Fixed> cost) {
                Row* r = RowOf(l.item_id);
                if (!r) return;
                // A cost from the ledger is kept even when it is 0, unlike in Opening; just an
                // absent one takes the average.
                const Fixed value = cost.value_or(ToCents(r->average * l.quantity));
                const double p = l.quantity == 0 ? 0 : FromCents(value) / l.quantity;
                Append(l, type, -l.quantity, p, -value);
            };
        };
        if (auto s = Scan(c_, Kind::StockFound, scope, ins("STOCKTAKING")); !s) return s;
        if (auto s = Scan(c_, Kind::Purchase, scope, ins("PURCHASE")); !s) return s;
        // Runs while the rows hold just stock found and purchases, since arriving waybills are
        // also positive and would be averaged in. Opening stock of 10 for 80.00 and 10 bought for
        // 120.00 give 10.00 a unit. Without positive stock the average from Opening stays.
        for (auto& row : rows_) {
            Fixed q = row.opening_quantity, v = row.opening_value;
            for (const auto& e : row.lines) {
                if (e.quantity <= 0) continue;
                q += e.quantity;
                v += e.value;
            }
            if (q > 0) row.average = FromCents(v) / FromMicro(q);
        }
        if (auto s = ledger_.Waybills(c_, scope, waybill); !s) return s;
        if (auto s = Scan(c_, Kind::StockMissed, scope,
                          [&](const Line& l) {
                              Append(l, "STOCKTAKING", -l.quantity, l.price, -ToCents(l.quantity * l.price));
                          });
            !s)
            return s;
        if (auto s = ledger_.Sales(c_, Kind::Invoice, scope, sales("INVOICE")); !s) return s;
        return ledger_.Sales(c_, Kind::Receipt, scope, sales("RECEIPT"));
    }

    db::Conn& c_;
    const Period& p_;
    std::vector<Row> rows_;
    // Indexes rather than pointers, as rows_ may reallocate while it is filled.
    std::unordered_map<int64_t, size_t> at_;
    Valuation ledger_;
    struct Name {
        std::string name;
        bool deleted = false;
    };
    std::unordered_map<int64_t, Name> names_;
};

}  // namespace

db::Result<std::vector<InventoryMovement>> ComputeInventoryMovement(db::Conn& c, const InventoryPeriod& p) {
    return Computation(c, p).Run();
}

}  // namespace tolva::services
