// The stock ledger's costing on the database: the movements of an item taken
// again in the ledger's order from the first one a write changes, through the
// first-in, first-out rule (fifo_rule.h). Internal to the ledger
// (stock_movement.cpp); every entry point runs on the caller's write
// transaction, under Derive.
//
// The state before that point is read from the rows themselves: each covered
// out names the layer it took from (`layer_id`), so what the outs from the
// point on consumed goes back to exactly those layers, and outs before the
// point that layers from the point on covered wait again. The replay then
// reads the open layers and waiting outs before the point only as far as it
// needs them, and writes what changed: a write costs what it moves, never the
// item's whole history, unless it lies at the start of it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/db/sqlite.h"
#include "api/services/inventory/fixed_quantity.h"
#include "api/services/inventory/stock_movement.h"

namespace tolva::services::stock_costing {

// Where a movement comes from.
using Source = StockSource;

// Sets the movement's link to its source.
void Link(StockMovement& m, Source s, int64_t id);

// A movement as its document makes it, before it is costed: the document's
// rows of one item, warehouse and direction (and price, for an in) together.
struct Base {
    StockMovement m;           // date, item, warehouse, link, key; an in's own price
    Fixed quantity = 0;        // millionths, + in, - out
    int64_t to_warehouse = 0;  // a transfer's out: where its arrival enters
    int64_t stored = 0;        // an in's row, when it is stored
};

// A point of the ledger's order: the movements at (date, key) and after it.
struct Position {
    std::string date, key;
    bool operator<(const Position& o) const { return date != o.date ? date < o.date : key < o.key; }
};

// A document's key from its UUID: the UUID, which every machine holding the
// document holds; one without (made here by an earlier version) comes after
// those with one.
std::string DocumentKey(Source s, int64_t id, std::string_view uuid);

// The keys of the ledger's order.
class Keys {
  public:
    explicit Keys(db::Conn& c) : c_(c) {}
    // A document's (DocumentKey), read once per document.
    db::Result<std::string> Document(Source s, int64_t id);
    // A stocktaking's movement: a stocktaking has no UUID, and its server id
    // comes only once it went up, so its movements are keyed by what they
    // are: after the day's documents, by the counted warehouse's UUID, then
    // the direction, quantity and (an in's) price.
    db::Result<std::string> Count(int64_t warehouse, Fixed quantity, double price);
    // A warehouse's UUID ("" when none): movements of one document are
    // placed by it, never by ids of this machine.
    db::Result<std::string> Warehouse(int64_t id);

  private:
    db::Conn& c_;
    std::map<std::pair<int, int64_t>, std::string> documents_;
    std::unordered_map<int64_t, std::string> warehouses_;
};

// Costs the item's movements again from `from` onward: those stored there but
// the ones `removed` names (none when null), with `added`.
db::Status Recost(db::Conn& c, Keys& keys, int64_t item, const Position& from, std::vector<Base> added,
                  const StockFilter* removed);

// While costing is deferred (a page of received documents, stock_movement.h):
// records `added` uncosted (outs waiting, ins unconsumed, a transfer's arrival
// at 0), and removes `rows` of the item after undoing what they did to its
// other movements; a later Recost from their first place on costs them.
db::Status Record(db::Conn& c, const std::vector<Base>& added);
db::Status Detach(db::Conn& c, int64_t item, const std::vector<StockMovement>& rows);

// Keys the movements an earlier version recorded and costs their items again
// in the ledger's order; nothing when every movement has its key.
db::Status KeyEarlierMovements(db::Conn& c);

}  // namespace tolva::services::stock_costing
