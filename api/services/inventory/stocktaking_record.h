// Stocktakings: a count of one warehouse's inventory items (`Stocktaking`,
// table `stocktakings`, rows in `stocktaking_rows`). The record is also the
// service type (routes under /stocktaking, stocktaking.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/db/record.h"
#include "api/services/inventory/warehouses_record.h"
#include "api/services/sales/product_group_record.h"

namespace tolva::services {

// Types that references below name.
struct Item;

// One counted item of a stocktaking. Price, Current and Counted come from the caller; CheckRows in
// stocktaking.cpp recomputes the last three fields on each save, so values sent for them are
// overwritten. Current 10 and Counted 7 give Variance -3, StockIn 0 and StockOut 3.
struct StocktakingRow {
    int64_t ID = 0;
    int64_t StocktakingID = 0;
    // An update matches rows by this field, not by ID: MergeRows clears the ID sent and takes over
    // that of the stored row with the same item.
    int64_t ItemID = 0;
    std::string ItemName;  // answers only
    std::string ItemCode;  // answers only
    double Price = 0;      // unit price of the variance's movement
    double Current = 0;    // on hand as the counting sheet proposed
    double Counted = 0;
    double Variance = 0;  // Counted - Current, set by the server
    double StockIn = 0;   // Variance when above 0
    double StockOut = 0;  // -Variance when below 0
};

// The head of a count. Date, warehouse and product group are fixed at creation, because an update
// puts the stored head back and takes only number, username, status, sync fields and rows from the
// body.
struct Stocktaking {
    int64_t ID = 0;
    std::string Username;
    std::string Number;  // free text
    // 0 is accepted only while no warehouse exists.
    int64_t WarehouseID = 0;
    Warehouses Warehouse;
    int64_t ProductGroupID = 0;  // 0 = all items
    ::tolva::services::ProductGroup ProductGroup;
    // Normalised to an ISO date on creation, so the list's ORDER BY on this text column is also
    // chronological.
    std::string Date;
    std::vector<StocktakingRow> Rows;
    // Only "C" may hold stock movements: DeriveStocktakingStock removes those of a stocktaking in
    // any other state.
    std::string Status = "D";  // "D" draft, "C" confirmed
    db::SyncFields Sync;

    void Handler(api::Router& r);
};

}  // namespace tolva::services

// The json_only fields have no column; reading one stocktaking looks the item's name and code up
// afresh, so a renamed item shows its present name.
template <>
struct tolva::db::Table<tolva::services::StocktakingRow> {
    using R = tolva::services::StocktakingRow;
    static constexpr std::string_view name = "stocktaking_rows";
    static constexpr auto fields = db::Fields{field("id", &R::ID, "integer primary key autoincrement"),
                                              field("stocktaking_id", &R::StocktakingID, "integer"),
                                              field("item_id", &R::ItemID, "integer").ref<services::Item>(),
                                              field("item_name", &R::ItemName).json_only(),
                                              field("item_code", &R::ItemCode).json_only(),
                                              field("price", &R::Price, "double(10,2)"),
                                              field("current", &R::Current, "double"),
                                              field("counted", &R::Counted, "double"),
                                              field("variance", &R::Variance, "double"),
                                              field("stock_in", &R::StockIn, "double"),
                                              field("stock_out", &R::StockOut, "double")};
    // Rows are loaded by their parent's id.
    static constexpr std::array indexes = {index_on("idx_stocktaking_rows_stocktaking", "stocktaking_id")};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::StocktakingRow);

template <>
struct tolva::db::Table<tolva::services::Stocktaking> {
    using S = tolva::services::Stocktaking;
    static constexpr std::string_view name = "stocktakings";
    // The product group's JSON name and column differ: productgroup_id in requests and answers,
    // product_group_id in SQL.
    static constexpr auto fields = db::Fields{
        field("id", &S::ID, "integer primary key autoincrement"),
        field("username", &S::Username, "varchar(50)"),
        field("number", &S::Number, "varchar(20)"),
        field("warehouse_id", &S::WarehouseID, "integer").ref<services::Warehouses>(),
        field("warehouse", &S::Warehouse).json_only(),
        field("productgroup_id", &S::ProductGroupID, "integer")
            .col("product_group_id")
            .ref<services::ProductGroup>(),
        field("productgroup", &S::ProductGroup).json_only(),
        field("date", &S::Date, "varchar(10)"),
        field("rows", &S::Rows).json_only(),
        field("status", &S::Status, "varchar(1)").def("'D'"),
        sync_fields(&S::Sync, {SyncField::Added, SyncField::Edited, SyncField::ServerID, SyncField::SyncTime,
                               SyncField::Deleted, SyncField::LocalID, SyncField::IsDeleted})};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::Stocktaking);
