#include "api/payroll/driver.h"

#include <algorithm>
#include <unordered_map>

#include "api/payroll/benefits.h"
#include "api/payroll/payroll_data.h"
#include "api/payroll/ph_calculator.h"
#include "api/payroll/rounding.h"

namespace tolva::payroll {
namespace {

// Hours and minutes of one kind of record, minutes carried into hours.
struct Clock {
    double& decimal;
    int64_t& hours;
    int64_t& minutes;

    void add(const TimeEntry& t, double h) {
        decimal += h;
        hours += t.Hours;
        minutes += t.Minutes;
        hours += minutes / 60;
        minutes %= 60;
    }
};

// The pay sums of a line before they are rounded into it.
struct Pay {
    double basic = 0, ot = 0, holiday = 0, night = 0;
};

std::string MapJson(const std::map<int64_t, std::map<std::string, double>>& by_employee, int64_t id) {
    auto it = by_employee.find(id);
    if (it == by_employee.end()) it = by_employee.find(0);
    if (it == by_employee.end()) return "null";
    std::map<std::string, double> amounts;
    for (const auto& [name, amount] : it->second) amounts[name] = std::isfinite(amount) ? amount : 0;
    return json::encode(amounts).value_or("null");
}

void AddEntry(const SummaryInput& in, size_t index, SummaryLine& out, Pay& pay,
              std::map<int64_t, double>& adjustments) {
    const TimeEntry& t = in.entries[index];
    PayrollLine& line = out.line;
    const Employee& e = t.employee();
    const double hours = static_cast<double>(t.Hours) + static_cast<double>(t.Minutes) / 60;
    const bool salaried = e.Salary > 0;
    double amount = t.BillableHour * t.OvertimerateRate / 100 * hours;
    // A salaried employee's holiday hours are in the salary: only the premium.
    if (in.company.Country == "PH" && t.OvertimerateType == "holiday" && salaried) {
        const double h = HourlyRateOnFixedSalary(e);
        amount = t.OvertimerateRate / 100 * h * hours - h * hours;
    }
    if (auto adj = adjustments.find(t.StaffID); adj != adjustments.end()) {
        line.Adjustment = Round2(adj->second);
        adjustments.erase(adj);
    }
    line.StaffID = t.StaffID;

    Clock{line.TotalHoursDecimal, line.TotalHours, line.TotalMinutes}.add(t, hours);
    if (t.OvertimerateType == "basic") {
        Clock{line.RegularHoursDecimal, line.TotalRegularHours, line.TotalRegularMinutes}.add(t, hours);
        pay.basic += amount;
    } else if (t.OvertimerateType == "ot") {
        Clock{line.OvertimeHoursDecimal, line.TotalOvertimeHours, line.TotalOvertimeMinutes}.add(t, hours);
        pay.ot += amount;
    } else if (t.OvertimerateType == "holiday") {
        Clock{line.HolidayHoursDecimal, line.TotalHolidayHours, line.TotalHolidayMinutes}.add(t, hours);
        pay.holiday += amount;
    } else if (t.OvertimerateType == "ns") {
        Clock{line.NightShiftHoursDecimal, line.TotalNightShiftHours, line.TotalNightShiftMinutes}.add(t,
                                                                                                       hours);
        // The base of a night hour is the salary's or paid as basic pay;
        // night-shift pay is the premium alone.
        if (salaried) {
            pay.night += amount - HourlyRateOnFixedSalary(e) * hours;
        } else {
            pay.basic += hours * t.BillableHour;
            pay.night += amount - hours * t.BillableHour;
        }
    }
    out.activities.push_back({index, Round2(amount)});
}

// De minimis, other income and deductions of the line's employee.
void AddSources(const SummaryInput& in, PayrollLine& line) {
    const int64_t id = line.StaffID;
    if (auto it = in.deminimis.totals.find(id); it != in.deminimis.totals.end())
        line.Deminimis = Round2(it->second);
    line.GroupedDeminimisJSON = MapJson(in.deminimis.by_group, id);
    double taxable = 0;
    if (auto it = in.deminimis.by_group.find(id); it != in.deminimis.by_group.end())
        for (const auto& [group, amount] : it->second)
            if (amount > 0 && in.deminimis.taxable_groups.contains(group)) taxable += amount;
    line.TaxableOtherIncome = Round2(taxable);
    if (auto it = in.deminimis.excess.find(id); it != in.deminimis.excess.end())
        line.DeminimisExcess = Round2(it->second);

    if (auto it = in.deductions.by_type.find(id); it != in.deductions.by_type.end()) {
        line.PagIbigDeductions = Round2(it->second.PagIbig);
        line.PhilHealthDeductions = Round2(it->second.PhilHealth);
        line.SSSDeductions = Round2(it->second.SSS);
        line.OtherDeductions = Round2(it->second.Other);
    }
    line.DeductionsJSON = MapJson(in.deductions.by_name, id);
}

// The benefits of the year above the company's limitation: the
// thirteenth-month pay and the de minimis above their own ceilings.
void LimitBenefits(const SummaryInput& in, PayrollLine& line) {
    using helpers::Cents;
    const auto it = in.year_other_income.find(line.StaffID);
    const Cents previous = Cents::Of(it == in.year_other_income.end() ? 0 : it->second);
    line.TaxedOtherIncome = TaxedAboveLimitation(Cents::Of(in.company.BenefitLimitation), previous,
                                                 Cents::Of(line.AdditionalPay) + Cents::Of(line.DeminimisExcess))
                                .value();
}

// The salary of one payout, in place of the summed basic pay.
double PayoutSalary(const Employee& e) {
    if (e.SalaryType == "SM") return Round2(e.Salary * 0.5);
    if (e.SalaryType == "W") return Round2(e.Salary * 0.25);
    return Round2(e.Salary);
}

PayrollData Calculate(const SummaryInput& in, const Employee& e, PayrollLine& line) {
    const Schedules schedules = in.month_schedules.value_or(in.company.schedules);
    if (in.company.Country == "PH") {
        if (e.Salary > 0) line.BasicPay = PayoutSalary(e);
        PhInput ph;
        ph.employee = e;
        ph.basicPay = line.BasicPay;
        ph.overtimePay = line.OTPay;
        ph.holidayPay = line.HolidayPay;
        ph.nightshiftPay = line.NightShiftPay;
        ph.adjustment = line.Adjustment;
        ph.deminimis = line.Deminimis;
        ph.taxableOtherIncome = line.TaxableOtherIncome;
        ph.taxedOtherIncome = line.TaxedOtherIncome;
        ph.deductions = {line.SSSDeductions, line.PhilHealthDeductions, line.PagIbigDeductions,
                         line.OtherDeductions};
        ph.schedules = schedules;
        if (auto it = in.month_contributions.find(e.ID); it != in.month_contributions.end())
            ph.earlier = it->second;
        return CalculatePh(ph, in.absences, in.tables);
    }
    if (in.company.Country == "EE") {
        EeInput ee;
        ee.employee = e;
        ee.start = in.start;
        ee.end = in.end;
        ee.basicPay = line.BasicPay;
        ee.overtimePay = line.OTPay;
        ee.holidayPay = line.HolidayPay;
        ee.adjustment = line.Adjustment;
        if (auto it = in.ee_history.find(e.ID); it != in.ee_history.end()) ee.history = it->second;
        return CalculateEe(ee, in.absences);
    }
    return {};
}

void TakeResult(const PayrollData& d, PayrollLine& line) {
    line.PayrollDataJSON = PayrollDataJson(d);
    line.GrossPay = d.GrossPay;
    line.Compensation = d.Compensation;
    line.TaxableIncome = d.TaxableIncome;
    line.NetPay = d.NetPay;
    line.WithHoldingTax = d.WithHoldingTax;
    line.SSSEC = d.SSSEC;
    line.SSSEE = d.SSSEE;
    line.SSSER = d.SSSER;
    line.SSSEEMPF = d.SSSEEMPF;
    line.SSSERMPF = d.SSSERMPF;
    line.PhilHealthEE = d.PhilHealthEE;
    line.PhilHealthER = d.PhilHealthER;
    line.PagIbigEE = d.PagIbigEE;
    line.PagIbigER = d.PagIbigER;
    line.Absent = Round1(d.AbsentHours);
    line.AbsentTotal = d.AbsentSum;
    line.PaidAbsent = d.PaidAbsentTotal;
    line.Tardy = Round1(d.TardyHours);
    line.TardyTotal = d.TardySum;
    line.AbsentTardyTotal = d.AbsentTardyTotal;
    line.VLeave = d.VLeaveTotal;
    line.SLeave = d.SLeaveTotal;
    line.MLeave = d.MLeaveTotal;
    line.PLeave = d.PLeaveTotal;
}

}  // namespace

double AdditionalPayOf(const std::unordered_map<int64_t, YearPaid>& year, const PayrollLine& line) {
    // An employee's first run of the year starts from nothing paid: its own
    // line is the whole basis, so a January leaver or a December hire is paid too.
    static const YearPaid kNothingYet;
    auto it = year.find(line.StaffID);
    const YearPaid& paid = it == year.end() ? kNothingYet : it->second;
    const double basis = paid.BasicLessPaidAbsent + line.BasicPay - line.PaidAbsent;
    return Round2(basis / 12 - paid.AdditionalPay);
}

Summary ActivitiesSummary(const SummaryInput& in) {
    Summary out;
    // One line per employee, in the order of their first entries, each made
    // at once with room for its records: hundreds of large lines grown one
    // at a time would be copied along at every step.
    std::unordered_map<int64_t, size_t> line_of;
    std::vector<size_t> records;
    for (const TimeEntry& t : in.entries) {
        auto [it, added] = line_of.try_emplace(t.StaffID, records.size());
        if (added) records.push_back(0);
        ++records[it->second];
    }
    out.lines.resize(records.size());
    for (size_t n = 0; n < records.size(); ++n) out.lines[n].activities.reserve(records[n]);
    std::vector<Pay> pays(records.size());
    std::vector<Employee> employees(records.size());
    std::vector<const Employee*> employee_of(records.size(), nullptr);  // what employees[n] was taken from
    std::map<int64_t, double> adjustments = in.adjustments;  // each used once
    size_t n = 0;
    for (size_t i = 0; i < in.entries.size(); ++i) {
        const TimeEntry& t = in.entries[i];
        // An employee's entries mostly follow one another.
        if (i == 0 || t.StaffID != in.entries[i - 1].StaffID) n = line_of.find(t.StaffID)->second;
        AddEntry(in, i, out.lines[n], pays[n], adjustments);
        // Entries share their employee: it is copied when it changes.
        if (employee_of[n] != &t.employee()) {
            employee_of[n] = &t.employee();
            employees[n] = t.employee();
            employees[n].ID = t.StaffID;
        }
    }
    for (size_t n = 0; n < out.lines.size(); ++n) {
        PayrollLine& line = out.lines[n].line;
        line.BasicPay = Round2(pays[n].basic);
        line.OTPay = Round2(pays[n].ot);
        line.HolidayPay = Round2(pays[n].holiday);
        line.NightShiftPay = Round2(pays[n].night);
        AddSources(in, line);
        LimitBenefits(in, line);
        TakeResult(Calculate(in, employees[n], line), line);
        if (in.thirteenth) {
            // The figure needs the line's basic pay and paid absence, which
            // the calculator settles; with it counted against the limitation
            // the line is computed once more when that taxes more of it.
            line.AdditionalPay = AdditionalPayOf(*in.thirteenth, line);
            const double taxed = line.TaxedOtherIncome;
            LimitBenefits(in, line);
            if (line.TaxedOtherIncome != taxed) TakeResult(Calculate(in, employees[n], line), line);
        }
    }
    return out;
}

}  // namespace tolva::payroll
