#include "api/payroll/same_month.h"

#include <algorithm>

#include "api/payroll/ph_calculator.h"
#include "api/payroll/rounding.h"

namespace tolva::payroll {
namespace {

// What is left of the month's share once the earlier runs' part is taken.
double Rest(double month_share, double taken) {
    return std::max(0.0, Round2(month_share - taken));
}

}  // namespace

void RecalculateSameMonth(std::string_view country, std::span<PayrollLine> lines,
                          const std::map<int64_t, MonthBefore>& before,
                          const std::map<int64_t, Employee>& employees,
                          const TimeActivityCalculator& tables) {
    if (country != "PH" || before.empty()) return;
    static const Employee kNone;
    for (PayrollLine& l : lines) {
        const auto b = before.find(l.StaffID);
        const MonthBefore p = b == before.end() ? MonthBefore{} : b->second;
        const auto e = employees.find(l.StaffID);
        const Employee& employee = e == employees.end() ? kNone : e->second;

        const double month_pay = Round2(p.Compensation + l.Compensation);
        const double month_basic = Round2(p.BasicPay + l.BasicPay);

        if (p.SSSEE > 0) {
            const SssAmounts s = tables.GetSSSContribution(month_pay);
            l.SSSEE = Rest(s.employee, p.SSSEE);
            l.SSSER = Rest(s.employer, p.SSSER);
            l.SSSEC = Rest(s.compensation, p.SSSEC);
            l.SSSEEMPF = Rest(s.employee_fund, p.SSSEEMPF);
            l.SSSERMPF = Rest(s.employer_fund, p.SSSERMPF);
        }
        if (p.PagIbigEE > 0) {
            const Shares s = tables.GetPagIbigContribution(month_pay);
            l.PagIbigEE = Rest(s.employee, p.PagIbigEE);
            l.PagIbigER = Rest(s.employer, p.PagIbigER);
        }
        l.PagIbigEETotal = Round2(l.PagIbigDeductions + l.PagIbigEE);
        if (p.PhilHealthEE > 0) {
            const Shares s = tables.GetPhilHealthContribution(month_basic);
            l.PhilHealthEE = Rest(s.employee, p.PhilHealthEE);
            l.PhilHealthER = Rest(s.employer, p.PhilHealthER);
        }

        // As the calculator taxes the line (its compensation holds the de
        // minimis, of which only the taxable groups and what lies above the
        // limitation are taxed): the month's contributions only changed. A
        // minimum-wage earner's tax, on those benefits alone, stays.
        l.TaxableIncome =
            PhTaxableIncome(employee, l.Compensation - l.Deminimis, l.TaxableOtherIncome, l.TaxedOtherIncome,
                            l.SSSEE + l.SSSEEMPF + l.PhilHealthEE + l.PagIbigEE);
        if (employee.MinimumSalary != 1)
            l.WithHoldingTax = Round2(tables.GetWithholdingTax(employee.SalaryType, l.TaxableIncome));
        const double deductions = l.SSSDeductions + l.OtherDeductions + l.PhilHealthDeductions;
        l.OtherDeductionsTotal = Round2(l.AbsentTardyTotal + deductions);
        l.NetPay = Round2(l.Compensation - (l.SSSEE + l.WithHoldingTax + l.SSSEEMPF + l.PhilHealthEE +
                                            l.PagIbigEETotal + deductions));
    }
}

}  // namespace tolva::payroll
