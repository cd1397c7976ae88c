// What the invoice files share: loading an invoice with what it names, the
// rounding of answers, the payments read from the payments service's table,
// and the confirmation's rules that the document template runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/http.h"
#include "api/services/sales/invoice_record.h"

namespace tolva::services::crud {
struct Call;
}  // namespace tolva::services::crud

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

// The confirmation's rules (invoice_confirm.cpp), run by the document
// template inside the confirming transaction after the number is taken:
// the entry (named `label`, "Invoice" when empty) and the fixed-asset
// prices; then the stock, once the invoice is stored as open.
db::Status PostInvoice(crud::Call& call, Invoice& inv, const std::string& label);
db::Status MoveInvoiceStock(db::Conn& c, const Invoice& inv);
// Takes back what the confirmation did (asset prices, entries, stock,
// payments changed by the caller); unconfirm and delete.
db::Status ReverseInvoice(crud::Call& call, Invoice& inv);
// What a delete removes beside the invoice and its rows.
db::Status RemoveInvoiceLinks(crud::Call& call, const Invoice& inv);

// Route handlers of the other invoice files.
void List(api::Request& req, api::Response& w);              // invoice_list.cpp
void Debts(api::Request& req, api::Response& w);             // debts.cpp
void AccountStatement(api::Request& req, api::Response& w);  // debts.cpp

}  // namespace tolva::services::invoices_detail
