// The JSON codecs of the sales documents, instantiated once for the program:
// each reaches a dozen records (customer, items, accounts, taxes, entries),
// whose encoding every file answering a document would otherwise build again.
#include "api/db/orm.h"
#include "api/services/sales/invoice_record.h"
#include "api/services/sales/sales_receipt_record.h"

template struct tolva::json::Codec<tolva::services::Invoice>;
template struct tolva::json::Codec<tolva::services::SalesReceipt>;
