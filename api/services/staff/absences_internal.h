// The parts of the absences service kept in files of their own.
#pragma once

#include "api/http/http.h"
#include "api/services/staff/absences_record.h"

namespace tolva::services::absences_detail {

// The hours of the employee's other live absences (type "A") of the same
// leave in the year of the record's date; the record itself is left out.
db::Result<double> UsedLeave(db::Conn& c, const Absences& a);

// GET /absences/vacationsickreport[/{year}]: each employee's vacation and
// sick-leave balance of the year.
void ReportVacationSick(api::Request& req, api::Response& w);
// GET /absences/report/{year}/{id}: one employee's confirmed absences of a year.
void ReportEmployeeAbsences(api::Request& req, api::Response& w);

}  // namespace tolva::services::absences_detail
