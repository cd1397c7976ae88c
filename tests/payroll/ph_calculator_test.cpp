// The Philippine computation through the driver: the worked cases to the
// cent, the schedules of contributions within a month, the leave rules and
// the annual tax.
#include "api/payroll/ph_calculator.h"

#include <gtest/gtest.h>

#include "api/payroll/payroll_data.h"
#include "tests/payroll/payroll_cases.h"

namespace tolva::test {
namespace {

using namespace payroll_cases;
using payroll::PayrollLine;

// The figures a case states, by name, so that a failure names the figure.
struct Figure {
    const char* name;
    // A pointer to member lets one table name any double of the line, which ExpectFigures reads
    // with line.*field. A text or integer member does not fit here and is compared on its own.
    double PayrollLine::*field;
    double want;
};

// Uses EXPECT, not ASSERT, so that one wrong figure does not hide the others of its case. The
// comparison allows only a few units in the last binary place, so a figure left unrounded by a
// fraction of a cent fails.
void ExpectFigures(const PayrollLine& line, std::initializer_list<Figure> figures, const std::string& label) {
    for (const auto& f : figures) EXPECT_DOUBLE_EQ(line.*(f.field), f.want) << label << ": " << f.name;
}

// The count is checked with EXPECT because ASSERT cannot leave a function that returns a value.
// With no lines it hands back a default line, so front() is not called on an empty container.
PayrollLine OnlyLine(const payroll::Summary& s) {
    EXPECT_EQ(s.lines.size(), 1u);
    return s.lines.empty() ? PayrollLine{} : s.lines.front().line;
}

// Pay is 80 h x 100 = 8,000 plus 4 h x 100 x 125% = 500. Compensation is 8,500 - 150 tardy + 600
// leave + 1,000 de minimis = 9,950. Taxable income leaves the de minimis out and takes off the
// employee's shares: 8,950 - 427.50 - 172 - 100 = 8,250.50. Net pay is 9,950 - 699.50 of shares -
// 300 of deductions = 8,950.50.
TEST(PhPayroll, HourlySemiMonthlyEmployeeWithLeaveDeductionsAndDeMinimis) {
    auto in = Period("PH");
    const auto e = Hourly(7, "SM");
    in.entries = {Entry(e, "basic", 80, 0, 100, 100), Entry(e, "ot", 4, 0, 100, 125)};
    // The last row belongs to employee 8. If absences were not matched by employee, its 800 would
    // be deducted here as well.
    in.absences = {Absent(7, "T", "", 1.5, 100), Absent(7, "A", "VL", 8, 75),
                   Absent(8, "A", "", 8, 100) /* someone else's */};
    // by_type and by_name state the same 300 twice, by type for the sums and by name for the JSON;
    // net pay takes it off once.
    in.deductions.by_type[7] = {.PagIbig = 100, .Other = 200};
    in.deductions.by_name = {{0, {{"Loan", 0}, {"Pag-IBIG loan", 0}}},
                             {7, {{"Loan", 200}, {"Pag-IBIG loan", 100}}}};
    in.deminimis.totals[7] = 1000;
    in.deminimis.by_group = {{0, {{"Rice", 0}}}, {7, {{"Rice", 1000}}}};

    const PayrollLine line = OnlyLine(payroll::ActivitiesSummary(in));
    ExpectFigures(line,
                  {{"basic", &PayrollLine::BasicPay, 8000},
                   {"overtime", &PayrollLine::OTPay, 500},
                   {"gross", &PayrollLine::GrossPay, 8500},
                   {"tardy sum", &PayrollLine::TardyTotal, 150},
                   {"tardy hours", &PayrollLine::Tardy, 1.5},
                   {"paid leave", &PayrollLine::PaidAbsent, 600},
                   {"VL", &PayrollLine::VLeave, 600},
                   {"SSS EE", &PayrollLine::SSSEE, 427.50},
                   {"SSS ER", &PayrollLine::SSSER, 902.50},
                   {"SSS EC", &PayrollLine::SSSEC, 10},
                   {"PhilHealth EE", &PayrollLine::PhilHealthEE, 172},
                   {"PhilHealth ER", &PayrollLine::PhilHealthER, 172},
                   {"Pag-IBIG EE", &PayrollLine::PagIbigEE, 100},
                   {"Pag-IBIG ER", &PayrollLine::PagIbigER, 100},
                   {"taxable", &PayrollLine::TaxableIncome, 8250.50},
                   {"withholding", &PayrollLine::WithHoldingTax, 0},
                   {"net", &PayrollLine::NetPay, 8950.50},
                   {"compensation with de minimis", &PayrollLine::Compensation, 9950},
                   {"de minimis", &PayrollLine::Deminimis, 1000},
                   {"other deductions", &PayrollLine::OtherDeductions, 200},
                   {"Pag-IBIG deductions", &PayrollLine::PagIbigDeductions, 100}},
                  "hourly");
    EXPECT_EQ(line.DeductionsJSON, R"({"Loan":200,"Pag-IBIG loan":100})");
    EXPECT_EQ(line.GroupedDeminimisJSON, R"({"Rice":1000})");
    // The line also carries its figures as JSON text, and decoding it shows that the writer and
    // DecodePayrollData agree. AbsentTardyTotal is the 150 of tardiness alone, since paid leave is
    // not a deduction.
    payroll::PayrollData d;
    ASSERT_TRUE(payroll::DecodePayrollData(line.PayrollDataJSON, d));
    EXPECT_DOUBLE_EQ(d.Compensation, 9950);
    EXPECT_DOUBLE_EQ(d.AbsentTardyTotal, 150);
    EXPECT_EQ(d.SocialTax, 0);  // Estonian figures stay out
}

// Eight basic hours at 200 would make 1,600, but a salaried line takes the 40,000 instead, while
// overtime is still paid by the hour: 2 x 200 x 125% = 500. Shares of 900 + 450 + 800 + 100 bring
// 40,500 down to a taxable 38,250, and the tax of 2,858.40 leaves 35,391.60.
TEST(PhPayroll, MonthlySalariedEmployeeAboveTheSssCeilingPaysTheProvidentFundAndTax) {
    auto in = Period("PH");
    const auto e = Salaried(3, 40000, "M");
    in.entries = {Entry(e, "basic", 8, 0, 200, 100), Entry(e, "ot", 2, 0, 200, 125)};

    const PayrollLine line = OnlyLine(payroll::ActivitiesSummary(in));
    ExpectFigures(line,
                  {{"basic: the salary", &PayrollLine::BasicPay, 40000},
                   {"gross", &PayrollLine::GrossPay, 40500},
                   {"SSS EE", &PayrollLine::SSSEE, 900},
                   {"SSS ER", &PayrollLine::SSSER, 1900},
                   {"SSS EC", &PayrollLine::SSSEC, 30},
                   {"MPF EE", &PayrollLine::SSSEEMPF, 450},
                   {"MPF ER", &PayrollLine::SSSERMPF, 950},
                   {"PhilHealth EE", &PayrollLine::PhilHealthEE, 800},
                   {"PhilHealth ER", &PayrollLine::PhilHealthER, 800},
                   {"Pag-IBIG EE", &PayrollLine::PagIbigEE, 100},
                   {"taxable", &PayrollLine::TaxableIncome, 38250},
                   {"withholding", &PayrollLine::WithHoldingTax, 2858.40},
                   {"net", &PayrollLine::NetPay, 35391.60},
                   {"compensation", &PayrollLine::Compensation, 40500}},
                  "salaried");
    // No de minimis groups or deduction types: empty objects, not null.
    EXPECT_EQ(line.GroupedDeminimisJSON, "{}");
    EXPECT_EQ(line.DeductionsJSON, "{}");
}

// An opt-out drops a share and so raises the taxable income, here taxed at 20% at the margin.
// Without SSS both the 900 and the provident fund's 450 go: 1,350 x 20% = 270 more tax, 3,128.40.
// Without PhilHealth it is 160 more, without Pag-IBIG 20. A minimum wage earner pays the shares
// but no tax.
TEST(PhPayroll, OptOutsAndMinimumWageEarners) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*set)(payroll::Employee&);
        double sss, phic, pagibig, tax;
    };
    const Case cases[] = {
        {"everything", [](payroll::Employee&) {}, 900, 800, 100, 2858.40},
        {"no SSS", [](payroll::Employee& e) { e.DontHaveSSS = 1; }, 0, 800, 100, 3128.40},
        {"no PhilHealth", [](payroll::Employee& e) { e.DontHavePhilHealth = 1; }, 900, 0, 100, 3018.40},
        {"no Pag-IBIG", [](payroll::Employee& e) { e.DontHavePagIbig = 1; }, 900, 800, 0, 2878.40},
        {"minimum wage", [](payroll::Employee& e) { e.MinimumSalary = 1; }, 900, 800, 100, 0},
    };
    for (const auto& c : cases) {
        auto in = Period("PH");
        auto e = Salaried(3, 40000, "M");
        c.set(e);
        // Only overtime is entered and the salary is still paid in full, which is why the first
        // case has the same tax as the test above with its basic hours.
        in.entries = {Entry(e, "ot", 2, 0, 200, 125)};
        const PayrollLine line = OnlyLine(payroll::ActivitiesSummary(in));
        ExpectFigures(line,
                      {{"SSS EE", &PayrollLine::SSSEE, c.sss},
                       {"PhilHealth EE", &PayrollLine::PhilHealthEE, c.phic},
                       {"Pag-IBIG EE", &PayrollLine::PagIbigEE, c.pagibig},
                       {"withholding", &PayrollLine::WithHoldingTax, c.tax}},
                      c.name);
    }
}

// A semi-monthly salary of 28,000 with 1,000 of overtime in this payout:
// the month's base of 29,000 lies a bracket above the salary's.
payroll::PhInput SemiMonthly(payroll::Schedule schedule,
                             std::optional<payroll::EmployeeContributions> earlier) {
    // The basic pay is half of the salary, so this payout's own gross is 15,000 against a month's
    // base of 29,000. One schedule is set for all three contributions, and an absent earlier means
    // that the month has had no payout before this one.
    payroll::PhInput in;
    in.employee = Salaried(5, 28000, "SM");
    in.basicPay = 14000;
    in.overtimePay = 1000;
    in.schedules = {schedule, schedule, schedule};
    in.earlier = earlier;
    return in;
}

// The regular SSS share stops at 900 and the rest goes to the provident fund: a base of 28,000
// gives 900 + 360, one of 28,500 gives 900 + 382.50 and one of 29,000 gives 900 + 405. The cases
// differ in which base counts and how much of it this payout takes.
TEST(PhPayroll, SchedulesTakeTheMonthsContributionsInTheirPayout) {
    const auto tables = BuiltinTables();
    // What a first payout with 500 of overtime took under "FP" (base 28,500).
    payroll::EmployeeContributions first;
    // One earlier payout makes the present one the month's last for a semi-monthly employee: the
    // LP case without it takes nothing, the one with it takes the whole month.
    first.CutOffs = 1;
    first.SSSEE = 900;
    first.SSSER = 1900;
    first.SSSEC = 30;
    first.SSSEEMPF = 382.5;
    first.SSSERMPF = 807.5;
    first.PhilHealthEE = first.PhilHealthER = 560;
    first.PagIbigEE = first.PagIbigER = 100;
    first.OvertimePay = 500;
    using S = payroll::Schedule;
    struct Case {
        const char* name;
        S schedule;
        std::optional<payroll::EmployeeContributions> earlier;
        double sss_ee, sss_ee_mpf, phic_ee, pagibig_ee;
    };
    // The second FP payout takes 405 - 382.50 = 22.50. Under EP half of 900 and of 360 gives 450
    // and 180, and the bracket's increase of 45 is added whole. With no schedule PhilHealth is 2%
    // of this payout's 14,000 and Pag-IBIG the full 100, whatever was taken earlier.
    const Case cases[] = {
        // SSS on the month's salary plus this payout's extra pay (29,000);
        // PhilHealth and Pag-IBIG on the salary.
        {"FP, first payout", S::FirstPayout, std::nullopt, 900, 405, 560, 100},
        // Only what the extra pay adds above what the month took.
        {"FP, second payout", S::FirstPayout, first, 0, 22.5, 0, 0},
        {"LP, first payout", S::LastPayout, std::nullopt, 0, 0, 0, 0},
        // The whole month, the first payout's overtime included (29,500).
        {"LP, last payout", S::LastPayout, first, 900, 427.5, 560, 100},
        // Half the salary's shares, plus the whole increase of the extra pay.
        {"EP", S::EveryPayout, std::nullopt, 450, 180 + 45, 280, 50},
        // Every payout its own amounts: SSS on the gross of 15,000.
        {"none", S::None, first, 675, 0, 280, 100},
    };
    for (const auto& c : cases) {
        const auto d = payroll::CalculatePh(SemiMonthly(c.schedule, c.earlier), {}, tables);
        EXPECT_DOUBLE_EQ(d.SSSEE, c.sss_ee) << c.name;
        EXPECT_DOUBLE_EQ(d.SSSEEMPF, c.sss_ee_mpf) << c.name;
        EXPECT_DOUBLE_EQ(d.PhilHealthEE, c.phic_ee) << c.name;
        EXPECT_DOUBLE_EQ(d.PagIbigEE, c.pagibig_ee) << c.name;
        // The input has no absences, de minimis or deductions, so net pay must be compensation
        // less the employee's shares and the tax. The tolerance covers the binary rounding error
        // that the test's own chain of subtractions gathers.
        EXPECT_NEAR(d.NetPay,
                    d.Compensation - d.SSSEE - d.SSSEEMPF - d.PhilHealthEE - d.PagIbigEE - d.WithHoldingTax,
                    1e-6)
            << c.name;
    }

    // A monthly or daily salary, or none, ignores the schedules.
    for (const auto& e : {Salaried(5, 28000, "M"), Salaried(5, 28000, "D"), Hourly(5, "SM")}) {
        // LastPayout without an earlier payout would take nothing if the schedule applied. The
        // expected 675 is the unscheduled SSS on the gross of 15,000, as in the case named "none".
        auto in = SemiMonthly(S::LastPayout, std::nullopt);
        in.employee = e;
        EXPECT_DOUBLE_EQ(payroll::CalculatePh(in, {}, tables).SSSEE, 675) << e.SalaryType << e.Salary;
    }
}

// Net pay has to come from the rounded shares: 2,375 - 106.88 - 47.50 - 25 = 2,195.62. Unrounded
// shares would give 2,195.625, and the printed parts would no longer add up to the net.
TEST(PhPayroll, WeeklyEveryPayoutSpreadsOverFourAndKeepsCents) {
    payroll::PhInput in;
    in.employee = Salaried(5, 9500, "W");
    in.basicPay = 2375;
    in.schedules = {payroll::Schedule::EveryPayout, payroll::Schedule::EveryPayout,
                    payroll::Schedule::EveryPayout};
    const auto d = payroll::CalculatePh(in, {}, BuiltinTables());
    // 427.50 / 4 = 106.875 and 902.50 / 4 = 225.625: shares are line amounts, in cents.
    EXPECT_DOUBLE_EQ(d.SSSEE, 106.88);
    EXPECT_DOUBLE_EQ(d.SSSER, 225.63);
    EXPECT_DOUBLE_EQ(d.SSSEC, 2.5);
    EXPECT_DOUBLE_EQ(d.PhilHealthEE, 47.5);  // 190 / 4
    EXPECT_DOUBLE_EQ(d.PagIbigEE, 25);
    EXPECT_DOUBLE_EQ(d.NetPay, 2195.62);
}

// Paid leave is added to hourly pay (1,000 + 600) but only reported for a salaried employee, whose
// 10,000 already covers it. A deducted absence lowers either pay by 600. Leave at an hourly
// employee's own cost changes nothing.
TEST(PhPayroll, AbsencesAndLeaveByEmployeeKind) {
    struct Case {
        const char* name;
        payroll::Employee employee;
        payroll::Absence absence;
        double absent_sum, paid_leave, compensation;
    };
    const auto hourly = Hourly(1), salaried = Salaried(1, 20000, "SM");
    const Case cases[] = {
        {"hourly VL is paid", hourly, Absent(1, "A", "VL", 8, 75), 0, 600, 1600},
        {"salaried VL is in the salary", salaried, Absent(1, "A", "VL", 8, 75), 0, 600, 10000},
        {"unpaid absence", hourly, Absent(1, "A", "", 8, 75), 600, 0, 400},
        {"UL deducts", salaried, Absent(1, "A", "UL", 8, 75), 600, 0, 9400},
        {"salaried SL at own cost deducts", salaried, Absent(1, "A", "SL", 8, 75, 1), 600, 0, 9400},
        {"SL paid", hourly, Absent(1, "A", "SL", 8, 75), 0, 600, 1600},
        // Neither paid nor deducted: the hours of an hourly employee were
        // never paid.
        {"hourly SL at own cost", hourly, Absent(1, "A", "SL", 8, 75, 1), 0, 0, 1000},
        {"hourly other leave at own cost", hourly, Absent(1, "A", "XL", 8, 75, 1), 0, 0, 1000},
        {"another leave code is paid", hourly, Absent(1, "A", "XL", 8, 75), 0, 600, 1600},
        {"ML", hourly, Absent(1, "A", "ML", 4, 100), 0, 400, 1400},
        {"PL", hourly, Absent(1, "A", "PL", 4, 100), 0, 400, 1400},
        {"another employee's", hourly, Absent(2, "A", "", 8, 75), 0, 0, 1000},
    };
    const auto tables = BuiltinTables();
    for (const auto& c : cases) {
        payroll::PhInput in;
        in.employee = c.employee;
        // A salaried employee's payout is half of the 20,000. An hourly employee's 1,000 is pay
        // for hours worked, and the hours of leave are not in it.
        in.basicPay = c.employee.Salary > 0 ? 10000 : 1000;
        const payroll::Absence absences[] = {c.absence};
        const auto d = payroll::CalculatePh(in, absences, tables);
        EXPECT_DOUBLE_EQ(d.AbsentSum, c.absent_sum) << c.name;
        EXPECT_DOUBLE_EQ(d.PaidAbsentTotal, c.paid_leave) << c.name;
        EXPECT_DOUBLE_EQ(d.Compensation, c.compensation) << c.name;
    }
}

TEST(PhPayroll, AnnualIncomeTax) {
    // The amounts include the edges of the brackets, and 250,001 shows that only the one peso
    // above the edge is taxed, at 20%. Further up the tax builds on the edge below: 800,000 gives
    // 30,000 + 400,000 x 25% = 130,000, and 9,000,000 gives 2,410,000 + 1,000,000 x 35% =
    // 2,760,000.
    const std::pair<double, double> cases[] = {
        {0, 0},           {250000, 0},       {250001, 0.2},      {400000, 30000},    {500000, 55000},
        {800000, 130000}, {2000000, 490000}, {8000000, 2410000}, {9000000, 2760000},
    };
    for (const auto& [amount, tax] : cases)
        EXPECT_NEAR(payroll::CalculateAnnualEmployeeTax(amount), tax, 1e-6) << amount;
}

}  // namespace
}  // namespace tolva::test
