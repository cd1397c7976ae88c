// The Philippine payroll calculator: one employee's line for one payout.
// Gross pay, the deductions for absences and tardiness, paid leave,
// compensation, the SSS (with EC and the provident fund), PhilHealth and
// Pag-IBIG shares, taxable income, withholding tax and net pay.
//
//   payroll::PhInput in;
//   in.employee = employee;                 // Salary 0: paid by the hour
//   in.basicPay = 8000; in.overtimePay = 500;
//   in.deminimis = 1000; in.deductions.Other = 200;
//   in.schedules = company_schedules;        // "FP"/"LP"/"EP" of the company or the month's first run
//   in.earlier = month_contributions.find(employee.ID) ...;  // what the month's confirmed runs took
//   payroll::PayrollData d = payroll::CalculatePh(in, period_absences, tables);
//
// For an employee with a fixed salary paid semi-monthly ("SM") or weekly
// ("W"), the schedules decide in which payout of the month each contribution
// is taken; any other employee takes every payout's own amounts. Every
// amount of the result is in cents (the shares spread over the payouts
// included, so that the line's figures add up).
#pragma once

#include <optional>
#include <span>

#include "api/payroll/brackets.h"
#include "api/payroll/inputs.h"
#include "api/payroll/payroll_data.h"

namespace tolva::payroll {

struct PhInput {
    Employee employee;
    double basicPay = 0;  // the salary of one payout for a fixed-salary employee
    double overtimePay = 0;
    double holidayPay = 0;
    double nightshiftPay = 0;
    double adjustment = 0;
    double deminimis = 0;           // all benefits of the period
    double taxableOtherIncome = 0;  // of them, those of taxable groups
    double taxedOtherIncome = 0;    // non-taxable benefits above the limitation
    DeductionSums deductions;
    Schedules schedules;
    // The month's confirmed runs' sums for this employee; none: no earlier run.
    std::optional<EmployeeContributions> earlier;
};

// `absences` are the period's absences and tardiness of every employee; only
// the employee's own count.
PayrollData CalculatePh(const PhInput& in, std::span<const Absence> absences,
                        const TimeActivityCalculator& tables);

// The taxable income of a line: its pay (compensation without the de
// minimis) less the employee's contributions, with the de minimis of taxable
// groups and the benefits above the limitation. A minimum-wage earner's
// pay is exempt whole (the minimum wage, holiday, overtime, night-shift and
// hazard pay): only those benefits are taxed. Rounded to cents.
double PhTaxableIncome(const Employee& e, double pay, double taxable_other, double taxed_other,
                       double contributions);

// The absence, tardiness and leave figures of the Philippine computation
// (the first step of CalculatePh), into `d`.
void PhAbsentTardyTotals(const Employee& e, std::span<const Absence> absences, PayrollData& d);

// The annual income tax of an amount by the graduated rates, not rounded.
double CalculateAnnualEmployeeTax(double amount);

}  // namespace tolva::payroll
