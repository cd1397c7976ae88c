// The parts of the calendar service kept in files of their own.
#pragma once

#include "api/http.h"
#include "api/services/staff/calendar_record.h"

namespace tolva::services::calendar_detail {

// POST /calendar/import: events from the sheet with id 1 of "importFile".
void ImportFile(api::Request& req, api::Response& w);

}  // namespace tolva::services::calendar_detail
