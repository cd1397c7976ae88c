// The statutory table records built once for every file that uses them: their
// descriptions, and the migrations, reads and writes (see TOLVA_RECORD_EXTERN
// in api/db/record.h); the other payroll records are built in records.cpp.
#include "api/db/orm.h"
#include "api/services/payroll/statutory_records.h"

TOLVA_STORED_RECORD_BUILD(tolva::services::SSContribution);
TOLVA_STORED_RECORD_BUILD(tolva::services::PhilHealth);
TOLVA_STORED_RECORD_BUILD(tolva::services::PhPagIbig);
TOLVA_STORED_RECORD_BUILD(tolva::services::WithHoldingTax);
TOLVA_STORED_RECORD_BUILD(tolva::services::IncomeTax);
