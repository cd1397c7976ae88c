// The purchases records built once for every file that uses them: their
// descriptions, and the migrations, reads and writes of the stored ones
// (see TOLVA_RECORD_EXTERN in api/db/record.h; the payments' records are
// payment_records.cpp). The install order reaches the migrations through the
// entity registry.
#include "api/db/orm.h"
#include "api/services/purchases/expense_report_record.h"
#include "api/services/purchases/extended_wh_tax_record.h"
#include "api/services/purchases/purchase_invoice_record.h"

TOLVA_STORED_RECORD_BUILD(tolva::services::ExpenseReportRow);
TOLVA_STORED_RECORD_BUILD(tolva::services::ExpenseReport);
TOLVA_STORED_RECORD_BUILD(tolva::services::ExtendedWhTax);
TOLVA_STORED_RECORD_BUILD(tolva::services::PurchaseInvoiceRow);
TOLVA_STORED_RECORD_BUILD(tolva::services::PurchaseInvoice);

namespace tolva::services {
TOLVA_RECORD_MEMBERS_BUILD(PurchaseInvoice);
}  // namespace tolva::services
