// The item catalogue (`Item`, table `items`): products, services and
// inventory items with their prices, tax, unit, group and the accounts that
// documents post them through. The record is also the service type (routes
// under /items and the picker /item, items.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "api/db/record.h"
#include "api/db/record_members.h"
#include "api/db/sqlite.h"
#include "api/services/ledger/accounts_record.h"
#include "api/services/ledger/tax_record.h"
#include "api/services/sales/product_group_record.h"
#include "api/services/sales/unit_record.h"

namespace tolva::api {
class Router;
}

namespace tolva::db {
class Database;
}

namespace tolva::services {

struct Item {
    int64_t ID = 0;
    std::string Name;  // required
    std::string Manufacturer;
    std::string Description;
    double Price = 0;
    double PurchasePrice = 0;
    std::string SKU;         // the item code; unique when not empty
    std::string Type = "P";  // "P" product, "S" service, "I" inventory item
    int64_t UnitID = 0;      // 0 = none
    ::tolva::services::Unit Unit;
    int64_t ProductGroupID = 0;  // 0 = none
    ::tolva::services::ProductGroup ProductGroup;
    int64_t VatrateID = 0;  // the item's tax, 0 = none
    Tax Vatrate;            // filled by the list, with its total rate
    Accounts SalesAccount;
    Accounts PurchaseAccount;
    Accounts InventoryAccount;
    int64_t SalesAccountID = 0;      // an ISR or ISE account
    int64_t PurchaseAccountID = 0;   // an ISR or ISE account
    int64_t InventoryAccountID = 0;  // type I only; 0 for P and S
    db::SyncFields Sync;

    TOLVA_RECORD_MEMBERS(Item);

    void Handler(api::Router& r);

    // Raises "wizard_item": whether the catalogue holds any item.
    static void CheckStatus(db::Database& database);
};

// The live item with that id; "Item not found" when there is none.
db::Result<Item> GetItemByID(db::Conn& c, int64_t id);

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::Item> {
    using I = tolva::services::Item;
    static constexpr std::string_view name = "items";
    static constexpr auto fields =
        db::Fields{field("id", &I::ID, "integer primary key autoincrement"),
                   field("name", &I::Name, "varchar(30)"),
                   field("manufacturer", &I::Manufacturer, "varchar(30)"),
                   field("description", &I::Description, "varchar(200)"),
                   field("price", &I::Price, "double(10,2)"),
                   field("purchase_price", &I::PurchasePrice, "double(10,2)"),
                   field("sku", &I::SKU, "varchar(25)"),
                   field("type", &I::Type, "varchar(1)").def("'P'"),
                   field("unit_id", &I::UnitID, "integer").ref<services::Unit>(),
                   field("unit", &I::Unit).json_only(),
                   field("productgroup_id", &I::ProductGroupID, "integer")
                       .col("product_group_id")
                       .ref<services::ProductGroup>()
                       .may_be_empty(),
                   field("productgroup", &I::ProductGroup).json_only(),
                   field("vatrate_id", &I::VatrateID, "integer").ref<services::Tax>(),
                   field("vatrate", &I::Vatrate).json_only(),
                   field("sales_account", &I::SalesAccount).json_only(),
                   field("purchase_account", &I::PurchaseAccount).json_only(),
                   field("inventory_account", &I::InventoryAccount).json_only(),
                   field("sales_account_id", &I::SalesAccountID, "integer").ref<services::Accounts>(),
                   field("purchase_account_id", &I::PurchaseAccountID, "integer").ref<services::Accounts>(),
                   field("inventory_account_id", &I::InventoryAccountID, "integer").ref<services::Accounts>(),
                   sync_fields(&I::Sync, {SyncField::Added, SyncField::UUID, SyncField::Edited,
                                          SyncField::ServerID, SyncField::LocalID, SyncField::SyncTime,
                                          SyncField::Deleted, SyncField::IsDeleted})};
    // A code is looked up whenever an item is stored (one per imported row);
    // the list pages through the live items by name, of all groups or of
    // one, and counts them. Each index carries `deleted`, so that those
    // reads and counts never visit the rows of a large catalogue.
    static constexpr std::array indexes = {
        index_on("idx_items_sku", "sku, deleted"), index_on("idx_items_list", "name, id, deleted"),
        index_on("idx_items_group", "product_group_id, name, id, deleted")};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::Item);
