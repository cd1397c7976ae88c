// The same-month recalculation: when earlier confirmed runs of a month took
// Philippine contributions from an employee, a later run of that month takes
// the month's amount for the month's total pay less what was already taken
// (never below 0); the line's taxable income, withholding tax, deduction
// total and net pay follow. Pure: the database layer folds the earlier runs'
// stored lines per employee and hands the company's tables.
//
//   std::map<int64_t, payroll::MonthBefore> before = ...;  // the earlier runs' lines, by employee
//   payroll::RecalculateSameMonth("PH", lines, before, employees, tables);
//
// Estonian lines are never recomputed with the Philippine tables: another
// country leaves the lines as they are.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string_view>

#include "api/payroll/brackets.h"
#include "api/payroll/inputs.h"
#include "api/payroll/payroll_line.h"

namespace tolva::payroll {

// One employee's stored lines of the month's earlier runs, summed.
struct MonthBefore {
    double Compensation = 0;
    double BasicPay = 0;
    double SSSEE = 0;
    double SSSER = 0;
    double SSSEC = 0;
    double SSSEEMPF = 0;
    double SSSERMPF = 0;
    double PhilHealthEE = 0;
    double PhilHealthER = 0;
    double PagIbigEE = 0;
    double PagIbigER = 0;
};

// Corrects `lines` in place. `before` holds the employees with lines in the
// earlier runs; empty (no earlier run with stored lines): nothing changes.
// Otherwise every line's taxable income, withholding tax (unless the
// employee earns the minimum wage), deduction total and net pay are
// recomputed, also for employees who were not in the earlier runs; a
// contribution is looked up again on the month's pay only where the earlier
// runs took some of it. `employees` gives each line's salary type and
// minimum-wage switch (an employee missing from it has neither). Every
// amount set is rounded to cents.
void RecalculateSameMonth(std::string_view country, std::span<PayrollLine> lines,
                          const std::map<int64_t, MonthBefore>& before,
                          const std::map<int64_t, Employee>& employees, const TimeActivityCalculator& tables);

}  // namespace tolva::payroll
