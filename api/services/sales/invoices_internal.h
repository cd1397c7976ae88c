// What the invoice files share: loading an invoice with what it names, the
// rounding of answers, the payments read from the payments service's table.
// The invoice's description on the document template is invoice_document.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/http/http.h"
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
// The records each payment of the invoice names (its contact and its means
// of payment), for the single read; a record deleted since stays named.
void JoinPayments(db::Conn& c, Invoice& inv);

void RoundInvoiceTotals(Invoice& inv);
void RoundRowTotals(std::vector<InvoiceRow>& rows);


// Route handlers of the other invoice files.
void Open(api::Request& req, api::Response& w);              // invoice_confirm.cpp
void Unconfirm(api::Request& req, api::Response& w);         // invoice_confirm.cpp
void Delete(api::Request& req, api::Response& w);            // invoice_confirm.cpp
void List(api::Request& req, api::Response& w);              // invoice_list.cpp
void Debts(api::Request& req, api::Response& w);             // debts.cpp
void AccountStatement(api::Request& req, api::Response& w);  // debts.cpp

}  // namespace tolva::services::invoices_detail
