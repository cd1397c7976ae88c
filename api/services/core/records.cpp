// The descriptions of the company, configuration and number sequences records, built once for every file
// that stores or encodes them, and the migrations of the stored ones (the
// install order calls them through the entity registry).
#include "api/db/orm.h"
#include "api/services/core/company_record.h"
#include "api/services/core/configuration.h"
#include "api/services/core/number_sequence.h"

TOLVA_STORED_RECORD_BUILD(tolva::services::Company);
TOLVA_STORED_RECORD_BUILD(tolva::services::Configuration);
TOLVA_STORED_RECORD_BUILD(tolva::services::NumberSequence);
