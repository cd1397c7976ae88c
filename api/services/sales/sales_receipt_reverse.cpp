// Taking a sales receipt back: the reversal of a paid receipt, its delete,
// and the reversal run when the journal entry it posted is deleted. The
// document template runs them inside its write transaction.
#include "api/db/orm.h"
#include "api/services/inventory/stock_movement.h"
#include "api/services/ledger/posting.h"
#include "api/services/sales/document_postings.h"
#include "api/services/sales/sales_receipts_internal.h"
#include "api/services/source_reversals.h"

namespace tolva::services {

namespace receipts_detail {
namespace {

// A paid receipt gives back the price its confirmation took off the assets
// and moves no stock any more.
db::Status takeBack(db::Conn& c, const SalesReceipt& r) {
    if (r.Status == kPaid) TRY(MoveAssetPrices(c, r, +1));
    return DeleteStockMovements(c, StockFilter{.SalesReceiptID = r.ID});
}

db::Status removeEntries(db::Conn& c, std::string_view column, int64_t id) {
    auto entries = TRY(db::select<JournalEntry>(c, std::string(column) + " = ?", id));
    for (auto& e : entries) TRY(RemoveJournalEntry(c, e));
    return {};
}

// The reversal of an entry that names a receipt. Only a confirmed entry takes
// the receipt back to a draft; its payments keep their status.
db::Status reverseReceiptEntry(db::Conn& c, const JournalEntry& entry) {
    if (entry.Status != kEntryConfirmed) return {};
    SalesReceipt r = TRY(Load(c, entry.SalesReceiptID, kNotFound));
    TRY(takeBack(c, r));
    r.Status = std::string(kDraft);
    return db::update(c, r);
}

}  // namespace

db::Status ReceiptDocument::reverse(crud::Call& call, SalesReceipt& r) {
    TRY(takeBack(call.c, r));
    return removeEntries(call.c, "sales_receipt_id", r.ID);
}

db::Status ReceiptDocument::on_delete(crud::Call& call, SalesReceipt& r) {
    TRY(removeEntries(call.c, "sales_receipt_id", r.ID));
    for (auto& p : r.PaymentRows) {
        // Entries a payment of the receipt posted on its own go with it.
        TRY(removeEntries(call.c, "payment_id", p.ID));
        TRY(crud::Remove(call.c, p));
    }
    return DeleteStockMovements(call.c, StockFilter{.SalesReceiptID = r.ID});
}

void Delete(api::Request& req, api::Response& w) {
    Receipts::delete_(req, w);
}

}  // namespace receipts_detail

SourceReversal SalesReceiptReversal() {
    return &receipts_detail::reverseReceiptEntry;
}

}  // namespace tolva::services
