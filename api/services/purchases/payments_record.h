// Payments (`Payments`, table `payments`): money received from or paid to a
// contact or an employee through one means of payment, settling a sales
// invoice, a sales receipt or a purchase invoice, or posted to a counter
// account of its own. Draft (D) until confirmed (C). The records of other
// services that a payment names (documents, means of payment) are joined on
// reading as JSON of their own (null when not joined): the contact, the
// employee, the documents, the means of payment and the counter account.
#pragma once

#include <cstdint>
#include <string>

#include "api/db/record.h"
#include "api/db/record_members.h"

namespace tolva::api {
class Router;
}  // namespace tolva::api

namespace tolva::services {

// Types that references below name.
struct Accounts;
struct BankAccounts;
struct CashRegisters;
struct Contact;
struct ExtendedWhTax;
struct Invoice;
struct PurchaseInvoice;
struct SalesReceipt;
struct Settlements;
struct Staff;

struct Payments {
    int64_t ID = 0;
    int64_t ContactID = 0;
    json::RawJson Contact;
    int64_t EmployeeID = 0;
    json::RawJson Employee;  // the employee (Staff), joined by reads that need it
    int64_t InvoiceID = 0;
    json::RawJson Invoice;
    int64_t PurchaseInvoiceID = 0;
    json::RawJson PruchaseInvoice;
    int64_t SalesReceiptID = 0;
    json::RawJson SalesReceipt;
    std::string Status = "D";  // D draft, C confirmed
    std::string Date;          // YYYY-MM-DD
    int64_t CashRegisterID = 0;
    json::RawJson CashRegister;
    int64_t BankAccountID = 0;
    json::RawJson BankAccount;
    int64_t SettlementID = 0;
    json::RawJson Settlement;
    std::string ReferenceNumber;
    double Amount = 0;
    double TotalAmount = 0;  // Amount + ExtWtAmount, never stored
    std::string Type = "I";  // I incoming, O outgoing
    double ExtWtAmount = 0;
    int64_t ExtWtID = 0;
    double ExtWtRate = 0;
    std::string ExtWtCode;
    int64_t PaymentAccountID = 0;
    json::RawJson PaymentAccount;
    std::string Memo;
    double CurrencyRate = 1;
    std::string Username;
    double ServiceFee = 0;
    // How its confirmation posted it, so that every machine makes the same
    // entry from the payment alone: the entry's name, and "P" for its own
    // posting or "D" for its document's (the confirmation of a document's
    // payments). Empty on a draft, and on a payment confirmed before they
    // were kept.
    std::string EntryName;
    std::string Posting;
    db::SyncFields Sync;

    TOLVA_RECORD_MEMBERS(Payments);

    void Handler(api::Router& r);
};

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::Payments> {
    using P = tolva::services::Payments;
    static constexpr std::string_view name = "payments";
    static constexpr auto fields = db::Fields{
        field("id", &P::ID, "integer primary key autoincrement"),
        field("contact_id", &P::ContactID, "integer").ref<services::Contact>(),
        field("contact", &P::Contact).json_only(),
        field("employee_id", &P::EmployeeID, "integer").ref<services::Staff>(),
        field("employee", &P::Employee).json_only(),
        field("invoice_id", &P::InvoiceID, "integer").ref<services::Invoice>(),
        field("invoice", &P::Invoice).json_only(),
        field("purchase_invoice_id", &P::PurchaseInvoiceID, "integer").ref<services::PurchaseInvoice>(),
        field("purchase_invoice", &P::PruchaseInvoice).json_only(),
        field("receipt_id", &P::SalesReceiptID, "integer").ref<services::SalesReceipt>(),
        field("sales_receipt", &P::SalesReceipt).json_only(),
        field("status", &P::Status, "varchar(1)").def("'D'"), field("date", &P::Date, "varchar(10)"),
        // A payment is a document: it keeps naming a deleted means of payment.
        field("cash_register_id", &P::CashRegisterID, "integer").ref<services::CashRegisters>(),
        field("cashregister", &P::CashRegister).json_only(),
        field("bank_account_id", &P::BankAccountID, "integer").ref<services::BankAccounts>(),
        field("bankaccount", &P::BankAccount).json_only(),
        field("settlement_id", &P::SettlementID, "integer").ref<services::Settlements>(),
        field("settlement", &P::Settlement).json_only(),
        field("reference_no", &P::ReferenceNumber, "varchar(20)"),
        field("amount", &P::Amount, "double(10,2)"), field("total_amount", &P::TotalAmount).json_only(),
        field("type", &P::Type, "varchar(1)").def("'I'"),
        field("extwt_amount", &P::ExtWtAmount, "double(10,2)"),
        field("extwt_id", &P::ExtWtID, "integer").ref<services::ExtendedWhTax>(),
        field("extwt_rate", &P::ExtWtRate, "double(10,2)"), field("extwt_code", &P::ExtWtCode, "varchar(8)"),
        field("payment_account_id", &P::PaymentAccountID, "integer").ref<services::Accounts>(),
        field("paymentaccount", &P::PaymentAccount).json_only(), field("memo", &P::Memo, "varchar(200)"),
        field("currency_rate", &P::CurrencyRate, "double(10,5)").def("1"),
        field("username", &P::Username, "varchar(50)"), field("service_fee", &P::ServiceFee, "double(10,2)"),
        field("entry_name", &P::EntryName, "varchar(100)").def("''"),
        field("posting", &P::Posting, "varchar(1)").def("''"), sync_fields(&P::Sync)};
    // Each document finds its payments by its own link.
    static constexpr std::array indexes = {
        index_on("idx_payments_invoice", "invoice_id"),
        index_on("idx_payments_purchase_invoice", "purchase_invoice_id"),
        index_on("idx_payments_receipt", "receipt_id"),
        // Cash payments numbered from a sequence, read by its days.
        index_on("idx_payments_date", "date"),
        // A receipt number about to be given, looked up among those held.
        index_on("idx_payments_reference", "reference_no"),
    };
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::Payments);
