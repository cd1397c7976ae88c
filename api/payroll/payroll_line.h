// The figures of one employee's payroll line for one period
// (`TimeActivitySummarized` without its identity, run link, date and joined
// rows, which the stored record of api/services/payroll/ adds). The driver
// (driver.h) fills them; the same-month correction and confirmation set the
// few the driver leaves 0. Amounts are rounded to cents, hours are not.
#pragma once

#include <cstdint>
#include <string>

namespace tolva::payroll {

struct PayrollLine {
    int64_t StaffID = 0;
    // Hours of all records and by pay-rate type, each record counting
    // hours + minutes / 60.
    double TotalHoursDecimal = 0;
    double RegularHoursDecimal = 0;
    double OvertimeHoursDecimal = 0;
    double HolidayHoursDecimal = 0;
    double NightShiftHoursDecimal = 0;
    // The same as whole hours and the minutes left (0..59).
    int64_t TotalHours = 0;
    int64_t TotalMinutes = 0;
    int64_t TotalRegularHours = 0;
    int64_t TotalRegularMinutes = 0;
    int64_t TotalOvertimeHours = 0;
    int64_t TotalOvertimeMinutes = 0;
    int64_t TotalHolidayHours = 0;
    int64_t TotalHolidayMinutes = 0;
    int64_t TotalNightShiftHours = 0;
    int64_t TotalNightShiftMinutes = 0;
    double GrossPay = 0;
    double Deminimis = 0;              // benefits dated in the period
    std::string GroupedDeminimisJSON;  // group name -> total, every group of the company
    std::string DeductionsJSON;        // deduction name -> amount, every deduction type
    double Absent = 0;                 // hours, to one decimal
    double AbsentTotal = 0;
    double PaidAbsent = 0;
    double Tardy = 0;  // hours, to one decimal
    double TardyTotal = 0;
    double Adjustment = 0;
    double Compensation = 0;
    double SSSEC = 0;
    double SSSER = 0;
    double SSSEE = 0;
    double SSSEEMPF = 0;
    double SSSERMPF = 0;
    double PhilHealthER = 0;
    double PhilHealthEE = 0;
    double PagIbigEE = 0;
    double PagIbigEETotal = 0;  // not stored: share + Pag-IBIG deductions (same-month correction)
    double PagIbigER = 0;
    double TaxableIncome = 0;
    double TaxableOtherIncome = 0;  // de minimis of taxable groups
    double DeminimisExcess = 0;     // de minimis of non-taxable groups above their own ceilings
    double TaxedOtherIncome = 0;    // non-taxable benefits above the company's limitation
    double BasicPay = 0;
    double OTPay = 0;
    double HolidayPay = 0;
    double NightShiftPay = 0;
    double OtherPay = 0;
    double OtherDeductions = 0;  // not sent: the employee's deductions by type
    double PagIbigDeductions = 0;
    double SSSDeductions = 0;
    double PhilHealthDeductions = 0;
    double OtherDeductionsTotal = 0;  // set by the same-month correction
    double AbsentTardyTotal = 0;      // not stored
    double WithHoldingTax = 0;
    double NetPay = 0;
    double AdditionalPay = 0;            // granted at confirmation
    double CalculatedAdditionalPay = 0;  // not stored: shown on a draft
    std::string PayrollDataJSON;
    double VLeave = 0;
    double SLeave = 0;
    double MLeave = 0;
    double PLeave = 0;
};

}  // namespace tolva::payroll
