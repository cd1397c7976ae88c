// The users and their roles records built once for every file that uses them: their
// descriptions, and the migrations, reads and writes of the stored ones
// (see TOLVA_RECORD_EXTERN in api/db/record.h). The install order reaches
// the migrations through the entity registry.
#include "api/db/orm.h"
#include "api/services/auth/users.h"

TOLVA_STORED_RECORD_BUILD(tolva::services::UserRoles);
TOLVA_STORED_RECORD_BUILD(tolva::services::Users);
