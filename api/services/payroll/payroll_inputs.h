// The payroll computation's inputs (api/payroll/inputs.h, ee_calculator.h)
// from the stored records: the conversions of one record each, and the reads
// of what the month's confirmed runs took (`EmployeeContributions`) and of an
// Estonian employee's past (`EeHistory`).
// Amounts are summed to cents.
//
//   auto taken = TRY(GetEmployeeContributionsInMonth(c, 2024, 3));  // employee id -> sums
//   auto past = TRY(GetEeHistory(c, staff_id, "2024-03-01", "2024-03-31"));
#pragma once

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "api/db/database.h"
#include "api/payroll/ee_calculator.h"
#include "api/payroll/inputs.h"
#include "api/services/staff/absences_record.h"
#include "api/services/staff/staff_record.h"
#include "api/services/staff/time_activity_record.h"

namespace tolva::services {

payroll::Employee EmployeeInput(const Staff& s);
// The record's employee is its joined `Staff`.
payroll::TimeEntry TimeEntryInput(const TimeActivity& t);
payroll::Absence AbsenceInput(const Absences& a);

// Employee id -> the sums of the employee's stored lines of the confirmed
// runs that count in `year`-`month`: those whose month covered is that month
// and whose end date lies in that year, or without a month covered, whose end
// date lies in that month (so a run ending 2024-01-05 covering December
// counts in December 2024). An employee without such lines has no entry.
db::Result<std::map<int64_t, payroll::EmployeeContributions>> GetEmployeeContributionsInMonth(db::Conn& c,
                                                                                              int year,
                                                                                              int month);

// The employee's past for the Estonian computation of the period from
// `start` to `end`: the sick days over payroll::EeSickDayRange, whatever run
// holds them; over payroll::PreviousSixMonths the national holidays, the
// compensation and the sick-leave and vacation-leave pay of the employee's
// stored lines of runs, and the sick-leave and vacation-leave hours of the
// employee's absences that runs hold. A range whose dates do not parse
// reads nothing.
db::Result<payroll::EeHistory> GetEeHistory(db::Conn& c, int64_t staff_id, std::string_view start,
                                            std::string_view end);
// GetEeHistory of each of `staff_ids`, read for all of them at once (one
// query per kind of figure, grouped by employee, whatever their number).
db::Result<std::map<int64_t, payroll::EeHistory>> GetEeHistories(db::Conn& c, std::vector<int64_t> staff_ids,
                                                                 std::string_view start,
                                                                 std::string_view end);

}  // namespace tolva::services
