// The descriptions of the reports records, built once for every file
// that stores or encodes them, and the migrations of the stored ones (the
// install order calls them through the entity registry).
#include "api/db/orm.h"
#include "api/services/reports/statement_lines_record.h"

TOLVA_RECORD_BUILD(tolva::services::ISAccounts);
TOLVA_STORED_RECORD_BUILD(tolva::services::IS);
TOLVA_STORED_RECORD_BUILD(tolva::services::CashFlowStatements);
