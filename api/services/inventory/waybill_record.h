// Waybills move inventory items from one warehouse to another (`Waybill`,
// table `waybills`, rows in `waybill_rows`). The record is also the service
// type (routes under /waybills, waybills.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/db/record.h"
#include "api/services/inventory/warehouses_record.h"
#include "api/services/sales/item_record.h"

namespace tolva::services {

struct WaybillRow {
    int64_t ID = 0;
    int64_t WaybillID = 0;
    int64_t ItemID = 0;            // an inventory item
    ::tolva::services::Item Item;  // filled by reads
    double Quantity = 0;           // above 0
};

struct Waybill {
    int64_t ID = 0;
    std::string Number;    // drawn at confirmation; kept by unconfirm
    std::string Username;  // who last created, updated or unconfirmed it
    std::string Date;      // YYYY-MM-DD, the date of its movements and its number
    int64_t FromWarehouseID = 0;
    Warehouses FromWarehouse;
    int64_t ToWarehouseID = 0;
    Warehouses ToWarehouse;
    std::string Status = "D";  // "D" draft, "C" confirmed
    std::vector<WaybillRow> Rows;
    db::SyncFields Sync;

    void Handler(api::Router& r);
};

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::WaybillRow> {
    using R = tolva::services::WaybillRow;
    static constexpr std::string_view name = "waybill_rows";
    static constexpr auto fields =
        db::Fields{field("id", &R::ID, "integer primary key autoincrement"),
                   field("waybill_id", &R::WaybillID, "integer"),
                   field("item_id", &R::ItemID, "integer").ref<services::Item>(),
                   field("item", &R::Item).json_only(), field("quantity", &R::Quantity, "double")};
    static constexpr std::array indexes = {index_on("idx_waybill_rows_waybill", "waybill_id")};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::WaybillRow);

template <>
struct tolva::db::Table<tolva::services::Waybill> {
    using W = tolva::services::Waybill;
    static constexpr std::string_view name = "waybills";
    static constexpr auto fields =
        db::Fields{field("id", &W::ID, "integer primary key autoincrement"),
                   field("number", &W::Number, "varchar(20)"),
                   field("username", &W::Username, "varchar(50)"),
                   field("date", &W::Date, "varchar(10)"),
                   field("from_warehouse_id", &W::FromWarehouseID, "integer").ref<services::Warehouses>(),
                   field("from_warehouse", &W::FromWarehouse).json_only(),
                   field("to_warehouse_id", &W::ToWarehouseID, "integer").ref<services::Warehouses>(),
                   field("to_warehouse", &W::ToWarehouse).json_only(),
                   field("status", &W::Status, "varchar(1)").def("'D'"),
                   field("rows", &W::Rows).json_only(),
                   sync_fields(&W::Sync)};
    // The waybills a number sequence numbered, read by its days; a number
    // about to be given, looked up among those held.
    static constexpr std::array indexes = {index_on("idx_waybills_date", "date"),
                                           index_on("idx_waybills_number", "number")};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::Waybill);
