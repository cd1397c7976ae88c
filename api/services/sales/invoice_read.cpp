// Loading sales invoices with what they name, each reference read once per
// request, and the rounding of their answers.
#include "api/services/ledger/posting.h"
#include "api/services/sales/document_refs.h"
#include "api/services/sales/document_totals.h"
#include "api/services/sales/invoice_document.h"

namespace tolva::services::invoices_detail {

namespace {

// The first failed read ends the work, leaving the later parts of the invoice unfilled. Payments
// carry only their stored columns here; JoinPayments adds the records they name.
db::Status completeOne(db::Conn& c, SalesRefs& refs, Invoice& inv) {
    inv.Rows = TRY(crud::LoadRows(c, &InvoiceRow::InvoiceID, inv.ID));
    CompleteSalesDocument(c, refs, inv);
    inv.Payments = TRY(LoadPayments(c, inv.ID));
    inv.JournalEntries = TRY(EntriesNaming(c, "invoice_id", inv.ID));
    return {};
}

}  // namespace

// Status is not filtered, so draft payments come back beside confirmed ones and a caller that sums
// them must check it.
db::Result<std::vector<InvoicePayment>> LoadPayments(db::Conn& c, int64_t invoice_id) {
    return db::query<InvoicePayment>(
        c, "SELECT * FROM payments WHERE invoice_id = ? AND " TOLVA_LIVE_ROW " ORDER BY id", invoice_id);
}

// Needs Payments loaded already, and does nothing when there are none. One SalesRefs serves the
// whole loop, so payments naming the same record share its lookup.
void JoinPayments(db::Conn& c, Invoice& inv) {
    SalesRefs refs;
    for (auto& p : inv.Payments) JoinPaymentRecords(c, refs, p, true);
}

db::Status Complete(db::Conn& c, std::vector<Invoice>& invoices) {
    return CompleteEach<SalesRefs>(c, invoices, &completeOne);
}

db::Result<Invoice> Load(db::Conn& c, int64_t id, std::string_view not_found) {
    return LoadCompleted(c, id, not_found, &Complete);
}

// Overwrites the totals in place, so round only after the last calculation that needs the exact
// values.
void RoundInvoiceTotals(Invoice& inv) {
    RoundDocumentTotals(inv);
}

void RoundRowTotals(std::vector<InvoiceRow>& rows) {
    RoundDocumentRows(rows);
}

}  // namespace tolva::services::invoices_detail
