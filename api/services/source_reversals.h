// The one start-up list of how a source document is taken back when the
// journal entry it posted is deleted (ledger/posting.h). The API fills its
// application's table from it as it starts: a document's routes register
// nothing.
#pragma once

#include "api/services/ledger/posting.h"

namespace tolva::services {

// Each defined beside its document.
SourceReversal InvoiceReversal();          // sales/invoice_confirm.cpp
SourceReversal PurchaseInvoiceReversal();  // purchases/purchase_invoice_confirm.cpp
SourceReversal SalesReceiptReversal();     // sales/sales_receipt_confirm.cpp
SourceReversal PaymentReversal();          // purchases/payments.cpp
SourceReversal OpeningBalanceReversal();   // ledger/opening_balance.cpp

// The table of the list.
SourceReversals StartupSourceReversals();
// Fills the current application's table (api/app.h) from the list.
void InstallSourceReversals();

}  // namespace tolva::services
