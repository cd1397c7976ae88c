// The invoice's description on the document template, whose hooks the two
// files that include it define (invoices.cpp: the draft's rules;
// invoice_confirm.cpp: the confirmation's). Include from those files only
// (it brings document.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/services/document.h"
#include "api/services/sales/document_totals.h"
#include "api/services/sales/invoices_internal.h"

namespace tolva::services::invoices_detail {

// The invoice on the document template: create and update store the draft
// (confirm=1 then confirms it in a transaction of its own), open confirms
// with the number of the caller's invoice sequence, unconfirm takes an open
// invoice back, delete takes a confirmed one back first. invoices.cpp
// defines the draft's hooks, invoice_confirm.cpp the confirmation's.
struct InvoiceDocument : SalesDocumentHooks<Invoice, &InvoiceRow::InvoiceID, &Load> {
    static constexpr std::string_view path = "/invoices";
    static constexpr std::string_view confirmed = kOpen;
    static constexpr auto sequence = document::Sequence::Invoice;
    static constexpr bool validate_first = true;
    static constexpr document::Required required[] = {{"customer_id", "Customer is mandatory"}};
    static constexpr document::Required row_required[] = {
        {"tax_id", "Invoice row tax is mandatory"},
        {"account_id", "AccountID is mandatory"},
        {"item_id", "ItemID is mandatory", {"fixed_asset_id"}}};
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

}  // namespace tolva::services::invoices_detail
