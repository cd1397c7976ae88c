// Loading sales receipts with what they name, each reference read once per
// request.
#include "api/services/sales/document_refs.h"
#include "api/services/sales/sales_receipts_internal.h"

namespace tolva::services {

namespace receipts_detail {
namespace {

// Fills one receipt in place. The rows are loaded before CompleteSalesDocument, which gets them
// only through r; refs is passed on to the payments too, so both draw on the same set of
// references.
db::Status completeOne(db::Conn& c, SalesRefs& refs, SalesReceipt& r) {
    r.Rows = TRY(crud::LoadRows(c, &SalesReceiptRow::SalesReceiptID, r.ID));
    CompleteSalesDocument(c, refs, r);
    r.PaymentRows = TRY(LoadPayments(c, r.ID));
    for (auto& p : r.PaymentRows) JoinPaymentRecords(c, refs, p, false);
    r.JournalEntries = TRY(EntriesNaming(c, "sales_receipt_id", r.ID));
    return {};
}

}  // namespace

// Returns payments of any status, in id order. ReceiptDocument::before_write also uses it to find
// the stored payments a body leaves out.
db::Result<std::vector<Payments>> LoadPayments(db::Conn& c, int64_t receipt_id) {
    return db::select<Payments>(c, "receipt_id = ? ORDER BY id", receipt_id);
}

db::Status Complete(db::Conn& c, std::vector<SalesReceipt>& receipts) {
    return CompleteEach<SalesRefs>(c, receipts, &completeOne);
}

// Runs the same Complete as the list, so one receipt and a listed one carry the same joined
// records.
db::Result<SalesReceipt> Load(db::Conn& c, int64_t id, std::string_view not_found) {
    return LoadCompleted(c, id, not_found, &Complete);
}

}  // namespace receipts_detail

}  // namespace tolva::services
