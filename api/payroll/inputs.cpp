/*
 * Small pure rules on pay rates, absences and contribution schedules; they keep no state, and the
 * Estonian calculator takes its absence rules from here.
 */
#include "api/payroll/inputs.h"

#include <algorithm>
#include <cmath>

namespace tolva::payroll {

// A salary of 26100 with 5 days of 8 hours gives 26100 x 12 / 261 / 8 = 150.
double HourlyRateOnFixedSalary(const Employee& e) {
    double days = 365;
    switch (e.WorkdaysInWeek) {
        case 5:
            days = 261;
            break;
        case 6:
            days = 313;
            break;
        case 7:
            days = 393.8;
            break;
        default:
            break;
    }
    if (e.WorkhoursInDay <= 0) return 0;
    const double rate = e.Salary * 12 / days / static_cast<double>(e.WorkhoursInDay);
    return std::isfinite(rate) ? rate : 0;
}

bool DeductedAbsence(std::string_view country, std::string_view leave, bool at_cost, bool salaried) {
    if (leave.empty()) return true;
    if (country == "PH" && leave == "UL") return true;
    // An employee paid by the hour has no salary to take the sick hours from.
    return leave == "SL" && at_cost && salaried;
}

double CappedAbsentTardy(double absent_tardy, double gross) {
    // The inner max keeps a negative gross from turning the deduction negative.
    return std::min(absent_tardy, std::max(gross, 0.0));
}

Schedule ScheduleOf(std::string_view code) {
    if (code == "FP") return Schedule::FirstPayout;
    if (code == "LP") return Schedule::LastPayout;
    if (code == "EP") return Schedule::EveryPayout;
    return Schedule::None;
}

}  // namespace tolva::payroll
