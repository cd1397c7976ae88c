/*
 * Builds a table of reversal steps, indexed by kind of document, and assigns it to the current
 * application's state, replacing the table that was there.
 */
#include "api/services/source_reversals.h"

#include "api/app.h"

namespace tolva::services {

SourceReversals StartupSourceReversals() {
    SourceReversals table;
    auto set = [&](SourceReversalStep step, SourceReversal reversal) {
        // The enum value is the index, so a step not set below keeps what the table was
        // constructed with.
        table.steps[static_cast<size_t>(step)] = reversal;
    };
    set(SourceReversalStep::Invoice, InvoiceReversal());
    set(SourceReversalStep::PurchaseInvoice, PurchaseInvoiceReversal());
    set(SourceReversalStep::SalesReceipt, SalesReceiptReversal());
    set(SourceReversalStep::PaymentAlone, PaymentReversal());
    set(SourceReversalStep::OpeningBalance, OpeningBalanceReversal());
    return table;
}

void InstallSourceReversals() {
    api::CurrentApp().state<SourceReversals>() = StartupSourceReversals();
}

}  // namespace tolva::services
