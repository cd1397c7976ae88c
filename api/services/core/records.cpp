// The company, configuration and number sequences records built once for every file that uses them: their
// descriptions, and the migrations, reads and writes of the stored ones
// (see TOLVA_RECORD_EXTERN in api/db/record.h). The install order reaches
// the migrations through the entity registry.
#include "api/db/orm.h"
#include "api/services/core/company_record.h"
#include "api/services/core/configuration.h"
#include "api/services/core/number_sequence.h"

TOLVA_STORED_RECORD_BUILD(tolva::services::Company);
TOLVA_STORED_RECORD_BUILD(tolva::services::Configuration);
TOLVA_STORED_RECORD_BUILD(tolva::services::NumberSequence);

namespace tolva::services {
TOLVA_RECORD_MEMBERS_BUILD(Company);
}  // namespace tolva::services
