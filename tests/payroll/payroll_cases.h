// Building blocks of the payroll computation tests: employees, time records
// and absences in a line each, and the built-in Philippine tables.
#pragma once

#include <string>

#include "api/payroll/driver.h"

namespace tolva::test::payroll_cases {

// The built-in SSS (regular employers), PhilHealth, Pag-IBIG and withholding
// tables, as a new Philippine company gets them.
payroll::TimeActivityCalculator BuiltinTables();

// An employee paid by the hour (salary 0) or on a fixed monthly salary.
payroll::Employee Hourly(int64_t id, std::string salary_type = "SM");
payroll::Employee Salaried(int64_t id, double salary, std::string salary_type);

// A time record of `hours` h `minutes` min at `rate` an hour and `percent` %.
payroll::TimeEntry Entry(const payroll::Employee& e, std::string type, int64_t hours, int64_t minutes,
                         double rate, double percent);

payroll::Absence Absent(int64_t staff, std::string type, std::string leave, double hours, double rate,
                        int64_t employee_cost = 0, std::string date = "2024-03-05");

// A period of March 2024 for a company of `country` without de minimis groups
// or deduction types.
payroll::SummaryInput Period(std::string country);

}  // namespace tolva::test::payroll_cases
