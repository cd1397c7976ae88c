// What the payroll computation reads, as plain values: the employee, the
// time records, absences and tardiness, deductions, de minimis benefits and
// what the month's confirmed runs already took. The database layer fills
// these from the stored records; nothing here reads or writes storage.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tolva::payroll {

// The employee fields the driver and the calculators read (see Staff).
struct Employee {
    int64_t ID = 0;
    double Salary = 0;       // fixed monthly salary; 0 or less: paid by the hour
    std::string SalaryType;  // "D", "W", "SM" or "M"
    int64_t WorkdaysInWeek = 0;
    int64_t WorkhoursInDay = 0;
    int64_t MinimumSalary = 0;  // 1: minimum-wage earner, whose pay is exempt (taxed benefits aside)
    int64_t DontHaveSSS = 0;    // not 0: no such contribution
    int64_t DontHavePagIbig = 0;
    int64_t DontHavePhilHealth = 0;
    int64_t IsFundedPension = 0;  // Estonian switches, 1 = on
    int64_t IsERunemploymentInsurance = 0;
    int64_t IsEEunemploymentInsurance = 0;
    int64_t UseTaxfreeIncome = 0;
};

// The hourly rate a fixed salary amounts to: Salary x 12 over the working
// days of a year (261 for a 5-day week, 313 for 6, 393.8 for 7, else 365)
// and WorkhoursInDay; 0 when WorkhoursInDay is 0 or less.
double HourlyRateOnFixedSalary(const Employee& e);

// A daily time record: hours worked under a pay rate whose percentage and
// type were copied when the record was entered.
struct TimeEntry {
    int64_t StaffID = 0;
    // The employee, one for all the entries of one (a run holds thousands of
    // entries of a few hundred employees); none: an employee with no field set.
    std::shared_ptr<const Employee> Staff;
    int64_t Hours = 0;
    int64_t Minutes = 0;           // 0..59
    double BillableHour = 0;       // the hourly rate at 100 %
    double OvertimerateRate = 0;   // percent of BillableHour
    std::string OvertimerateType;  // "basic", "ot", "holiday" or "ns"; any other counts hours only

    const Employee& employee() const {
        static const Employee none;
        return Staff ? *Staff : none;
    }
};

// An absence ("A") or tardiness ("T") of an employee on a day.
struct Absence {
    int64_t StaffID = 0;
    std::string Date;   // YYYY-MM-DD
    std::string Type;   // "A" or "T"
    std::string Leave;  // "", "VL", "SL", "ML", "PL", "UL" or another code
    double Time = 0;    // hours
    double BillingRateHour = 0;
    int64_t IsEmployeeCost = 0;  // 1: at the employee's cost
};

// Whether an absence of type "A" comes off the pay at its own hourly amount
// (the employee's cost): one without a leave code, a Philippine "UL", and sick
// leave at the cost of a salaried employee. Any other leave is paid as leave
// or, unpaid, counts nowhere; for a fixed salary it stands in place of the
// salary of its hours. `at_cost`: the absence is at the employee's cost (its
// flag, or an Estonian sick day by the day of its spell).
bool DeductedAbsence(std::string_view country, std::string_view leave, bool at_cost, bool salaried);

// Absences and tardiness take off at most the gross pay they stand against:
// no line goes below nothing because of them.
double CappedAbsentTardy(double absent_tardy, double gross);

// When in a month a Philippine contribution of a fixed-salary employee paid
// semi-monthly or weekly is taken: in the first payout (FP), in the last
// (LP) or spread evenly (EP). None: every payout takes its own amount.
enum class Schedule { None, FirstPayout, LastPayout, EveryPayout };

// "FP", "LP", "EP"; any other text is None.
Schedule ScheduleOf(std::string_view code);

struct Schedules {
    Schedule SSS = Schedule::None;
    Schedule PagIbig = Schedule::None;
    Schedule PhilHealth = Schedule::None;
};

// One employee's deductions of the period by deduction type.
struct DeductionSums {
    double SSS = 0;         // type "SSS"
    double PhilHealth = 0;  // type "PHIC"
    double PagIbig = 0;     // type "PAGIBIG"
    double Other = 0;       // the empty type
};

// What the month's confirmed runs already took from and paid to one
// employee: sums over the employee's stored lines of those runs.
struct EmployeeContributions {
    int64_t CutOffs = 0;  // number of such lines
    double SSSEC = 0;
    double SSSER = 0;
    double SSSEE = 0;
    double SSSEEMPF = 0;
    double SSSERMPF = 0;
    double PhilHealthER = 0;
    double PhilHealthEE = 0;
    double PagIbigEE = 0;
    double PagIbigER = 0;
    double Adjustment = 0;
    double OvertimePay = 0;
    double HolidayPay = 0;
    double NightShiftPay = 0;
    double PaidAbsent = 0;
    double Compensation = 0;
};

}  // namespace tolva::payroll
