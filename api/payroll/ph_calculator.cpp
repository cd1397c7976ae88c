/*
 * Turns one employee's payout figures into a finished line, each step resting on the ones before
 * it: absence totals, compensation, contribution shares, taxable income, withholding tax, net pay.
 * MonthOf sums up where the payout stands in its month, and Sss, PhilHealth and PagIbig read that
 * to choose between the payout's own amount, the whole month's amount, a part of it, or nothing.
 * The contribution and tax tables come in as an argument, and no state is kept between calls.
 */
#include "api/payroll/ph_calculator.h"

#include "api/payroll/rounding.h"

namespace tolva::payroll {
namespace {

// The part of `now` above what the month already took, never below 0.
double Above(double now, double taken) {
    // A NaN on either side fails the comparison and gives 0 too.
    return now > taken ? now - taken : 0;
}

SssAmounts Above(const SssAmounts& now, const EmployeeContributions& taken) {
    return {Above(now.employee, taken.SSSEE), Above(now.employer, taken.SSSER),
            Above(now.compensation, taken.SSSEC), Above(now.employee_fund, taken.SSSEEMPF),
            Above(now.employer_fund, taken.SSSERMPF)};
}

// Compares two table results, for the increase that extra pay causes within one payout; the
// overload above compares with what confirmed runs took.
SssAmounts Above(const SssAmounts& now, const SssAmounts& taken) {
    return {Above(now.employee, taken.employee), Above(now.employer, taken.employer),
            Above(now.compensation, taken.compensation), Above(now.employee_fund, taken.employee_fund),
            Above(now.employer_fund, taken.employer_fund)};
}

// A monthly amount spread over the payouts, plus the increase of this one;
// in cents, since the share is a line amount.
SssAmounts Spread(const SssAmounts& month, double divisor, const SssAmounts& extra) {
    return {Round2(month.employee / divisor + extra.employee),
            Round2(month.employer / divisor + extra.employer),
            Round2(month.compensation / divisor + extra.compensation),
            Round2(month.employee_fund / divisor + extra.employee_fund),
            Round2(month.employer_fund / divisor + extra.employer_fund)};
}

// PhilHealth and Pag-IBIG have no increase to add: a month's 500 over 4 weekly payouts is 125
// each.
Shares Spread(const Shares& month, double divisor) {
    return {Round2(month.employee / divisor), Round2(month.employer / divisor)};
}

// Where the month of a fixed-salary employee paid in several payouts stands.
struct Month {
    bool applies = false;  // the schedules decide
    bool earlier = false;  // the month's confirmed runs paid the employee
    bool last = false;     // this is the month's last payout
    double extra = 0;      // pay beyond the salary in this payout
    double divisor = 2;    // payouts of a month under "EP"
    EmployeeContributions taken;
};

Month MonthOf(const PhInput& in) {
    const Employee& e = in.employee;
    Month m;
    m.applies = e.Salary > 0 && e.SalaryType != "M" && e.SalaryType != "D";
    m.earlier = in.earlier.has_value();
    if (m.earlier) m.taken = *in.earlier;
    // CutOffs counts the payouts before this one: 1 makes this the second semi-monthly payout, 3
    // the fourth weekly one. The test is for equality, so a weekly payout after the fourth is not
    // last again.
    m.last = m.earlier && ((e.SalaryType == "SM" && m.taken.CutOffs == 1) ||
                           (e.SalaryType == "W" && m.taken.CutOffs == 3));
    m.extra = in.overtimePay + in.holidayPay + in.nightshiftPay + in.adjustment;
    m.divisor = e.SalaryType == "W" ? 4 : 2;
    return m;
}

// The amount without a schedule is looked up on this payout's gross and benefits; the scheduled
// ones on the monthly salary plus pay beyond it.
SssAmounts Sss(const PhInput& in, const Month& m, double gross, const TimeActivityCalculator& t) {
    if (in.employee.DontHaveSSS != 0) return {};
    const double salary = in.employee.Salary, month_base = salary + m.extra;
    const SssAmounts base = t.GetSSSContribution(in.deminimis + gross);
    if (!m.applies) return base;
    switch (in.schedules.SSS) {
        case Schedule::FirstPayout:
            if (!m.earlier) return t.GetSSSContribution(month_base);
            // A later payout takes only what the table now asks above the amounts already taken,
            // and nothing when it brings no extra pay or benefits.
            if (m.extra + in.deminimis > 0) return Above(t.GetSSSContribution(month_base), m.taken);
            return {};
        case Schedule::LastPayout:
            if (!m.last) return {};
            // Nothing was taken earlier in the month under this schedule, so the extra pay of the
            // earlier runs is added to this payout's own before the lookup.
            return t.GetSSSContribution(month_base + m.taken.Adjustment + m.taken.OvertimePay +
                                        m.taken.HolidayPay + m.taken.NightShiftPay);
        case Schedule::EveryPayout: {
            const SssAmounts month = t.GetSSSContribution(salary);
            // The regular share is split but the increase is taken whole, as it belongs to this
            // payout. If the table gave 900 for the salary and 945 with the extra pay, a
            // semi-monthly payout takes 450 + 45 = 495.
            const SssAmounts increase =
                m.extra + in.deminimis > 0 ? Above(t.GetSSSContribution(month_base), month) : SssAmounts{};
            return Spread(month, m.divisor, increase);
        }
        case Schedule::None:
            break;
    }
    return base;
}

Shares PhilHealth(const PhInput& in, const Month& m, double paid_absent, const TimeActivityCalculator& t) {
    if (in.employee.DontHavePhilHealth != 0) return {};
    const double salary = in.employee.Salary;
    // Paid leave is added for employees without a fixed salary only, because their basic pay does
    // not contain it.
    const Shares base = t.GetPhilHealthContribution(salary > 0 ? in.basicPay : in.basicPay + paid_absent);
    if (!m.applies) return base;
    switch (in.schedules.PhilHealth) {
        case Schedule::FirstPayout: {
            if (!m.earlier) return t.GetPhilHealthContribution(salary);
            // Once an earlier run has paid the employee, only a payout with paid leave looks at
            // the month again, and then takes what is still open of the salary's amount.
            if (!(paid_absent > 0)) return {};
            const Shares month = t.GetPhilHealthContribution(salary);
            return {Above(month.employee, m.taken.PhilHealthEE), Above(month.employer, m.taken.PhilHealthER)};
        }
        case Schedule::LastPayout:
            return m.last ? t.GetPhilHealthContribution(salary) : Shares{};
        case Schedule::EveryPayout:
            return Spread(t.GetPhilHealthContribution(salary), m.divisor);
        case Schedule::None:
            break;
    }
    return base;
}

// The unscheduled lookup uses compensation, which is pay after absences, so CalculatePh must have
// settled that first. The scheduled ones use the salary, and a later payout under FirstPayout
// takes nothing more.
Shares PagIbig(const PhInput& in, const Month& m, double compensation, const TimeActivityCalculator& t) {
    if (in.employee.DontHavePagIbig != 0) return {};
    const double salary = in.employee.Salary;
    const Shares base = t.GetPagIbigContribution(compensation);
    if (!m.applies) return base;
    switch (in.schedules.PagIbig) {
        case Schedule::FirstPayout:
            return m.earlier ? Shares{} : t.GetPagIbigContribution(salary);
        case Schedule::LastPayout:
            return m.last ? t.GetPagIbigContribution(salary) : Shares{};
        case Schedule::EveryPayout:
            return Spread(t.GetPagIbigContribution(salary), m.divisor);
        case Schedule::None:
            break;
    }
    return base;
}

}  // namespace

// The money totals are assigned at the end, but the hours are added to what `d` already holds, so
// it must come in with both hour fields at 0.
void PhAbsentTardyTotals(const Employee& e, std::span<const Absence> absences, PayrollData& d) {
    const bool salaried = e.Salary > 0;
    double tardy = 0, absent = 0, vl = 0, sl = 0, ml = 0, pl = 0, other = 0;
    for (const Absence& a : absences) {
        if (a.StaffID != e.ID) continue;
        const double sum = a.BillingRateHour * a.Time;
        if (a.Type == "T") {
            tardy += sum;
            d.TardyHours += a.Time;
            continue;
        }
        if (a.Type != "A") continue;
        const bool at_cost = a.IsEmployeeCost == 1;
        // The deduction test comes first: the branches below see only absences that are not
        // deducted, and sort them by leave code.
        if (DeductedAbsence("PH", a.Leave, at_cost, salaried)) {
            absent += sum;
            d.AbsentHours += a.Time;
        } else if (a.Leave == "VL") {
            vl += sum;
        } else if (a.Leave == "SL" && !at_cost) {
            sl += sum;
        } else if (a.Leave == "ML") {
            ml += sum;
        } else if (a.Leave == "PL") {
            pl += sum;
        } else if (!(at_cost && !salaried)) {
            // Another leave code is paid. An absence at the cost of an
            // employee paid by the hour is neither paid nor deducted: the
            // hours were never paid in the first place.
            other += sum;
        }
    }
    // The parts are rounded before they are added, so the totals below match the figures shown on
    // the line.
    d.TardySum = Round2(tardy);
    d.AbsentSum = Round2(absent);
    d.VLeaveTotal = Round2(vl);
    d.SLeaveTotal = Round2(sl);
    d.MLeaveTotal = Round2(ml);
    d.PLeaveTotal = Round2(pl);
    d.AbsentTardyTotal = Round2(d.TardySum + d.AbsentSum);
    d.PaidAbsentTotal = Round2(other + d.SLeaveTotal + d.VLeaveTotal + d.MLeaveTotal + d.PLeaveTotal);
    // Round2 already turns a sum that is not finite into 0; the hours are not rounded here and
    // need their own check.
    if (!std::isfinite(d.TardyHours)) d.TardyHours = 0;
    if (!std::isfinite(d.AbsentHours)) d.AbsentHours = 0;
}

double PhTaxableIncome(const Employee& e, double pay, double taxable_other, double taxed_other,
                       double contributions) {
    // With pay 10,000, taxable benefits 500, an excess of 200 and contributions of 700 the result
    // is 10,000; a minimum-wage earner with the same figures has 700.
    if (e.MinimumSalary == 1) return Round2(taxable_other + taxed_other);
    return Round2(taxable_other + pay + taxed_other - contributions);
}

PayrollData CalculatePh(const PhInput& in, std::span<const Absence> absences,
                        const TimeActivityCalculator& tables) {
    const Employee& e = in.employee;
    PayrollData d;
    // The de minimis stays out of gross, and so out of the tax base; it is added again only in net
    // pay and in the stored compensation.
    const double gross = in.overtimePay + in.basicPay + in.holidayPay + in.nightshiftPay + in.adjustment;
    PhAbsentTardyTotals(e, absences, d);
    // Only the combined total is replaced; TardySum and AbsentSum keep their values from before
    // the cap.
    d.AbsentTardyTotal = CappedAbsentTardy(d.AbsentTardyTotal, Round2(gross));
    // A fixed salary already pays the leave.
    const double compensation = e.Salary > 0 ? Round2(gross - d.AbsentTardyTotal)
                                             : Round2(gross - d.AbsentTardyTotal + d.PaidAbsentTotal);

    const Month month = MonthOf(in);
    const SssAmounts sss = Sss(in, month, gross, tables);
    const Shares phic = PhilHealth(in, month, d.PaidAbsentTotal, tables);
    const Shares pagibig = PagIbig(in, month, compensation, tables);
    d.SSSEE = Round2(sss.employee);
    d.SSSER = Round2(sss.employer);
    d.SSSEC = Round2(sss.compensation);
    d.SSSEEMPF = Round2(sss.employee_fund);
    d.SSSERMPF = Round2(sss.employer_fund);
    d.PhilHealthEE = Round2(phic.employee);
    d.PhilHealthER = Round2(phic.employer);
    d.PagIbigEE = Round2(pagibig.employee);
    d.PagIbigER = Round2(pagibig.employer);

    // Only the employee's own shares lower the taxable income; the employer's shares and SSSEC do
    // not. They are summed after rounding, as the line stores them.
    d.TaxableIncome = PhTaxableIncome(e, compensation, in.taxableOtherIncome, in.taxedOtherIncome,
                                      d.SSSEE + d.SSSEEMPF + d.PhilHealthEE + d.PagIbigEE);
    d.WithHoldingTax = Round2(tables.GetWithholdingTax(e.SalaryType, d.TaxableIncome));
    const DeductionSums& ded = in.deductions;
    // With basic pay 8,000, overtime 500, benefits 1,000, other deductions 200 and no absences,
    // net pay is 8,500 - 200 + 1,000 = 9,300 less the employee's shares and tax.
    d.NetPay = Round2(compensation - ded.SSS - ded.Other - ded.PhilHealth - ded.PagIbig - d.PagIbigEE -
                      d.SSSEE - d.WithHoldingTax - d.SSSEEMPF - d.PhilHealthEE + in.deminimis);
    // Unlike the local of the same name, the stored figure includes the de minimis: 9,500 in the
    // example above.
    d.Compensation = Round2(in.deminimis + compensation);
    d.GrossPay = Round2(gross);
    return d;
}

double CalculateAnnualEmployeeTax(double amount) {
    // Each base is the tax due at its threshold by the bracket below: (400,000 - 250,000) * 20% =
    // 30,000. An amount exactly on a threshold therefore gives the same tax either way.
    struct Rate {
        double over, base, percent;
    };
    // Highest first: the first bracket the amount exceeds.
    constexpr Rate kRates[] = {
        {8'000'000, 2'410'000, 35}, {2'000'000, 490'000, 32}, {800'000, 130'000, 30},
        {400'000, 30'000, 25},      {250'000, 0, 20},
    };
    if (!std::isfinite(amount)) return 0;
    // 500,000 stops at the 400,000 row: 30,000 + 100,000 * 25% = 55,000. Up to 250,000 no row
    // matches and the tax is 0.
    for (const Rate& r : kRates)
        if (amount > r.over) return r.base + (amount - r.over) * (r.percent / 100);
    return 0;
}

}  // namespace tolva::payroll
