// Purchase invoices (`PurchaseInvoice`, table `purchase_invoices`) with their
// rows (`PurchaseInvoiceRow`, table `purchase_invoice_rows`): the vendor's
// invoice under the vendor's own number, a draft (D) until confirmed, open
// (O) once posted, paid (P) once settled. The record is also the service type
// (routes under /purchaseinvoices, purchase_invoices*.cpp). The records of
// other services that answers carry (vendor, currency, warehouse, a row's
// item, fixed asset, account and tax) are joined as their own JSON, encoded
// once by the reads, so that every file handling an invoice does not compile
// the codecs of all of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/db/record.h"
#include "api/db/record_members.h"
#include "api/services/ledger/journal_entry_record.h"
#include "api/services/purchases/payments_record.h"

namespace tolva::services {

// Types that references below name.
struct Currency;
struct FixedAssets;
struct Item;
struct Tax;
struct Warehouses;

inline constexpr const char* kPurchaseDraft = "D";
inline constexpr const char* kPurchaseOpen = "O";
inline constexpr const char* kPurchasePaid = "P";

// One line of the invoice: an item or a fixed asset booked to an account.
// Rows travel with their invoice and have no synchronisation columns.
struct PurchaseInvoiceRow {
    int64_t ID = 0;
    int64_t PurchaseInvoiceID = 0;
    int64_t ItemID = 0;
    json::RawJson Item;
    int64_t FixedAssetID = 0;
    json::RawJson FixedAsset;
    int64_t AccountID = 0;  // the net amount's account
    json::RawJson Account;
    std::string Description;
    double Price = 0;     // net unit price
    double Quantity = 0;  // negative on a credit row
    int64_t TaxID = 0;
    json::RawJson Tax;
    double ItemSubtotal = 0;  // net
    double TaxTotal = 0;
    double ItemTotal = 0;  // gross
    double ExtWtAmount = 0;
    int64_t ExtWtID = 0;  // 0 for none
    double ExtWtRate = 0;
    std::string ExtWtCode;
};

struct PurchaseInvoice {
    int64_t ID = 0;
    std::string Number;  // the vendor's number
    std::string Username;
    int64_t VendorID = 0;
    json::RawJson Vendor;
    int64_t CurrencyID = 0;
    json::RawJson Currency;
    std::string Date;       // YYYY-MM-DD
    std::string DueDate;    // the payables report ages the invoice from it
    std::string EntryDate;  // when set, the date of the confirmation's entry
    double LateFee = 0;
    std::string Status;
    int64_t WarehouseID = 0;  // 0: each item's product group decides
    json::RawJson Warehouse;
    std::vector<PurchaseInvoiceRow> Rows;
    double Subtotal = 0;
    double TaxTotal = 0;
    double Total = 0;
    double UnpaidAmount = 0;  // answers only
    double DaysExceeded = 0;  // answers only
    std::vector<::tolva::services::Payments> Payments;
    std::string Label;  // the entry's name when confirmed with a create or update
    // The label its confirmation named its entry with (empty: the kind's
    // own), kept so that every machine names the entry alike.
    std::string EntryLabel;
    std::vector<JournalEntry> JournalEntries;
    double CurrencyRate = 0;
    db::SyncFields Sync;

    TOLVA_RECORD_MEMBERS(PurchaseInvoice);

    void Handler(api::Router& r);
};

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::PurchaseInvoiceRow> {
    using R = tolva::services::PurchaseInvoiceRow;
    static constexpr std::string_view name = "purchase_invoice_rows";
    static constexpr auto fields =
        db::Fields{field("id", &R::ID, "integer primary key autoincrement"),
                   field("purchase_invoice_id", &R::PurchaseInvoiceID, "integer"),
                   field("item_id", &R::ItemID, "integer").ref<services::Item>(),
                   field("item", &R::Item).json_only(),
                   field("fixed_asset_id", &R::FixedAssetID, "integer").ref<services::FixedAssets>(),
                   field("fixed_asset", &R::FixedAsset).json_only(),
                   field("account_id", &R::AccountID, "integer").ref<services::Accounts>(),
                   field("account", &R::Account).json_only(),
                   field("description", &R::Description, "varchar(200)"),
                   field("price", &R::Price, "double(10,2)"),
                   field("quantity", &R::Quantity, "double(10,2)"),
                   field("tax_id", &R::TaxID, "integer").ref<services::Tax>(),
                   field("tax", &R::Tax).json_only(),
                   field("item_subtotal", &R::ItemSubtotal, "double(10,2)"),
                   field("tax_total", &R::TaxTotal, "double(10,2)"),
                   field("item_total", &R::ItemTotal, "double(10,2)"),
                   field("extwt_amount", &R::ExtWtAmount, "double(10,2)"),
                   field("extwt_id", &R::ExtWtID, "integer").ref<services::ExtendedWhTax>(),
                   field("extwt_rate", &R::ExtWtRate, "double(10,2)"),
                   field("extwt_code", &R::ExtWtCode, "varchar(8)")};
    // The rows that buy a fixed asset, which derive its price.
    static constexpr std::array indexes = {
        index_on("idx_purchase_invoice_rows_invoice", "purchase_invoice_id"),
        index_on("idx_purchase_invoice_rows_fixed_asset", "fixed_asset_id").where("fixed_asset_id > 0")};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::PurchaseInvoiceRow);

template <>
struct tolva::db::Table<tolva::services::PurchaseInvoice> {
    using P = tolva::services::PurchaseInvoice;
    static constexpr std::string_view name = "purchase_invoices";
    static constexpr auto fields =
        db::Fields{field("id", &P::ID, "integer primary key autoincrement"),
                   field("number", &P::Number, "varchar(20)"),
                   field("username", &P::Username, "varchar(50)"),
                   field("vendor_id", &P::VendorID, "integer").ref<services::Contact>(),
                   field("vendor", &P::Vendor).json_only(),
                   field("currency_id", &P::CurrencyID, "integer").ref<services::Currency>(),
                   field("currency", &P::Currency).json_only(),
                   field("date", &P::Date, "varchar(10)"),
                   field("duedate", &P::DueDate, "varchar(10)"),
                   field("entry_date", &P::EntryDate, "varchar(10)"),
                   field("late_fee", &P::LateFee, "double(10,4)"),
                   field("status", &P::Status, "varchar(1)"),
                   field("warehouse_id", &P::WarehouseID, "integer").ref<services::Warehouses>(),
                   field("warehouse", &P::Warehouse).json_only(),
                   field("rows", &P::Rows).json_only(),
                   field("subtotal", &P::Subtotal, "double(10,2)"),
                   field("tax_total", &P::TaxTotal, "double(10,2)"),
                   field("total", &P::Total, "double(10,2)"),
                   field("unpaid_amount", &P::UnpaidAmount).json_only(),
                   field("days_exceeded", &P::DaysExceeded).json_only(),
                   field("payments", &P::Payments).json_only(),
                   field("label", &P::Label).json_only(),
                   field("entry_label", &P::EntryLabel, "varchar(30)").column_only().synced(),
                   field("journal_entries", &P::JournalEntries).json_only(),
                   field("currency_rate", &P::CurrencyRate, "double(10,5)"),
                   sync_fields(&P::Sync)};
    // The lists read by date, the payables and drafts by status; the number
    // test of create and update looks up vendor, date and number.
    static constexpr std::array indexes = {
        index_on("idx_purchase_invoices_date", "date"),
        index_on("idx_purchase_invoices_status", "status, date"),
        index_on("idx_purchase_invoices_vendor_number", "vendor_id, date, number"),
    };
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::PurchaseInvoice);
