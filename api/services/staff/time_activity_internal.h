// The parts of the time-record service kept in files of their own.
#pragma once

#include <unordered_map>
#include <vector>

#include "api/services/staff/time_activity_record.h"

namespace tolva::api {
class Router;
}
namespace tolva::services::crud {
struct Call;
struct Session;
}

namespace tolva::services::time_activity_detail {

// Fills the employee, customer and pay rate of each record (each read once).
db::Status AttachReferences(db::Conn& c, std::vector<TimeActivity>& records);

// DELETE /timeactivity/{id} and /timeactivity/remove/{ids}, in their
// transaction (time_activity_delete.cpp).
db::Result<std::string> RemoveOne(crud::Call& call);
db::Result<std::string> DeleteMultiple(crud::Call& call);
// POST /timeactivity/weekly: one employee's week in one list.
db::Result<TimeActivity> CreateWeekly(crud::Session& s);
// POST /timeactivity/import: time records and absences from a time sheet.
void RouteImport(api::Router& r);
// GET /timeactivity/{start}/{end}[/{employee}/{amount}]: the payroll preview
// of the period's time records that no run holds (time_activity_preview.cpp).
void RoutePreview(api::Router& r);

}  // namespace tolva::services::time_activity_detail
