// Deleting a journal entry. A draft goes at once; a confirmed entry only when
// a source document posted it, and then the document is taken back first by
// the reversal its service registered (posting.h), all in one transaction.
// A confirmed manual entry must be unconfirmed before it can be deleted.
#include "api/db/orm.h"
#include "api/models/api_result.h"
#include "api/services/request.h"
#include "api/services/ledger/posting.h"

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

void JournalEntryDelete(api::Request& req, api::Response& w) {
    auto h = RequestDatabase(req, w);
    if (!h) return;
    auto removed = h->Database->write([&](db::Conn& c) -> db::Status {
        auto found = db::find<JournalEntry>(c, PathID(req));
        if (!found) return std::unexpected(found.error());
        if (!*found) return std::unexpected(std::string("record not found"));
        JournalEntry& e = **found;
        // An expense report's link alone does not let a confirmed entry go.
        bool deletable_link = e.InvoiceID != 0 || e.PurchaseInvoiceID != 0 || e.SalesReceiptID != 0 ||
                              e.PaymentID != 0 || e.OpeningBalanceID != 0;
        if (e.Status == kEntryConfirmed && !deletable_link)
            return std::unexpected(std::string(kCannotDelete));
        for (auto step : stepsOf(e)) {
            // A source whose service cannot take it back keeps its entry.
            SourceReversal reverse = GetSourceReversal(step);
            if (!reverse) return std::unexpected(std::string(kCannotDelete));
            if (auto r = reverse(c, e); !r) return r;
        }
        return RemoveJournalEntry(c, e);
    });
    if (!removed) return models::APIResult{}.SetError(w, removed.error());
    models::APIResult{}.SetSuccess(w, std::string());
}

}  // namespace tolva::services
