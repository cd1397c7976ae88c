// The three inventory reports: stock and value at a date (/inventoryreport),
// the opening balance and dated lines of a period with running figures
// (/inventorymovement), and the period's ins and outs with the cost of the
// goods that went out (/costofgoods). They read the confirmed documents
// straight from their tables and value sales and waybill lines from the stock
// ledger; nothing is written. An item deleted on another machine, whose
// movements the stock ledger keeps, is listed with them, its row marked
// "deleted": true (the key is absent on a live item's row).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/db/record.h"
#include "api/db/sqlite.h"
#include "api/helpers/json.h"

namespace tolva::api {
class Router;
}

namespace tolva::services {

// One item of /inventoryreport.
struct InventoryReport {
    int64_t ItemID = 0;
    std::string ItemName;
    bool Deleted = false;  // the item was deleted since ("deleted": true; absent else)
    std::string ItemCode;
    double Quantity = 0;
    double Price = 0;        // always 0 in the answer
    int64_t DocumentID = 0;  // always 0 in the answer
    double Inmoney = 0;

    void Handler(api::Router& r);
};

// One document line of /inventorymovement.
struct InventoryDocument {
    int64_t ID = 0;      // always 0
    int64_t ItemID = 0;  // always 0
    int64_t DocID = 0;
    std::string ItemPrice;  // unit price with two decimals
    std::string Number;
    std::string Date;
    std::string Type;
    std::string Status;
    int64_t ContactID = 0;
    std::string ContactName;
    bool ContactDeleted = false;  // "contact_deleted": true; absent else
    double Quantityin = 0;
    double Quantityout = 0;
    double Salesprice = 0;
    double Salestotal = 0;
    double Purchaseprice = 0;
    double Purchasetotal = 0;
    double Instock = 0;
    double Inmoney = 0;
};

// One item of /inventorymovement.
struct InventoryMovement {
    int64_t ItemID = 0;
    std::string ItemName;
    bool Deleted = false;
    std::string ItemCode;
    double PurchasePrice = 0;
    double InitialBalance = 0;
    double InitialMoney = 0;
    std::string InitialDate;
    json::NullableList<InventoryDocument> Documents;
    double QuantityInTotal = 0;
    double QuantityInMoneyTotal = 0;
    double QuantityOutTotal = 0;
    double QuantityOutMoneyTotal = 0;
    double Instock = 0;
    double Inmoney = 0;

    void Handler(api::Router& r);
};

// One item of /costofgoods.
struct CostOfGoodsSold {
    int64_t ID = 0;
    std::string Name;
    bool Deleted = false;
    std::string Code;
    double InitialBalance = 0;
    double InitialBalanceInMoney = 0;
    double QuantityIn = 0;
    double QuantityInMoney = 0;
    double QuantityOut = 0;       // positive
    double QuantityOutMoney = 0;  // positive: the cost of what went out
    double Instock = 0;
    double Inmoney = 0;      // the period's net value in, never below 0
    int64_t DocumentID = 0;  // always 0 in the answer

    void Handler(api::Router& r);
};

// The period of /inventorymovement and /costofgoods.
struct InventoryPeriod {
    std::string start, end;
    int64_t item_id = 0;       // 0: every inventory item; below 0: none
    int64_t warehouse_id = 0;  // 0: every warehouse; below 0: none
};

// The reports' rows (warehouse 0: every warehouse), read on the caller's
// connection.
db::Result<std::vector<InventoryReport>> ComputeInventoryReport(db::Conn& c, const std::string& date,
                                                                int64_t warehouse_id);
db::Result<std::vector<InventoryMovement>> ComputeInventoryMovement(db::Conn& c, const InventoryPeriod& p);
db::Result<std::vector<CostOfGoodsSold>> ComputeCostOfGoodsSold(db::Conn& c, const InventoryPeriod& p);

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::InventoryReport> {
    using T = tolva::services::InventoryReport;
    static constexpr auto fields = db::Fields{field("item_id", &T::ItemID),
                                              field("item_name", &T::ItemName),
                                              field("deleted", &T::Deleted).omitempty(),
                                              field("item_code", &T::ItemCode),
                                              field("quantity", &T::Quantity),
                                              field("price", &T::Price),
                                              field("document_id", &T::DocumentID),
                                              field("in_money", &T::Inmoney)};
};

template <>
struct tolva::db::Table<tolva::services::InventoryDocument> {
    using T = tolva::services::InventoryDocument;
    static constexpr auto fields = db::Fields{field("id", &T::ID),
                                              field("item_id", &T::ItemID),
                                              field("doc_id", &T::DocID),
                                              field("item_price", &T::ItemPrice),
                                              field("number", &T::Number),
                                              field("date", &T::Date),
                                              field("type", &T::Type),
                                              field("status", &T::Status),
                                              field("contact_id", &T::ContactID),
                                              field("customer_name", &T::ContactName),
                                              field("contact_deleted", &T::ContactDeleted).omitempty(),
                                              field("quantity_in", &T::Quantityin),
                                              field("quantiy_out", &T::Quantityout),
                                              field("sales_price", &T::Salesprice),
                                              field("sales_total", &T::Salestotal),
                                              field("purchase_price", &T::Purchaseprice),
                                              field("purchase_total", &T::Purchasetotal),
                                              field("in_stock", &T::Instock),
                                              field("in_money", &T::Inmoney)};
};

template <>
struct tolva::db::Table<tolva::services::InventoryMovement> {
    using T = tolva::services::InventoryMovement;
    static constexpr auto fields = db::Fields{field("item_id", &T::ItemID),
                                              field("item_name", &T::ItemName),
                                              field("deleted", &T::Deleted).omitempty(),
                                              field("item_code", &T::ItemCode),
                                              field("purchase_price", &T::PurchasePrice),
                                              field("initial_balance", &T::InitialBalance),
                                              field("initial_money", &T::InitialMoney),
                                              field("initial_date", &T::InitialDate),
                                              field("documents", &T::Documents),
                                              field("quantity_in_total", &T::QuantityInTotal),
                                              field("quantity_in_money_total", &T::QuantityInMoneyTotal),
                                              field("quantity_out_total", &T::QuantityOutTotal),
                                              field("quantity_out_money_total", &T::QuantityOutMoneyTotal),
                                              field("in_stock", &T::Instock),
                                              field("in_money", &T::Inmoney)};
};

template <>
struct tolva::db::Table<tolva::services::CostOfGoodsSold> {
    using T = tolva::services::CostOfGoodsSold;
    static constexpr auto fields = db::Fields{field("id", &T::ID),
                                              field("name", &T::Name),
                                              field("deleted", &T::Deleted).omitempty(),
                                              field("sku", &T::Code),
                                              field("initial_balance", &T::InitialBalance),
                                              field("initial_balance_in_money", &T::InitialBalanceInMoney),
                                              field("quantity_in", &T::QuantityIn),
                                              field("quantity_in_money", &T::QuantityInMoney),
                                              field("quantity_out", &T::QuantityOut),
                                              field("quantity_out_money", &T::QuantityOutMoney),
                                              field("in_stock", &T::Instock),
                                              field("in_money", &T::Inmoney),
                                              field("document_id", &T::DocumentID)};
};
