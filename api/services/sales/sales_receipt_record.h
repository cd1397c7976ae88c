// Sales receipts (`SalesReceipt`, table `sales_receipts`) and their rows
// (`SalesReceiptRow`, table `sales_receipt_rows`): a sale paid at once, whose
// payments (table `payments`, linked by `receipt_id`) travel in the same body.
// The record is also the service type: Handler registers the routes under
// /salesreceipt (sales_receipts.cpp, sales_receipt_confirm.cpp). A receipt is
// a draft ("D") until its confirmation makes it paid ("P").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/db/record.h"
#include "api/db/record_members.h"
#include "api/services/inventory/fixed_assets_record.h"
#include "api/services/inventory/warehouses_record.h"
#include "api/services/ledger/accounts_record.h"
#include "api/services/ledger/journal_entry_record.h"
#include "api/services/ledger/tax_record.h"
#include "api/services/purchases/payments_record.h"
#include "api/services/sales/contact_record.h"
#include "api/services/sales/item_record.h"

namespace tolva::api {
class Router;
}

namespace tolva::services {

// Types that references below name.
struct Currency;

struct SalesReceiptRow {
    int64_t ID = 0;
    int64_t SalesReceiptID = 0;
    int64_t ItemID = 0;  // 0 on a fixed-asset row
    Item ItemRec;
    int64_t FixedAssetID = 0;  // above 0: the row sells a fixed asset
    FixedAssets FixedAsset;
    int64_t AccountID = 0;  // receives the row's net amount
    Accounts Account;
    int64_t InventoryAccountID = 0;  // inventory item rows; 0 = none
    Accounts InventoryAccount;
    std::string Description;
    double Price = 0;
    double Quantity = 0;  // negative: a return
    int64_t TaxID = 0;
    Tax TaxRec;
    double Discount = 0;            // amount off the gross; computed for a percentage
    double Discountpercentage = 0;  // percent off the gross
    double ItemSubtotal = 0;        // net
    double TaxTotal = 0;
    double ItemTotal = 0;  // gross

    TOLVA_RECORD_MEMBERS(SalesReceiptRow);
};

struct SalesReceipt {
    int64_t ID = 0;
    std::string Number;
    std::string Username;  // who last created or updated it
    // The label its confirmation named its entry with (empty: the kind's
    // own), kept so that every machine names the entry alike.
    std::string EntryLabel;
    std::string ReferenceNumber;
    int64_t CustomerID = 0;
    Contact Customer;
    int64_t CurrencyID = 0;
    std::string Status;  // "D" or "P"
    int64_t WarehouseID = 0;
    Warehouses Warehouse;
    std::string Date;
    std::vector<SalesReceiptRow> Rows;
    double Subtotal = 0;
    double Discount = 0;
    double TaxTotal = 0;
    double Total = 0;
    double UnpaidAmount = 0;  // get answers it computed
    std::vector<Payments> PaymentRows;
    std::vector<JournalEntry> JournalEntries;
    double CurrencyRate = 0;
    db::SyncFields Sync;

    TOLVA_RECORD_MEMBERS(SalesReceipt);

    void Handler(api::Router& r);
};

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::SalesReceiptRow> {
    using R = tolva::services::SalesReceiptRow;
    static constexpr std::string_view name = "sales_receipt_rows";
    static constexpr auto fields =
        db::Fields{field("id", &R::ID, "integer primary key autoincrement"),
                   field("receipt_id", &R::SalesReceiptID, "integer").col("sales_receipt_id"),
                   field("item_id", &R::ItemID, "integer").ref<services::Item>(),
                   field("item", &R::ItemRec).json_only(),
                   field("fixed_asset_id", &R::FixedAssetID, "integer").ref<services::FixedAssets>(),
                   field("fixed_asset", &R::FixedAsset).json_only(),
                   field("account_id", &R::AccountID, "integer").ref<services::Accounts>(),
                   field("account", &R::Account).json_only(),
                   field("inv_account_id", &R::InventoryAccountID, "integer").ref<services::Accounts>(),
                   field("inv_account", &R::InventoryAccount).json_only(),
                   field("description", &R::Description, "varchar(200)"),
                   field("price", &R::Price, "double(10,2)"),
                   field("quantity", &R::Quantity, "double(10,2)"),
                   field("tax_id", &R::TaxID, "integer").ref<services::Tax>(),
                   field("tax", &R::TaxRec).json_only(),
                   field("discount", &R::Discount, "double(10,6)"),
                   field("discount_percentage", &R::Discountpercentage, "double(10,6)"),
                   field("item_subtotal", &R::ItemSubtotal, "double(10,2)"),
                   field("tax_total", &R::TaxTotal, "double(10,2)"),
                   field("item_total", &R::ItemTotal, "double(10,6)")};
    // The rows that sell a fixed asset, which derive its price.
    static constexpr std::array indexes = {
        index_on("idx_sales_receipt_rows_receipt", "sales_receipt_id"),
        index_on("idx_sales_receipt_rows_fixed_asset", "fixed_asset_id").where("fixed_asset_id > 0")};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::SalesReceiptRow);

template <>
struct tolva::db::Table<tolva::services::SalesReceipt> {
    using S = tolva::services::SalesReceipt;
    static constexpr std::string_view name = "sales_receipts";
    static constexpr auto fields =
        db::Fields{field("id", &S::ID, "integer primary key autoincrement"),
                   field("number", &S::Number, "varchar(20)"),
                   field("username", &S::Username, "varchar(50)"),
                   field("reference_no", &S::ReferenceNumber, "varchar(20)"),
                   field("customer_id", &S::CustomerID, "integer").ref<services::Contact>(),
                   field("customer", &S::Customer).json_only(),
                   field("currency_id", &S::CurrencyID, "integer").ref<services::Currency>(),
                   field("status", &S::Status, "varchar(1)"),
                   field("warehouse_id", &S::WarehouseID, "integer").ref<services::Warehouses>(),
                   field("warehouse", &S::Warehouse).json_only(),
                   field("date", &S::Date, "varchar(20)"),
                   field("rows", &S::Rows).json_only(),
                   field("subtotal", &S::Subtotal, "double(10,2)"),
                   field("discount", &S::Discount, "double(10,6)"),
                   field("tax_total", &S::TaxTotal, "double(10,2)"),
                   field("total", &S::Total, "double(10,2)"),
                   field("unpaid_amount", &S::UnpaidAmount, "double"),
                   field("payments", &S::PaymentRows).json_only(),
                   field("journal_entries", &S::JournalEntries).json_only(),
                   field("entry_label", &S::EntryLabel, "varchar(30)").column_only().synced(),
                   field("currency_rate", &S::CurrencyRate, "double(10,5)"),
                   sync_fields(&S::Sync)};
    static constexpr std::array indexes = {
        index_on("idx_sales_receipts_date", "date"),
        index_on("idx_sales_receipts_customer", "customer_id"),
        // A number about to be given, looked up among those held.
        index_on("idx_sales_receipts_number", "number"),
    };
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::SalesReceipt);
