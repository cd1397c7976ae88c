// What the staff-time services (calendar, absences, time records, the
// time-sheet import and the attendance review) share: the employee look-up,
// the hourly rate of an employee, the company's country, the pay rates and
// the payroll-run checks of a date. Include from their .cpp files only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/db/sqlite.h"
#include "api/services/staff/overtime_rates_record.h"
#include "api/services/staff/staff_record.h"

namespace tolva::services::time_detail {

inline constexpr std::string_view kStaffNotFound = "Staff not found";

// The live employee with that id; kStaffNotFound when there is none, the
// read error otherwise.
db::Result<Staff> StaffByID(db::Conn& c, int64_t id);

// The hourly rate absences, imports and confirmations give an employee: the
// standard rate of a fixed salary, else the employee's own hourly rate.
double HourlyRate(const Staff& s);

inline bool HasFixedSalary(const Staff& s) {
    return s.Salary > 0;
}

// Worked hours are taken as sent but bounded as every number from outside:
// at most 1e12 either way (minutes are checked on their own, 0 to 59).
db::Status BoundedHours(int64_t hours);

// The `country` of the company profile's first row; empty without one.
db::Result<std::string> CompanyCountry(db::Conn& c);

using PayRate = OvertimeRates;

// Every live pay rate, by rate ascending (then id, so that equal rates keep
// one order); empty while the company has none. The read error is returned.
db::Result<std::vector<PayRate>> AllPayRates(db::Conn& c);
// The live pay rate with that id, if any.
db::Result<std::optional<PayRate>> FindPayRate(db::Conn& c, int64_t id);

// The JSON of every live pay rate, by id (the `overtime_rate` of answers).
db::Result<std::unordered_map<int64_t, std::string>> EncodedPayRates(db::Conn& c);

// Overtime and night-shift records keep the standard hourly rate; the others
// ("regular") share the month rate of a fixed-salary employee.
inline bool IsRegularType(std::string_view type) {
    return type != "ot" && type != "ns";
}

// The LIKE pattern of a date's month: "2024-03-%".
std::string MonthPattern(std::string_view date);

// The payroll runs a date check counts.
enum class Runs { Any, Confirmed };

// Whether a live payroll run (a confirmed one, with Runs::Confirmed) covers
// the date (date_start..date_end, both included).
db::Result<bool> DateInPayrollRun(db::Conn& c, std::string_view date, Runs which = Runs::Any);

// A record as a request adds it: a new row, not yet synchronised, that no
// payroll run holds (only a run links a record).
template <class T>
void AsNew(T& record) {
    record.ID = 0;
    record.Sync = {};
    record.PayrollID = 0;
    record.Confirmed = 0;
}

// Whether a live run covering the date already holds a time record of the employee.
db::Result<bool> EmployeeHasPayrollOn(db::Conn& c, int64_t staff_id, std::string_view date);

// Hours as minutes of the nearest whole minute: 8.2 -> 492 (8 h 12).
int64_t RoundedMinutes(double hours);

}  // namespace tolva::services::time_detail
