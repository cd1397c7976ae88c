// Sales invoices (`Invoice`, table `invoices`) and their rows (`InvoiceRow`,
// table `invoice_rows`). The record is also the service type: Handler
// registers the routes under /invoices (invoices.cpp, invoice_confirm.cpp,
// debts.cpp). An invoice is a draft ("D") until it is confirmed ("O", open),
// and paid ("P") once payments cover it.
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
#include "api/services/sales/contact_record.h"
#include "api/services/sales/item_record.h"

namespace tolva::api {
class Router;
}

namespace tolva::services {

// Types that references below name.
struct Currency;

// A payment that names the invoice, as invoice answers show it. Read with
// SQL from the payments table, which the payments service owns.
struct InvoicePayment {
    int64_t ID = 0;
    int64_t ContactID = 0;
    int64_t EmployeeID = 0;
    int64_t InvoiceID = 0;
    int64_t PurchaseInvoiceID = 0;
    int64_t SalesReceiptID = 0;
    std::string Status;
    std::string Date;
    int64_t CashRegisterID = 0;
    int64_t BankAccountID = 0;
    int64_t SettlementID = 0;
    // What the payment names, joined on the invoice's single read (null else).
    json::RawJson Contact;
    json::RawJson CashRegister;
    json::RawJson BankAccount;
    json::RawJson Settlement;
    std::string ReferenceNumber;
    double Amount = 0;
    double TotalAmount = 0;  // Amount + ExtWtAmount, not stored
    std::string Type;
    double ExtWtAmount = 0;
    int64_t ExtWtID = 0;
    double ExtWtRate = 0;
    std::string ExtWtCode;
    int64_t PaymentAccountID = 0;
    std::string Memo;
    double CurrencyRate = 0;
    std::string Username;
    double ServiceFee = 0;
    db::SyncFields Sync;
};

struct InvoiceRow {
    int64_t ID = 0;
    int64_t InvoiceID = 0;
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
};

struct Invoice {
    int64_t ID = 0;
    std::string Number;
    std::string ReferenceNumber;
    std::string Username;  // who last created, updated, confirmed or unconfirmed it
    int64_t CustomerID = 0;
    Contact Customer;
    int64_t CurrencyID = 0;
    std::string Date;
    std::string DueDate;
    double LateFee = 0;
    std::string Status;  // "D", "O" or "P"
    int64_t WarehouseID = 0;
    Warehouses Warehouse;
    std::vector<InvoiceRow> Rows;
    double Subtotal = 0;
    double Discount = 0;
    double TaxTotal = 0;
    double Total = 0;
    double UnpaidAmount = 0;  // not stored
    double DaysExceeded = 0;  // not stored
    std::vector<InvoicePayment> Payments;
    std::string Label;  // the entry's name when confirmed in the same request
    // The label its confirmation named its entry with (empty: the kind's
    // own), kept so that every machine names the entry alike.
    std::string EntryLabel;
    std::vector<JournalEntry> JournalEntries;
    double CurrencyRate = 0;
    db::SyncFields Sync;

    TOLVA_RECORD_MEMBERS(Invoice);

    void Handler(api::Router& r);
};

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::InvoicePayment> {
    using P = tolva::services::InvoicePayment;
    static constexpr auto fields = db::Fields{field("id", &P::ID),
                                              field("contact_id", &P::ContactID),
                                              field("employee_id", &P::EmployeeID),
                                              field("invoice_id", &P::InvoiceID),
                                              field("purchase_invoice_id", &P::PurchaseInvoiceID),
                                              field("receipt_id", &P::SalesReceiptID),
                                              field("status", &P::Status),
                                              field("date", &P::Date),
                                              field("cash_register_id", &P::CashRegisterID),
                                              field("bank_account_id", &P::BankAccountID),
                                              field("settlement_id", &P::SettlementID),
                                              field("contact", &P::Contact).json_only(),
                                              field("cashregister", &P::CashRegister).json_only(),
                                              field("bankaccount", &P::BankAccount).json_only(),
                                              field("settlement", &P::Settlement).json_only(),
                                              field("reference_no", &P::ReferenceNumber),
                                              field("amount", &P::Amount),
                                              field("total_amount", &P::TotalAmount).json_only(),
                                              field("type", &P::Type),
                                              field("extwt_amount", &P::ExtWtAmount),
                                              field("extwt_id", &P::ExtWtID),
                                              field("extwt_rate", &P::ExtWtRate),
                                              field("extwt_code", &P::ExtWtCode),
                                              field("payment_account_id", &P::PaymentAccountID),
                                              field("memo", &P::Memo),
                                              field("currency_rate", &P::CurrencyRate),
                                              field("username", &P::Username),
                                              field("service_fee", &P::ServiceFee),
                                              sync_fields(&P::Sync)};
};
TOLVA_RECORD_EXTERN(tolva::services::InvoicePayment);

template <>
struct tolva::db::Table<tolva::services::InvoiceRow> {
    using R = tolva::services::InvoiceRow;
    static constexpr std::string_view name = "invoice_rows";
    static constexpr auto fields =
        db::Fields{field("id", &R::ID, "integer primary key autoincrement"),
                   field("invoice_id", &R::InvoiceID, "integer"),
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
                   field("item_total", &R::ItemTotal, "double(10,2)")};
    // The rows that sell a fixed asset, which derive its price.
    static constexpr std::array indexes = {
        index_on("idx_invoice_rows_invoice", "invoice_id"),
        index_on("idx_invoice_rows_fixed_asset", "fixed_asset_id").where("fixed_asset_id > 0")};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::InvoiceRow);

template <>
struct tolva::db::Table<tolva::services::Invoice> {
    using I = tolva::services::Invoice;
    static constexpr std::string_view name = "invoices";
    static constexpr auto fields =
        db::Fields{field("id", &I::ID, "integer primary key autoincrement"),
                   field("number", &I::Number, "varchar(20)"),
                   field("reference_no", &I::ReferenceNumber, "varchar(20)"),
                   field("username", &I::Username, "varchar(50)"),
                   field("customer_id", &I::CustomerID, "integer").ref<services::Contact>(),
                   field("customer", &I::Customer).json_only(),
                   field("currency_id", &I::CurrencyID, "integer").ref<services::Currency>(),
                   field("date", &I::Date, "varchar(10)"),
                   field("duedate", &I::DueDate, "varchar(10)").col("due_date"),
                   field("late_fee", &I::LateFee, "double(10,4)"),
                   field("status", &I::Status, "varchar(1)"),
                   field("warehouse_id", &I::WarehouseID, "integer").ref<services::Warehouses>(),
                   field("warehouse", &I::Warehouse).json_only(),
                   field("rows", &I::Rows).json_only(),
                   field("subtotal", &I::Subtotal, "double(10,2)"),
                   field("discount", &I::Discount, "double(10,6)"),
                   field("tax_total", &I::TaxTotal, "double(10,2)"),
                   field("total", &I::Total, "double(10,2)"),
                   field("unpaid_amount", &I::UnpaidAmount).json_only(),
                   field("days_exceeded", &I::DaysExceeded).json_only(),
                   field("payments", &I::Payments).json_only(),
                   field("label", &I::Label).json_only(),
                   field("entry_label", &I::EntryLabel, "varchar(30)").column_only().synced(),
                   field("journal_entries", &I::JournalEntries).json_only(),
                   field("currency_rate", &I::CurrencyRate, "double(10,5)"),
                   sync_fields(&I::Sync)};
    // The dated list and the debt reports read by date, status and customer.
    static constexpr std::array indexes = {
        index_on("idx_invoices_date", "date"),
        index_on("idx_invoices_customer", "customer_id, status"),
        index_on("idx_invoices_status", "status, date"),
        // A number about to be given, looked up among those held.
        index_on("idx_invoices_number", "number"),
    };
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::Invoice);
