/*
 * Builds payroll inputs in memory rather than from stored records. An employee made here is passed
 * on to the builder of time records, which keeps a copy, while an absence carries just the
 * employee's id. The period comes with fixed dates and, for the Philippines alone, with the
 * built-in tables.
 */
#include "tests/payroll/payroll_cases.h"

#include <memory>

#include "api/services/payroll/statutory_tables.h"

namespace tolva::test::payroll_cases {

payroll::TimeActivityCalculator BuiltinTables() {
    return services::MakeTimeActivityCalculator(
        services::GetDefaultSSContributions(""), services::GetDefaultPhilHealth(),
        services::GetDefaultPagIbigContributions(), services::GetDefaultWithholdingTaxes());
}

payroll::Employee Hourly(int64_t id, std::string salary_type) {
    payroll::Employee e;
    e.ID = id;
    e.SalaryType = std::move(salary_type);
    e.WorkdaysInWeek = 5;
    e.WorkhoursInDay = 8;
    return e;
}

payroll::Employee Salaried(int64_t id, double salary, std::string salary_type) {
    // The five-day week of eight hours comes from Hourly.
    payroll::Employee e = Hourly(id, std::move(salary_type));
    e.Salary = salary;
    return e;
}

payroll::TimeEntry Entry(const payroll::Employee& e, std::string type, int64_t hours, int64_t minutes,
                         double rate, double percent) {
    payroll::TimeEntry t;
    t.StaffID = e.ID;
    // The record shares a copy made here, so a later change to `e` does not reach it.
    t.Staff = std::make_shared<const payroll::Employee>(e);
    t.Hours = hours;
    t.Minutes = minutes;
    t.BillableHour = rate;
    t.OvertimerateRate = percent;
    t.OvertimerateType = std::move(type);
    return t;
}

payroll::Absence Absent(int64_t staff, std::string type, std::string leave, double hours, double rate,
                        int64_t employee_cost, std::string date) {
    return {staff, std::move(date), std::move(type), std::move(leave), hours, rate, employee_cost};
}

payroll::SummaryInput Period(std::string country) {
    payroll::SummaryInput in;
    in.start = "2024-03-01";
    in.end = "2024-03-15";
    in.company.Country = std::move(country);
    // Key 0 is present with an empty value in both maps, not absent.
    in.deminimis.by_group[0] = {};
    in.deductions.by_name[0] = {};
    // The match is exact: "PH" fills the tables, any other text leaves them as constructed.
    if (in.company.Country == "PH") in.tables = BuiltinTables();
    return in;
}

}  // namespace tolva::test::payroll_cases
