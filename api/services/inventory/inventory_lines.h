// What the three inventory reports share: the request's parameters, the
// inventory items, the stock-moving document lines and the valuation of sales
// and waybill lines from the stock ledger. Internal to the reports.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/db/sqlite.h"
#include "api/http/http.h"
#include "api/services/inventory/fixed_quantity.h"
#include "api/services/inventory/inventory_reports.h"
#include "api/services/inventory/stock_movement.h"

namespace tolva::services::inventory_lines {

// The kinds of document line, in the order the reports usually take them.
enum class Kind { StockFound, Purchase, Waybill, StockMissed, Invoice, Receipt };

struct Item {
    int64_t id = 0;
    std::string name, sku;
    double purchase_price = 0;
    bool deleted = false;  // deleted since (here or by a received deletion)
};

// One document line as read: the quantity is the stored positive one (the
// kind says its sign); waybill lines carry no price.
struct Line {
    int64_t doc_id = 0;
    int64_t item_id = 0;
    double quantity = 0;
    double price = 0;
    // Read only when the scope asks for details.
    std::string status, number, date;
    int64_t contact_id = 0;
};

// Which documents a scan takes: dated from `from` (inclusive, when set) up to
// `to` (inclusive or not); of one item when `item_id` is not 0; moving stock
// of one warehouse when `warehouse_id` is not 0.
struct Scope {
    std::optional<std::string> from;
    std::string to;
    bool to_inclusive = true;
    int64_t item_id = 0;
    int64_t warehouse_id = 0;
    bool details = false;
};

// Inventory items ("I") by name, or the one asked for. A deleted item whose
// movements the stock ledger still holds (a deletion received from another
// machine keeps them; a deletion made here takes them with the item) is among
// them: its stock stays in the reports, listed under the item, marked deleted.
db::Result<std::vector<Item>> LoadItems(db::Conn& c, int64_t item_id);

// Every line of that kind in the scope, one call each. Documents count when
// confirmed (stocktakings and waybills "C", the others open or paid) and not
// deleted; a kind whose tables do not exist yields nothing.
db::Status Scan(db::Conn& c, Kind kind, const Scope& scope, const std::function<void(const Line&)>& fn);

// The request's ledger movements, arranged for the valuation of lines.
class Valuation {
  public:
    // The movements dated up to `end` (all when empty), of one item when not 0.
    static db::Result<Valuation> Load(db::Conn& c, const std::string& end, int64_t item_id);

    // Every invoice or receipt line of the scope (Scan's order) with its
    // first-in-first-out cost in cents (a positive amount). The lines of one
    // item on one document share that document's movements of the item in
    // proportion to their quantities, when the movements add up to exactly
    // the lines' total quantity and carry a value; else the cost is absent.
    using SalesFn = std::function<void(const Line&, std::optional<Fixed> cost)>;
    db::Status Sales(db::Conn& c, Kind kind, const Scope& scope, const SalesFn& fn) const;

    // The two sides of a waybill line: its cost in cents leaving the source
    // and arriving at the target, with both warehouses (0 when the ledger
    // recorded no such side). Several lines of one item on a waybill share
    // its movements in proportion to their quantities.
    struct Sides {
        Fixed out_value = 0, in_value = 0;
        int64_t source = 0, target = 0;
    };
    using WaybillFn = std::function<void(const Line&, const Sides&)>;
    db::Status Waybills(db::Conn& c, const Scope& scope, const WaybillFn& fn) const;

  private:
    struct Sum {
        Fixed quantity = 0;     // millionths
        long double value = 0;  // cents, rounded only where shared among lines
        int64_t warehouse = 0;
    };
    // Keyed by (kind, document id, item id); waybills keep each side.
    struct Key {
        int kind;
        int64_t doc, item;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const;
    };
    const Sum* Find(int kind, int64_t doc, int64_t item) const;
    std::unordered_map<Key, Sum, KeyHash> sums_;
};

// Where a report fixes the running average price that values what the
// ledger did not cost.
enum class AverageAt { BeforeWaybills, AfterWaybills };

// One pass over the stock-moving lines of a scope, in the reports' order:
// stock found and purchases in at their own price, the waybills at the
// ledger's cost (both sides for every warehouse, else the side of the
// scope's warehouse) and stock missed out at its own price, each to `move`
// as a signed quantity and value in cents of its item; then the invoice and
// receipt lines to `sales`. `average` runs at its point of the pass.
struct Pass {
    std::function<void(int64_t item, double quantity, Fixed value)> move;
    Valuation::SalesFn sales;
    std::function<void()> average;
    AverageAt at = AverageAt::AfterWaybills;
};
db::Status Walk(db::Conn& c, const Valuation& ledger, const Scope& scope, const Pass& pass);

using Period = InventoryPeriod;
// date_start, date_end (this month so far when absent), item_id and
// warehouse_id ("" or "0" for all; an id that is no number matches nothing).
std::expected<Period, std::string> ReadPeriod(const api::Request& req);

// The days before the period, and the period's own, of its item and warehouse.
Scope Before(const Period& p);
Scope Within(const Period& p);

// Rounding to cents, half away from zero.
double Cents(double v);

}  // namespace tolva::services::inventory_lines
