// The descriptions of the staff records, built once for every file
// that stores or encodes them, and the migrations of the stored ones (the
// install order calls them through the entity registry).
#include "api/db/orm.h"
#include "api/services/staff/staff_record.h"

TOLVA_STORED_RECORD_BUILD(tolva::services::Staff);
