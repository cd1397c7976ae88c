/*
 * Works out one Estonian employee's figures for a payout from the pay parts, the period's absences
 * and the history of earlier months. CalculateEe first finds the sick days at the employee's cost
 * and the averaged leave rates, since the absence totals need both. Gross pay then caps the
 * deductions, compensation follows from the capped figure, and insurances, pension, taxes and net
 * pay build on these. Amounts are rounded step by step, so reordering the steps changes cents.
 */
#include "api/payroll/ee_calculator.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "api/helpers/dates.h"
#include "api/payroll/rounding.h"

namespace tolva::payroll {
namespace {

namespace chr = std::chrono;

std::optional<chr::sys_days> DayOf(std::string_view text) {
    auto d = helpers::ParseDate(text);
    if (!d) return std::nullopt;
    return chr::sys_days(*d);
}

std::string Text(chr::sys_days d) {
    return helpers::FormatDate(chr::year_month_day(d));
}

constexpr double kMinimumSocialTax = 192.72;

// Hours in leave days: by the employee's working day, or 8 hours when unset.
double Days(double hours, int64_t workhours) {
    // Divides by the working day, so it also turns a daily rate into an hourly one, as
    // EeLeaveHourRates does at its end.
    return workhours > 0 ? hours / static_cast<double>(workhours) : hours * 0.125;
}

// Sorts each absence into one total at most. Vacation and sick leave are paid at the averaged
// rates, while maternity-style codes "ML" and "PL", deductions and tardiness use the absence's own
// hourly rate.
void AbsentTardyTotals(const Employee& e, std::span<const Absence> absences,
                       const std::set<std::string>& at_cost, const LeaveHourRates& rates, PayrollData& d) {
    const bool salaried = e.Salary > 0;
    double tardy = 0, absent = 0, vl = 0, sl = 0, ml = 0, pl = 0;
    for (const Absence& a : absences) {
        if (a.StaffID != e.ID) continue;
        const double sum = a.BillingRateHour * a.Time;
        if (a.Type == "T") {
            tardy += sum;
            d.TardyHours += a.Time;
            continue;
        }
        if (a.Type != "A") continue;
        const bool sick = a.Leave == "SL";
        // Dates are matched as text, so a.Date must have the same YYYY-MM-DD form that FormatDate
        // gives the walked days.
        const bool employee_cost = a.IsEmployeeCost == 1 || (sick && at_cost.contains(a.Date));
        if (DeductedAbsence("EE", a.Leave, employee_cost, salaried)) {
            absent += sum;
            d.AbsentHours += a.Time;
        } else if (a.Leave == "VL") {
            vl += rates.vacation * a.Time;
        } else if (sick && !employee_cost) {
            sl += rates.sick * a.Time;
        } else if (a.Leave == "ML") {
            ml += sum;
        } else if (a.Leave == "PL") {
            pl += sum;
        }
        // "UL", other codes and sick days at the cost of an employee paid
        // by the hour count nowhere.
    }
    // Each part is rounded before the totals are added, so the totals agree with the parts kept
    // beside them.
    d.TardySum = Round2(tardy);
    d.AbsentSum = Round2(absent);
    d.VLeaveTotal = Round2(vl);
    d.SLeaveTotal = Round2(sl);
    d.MLeaveTotal = Round2(ml);
    d.PLeaveTotal = Round2(pl);
    d.AbsentTardyTotal = Round2(d.TardySum + d.AbsentSum);
    d.PaidAbsentTotal = Round2(d.SLeaveTotal + d.VLeaveTotal + d.MLeaveTotal + d.PLeaveTotal);
    // PayrollDataJson counts on finite figures and falls back to "{}" otherwise, which would lose
    // the whole record.
    if (!std::isfinite(d.TardyHours)) d.TardyHours = 0;
    if (!std::isfinite(d.AbsentHours)) d.AbsentHours = 0;
}

}  // namespace

std::optional<DateSpan> PreviousSixMonths(std::string_view start) {
    auto d = helpers::ParseDate(start);
    if (!d) return std::nullopt;
    // Arithmetic on year_month carries over the year: a start of 2023-02-10 gives 2022-08-01 to
    // 2023-01-31.
    const chr::year_month first = d->year() / d->month() - chr::months(6);
    const chr::year_month last = d->year() / d->month() - chr::months(1);
    return DateSpan{helpers::FormatDate(first / 1), helpers::FormatDate(last / chr::last)};
}

std::optional<DateSpan> EeSickDayRange(std::string_view start, std::string_view end) {
    auto from = DayOf(start);
    auto to = DayOf(end);
    if (!from || !to) return std::nullopt;
    return DateSpan{Text(*from - chr::days(5)), Text(*to)};
}

std::vector<std::string> SickDaysAtEmployeeCost(std::string_view start, std::string_view end,
                                                std::span<const std::string> sick_days) {
    std::vector<std::string> out;
    if (sick_days.empty()) return out;
    auto from = DayOf(start);
    auto to = DayOf(end);
    if (!from || !to) return out;
    const std::set<std::string> sick(sick_days.begin(), sick_days.end());
    int64_t streak = 0;
    // Five days back suffice: a spell filling them all makes the first day of the period its sixth
    // or later, at the employee's cost either way. A date missing from the list, weekends
    // included, ends the spell. With a start of 2023-07-01 and sick days from June 29 to July 5,
    // the result is June 29, July 4 and July 5.
    for (chr::sys_days day = *from - chr::days(5); day <= *to; day += chr::days(1)) {
        const std::string text = Text(day);
        streak = sick.contains(text) ? streak + 1 : 0;
        if (streak == 1 || streak > 5) out.push_back(text);
    }
    return out;
}

LeaveHourRates EeLeaveHourRates(const Employee& e, std::string_view start, const EeHistory& h) {
    const auto window = PreviousSixMonths(start);
    if (!window) return {};
    // The window's texts come from FormatDate, so they are dereferenced without a check.
    const double days = static_cast<double>((*DayOf(window->to) - *DayOf(window->from)).count());
    const double leave_days = Days(h.SickLeaveHours + h.VacationLeaveHours, e.WorkhoursInDay);
    const double earnings = h.Compensation - h.SickLeavePay - h.VacationLeavePay;
    const double holidays = static_cast<double>(h.NationalHolidays.size());
    // Leave pay and leave days are both taken out, leaving the average of the remaining days.
    // Holidays shorten the divisor for vacation only, and sick leave pays 70 % of its average.
    const double sick_daily = DivideOrZero(earnings, days - leave_days) * 0.7;
    const double vacation_daily = DivideOrZero(earnings, days - (leave_days + holidays));
    return {Round2(Days(sick_daily, e.WorkhoursInDay)), Round2(Days(vacation_daily, e.WorkhoursInDay))};
}

double MonthlyTaxFreeIncome(double gross) {
    if (gross <= 1200) return 500;
    // Falls evenly from 500 at 1200 to 0 at 2100, so there is no jump at either end; a gross of
    // 1500 gives 333.33.
    if (gross <= 2100) return Round2(500 - (gross - 1200) * 0.555555555555556);
    return 0;
}

PayrollData CalculateEe(const EeInput& in, std::span<const Absence> absences) {
    const Employee& e = in.employee;
    const bool employee_insurance = e.IsEEunemploymentInsurance == 1;
    const bool employer_insurance = e.IsERunemploymentInsurance == 1;
    const bool pension = e.IsFundedPension == 1;
    const bool allowance = e.UseTaxfreeIncome == 1;

    PayrollData d;
    const auto at_cost_days = SickDaysAtEmployeeCost(in.start, in.end, in.history.SickDays);
    const std::set<std::string> at_cost(at_cost_days.begin(), at_cost_days.end());
    AbsentTardyTotals(e, absences, at_cost, EeLeaveHourRates(e, in.start, in.history), d);

    // Night-shift pay does not enter an Estonian gross.
    d.GrossPay = Round2(in.overtimePay + in.basicPay + in.holidayPay + in.adjustment);
    // Must come after GrossPay and before Compensation. AbsentSum and TardySum keep their uncapped
    // amounts.
    d.AbsentTardyTotal = CappedAbsentTardy(d.AbsentTardyTotal, d.GrossPay);
    d.Compensation = Round2(d.GrossPay - d.AbsentTardyTotal + d.PaidAbsentTotal);
    d.TaxableIncome = d.Compensation;
    d.ERunemploymentInsurance = employer_insurance ? Round2(0.008 * d.Compensation) : 0;
    d.EEunemploymentInsurance = employee_insurance ? Round2(0.016 * d.Compensation) : 0;
    d.FundedPension = pension ? Round2(0.02 * d.Compensation) : 0;
    // The minimum holds even at zero compensation: 1000 gives 330, but 500 gives 192.72 rather
    // than 165.
    d.SocialTax = std::max(Round2(0.33 * d.Compensation), kMinimumSocialTax);

    // What absences take off is never paid, so never taxed.
    double taxed = d.GrossPay - d.AbsentTardyTotal - d.EEunemploymentInsurance - d.FundedPension;
    // The allowance goes by gross pay before absences, so a gross of 1500 less 400 of absence
    // still gets 333.33, not 500.
    if (allowance) taxed -= MonthlyTaxFreeIncome(d.GrossPay);
    // An allowance above the pay leaves no tax, never a refund.
    d.WithHoldingTax = std::max(Round2(taxed * 20 / 100), 0.0);
    // Social tax and the employer's insurance do not reduce net pay. With a gross of 1000, no
    // absences and every switch on, 16 insurance, 20 pension and 92.80 tax leave 871.20.
    d.NetPay = Round2(d.Compensation - d.FundedPension - d.EEunemploymentInsurance - d.WithHoldingTax);
    return d;
}

}  // namespace tolva::payroll
