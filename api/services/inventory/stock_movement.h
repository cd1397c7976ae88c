// The stock ledger (`StockMovement`, table `stock_movements`): one row per
// quantity of an inventory item entering (+) or leaving (-) a warehouse, with
// the unit cost it moved at. Outs are costed first in, first out per item
// across all warehouses, in the ledger's order: the date, then a key that
// every machine gives the source document alike (its UUID), then the
// movement's place in its document. The cost of every movement is what that
// order makes of the item's movements held here, whatever order they were
// recorded in: a movement recorded before others of its item in that order
// (a late purchase, a sale learnt from another machine) costs those again,
// from itself onward, so every machine holding the same documents holds the
// same costs (fifo_rule.h).
//
// There are no routes and no user edits: the entry points below run on the
// connection of the caller's write transaction (a document's confirmation,
// unconfirmation or deletion), so a document never changes state without its
// stock. A returned error makes the caller roll back. While no warehouse
// exists the entry points record nothing. Every movement is derived
// (sync/derived.h): each machine makes its own from the documents it holds,
// and none is ever sent.
//
// Documents hand the ledger a neutral view of themselves (StockDocument), so
// the ledger does not depend on every document's record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/db/record.h"
#include "api/db/sqlite.h"

namespace tolva::db {
class Database;
}

namespace tolva::services {

// Types that references below name.
struct Invoice;
struct Item;
struct PurchaseInvoice;
struct SalesReceipt;
struct Stocktaking;
struct Warehouses;
struct Waybill;

struct StockMovement {
    int64_t ID = 0;
    std::string Date;  // the source document's date, YYYY-MM-DD; the ledger's order
    int64_t ItemID = 0;
    int64_t WarehouseID = 0;
    double Price = 0;        // unit cost (for an out: the cost layer it was costed against)
    double Quantity = 0;     // + in, - out
    double QuantityOut = 0;  // on a cost layer: the part outs have consumed
    // On an out: whether a cost layer costed it. An uncovered out waits for a
    // later cost layer whatever its price (layers at price 0 exist).
    bool Covered = false;
    // The ledger's order after the date: the source's key and the place in it.
    std::string CostKey;
    int64_t CostSeq = 0;
    // On a covered out: the movement (cost layer) it was costed against. An
    // out is cut into one row per layer it took from, and one uncovered row.
    int64_t LayerID = 0;
    int64_t InvoiceID = 0;
    int64_t SalesReceiptID = 0;
    int64_t PurchaseInvoiceID = 0;
    int64_t StocktakingID = 0;
    int64_t WaybillID = 0;
    db::SyncFields Sync;
};

// One row of a document as the ledger reads it.
struct StockRow {
    int64_t ItemID = 0;
    std::string ItemType;        // the item's Type as stored ("I" moves stock)
    int64_t ProductGroupID = 0;  // the item's product group (its warehouse may apply)
    double Price = 0;            // purchase invoice and stocktaking rows
    double Quantity = 0;
    double Variance = 0;  // stocktaking rows
};

// The document fields the entry points read. WarehouseID for purchase
// invoices, sales invoices, receipts and stocktakings; From/To for waybills.
struct StockDocument {
    int64_t ID = 0;
    std::string Date;
    int64_t WarehouseID = 0;
    int64_t FromWarehouseID = 0;
    int64_t ToWarehouseID = 0;
    std::vector<StockRow> Rows;
};

db::Status CreateFromPurchase(db::Conn& c, const StockDocument& purchase_invoice);
db::Status CreateFromInvoice(db::Conn& c, const StockDocument& invoice);
db::Status CreateFromSalesReceipt(db::Conn& c, const StockDocument& receipt);
db::Status CreateFromWaybill(db::Conn& c, const StockDocument& waybill);
db::Status CreateFromStockTaking(db::Conn& c, const StockDocument& stocktaking);
// The live warehouse with the smallest id; 0 while there is none (and then
// no entry point records anything).
db::Result<int64_t> FirstWarehouse(db::Conn& c);

// The first warehouse: rebuilds the movements of every earlier confirmed document.
db::Status CreateInitial(db::Conn& c, int64_t warehouse_id);

// Which movements `DeleteStockMovements` removes: those matching every field
// above 0. Each caller sets one (an invoice's unconfirm sets InvoiceID, an
// item's deletion ItemID, ...). The item's movements after the first removed
// one are costed again without them.
struct StockFilter {
    int64_t ItemID = 0;
    int64_t WarehouseID = 0;
    int64_t InvoiceID = 0;
    int64_t SalesReceiptID = 0;
    int64_t PurchaseInvoiceID = 0;
    int64_t StocktakingID = 0;
    int64_t WaybillID = 0;
};
db::Status DeleteStockMovements(db::Conn& c, const StockFilter& filter);

// The kind of document a StockDocument is, which says how its rows move.
enum class StockSource { Purchase, Invoice, Receipt, Waybill, Stocktaking };
db::Status CreateFrom(db::Conn& c, const StockDocument& doc, StockSource source);
// The filter of the document's own movements.
StockFilter MovementsOf(StockSource source, int64_t document_id);
// The movements the document makes as it dictates them, before costing: the
// date, item, warehouse and quantity of each, and the price of what comes in
// by its own row (a purchase, a stocktaking's surplus); a transfer's arrival
// comes in at what its departure cost. Nothing is stored.
db::Result<std::vector<StockMovement>> PlannedMovements(db::Conn& c, const StockDocument& doc,
                                                        StockSource source);

// While one lives on this thread, the entry points record and remove
// movements without costing them and note each item's first place changed;
// Flush then costs each noted item once, from there on. A page of documents
// received from another machine is derived under one, so that an item's
// movements after the page's earliest one are costed once, not once per
// document of the page. One made inside another leaves it to the outer one.
struct PendingCosts;
class DeferredStockCosts {
  public:
    DeferredStockCosts();
    ~DeferredStockCosts();
    DeferredStockCosts(const DeferredStockCosts&) = delete;
    DeferredStockCosts& operator=(const DeferredStockCosts&) = delete;
    db::Status Flush(db::Conn& c);

  private:
    std::unique_ptr<PendingCosts> pending_;
};

// Runs `f` (a write) with the stock's costing deferred to its end.
template <class F>
db::Status WithStockCostsDeferred(db::Conn& c, F&& f) {
    DeferredStockCosts deferred;
    if (auto r = std::forward<F>(f)(); !r) return r;
    return deferred.Flush(c);
}

// At the opening of a database: the movements an earlier version recorded
// (ordered by date and local id) get their keys, and their items are costed
// again in the ledger's order, in one write transaction; then nothing is left
// to do.
db::Status KeyEarlierMovements(db::Database& database);

// The live movements up to and including `end_date` (all when empty), of one
// item when `item_id` is above 0, for the inventory reports.
db::Result<std::vector<StockMovement>> GetStockMovements(db::Conn& c, std::string_view end_date,
                                                         int64_t item_id);

// Quantities are kept to 6 decimals and compared there, money to cents.
inline constexpr double kQuantityScale = 1e6;

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::StockMovement> {
    using M = tolva::services::StockMovement;
    static constexpr std::string_view name = "stock_movements";
    static constexpr auto fields = db::Fields{
        field("id", &M::ID, "integer primary key autoincrement"),
        field("date", &M::Date, "varchar(10)"),
        field("item_id", &M::ItemID, "integer").ref<services::Item>(),
        field("warehouse_id", &M::WarehouseID, "integer").ref<services::Warehouses>(),
        field("price", &M::Price, "double(10,2)"),
        field("quantity", &M::Quantity, "double"),
        field("quantity_out", &M::QuantityOut, "double"),
        field("covered", &M::Covered, "integer"),
        field("invoice_id", &M::InvoiceID, "integer").ref<services::Invoice>(),
        field("receipt_id", &M::SalesReceiptID, "integer")
            .col("sales_receipt_id")
            .ref<services::SalesReceipt>(),
        field("purchase_invoice_id", &M::PurchaseInvoiceID, "integer").ref<services::PurchaseInvoice>(),
        field("stocktaking_id", &M::StocktakingID, "integer").ref<services::Stocktaking>(),
        field("waybill_id", &M::WaybillID, "integer").ref<services::Waybill>(),
        field("cost_key", &M::CostKey, "varchar(80)").column_only(),
        field("cost_seq", &M::CostSeq, "integer").column_only(),
        field("layer_id", &M::LayerID, "integer").column_only(),
        sync_fields(&M::Sync)};
    // What the costing reads of one item, in the ledger's order: its
    // movements from a point on, its open cost layers and its uncovered outs
    // before it, the outs costed against a layer; the movements not keyed
    // yet (made by an earlier version); and the movements of one document
    // (most movements name no document of a given kind, so those indexes
    // hold only the linked ones).
    static constexpr std::array indexes = {
        index_on("idx_stock_ledger_order", "item_id, date, cost_key, cost_seq").where(TOLVA_LIVE_ROW),
        index_on("idx_stock_open_layers_in_order", "item_id, date, cost_key, cost_seq")
            .where("quantity > 0 AND quantity <> quantity_out AND " TOLVA_LIVE_ROW),
        index_on("idx_stock_waiting_outs", "item_id, date, cost_key, cost_seq")
            .where("quantity < 0 AND covered = 0 AND " TOLVA_LIVE_ROW),
        index_on("idx_stock_costed_by", "layer_id").where("layer_id > 0 AND " TOLVA_LIVE_ROW),
        index_on("idx_stock_unkeyed", "item_id").where("cost_key = '' AND " TOLVA_LIVE_ROW),
        index_on("idx_stock_item", "item_id"),
        index_on("idx_stock_warehouse", "warehouse_id"),
        index_on("idx_stock_invoice", "invoice_id").where("invoice_id > 0"),
        index_on("idx_stock_receipt", "sales_receipt_id").where("sales_receipt_id > 0"),
        index_on("idx_stock_purchase", "purchase_invoice_id").where("purchase_invoice_id > 0"),
        index_on("idx_stock_stocktaking", "stocktaking_id").where("stocktaking_id > 0"),
        index_on("idx_stock_waybill", "waybill_id").where("waybill_id > 0")};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::StockMovement);
