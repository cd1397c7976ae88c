// The parts of the time-record service kept in files of their own.
#pragma once

#include <unordered_map>
#include <vector>

#include "api/http.h"
#include "api/services/staff/time_activity_record.h"

namespace tolva::services::time_activity_detail {

// Fills the employee, customer and pay rate of each record (each read once).
db::Status AttachReferences(db::Conn& c, std::vector<TimeActivity>& records);

// POST /timeactivity/weekly: one employee's week in one list.
void CreateWeekly(api::Request& req, api::Response& w);
// POST /timeactivity/import: time records and absences from a time sheet.
void ImportFile(api::Request& req, api::Response& w);

}  // namespace tolva::services::time_activity_detail
