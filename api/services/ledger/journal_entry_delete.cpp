// Deleting a journal entry. A draft goes at once; a confirmed entry only when
// a source document posted it, and then the document is taken back first by
// the reversal its service registered (posting.h), all in one transaction.
// A confirmed manual entry must be unconfirmed before it can be deleted.
#include "api/services/crud.h"
#include "api/services/ledger/posting.h"
#include "api/services/sync/derived.h"

namespace tolva::services {
namespace {

const char* const kCannotDelete = "Confirmed journal entry cannot be deleted";

// The reversal steps that apply to the entry, in their fixed order.
std::vector<SourceReversalStep> stepsOf(const JournalEntry& e) {
    std::vector<SourceReversalStep> steps;
    if (e.InvoiceID > 0) steps.push_back(SourceReversalStep::Invoice);
    if (e.PurchaseInvoiceID > 0) steps.push_back(SourceReversalStep::PurchaseInvoice);
    if (e.SalesReceiptID > 0) steps.push_back(SourceReversalStep::SalesReceipt);
    if (e.PaymentID > 0 && e.InvoiceID == 0 && e.PurchaseInvoiceID == 0)
        steps.push_back(SourceReversalStep::PaymentAlone);
    if (e.OpeningBalanceID > 0) steps.push_back(SourceReversalStep::OpeningBalance);
    return steps;
}

}  // namespace

db::Status RemoveJournalEntry(db::Conn& c, JournalEntry& entry) {
    auto remove = [&]() -> db::Status {
        TRY(crud::RemoveRows(c, &JournalEntryAccounts::JournalEntryID, entry.ID));
        return crud::Remove(c, entry);
    };
    return IsDerivedEntry(entry) ? Derive(c, remove) : remove();
}

db::Status DeleteJournalEntry(crud::Call& call) {
    auto e = TRY(crud::Load<JournalEntry>(call.c, PathID(call.req)));
    // An expense report's link alone does not let a confirmed entry go.
    bool deletable_link = e.InvoiceID != 0 || e.PurchaseInvoiceID != 0 || e.SalesReceiptID != 0 ||
                          e.PaymentID != 0 || e.OpeningBalanceID != 0;
    if (e.Status == kEntryConfirmed && !deletable_link) return crud::Fail(kCannotDelete);
    for (auto step : stepsOf(e)) {
        // A source whose service cannot take it back keeps its entry.
        SourceReversal reverse = GetSourceReversal(step);
        if (!reverse) return crud::Fail(kCannotDelete);
        TRY(reverse(call.c, e));
    }
    return RemoveJournalEntry(call.c, e);
}

}  // namespace tolva::services
