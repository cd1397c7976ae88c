// The Estonian payroll calculator: one employee's line for one payout. Which
// sick days are at the employee's cost, the deductions for absences and
// tardiness, leave pay at rates drawn from the previous six months, gross
// pay, compensation, the unemployment insurances, the funded pension, social
// tax with its monthly minimum, income tax after the optional tax-free
// allowance, and net pay.
//
//   payroll::EeInput in;
//   in.employee = employee;                  // its four switches turn the optional amounts on
//   in.start = "2023-07-01"; in.end = "2023-07-31";
//   in.basicPay = 1000;
//   in.history = ...;                        // read over EeSickDayRange and PreviousSixMonths
//   payroll::PayrollData d = payroll::CalculateEe(in, period_absences);
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "api/payroll/inputs.h"
#include "api/payroll/payroll_data.h"

namespace tolva::payroll {

struct DateSpan {
    std::string from, to;  // YYYY-MM-DD, both included
    friend bool operator==(const DateSpan&, const DateSpan&) = default;
};

// The six whole calendar months before the month of `start`
// (2023-07-15: 2023-01-01 to 2023-06-30); none when `start` is no date.
std::optional<DateSpan> PreviousSixMonths(std::string_view start);
// From five days before `start` through `end`: the days whose sick leave
// tells where a sick spell began; none when a date does not parse.
std::optional<DateSpan> EeSickDayRange(std::string_view start, std::string_view end);

// What the computation reads of the employee's past (see the two ranges).
struct EeHistory {
    std::vector<std::string> SickDays;          // dates of sick-leave absences in EeSickDayRange
    std::vector<std::string> NationalHolidays;  // in PreviousSixMonths
    // Over PreviousSixMonths: the stored lines' compensation, sick-leave and
    // vacation-leave pay; the sick-leave and vacation-leave hours of absences
    // that runs hold.
    double Compensation = 0;
    double SickLeavePay = 0;
    double VacationLeavePay = 0;
    double SickLeaveHours = 0;
    double VacationLeaveHours = 0;
};

struct EeInput {
    Employee employee;
    std::string start, end;  // the period
    double basicPay = 0;
    double overtimePay = 0;
    double holidayPay = 0;
    double adjustment = 0;
    EeHistory history;
};

// `absences` are the period's absences and tardiness of every employee; only
// the employee's own count.
PayrollData CalculateEe(const EeInput& in, std::span<const Absence> absences);

// --- the steps, for their own tests

// The sick days at the employee's cost: the first day of each spell and every
// day from the sixth on, walking from five days before `start` through `end`.
std::vector<std::string> SickDaysAtEmployeeCost(std::string_view start, std::string_view end,
                                                std::span<const std::string> sick_days);

struct LeaveHourRates {
    double sick = 0;
    double vacation = 0;
};
// The hourly rates of sick and vacation leave from the previous six months
// before `start`; 0 where the days left to divide by are none.
LeaveHourRates EeLeaveHourRates(const Employee& e, std::string_view start, const EeHistory& history);

// The monthly tax-free allowance of a gross pay, in cents.
double MonthlyTaxFreeIncome(double gross);

}  // namespace tolva::payroll
