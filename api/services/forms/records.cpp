// The tax-form records built once for every file that uses them (see
// TOLVA_RECORD_EXTERN in api/db/record.h).
#include "api/db/orm.h"
#include "api/services/forms/alphalist.h"
#include "api/services/forms/report_record.h"

TOLVA_STORED_RECORD_BUILD(tolva::services::Report);
TOLVA_RECORD_BUILD(tolva::services::ExcelObjBIR1604CAlphalistRow);
TOLVA_RECORD_BUILD(tolva::services::ExcelObjBIR1604CAlphalistMinimumRow);
TOLVA_RECORD_BUILD(tolva::services::ExcelObjBIR1604CAlphalist);
