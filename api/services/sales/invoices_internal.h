// What the invoice files share: loading an invoice with what it names, the
// rounding of answers, the payments read from the payments service's table,
// and the invoice's description on the document template. Include from the
// invoice .cpp files only (it brings document.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/http.h"
#include "api/services/auth/users.h"
#include "api/services/document.h"
#include "api/services/sales/document_totals.h"
#include "api/services/sales/invoice_record.h"

namespace tolva::services::invoices_detail {

inline constexpr std::string_view kDraft = "D";
inline constexpr std::string_view kOpen = "O";
inline constexpr std::string_view kPaid = "P";

// The invoice with its customer, warehouse, rows (each with its tax, fixed
// asset, item, account and inventory account), payments and journal entries
// (with their lines). `not_found` answers a missing invoice.
db::Result<Invoice> Load(db::Conn& c, int64_t id, std::string_view not_found);
// The same for invoices already read (the lists).
db::Status Complete(db::Conn& c, std::vector<Invoice>& invoices);

// The live payments that name the invoice, by id; none while the payments
// table does not exist.
db::Result<std::vector<InvoicePayment>> LoadPayments(db::Conn& c, int64_t invoice_id);

void RoundInvoiceTotals(Invoice& inv);
void RoundRowTotals(std::vector<InvoiceRow>& rows);

// The invoice on the document template: create and update store the draft
// (confirm=1 then confirms it in a transaction of its own), open confirms
// with the number of the caller's invoice sequence, unconfirm takes an open
// invoice back, delete takes a confirmed one back first. invoices.cpp
// defines the draft's hooks, invoice_confirm.cpp the confirmation's.
struct InvoiceDocument : SalesDocumentHooks<Invoice, &InvoiceRow::InvoiceID, &Load> {
    static constexpr std::string_view path = "/invoices";
    static constexpr std::string_view confirmed = kOpen;
    static constexpr auto sequence = &Users::InvoiceSequenceID;
    static constexpr bool validate_first = true;
    static constexpr document::Texts texts{
        .update_not_found = "Invoice not found. record not found",
        .not_draft = "Invoice is not in draft state",
        .confirm_not_found = "Invoice not found",
        .confirm_not_draft = "Confirm failed: Invoice is not in draft state",
        .unconfirm_not_found = "Invoice not found. record not found",
        .not_confirmed = "Unconfirm failed: Invoice is not in open state",
        .number_not_set = "Number sequence is not set",
    };

    // The rules of a save, in their order; the rate of each row.
    static db::Result<std::vector<double>> validate(crud::Call& call, Invoice& inv);
    // Totals, and the currency: an update keeps the stored one when the body
    // names none.
    static db::Status before_write(crud::Call& call, Invoice& inv, const Invoice* stored,
                                   std::vector<double>& rates);

    // The entry (named by the label of a save that confirms, else "Invoice")
    // and the fixed-asset prices; then the stock.
    static db::Status post(crud::Call& call, Invoice& inv, const Invoice* saved);
    static db::Status move_stock(crud::Call& call, const Invoice& inv);
    // Asset prices, entries, stock and payments (changed by the caller).
    static db::Status reverse(crud::Call& call, Invoice& inv);
    // A draft's payments marked deleted, and any stock left.
    static db::Status on_delete(crud::Call& call, Invoice& inv);
};

using Invoices = document::Document<InvoiceDocument>;

// Registers the reversal run when the entry an invoice (or a payment of it)
// posted is deleted.
void RegisterReversal();

// Route handlers of the other invoice files.
void Open(api::Request& req, api::Response& w);              // invoice_confirm.cpp
void Unconfirm(api::Request& req, api::Response& w);         // invoice_confirm.cpp
void Delete(api::Request& req, api::Response& w);            // invoice_confirm.cpp
void List(api::Request& req, api::Response& w);              // invoice_list.cpp
void Debts(api::Request& req, api::Response& w);             // debts.cpp
void AccountStatement(api::Request& req, api::Response& w);  // debts.cpp

}  // namespace tolva::services::invoices_detail
