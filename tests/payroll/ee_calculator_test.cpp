// The Estonian computation: insurances, pension, social tax and income tax
// to the cent, the tax-free allowance, sick spells and the leave rates of
// the previous six months.
#include "api/payroll/ee_calculator.h"

#include <gtest/gtest.h>

#include "tests/payroll/payroll_cases.h"

namespace tolva::test {
namespace {

using namespace payroll_cases;

payroll::EeInput EePayout(double basic, bool insurances, bool pension, bool allowance) {
    payroll::EeInput in;
    in.employee = Hourly(4);
    in.employee.IsERunemploymentInsurance = in.employee.IsEEunemploymentInsurance = insurances;
    in.employee.IsFundedPension = pension;
    in.employee.UseTaxfreeIncome = allowance;
    in.start = "2023-07-01";
    in.end = "2023-07-31";
    in.basicPay = basic;
    return in;
}

TEST(EePayroll, InsurancesPensionSocialTaxAndIncomeTax) {
    struct Case {
        const char* name;
        payroll::EeInput in;
        double er, ee, pension, social, tax, net;
    };
    const Case cases[] = {
        {"all but the allowance", EePayout(1000, true, true, false), 8, 16, 20, 330, 192.80, 771.20},
        {"with the allowance", EePayout(1000, true, true, true), 8, 16, 20, 330, 92.80, 871.20},
        {"nothing on: the social tax minimum", EePayout(500, false, false, false), 0, 0, 0, 192.72, 100, 400},
        // The allowance exceeds the pay: no tax, never a refund.
        {"allowance above the pay", EePayout(300, false, false, true), 0, 0, 0, 192.72, 0, 300},
        {"no pay", EePayout(0, true, true, true), 0, 0, 0, 192.72, 0, 0},
    };
    for (const auto& c : cases) {
        const auto d = payroll::CalculateEe(c.in, {});
        EXPECT_DOUBLE_EQ(d.GrossPay, c.in.basicPay) << c.name;
        EXPECT_DOUBLE_EQ(d.Compensation, c.in.basicPay) << c.name;
        EXPECT_DOUBLE_EQ(d.TaxableIncome, c.in.basicPay) << c.name;
        EXPECT_DOUBLE_EQ(d.ERunemploymentInsurance, c.er) << c.name;
        EXPECT_DOUBLE_EQ(d.EEunemploymentInsurance, c.ee) << c.name;
        EXPECT_DOUBLE_EQ(d.FundedPension, c.pension) << c.name;
        EXPECT_DOUBLE_EQ(d.SocialTax, c.social) << c.name;
        EXPECT_DOUBLE_EQ(d.WithHoldingTax, c.tax) << c.name;
        EXPECT_DOUBLE_EQ(d.NetPay, c.net) << c.name;
        EXPECT_EQ(d.SSSEE + d.PhilHealthEE + d.PagIbigEE, 0) << c.name;
    }
}

TEST(EePayroll, TaxFreeAllowanceTapersFrom1200To2100) {
    const std::pair<double, double> cases[] = {{0, 500},    {1000, 500}, {1200, 500},
                                               {1650, 250}, {2100, 0},   {2500, 0}};
    for (const auto& [gross, allowance] : cases)
        EXPECT_DOUBLE_EQ(payroll::MonthlyTaxFreeIncome(gross), allowance) << gross;
}

TEST(EePayroll, FirstDayAndSixthDayOnOfASickSpellAreAtTheEmployeesCost) {
    struct Case {
        const char* name;
        std::vector<std::string> sick, at_cost;
    };
    const Case cases[] = {
        {"seven days inside the period",
         {"2024-03-04", "2024-03-05", "2024-03-06", "2024-03-07", "2024-03-08", "2024-03-09", "2024-03-10"},
         {"2024-03-04", "2024-03-09", "2024-03-10"}},
        {"a spell begun before the period counts on",
         {"2024-02-27", "2024-02-28", "2024-02-29", "2024-03-01", "2024-03-02", "2024-03-03", "2024-03-04"},
         {"2024-02-27", "2024-03-03", "2024-03-04"}},
        {"a day without sick leave starts a new spell",
         {"2024-03-14", "2024-03-15", "2024-03-18"},
         {"2024-03-14", "2024-03-18"}},
        {"no sick days", {}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(payroll::SickDaysAtEmployeeCost("2024-03-01", "2024-03-31", c.sick), c.at_cost) << c.name;
    EXPECT_EQ(payroll::EeSickDayRange("2024-03-01", "2024-03-31"),
              (payroll::DateSpan{"2024-02-25", "2024-03-31"}));
}

TEST(EePayroll, LeaveHourRatesFromThePreviousSixMonths) {
    EXPECT_EQ(payroll::PreviousSixMonths("2023-07-15"), (payroll::DateSpan{"2023-01-01", "2023-06-30"}));
    EXPECT_EQ(payroll::PreviousSixMonths("2023-03-31"), (payroll::DateSpan{"2022-09-01", "2023-02-28"}));
    EXPECT_EQ(payroll::PreviousSixMonths("2023-13-01"), std::nullopt);

    struct Case {
        const char* name;
        int64_t workhours;
        payroll::EeHistory history;
        double sick, vacation;
    };
    const std::vector<std::string> three_holidays = {"2023-01-01", "2023-02-24", "2023-04-07"};
    const Case cases[] = {
        // 18,000 over 180 days: 100 a day, sick leave 70 % of it; 8 hours.
        {"plain", 8, {.Compensation = 18000}, 8.75, 12.5},
        // Leave days (2) and holidays (3) leave fewer days; leave pay is not
        // earnings.
        {"leave and holidays",
         8,
         {.NationalHolidays = three_holidays,
          .Compensation = 18600,
          .SickLeavePay = 300,
          .VacationLeavePay = 300,
          .SickLeaveHours = 8,
          .VacationLeaveHours = 8},
         8.85,
         12.86},
        {"no working day set: 8 hours", 0, {.Compensation = 18000}, 8.75, 12.5},
        {"no earlier pay", 8, {}, 0, 0},
        // Every day of the window on leave: nothing left to divide by.
        {"no days left", 8, {.Compensation = 18000, .SickLeaveHours = 1440}, 0, 0},
    };
    for (const auto& c : cases) {
        auto e = Hourly(4);
        e.WorkhoursInDay = c.workhours;
        const auto rates = payroll::EeLeaveHourRates(e, "2023-07-15", c.history);
        EXPECT_DOUBLE_EQ(rates.sick, c.sick) << c.name;
        EXPECT_DOUBLE_EQ(rates.vacation, c.vacation) << c.name;
    }
}

TEST(EePayroll, AbsencesSickSpellsAndLeaveInTheLine) {
    // A sick spell of 3 to 9 July (days 1, 6 and 7 at the employee's cost),
    // a vacation day and an unpaid-leave day, at the rates of 18,000 earned
    // over the first half of the year (sick 8.75, vacation 12.50 an hour).
    std::vector<payroll::Absence> absences;
    std::vector<std::string> sick;
    for (int day = 3; day <= 9; ++day) {
        const std::string date = "2023-07-0" + std::to_string(day);
        absences.push_back(Absent(4, "A", "SL", 8, 10, 0, date));
        sick.push_back(date);
    }
    absences.push_back(Absent(4, "A", "VL", 8, 10, 0, "2023-07-20"));
    absences.push_back(Absent(4, "A", "UL", 8, 10, 0, "2023-07-21"));
    absences.push_back(Absent(4, "T", "", 0.5, 10, 0, "2023-07-24"));
    absences.push_back(Absent(5, "A", "", 8, 10, 0, "2023-07-24"));  // someone else's

    struct Case {
        const char* name;
        double salary;
        double absent_sum, absent_hours, compensation;
    };
    const Case cases[] = {
        // The three days at own cost are deducted from a salary...
        {"salaried", 2000, 240, 24, 2000 - 245 + 380},
        // ...and neither deducted nor paid for an employee paid by the hour.
        {"hourly", 0, 0, 0, 2000 - 5 + 380},
    };
    for (const auto& c : cases) {
        auto in = EePayout(2000, false, false, false);
        in.employee.Salary = c.salary;
        in.history = {.SickDays = sick, .Compensation = 18000};
        const auto d = payroll::CalculateEe(in, absences);
        EXPECT_DOUBLE_EQ(d.AbsentSum, c.absent_sum) << c.name;
        EXPECT_DOUBLE_EQ(d.AbsentHours, c.absent_hours) << c.name;
        EXPECT_DOUBLE_EQ(d.TardySum, 5) << c.name;
        EXPECT_DOUBLE_EQ(d.SLeaveTotal, 4 * 8 * 8.75) << c.name;
        EXPECT_DOUBLE_EQ(d.VLeaveTotal, 100) << c.name;
        EXPECT_DOUBLE_EQ(d.PaidAbsentTotal, 380) << c.name;
        EXPECT_DOUBLE_EQ(d.Compensation, c.compensation) << c.name;
    }
}

}  // namespace
}  // namespace tolva::test
