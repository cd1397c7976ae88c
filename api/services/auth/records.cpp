// The descriptions of the users and their roles records, built once for every file
// that stores or encodes them, and the migrations of the stored ones (the
// install order calls them through the entity registry).
#include "api/db/orm.h"
#include "api/services/auth/users.h"

TOLVA_STORED_RECORD_BUILD(tolva::services::UserRoles);
TOLVA_STORED_RECORD_BUILD(tolva::services::Users);
