// The records of the sales documents built once (see records.cpp): invoices
// and sales receipts with their rows, and the payments invoices show.
#include "api/db/orm.h"
#include "api/services/sales/invoice_record.h"
#include "api/services/sales/sales_receipt_record.h"

TOLVA_RECORD_BUILD(tolva::services::InvoicePayment);
TOLVA_STORED_RECORD_BUILD(tolva::services::InvoiceRow);
TOLVA_STORED_RECORD_BUILD(tolva::services::Invoice);
TOLVA_STORED_RECORD_BUILD(tolva::services::SalesReceiptRow);
TOLVA_STORED_RECORD_BUILD(tolva::services::SalesReceipt);

namespace tolva::services {
TOLVA_RECORD_MEMBERS_BUILD(SalesReceiptRow);
TOLVA_RECORD_MEMBERS_BUILD(SalesReceipt);
TOLVA_RECORD_MEMBERS_BUILD(Invoice);
}  // namespace tolva::services
