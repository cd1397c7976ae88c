// The journal: `JournalEntry` (table `journal_entries`) with its rows
// `JournalEntryAccounts` (table `journal_entry_accounts`), the only store of
// ledger postings. The record is also the service type: Handler registers the
// routes under /journalentries (journal_entry.cpp). Documents post through
// the contract in posting.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/db/record.h"
#include "api/services/ledger/accounts_record.h"

namespace tolva::api {
class Router;
}

namespace tolva::services {

// Types that references below name.
struct ExpenseReport;
struct Invoice;
struct OpeningBalance;
struct Payments;
struct PurchaseInvoice;
struct SalesReceipt;

inline constexpr const char* kEntryDraft = "D";
inline constexpr const char* kEntryConfirmed = "C";

// One debit or credit row. Rows have no synchronisation columns: they travel
// with their entry, are replaced as a whole and removed for good.
struct JournalEntryAccounts {
    int64_t ID = 0;
    int64_t Sorting = 0;  // position in the entry, from 0
    int64_t JournalEntryID = 0;
    int64_t AccountID = 0;
    std::optional<Accounts> Account;  // never filled by the journal's own reads
    std::string Name;                 // copied from the account by the posting gate
    std::string Code;                 // likewise
    double Debit = 0;
    double Credit = 0;
};

struct JournalEntry {
    int64_t ID = 0;
    std::string Date;      // "YYYY-MM-DD"
    std::string Name;      // label; documents write their label and number
    std::string Username;  // who last changed a manual entry; a document's user
    std::string Notes;
    std::string Status;  // "D" draft, "C" confirmed
    // Source links; all 0 on a manual entry. Only the documents' own posting
    // sets them, and a link forbids unconfirmation.
    int64_t InvoiceID = 0;
    int64_t SalesReceiptID = 0;
    int64_t OpeningBalanceID = 0;
    int64_t PurchaseInvoiceID = 0;
    int64_t ExpenseReportID = 0;
    int64_t PaymentID = 0;
    std::vector<JournalEntryAccounts> Accounts;
    db::SyncFields Sync;

    bool HasSourceLink() const {
        return InvoiceID > 0 || SalesReceiptID > 0 || OpeningBalanceID > 0 || PurchaseInvoiceID > 0 ||
               ExpenseReportID > 0 || PaymentID > 0;
    }

    void Handler(api::Router& r);
};

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::JournalEntryAccounts> {
    using R = tolva::services::JournalEntryAccounts;
    static constexpr std::string_view name = "journal_entry_accounts";
    static constexpr auto fields =
        db::Fields{field("id", &R::ID, "integer primary key autoincrement"),
                   field("sorting", &R::Sorting, "integer"),
                   field("journalentry_id", &R::JournalEntryID, "integer").col("journal_entry_id"),
                   field("account_id", &R::AccountID, "integer").ref<services::Accounts>(),
                   field("account", &R::Account).json_only().omitempty(),
                   field("name", &R::Name, "varchar(30)"),
                   field("code", &R::Code, "varchar(8)"),
                   field("debit", &R::Debit, "double(10,2)"),
                   field("credit", &R::Credit, "double(10,2)")};
    // Rows are read by their entry (every read and the replacement of the
    // rows) and by account (ledger balances, the account's use check).
    static constexpr std::array indexes = {
        index_on("idx_journal_entry_accounts_entry", "journal_entry_id"),
        index_on("idx_journal_entry_accounts_account", "account_id"),
    };
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::JournalEntryAccounts);

template <>
struct tolva::db::Table<tolva::services::JournalEntry> {
    using E = tolva::services::JournalEntry;
    static constexpr std::string_view name = "journal_entries";
    static constexpr auto fields = db::Fields{
        field("id", &E::ID, "integer primary key autoincrement"),
        field("date", &E::Date, "varchar(10)"),
        field("name", &E::Name, "varchar(30)"),
        field("username", &E::Username, "varchar(50)"),
        field("notes", &E::Notes, "varchar(200)"),
        field("status", &E::Status, "varchar(1)"),
        field("invoice_id", &E::InvoiceID, "integer").ref<services::Invoice>(),
        field("receipt_id", &E::SalesReceiptID, "integer")
            .col("sales_receipt_id")
            .ref<services::SalesReceipt>(),
        field("opening_balance_id", &E::OpeningBalanceID, "integer").ref<services::OpeningBalance>(),
        field("purchase_invoice_id", &E::PurchaseInvoiceID, "integer").ref<services::PurchaseInvoice>(),
        field("expense_report_id", &E::ExpenseReportID, "integer").ref<services::ExpenseReport>(),
        field("payment_id", &E::PaymentID, "integer").ref<services::Payments>(),
        field("accounts", &E::Accounts).json_only(),
        sync_fields(&E::Sync,
                    {SyncField::UUID, SyncField::Added, SyncField::Edited, SyncField::ServerID,
                     SyncField::LocalID, SyncField::SyncTime, SyncField::IsDeleted, SyncField::Deleted})};
    // The dated lists read by date; the documents find their entries by
    // their link when they are unconfirmed or deleted.
    static constexpr std::array indexes = {
        index_on("idx_journal_entries_date", "date"),
        index_on("idx_journal_entries_invoice", "invoice_id"),
        index_on("idx_journal_entries_sales_receipt", "sales_receipt_id"),
        index_on("idx_journal_entries_purchase_invoice", "purchase_invoice_id"),
        index_on("idx_journal_entries_expense_report", "expense_report_id"),
        index_on("idx_journal_entries_payment", "payment_id"),
    };
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::JournalEntry);
