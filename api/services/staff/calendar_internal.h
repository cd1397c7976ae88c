// The parts of the calendar service kept in files of their own.
#pragma once

#include "api/db/sqlite.h"
#include "api/services/staff/calendar_record.h"

namespace tolva::helpers {
struct ImportResult;
}
namespace tolva::services::crud {
struct Session;
}

namespace tolva::services::calendar_detail {

// POST /calendar/import: events from the sheet with id 1 of "importFile".
db::Result<helpers::ImportResult> ImportFile(crud::Session& s);

}  // namespace tolva::services::calendar_detail
