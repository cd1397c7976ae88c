// The payroll register: the pay of confirmed payroll runs per employee and
// work location, split by the 32 pay-rate codes, with the deductions, the
// contributions and the net pay, grouped by cost centre, location and
// department with total rows, as a workbook for download.
//
// Two routes reach it with their request: GET /payroll/export/{id} (one
// confirmed run; the query is ignored) and the register of GET /reports
// (no path id: the confirmed runs ending in the month of the query's `year`,
// four digits, and `month`, optionally narrowed by `employee_id`,
// `location_id` and `department_id`).
//
//     return xlsPayrollRegister(call.c, call.req);   // in a read transaction
//
// Refusals, in the order they are met: "Payroll(s) not found" (no confirmed
// run selected), "Payroll summary not found", "Daily Time Records not
// found" (reads that failed), "Data not found" (no time record left).
#pragma once

#include "api/db/error.h"
#include "api/db/sqlite.h"

namespace tolva::api {
struct Request;
}
namespace tolva::services::crud {
struct Download;
}

namespace tolva::services {

db::Result<crud::Download> xlsPayrollRegister(db::Conn& c, const api::Request& req);

}  // namespace tolva::services
