#include "api/payroll/inputs.h"

#include <cmath>

namespace tolva::payroll {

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

Schedule ScheduleOf(std::string_view code) {
    if (code == "FP") return Schedule::FirstPayout;
    if (code == "LP") return Schedule::LastPayout;
    if (code == "EP") return Schedule::EveryPayout;
    return Schedule::None;
}

}  // namespace tolva::payroll
