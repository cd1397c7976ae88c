// Expense reports (`ExpenseReport`, table `expense_reports`) with their rows
// (`ExpenseReportRow`, table `expense_report_rows`): the receipts one
// employee paid for the company. Confirming a report numbers it from the
// user's expense-report sequence and posts one journal entry. The record is
// also the service type (routes under /expensereports, expense_report.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/db/record.h"
#include "api/services/ledger/accounts_record.h"
#include "api/services/ledger/currency_record.h"
#include "api/services/ledger/journal_entry_record.h"
#include "api/services/ledger/tax_record.h"
#include "api/services/sales/contact_record.h"
#include "api/services/staff/staff_record.h"

namespace tolva::api {
class Router;
}

namespace tolva::services {

inline constexpr const char* kExpenseDraft = "D";
inline constexpr const char* kExpenseConfirmed = "C";

// One vendor receipt. Rows have no synchronisation columns: they travel with
// their report and are replaced as a whole.
struct ExpenseReportRow {
    int64_t ID = 0;
    int64_t ExpenseReportID = 0;
    int64_t VendorID = 0;  // a contact; required
    Contact Vendor;
    std::string Number;  // the vendor's receipt number
    std::string Date;    // the receipt's date, free text
    std::string Description;
    int64_t AccountID = 0;  // the expense account debited; required
    Accounts Account;
    int64_t TaxID = 0;  // required
    ::tolva::services::Tax Tax;
    double TaxTotal = 0;  // stored as sent; a single report answers it recomputed
    double Price = 0;     // net
};

struct ExpenseReport {
    int64_t ID = 0;
    std::string Number;    // required; the sequence's number once confirmed
    std::string Username;  // who last created, updated or confirmed it
    int64_t StaffID = 0;   // required
    ::tolva::services::Staff Staff;
    int64_t CurrencyID = 0;
    double CurrencyRate = 0;
    ::tolva::services::Currency Currency;
    std::string Date;    // YYYY-MM-DD, also the date of its journal entry
    std::string Status;  // "D" draft, "C" confirmed
    std::vector<ExpenseReportRow> Rows;
    double Subtotal = 0;
    double TaxTotal = 0;
    double Total = 0;
    // The account its confirmation credited, kept so that every machine makes
    // the same entry from the report; 0 on a draft and on a report confirmed
    // by an earlier version.
    int64_t CreditAccountID = 0;
    // The label its confirmation named its entry with (empty: the kind's
    // own), kept so that every machine names the entry alike.
    std::string EntryLabel;
    std::vector<JournalEntry> JournalEntries;  // filled on read, without their rows
    db::SyncFields Sync;

    void Handler(api::Router& r);
};

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::ExpenseReportRow> {
    using R = tolva::services::ExpenseReportRow;
    static constexpr std::string_view name = "expense_report_rows";
    static constexpr auto fields =
        db::Fields{field("id", &R::ID, "integer primary key autoincrement"),
                   field("expensereport_id", &R::ExpenseReportID, "integer").col("expense_report_id"),
                   field("vendor_id", &R::VendorID, "integer").ref<services::Contact>(),
                   field("vendor", &R::Vendor).json_only(),
                   field("number", &R::Number, "varchar(20)"),
                   field("date", &R::Date, "varchar(10)"),
                   field("description", &R::Description, "varchar(255)"),
                   field("account_id", &R::AccountID, "integer").ref<services::Accounts>(),
                   field("account", &R::Account).json_only(),
                   field("tax_id", &R::TaxID, "integer").ref<services::Tax>(),
                   field("tax", &R::Tax).json_only(),
                   field("tax_total", &R::TaxTotal, "real"),
                   field("price", &R::Price, "double(10,2)")};
    static constexpr std::array indexes = {index_on("idx_expense_report_rows_report", "expense_report_id")};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::ExpenseReportRow);

template <>
struct tolva::db::Table<tolva::services::ExpenseReport> {
    using E = tolva::services::ExpenseReport;
    static constexpr std::string_view name = "expense_reports";
    static constexpr auto fields =
        db::Fields{field("id", &E::ID, "integer primary key autoincrement"),
                   field("number", &E::Number, "varchar(20)"),
                   field("username", &E::Username, "varchar(50)"),
                   field("staff_id", &E::StaffID, "integer").ref<services::Staff>(),
                   field("staff", &E::Staff).json_only(),
                   field("currency_id", &E::CurrencyID, "integer").ref<services::Currency>(),
                   field("currency_rate", &E::CurrencyRate, "double(10,5)"),
                   field("currency", &E::Currency).json_only(),
                   field("date", &E::Date, "varchar(10)"),
                   field("status", &E::Status, "varchar(1)"),
                   field("rows", &E::Rows).json_only(),
                   field("subtotal", &E::Subtotal, "double(10,2)"),
                   field("tax_total", &E::TaxTotal, "double(10,2)"),
                   field("total", &E::Total, "double(10,2)"),
                   field("credit_account_id", &E::CreditAccountID, "integer").ref<services::Accounts>(),
                   field("entry_label", &E::EntryLabel, "varchar(30)").column_only().synced(),
                   field("journal_entries", &E::JournalEntries).json_only(),
                   sync_fields(&E::Sync)};
    // The reports a number sequence numbered, read by its days; a number
    // about to be given, looked up among those held.
    static constexpr std::array indexes = {index_on("idx_expense_reports_date", "date"),
                                           index_on("idx_expense_reports_number", "number")};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::ExpenseReport);
