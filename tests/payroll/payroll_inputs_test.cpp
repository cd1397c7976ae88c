// The payroll inputs from the stored records: the conversions, what the
// month's confirmed runs took, and an Estonian employee's past.
#include "api/services/payroll/payroll_inputs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/payroll/tables_fixture.h"

namespace tolva::test {
namespace {

// Nearly every number differs from its neighbours, so a conversion that swaps two fields or drops
// one shows up as a wrong value.
TEST(PayrollInputs, RecordsBecomeInputsFieldForField) {
    services::Staff s;
    s.ID = 4;
    s.Salary = 26100;
    s.SalaryType = "SM";
    s.WorkdaysInWeek = 5;
    s.WorkhoursInDay = 8;
    s.MinimumSalary = 1;
    s.DontHaveSSS = 2;
    s.DontHavePagIbig = 3;
    s.DontHavePhilHealth = 4;
    s.IsFundedPension = 5;
    s.IsERunemploymentInsurance = 6;
    s.IsEEunemploymentInsurance = 7;
    s.UseTaxfreeIncome = 8;
    s.BillingRateHour = 99;  // not an input
    const payroll::Employee e = services::EmployeeInput(s);
    EXPECT_EQ(e.ID, 4);
    EXPECT_EQ(e.Salary, 26100);
    EXPECT_EQ(e.SalaryType, "SM");
    // The flags hold 1 to 8 in the order they were set, and one comparison of the whole list
    // checks each against its own place.
    EXPECT_EQ(
        std::vector<int64_t>({e.WorkdaysInWeek, e.WorkhoursInDay, e.MinimumSalary, e.DontHaveSSS,
                              e.DontHavePagIbig, e.DontHavePhilHealth, e.IsFundedPension,
                              e.IsERunemploymentInsurance, e.IsEEunemploymentInsurance, e.UseTaxfreeIncome}),
        std::vector<int64_t>({5, 8, 1, 2, 3, 4, 5, 6, 7, 8}));

    services::TimeActivity t;
    t.StaffID = 4;
    t.Staff = s;
    t.Hours = 7;
    t.Minutes = 30;
    t.BillableHour = 150;
    t.OvertimerateRate = 125;
    t.OvertimerateType = "ot";
    const payroll::TimeEntry te = services::TimeEntryInput(t);
    EXPECT_EQ(te.StaffID, 4);
    // The employee nested in the record must be converted along with it, so the salary is read
    // through the entry.
    EXPECT_EQ(te.employee().Salary, 26100);
    EXPECT_EQ(te.Hours, 7);
    EXPECT_EQ(te.Minutes, 30);
    EXPECT_EQ(te.BillableHour, 150);
    EXPECT_EQ(te.OvertimerateRate, 125);
    EXPECT_EQ(te.OvertimerateType, "ot");

    services::Absences a;
    a.StaffID = 4;
    a.Date = "2024-03-04";
    a.Type = "A";
    a.Leave = "SL";
    a.Time = 2.5;
    a.BillingRateHour = 120;
    a.IsEmployeeCost = 1;
    const payroll::Absence pa = services::AbsenceInput(a);
    EXPECT_EQ(pa.StaffID, 4);
    EXPECT_EQ(pa.Date, "2024-03-04");
    EXPECT_EQ(pa.Type, "A");
    EXPECT_EQ(pa.Leave, "SL");
    EXPECT_EQ(pa.Time, 2.5);
    EXPECT_EQ(pa.BillingRateHour, 120);
    EXPECT_EQ(pa.IsEmployeeCost, 1);
}

// Stores runs and lines with predictable amounts and reads back the month's sums per employee. The
// amounts of a line are multiples of one base, so a single number describes all fifteen expected
// sums.
class PayrollInputsTest : public TablesTest {
  protected:
    // The run starts on the first of its end month: the first eight characters of "2024-03-15" are
    // "2024-03-", and "01" is added. A `month_covered` of 0 leaves the month to the end date.
    int64_t Run(const std::string& end, int month_covered, int confirmed) {
        Sql("INSERT INTO payrolls (date_start, date_end, month_covered, confirmed) VALUES ('" +
            end.substr(0, 8) + "01', '" + end + "', " + std::to_string(month_covered) + ", " +
            std::to_string(confirmed) + ")");
        return SqlInt("SELECT max(id) FROM payrolls");
    }
    // A stored line whose fifteen month amounts are base x 1 .. base x 15.
    void Line(int64_t run, int64_t staff, double base, const std::string& extra_cols = "",
              const std::string& extra_values = "") {
        // Each amount brings its leading comma, as it follows the staff id. `extra_cols` and
        // `extra_values` are appended the same way, so they must start with a comma too and match
        // in number.
        std::string values;
        for (int i = 1; i <= 15; ++i) values += ", " + std::to_string(base * i);
        Sql("INSERT INTO time_activity_summarizeds (payroll_id, staff_id, sssec, ssser, sssee, ssseempf, "
            "sssermpf, phil_health_er, phil_health_ee, pag_ibig_ee, pag_ibig_er, adjustment, ot_pay, "
            "holiday_pay, night_shift_pay, paid_absent, compensation" +
            extra_cols + ") VALUES (" + std::to_string(run) + ", " + std::to_string(staff) + values +
            extra_values + ")");
    }
    db::Result<std::map<int64_t, payroll::EmployeeContributions>> Taken(int year, int month) {
        return database().read(
            [&](db::Conn& c) { return services::GetEmployeeContributionsInMonth(c, year, month); });
    }
};

// The order is that of the columns in Line's INSERT. Both must change together, or the sums are
// compared with the wrong multiples.
std::vector<double> Sums(const payroll::EmployeeContributions& e) {
    return {e.SSSEC,        e.SSSER,        e.SSSEE,         e.SSSEEMPF,   e.SSSERMPF,
            e.PhilHealthER, e.PhilHealthEE, e.PagIbigEE,     e.PagIbigER,  e.Adjustment,
            e.OvertimePay,  e.HolidayPay,   e.NightShiftPay, e.PaidAbsent, e.Compensation};
}

// The multiples are rounded to cents because a product such as 101.01 x 3 may miss 303.03 by a
// binary fraction, and the test compares exactly.
std::vector<double> Times(double base) {
    std::vector<double> v;
    for (int i = 1; i <= 15; ++i) v.push_back(std::round(base * i * 100) / 100);
    return v;
}

// Each line below has its own base, so a line counted by mistake shows in the sum.
TEST_F(PayrollInputsTest, ContributionsOfTheConfirmedRunsThatCountInTheMonth) {
    const int64_t march = Run("2024-03-15", 0, 1);
    Line(march, 1, 1);
    Line(march, 2, 1000);
    Line(march, 1, 500, ", deleted", ", '2024-04-01T00:00:00Z'");  // soft-deleted
    Line(Run("2024-04-02", 3, 1), 1, 100.01);                      // covers March
    Line(Run("2024-03-31", 4, 1), 1, 7);                           // covers April
    Line(Run("2024-03-20", 0, 0), 1, 9);                           // a draft
    Line(Run("2023-03-31", 0, 1), 1, 11);                          // a year before
    Line(Run("2025-01-05", 12, 1), 3, 13);                         // covers December 2025

    // Employee 1 has 1 from the run ending in March and 100.01 from the April run that covers
    // March: 101.01 from two cut-offs. The bases 500, 7, 9 and 11 must not appear. Employee 3 has
    // no line in this month and so no entry at all.
    auto m = Taken(2024, 3);
    ASSERT_TRUE(m) << m.error();
    ASSERT_EQ(m->size(), 2u);
    EXPECT_EQ(m->at(1).CutOffs, 2);
    EXPECT_EQ(Sums(m->at(1)), Times(101.01));  // each sum in cents
    EXPECT_EQ(m->at(2).CutOffs, 1);
    EXPECT_EQ(Sums(m->at(2)), Times(1000));

    // Only the run ending on 31 March but covering month 4 counts here. The one ending on 2 April
    // went to March, so the covered month outranks the end date.
    auto april = Taken(2024, 4);
    ASSERT_TRUE(april) << april.error();
    ASSERT_EQ(april->size(), 1u);
    EXPECT_EQ(Sums(april->at(1)), Times(7));

    // The covered month is taken with the year of the end date, so the run ending 2025-01-05 is
    // found under December 2025. January 2025 stays empty although the run ends in it.
    auto december = Taken(2025, 12);
    ASSERT_TRUE(december) << december.error();
    EXPECT_EQ(december->count(3), 1u);
    auto january = Taken(2025, 1);
    ASSERT_TRUE(january) << january.error();
    EXPECT_TRUE(january->empty());
    // A month that does not exist matches no run and gives an empty map, not an error.
    auto none = Taken(2024, 13);
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());

    // This comes last, as no read of the lines can succeed afterwards. The failure must arrive as
    // an error and not as an empty map, which would look like a month without contributions.
    Sql("DROP TABLE time_activity_summarizeds");
    auto failed = Taken(2024, 3);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is(db::Error::Kind::StorageFault)) << failed.error();
}

// The period asked for is July 2024. Sick days are looked for from five days before its start to
// its end, whereas pay, hours and holidays come from the six full months before it. Most records
// lie on or just beyond a limit, or miss a single condition.
TEST_F(PayrollInputsTest, EstonianHistoryOfTheSickDaysAndThePreviousSixMonths) {
    const int64_t run = Run("2024-03-31", 0, 1);
    const std::string r = std::to_string(run);
    // Sick days from 2024-06-26 through 2024-07-31, held or not.
    Sql("INSERT INTO absences (staff_id, payroll_id, date, type, leave, time, billing_rate_hour) VALUES "
        "(1, 0, '2024-06-26', 'A', 'SL', '8', 10), (1, " +
        r +
        ", '2024-07-02', 'A', 'SL', '4', 10), "
        "(1, 0, '2024-07-02', 'A', 'SL', '4', 10), (1, 0, '2024-06-25', 'A', 'SL', '8', 10), "
        "(1, 0, '2024-07-03', 'A', 'VL', '8', 10), (1, 0, '2024-07-04', 'T', 'SL', '1', 10), "
        "(2, 0, '2024-07-05', 'A', 'SL', '8', 10)");
    Sql("INSERT INTO absences (staff_id, payroll_id, date, type, leave, time, billing_rate_hour, deleted) "
        "VALUES (1, 0, '2024-07-06', 'A', 'SL', '8', 10, '2024-07-07T00:00:00Z')");
    // The window 2024-01-01 .. 2024-06-30: hours of absences that runs hold.
    Sql("INSERT INTO absences (staff_id, payroll_id, date, type, leave, time, billing_rate_hour) VALUES "
        "(1, " +
        r + ", '2024-01-01', 'A', 'SL', '7.5', 10), (1, " + r +
        ", '2024-06-30', 'A', 'VL', '4', 10), "
        "(1, 0, '2024-03-01', 'A', 'SL', '2', 10), (1, " +
        r +
        ", '2023-12-31', 'A', 'VL', '8', 10), "
        "(2, " +
        r + ", '2024-03-01', 'A', 'VL', '8', 10)");
    // Two events share New Year's Day, one entry has another type, and one falls on the day after
    // the window.
    Sql("INSERT INTO calendars (event, event_date, type) VALUES ('New Year', '2024-01-01', 'NH'), "
        "('Again', '2024-01-01', 'NH'), ('Midsummer', '2024-06-24', 'NH'), ('Other', '2024-02-02', 'X'), "
        "('Later', '2024-07-01', 'NH')");
    Sql("INSERT INTO time_activity_summarizeds (payroll_id, staff_id, date, compensation, s_leave, v_leave) "
        "VALUES (" +
        r + ", 1, '2024-03-31', 1000.1, 50, 20), (" + r +
        ", 1, '2024-06-30', 2000.2, 0, 10), "
        "(0, 1, '2024-03-31', 5000, 5, 5), (" +
        r +
        ", 1, '2024-07-31', 7000, 7, 7), "
        "(" +
        r + ", 2, '2024-03-31', 9000, 9, 9)");

    auto h =
        database().read([](db::Conn& c) { return services::GetEeHistory(c, 1, "2024-07-01", "2024-07-31"); });
    ASSERT_TRUE(h) << h.error();
    // 2 July is stored twice, once held by a run and once not, but is listed once. Left out are 25
    // June, a day too early, the VL and T rows, the deleted row and employee 2's.
    EXPECT_EQ(h->SickDays, (std::vector<std::string>{"2024-06-26", "2024-07-02"}));
    EXPECT_EQ(h->NationalHolidays, (std::vector<std::string>{"2024-01-01", "2024-06-24"}));
    // The line's own date decides, not the run's: 1000.1 and 2000.2 lie in the window, while 7000
    // of 31 July hangs on the same run and is left out. The 5000 belongs to no run. The vacation
    // pay of 30 is 20 + 10 from the same two lines.
    EXPECT_EQ(h->Compensation, 3000.3);
    EXPECT_EQ(h->SickLeavePay, 50);
    EXPECT_EQ(h->VacationLeavePay, 30);
    // Both limits of the window count: 7.5 hours on 1 January and 4 on 30 June. The 2 hours no run
    // holds and the 8 of 31 December are left out.
    EXPECT_EQ(h->SickLeaveHours, 7.5);
    EXPECT_EQ(h->VacationLeaveHours, 4);

    // Read for several employees at once (as a run reads them), each has
    // its own; one without any record has an empty history.
    auto all = database().read([](db::Conn& c) {
        // The ids are unsorted and name employee 2 twice, yet the result has three entries and
        // employee 2's sums are not doubled.
        return services::GetEeHistories(c, {3, 2, 1, 2}, "2024-07-01", "2024-07-31");
    });
    ASSERT_TRUE(all) << all.error();
    ASSERT_EQ(all->size(), 3u);
    const auto& one = all->at(1);
    EXPECT_EQ(one.SickDays, h->SickDays);
    EXPECT_EQ(one.NationalHolidays, h->NationalHolidays);
    EXPECT_EQ(one.Compensation, 3000.3);
    EXPECT_EQ(one.SickLeavePay, 50);
    EXPECT_EQ(one.VacationLeavePay, 30);
    EXPECT_EQ(one.SickLeaveHours, 7.5);
    EXPECT_EQ(one.VacationLeaveHours, 4);
    const auto& two = all->at(2);
    EXPECT_EQ(two.SickDays, (std::vector<std::string>{"2024-07-05"}));
    EXPECT_EQ(two.NationalHolidays, h->NationalHolidays);
    EXPECT_EQ(two.Compensation, 9000);
    EXPECT_EQ(two.SickLeavePay, 9);
    EXPECT_EQ(two.VacationLeavePay, 9);
    // Employee 2's sick day is in July and held by no run, so it is listed as a day but adds no
    // hours.
    EXPECT_EQ(two.SickLeaveHours, 0);
    EXPECT_EQ(two.VacationLeaveHours, 8);
    const auto& three = all->at(3);
    EXPECT_TRUE(three.SickDays.empty());
    // Holidays belong to the company's calendar and not to an employee, so they are filled in even
    // here.
    EXPECT_EQ(three.NationalHolidays, h->NationalHolidays);
    EXPECT_EQ(three.Compensation, 0);
    EXPECT_EQ(three.VacationLeaveHours, 0);

    // Dates that do not parse read nothing.
    auto none =
        database().read([](db::Conn& c) { return services::GetEeHistory(c, 1, "July", "2024-07-31"); });
    // An unreadable date is a successful read with an empty history, even though employee 1 has
    // records and the end date is valid.
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->SickDays.empty());
    EXPECT_TRUE(none->NationalHolidays.empty());
    EXPECT_EQ(none->Compensation, 0);

    // Losing the calendar alone must fail the whole read, though the absences and payroll lines
    // are still there; a history without holidays would pass for a complete one.
    Sql("DROP TABLE calendars");
    auto failed =
        database().read([](db::Conn& c) { return services::GetEeHistory(c, 1, "2024-07-01", "2024-07-31"); });
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is(db::Error::Kind::StorageFault)) << failed.error();
}

}  // namespace
}  // namespace tolva::test
