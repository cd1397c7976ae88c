// Product groups that classify the item catalogue, each with a warehouse of
// its own (`ProductGroup`, table `product_groups`). The record is also the
// service type (routes under /productgroup, product_groups.cpp).
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "api/db/record.h"
#include "api/db/sqlite.h"
#include "api/services/inventory/warehouses_record.h"

namespace tolva::api {
class Router;
}

namespace tolva::services {

struct ProductGroup {
    int64_t ID = 0;
    std::string Name;  // required; the item import matches it ignoring case
    std::string Description;
    int64_t WarehouseID = 0;  // 0 = none
    Warehouses Warehouse;     // filled by the list and by validation
    db::SyncFields Sync;

    void Handler(api::Router& r);
};

// The live group with that id; "Product group not found" when there is none.
db::Result<ProductGroup> GetProductGroupByID(db::Conn& c, int64_t id);

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::ProductGroup> {
    using P = tolva::services::ProductGroup;
    static constexpr std::string_view name = "product_groups";
    static constexpr auto fields = db::Fields{
        field("id", &P::ID, "integer primary key autoincrement"),
        field("name", &P::Name, "varchar(30)").unique_name("Product group {} already exists"),
        field("description", &P::Description, "varchar(200)"),
        field("warehouse_id", &P::WarehouseID, "integer").ref<services::Warehouses>().may_be_empty(),
        field("warehouse", &P::Warehouse).json_only(),
        sync_fields(&P::Sync,
                    {SyncField::UUID, SyncField::Added, SyncField::Edited, SyncField::ServerID,
                     SyncField::LocalID, SyncField::SyncTime, SyncField::Deleted, SyncField::IsDeleted})};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::ProductGroup);
