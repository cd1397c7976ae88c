// The general ledger (GET /generalledger: per account in code order, its
// opening balance, the period's postings with a running balance and the
// customer or vendor of their source document, and its totals) and the
// general journal (GET /generaljournal: every posting of the period in date
// order with the entry count and the totals). Both read live journal entries
// with status "C" only; nothing is stored.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/db/database.h"
#include "api/db/record.h"
#include "api/services/sales/contact_record.h"

namespace tolva::api {
class Router;
}

namespace tolva::services {

// The contact of a posting: one of the ledger's own contacts, which many
// postings share; none is answered as a contact of zero values.
struct PostingContact {
    const Contact* contact = nullptr;
};

// One posting of an account.
struct GeneralLedgerAccountRow {
    std::string Date;
    std::string Name;
    PostingContact Contact;  // of the source document
    std::string Notes;
    double Debit = 0;
    double Credit = 0;
    double Balance = 0;  // running, after this posting
    int64_t JournalEntryID = 0;
    int64_t JournalEntryServerID = 0;
    int64_t InvoiceID = 0;
    int64_t SalesReceiptID = 0;
    int64_t PurchaseInvoiceID = 0;
    int64_t PaymentID = 0;
};

struct GeneralLedgerAccount {
    int64_t ID = 0;
    std::string Account;   // the account's name
    bool Deleted = false;  // deleted since it was posted to ("deleted": true; absent else)
    std::string Code;
    double InitialBalance = 0;  // debits minus credits before the start date
    std::vector<GeneralLedgerAccountRow> Transactions;
    double DebitTotal = 0;
    double CreditTotal = 0;
    double AllTotal = 0;  // DebitTotal + InitialBalance - CreditTotal
};

struct GeneralLedger {
    std::string StartDate;
    std::string EndDate;
    std::vector<GeneralLedgerAccount> Rows;
    // Not sent: the contacts the postings name, by id.
    std::shared_ptr<const std::unordered_map<int64_t, Contact>> Contacts;

    void Handler(api::Router& r);
};

struct GeneralJournalRow {
    std::string Date;
    std::string Name;
    std::string Notes;
    std::string Account;  // the name copied into the journal row
    std::string Code;     // likewise
    double Debit = 0;
    double Credit = 0;
    int64_t JournalEntryID = 0;
    int64_t ServerID = 0;  // of the entry
};

struct GeneralJournal {
    std::string StartDate;
    std::string EndDate;
    std::vector<GeneralJournalRow> Rows;
    int64_t TotalEntries = 0;  // distinct entries among the rows
    double TotalDebit = 0;
    double TotalCredit = 0;

    void Handler(api::Router& r);
};

// The reports on checked dates ("YYYY-MM-DD", both ends included);
// `account_id` above 0 keeps that account only.
db::Result<GeneralLedger> ComputeGeneralLedger(db::Database& database, const std::string& start,
                                               const std::string& end, int64_t account_id);
db::Result<GeneralJournal> ComputeGeneralJournal(db::Database& database, const std::string& start,
                                                 const std::string& end);

}  // namespace tolva::services

template <>
struct tolva::json::Codec<tolva::services::PostingContact> {
    static void write(Writer& w, const tolva::services::PostingContact& v) {
        static const tolva::services::Contact none{};
        json::write(w, v.contact ? *v.contact : none);
    }
};

template <>
struct tolva::db::Table<tolva::services::GeneralLedgerAccountRow> {
    using R = tolva::services::GeneralLedgerAccountRow;
    static constexpr auto fields = db::Fields{field("date", &R::Date),
                                              field("name", &R::Name),
                                              field("contact", &R::Contact),
                                              field("notes", &R::Notes),
                                              field("debit", &R::Debit),
                                              field("credit", &R::Credit),
                                              field("balance", &R::Balance),
                                              field("journal_entry_id", &R::JournalEntryID),
                                              field("journal_entry_server_id", &R::JournalEntryServerID),
                                              field("invoice_id", &R::InvoiceID),
                                              field("receipt_id", &R::SalesReceiptID),
                                              field("purchase_invoice_id", &R::PurchaseInvoiceID),
                                              field("payment_id", &R::PaymentID)};
};

template <>
struct tolva::db::Table<tolva::services::GeneralLedgerAccount> {
    using A = tolva::services::GeneralLedgerAccount;
    static constexpr auto fields = db::Fields{field("id", &A::ID),
                                              field("account", &A::Account),
                                              field("deleted", &A::Deleted).omitempty(),
                                              field("code", &A::Code),
                                              field("initialBalance", &A::InitialBalance),
                                              field("transactions", &A::Transactions),
                                              field("debit_total", &A::DebitTotal),
                                              field("credit_total", &A::CreditTotal),
                                              field("all_total", &A::AllTotal)};
};

template <>
struct tolva::db::Table<tolva::services::GeneralLedger> {
    using G = tolva::services::GeneralLedger;
    static constexpr auto fields = db::Fields{field("start_date", &G::StartDate),
                                              field("end_date", &G::EndDate), field("rows", &G::Rows)};
};

template <>
struct tolva::db::Table<tolva::services::GeneralJournalRow> {
    using R = tolva::services::GeneralJournalRow;
    static constexpr auto fields =
        db::Fields{field("date", &R::Date),         field("name", &R::Name),
                   field("notes", &R::Notes),       field("account", &R::Account),
                   field("code", &R::Code),         field("debit", &R::Debit),
                   field("credit", &R::Credit),     field("journalentry_id", &R::JournalEntryID),
                   field("server_id", &R::ServerID)};
};

template <>
struct tolva::db::Table<tolva::services::GeneralJournal> {
    using G = tolva::services::GeneralJournal;
    static constexpr auto fields = db::Fields{field("start_date", &G::StartDate),
                                              field("end_date", &G::EndDate),
                                              field("rows", &G::Rows),
                                              field("total_entries", &G::TotalEntries),
                                              field("total_debit", &G::TotalDebit),
                                              field("total_credit", &G::TotalCredit)};
};
