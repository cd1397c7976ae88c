// Absences and leave through /absences: the hourly rate taken from the
// employee, the vacation-leave cap, Philippine sick leave beyond the
// allowance at the employee's cost, the payroll lock and the yearly balance.
#include <cmath>

#include "tests/staff/time_fixture.h"

namespace tolva::test {
namespace time_absences {

using nlohmann::json;

class AbsencesTest : public TimeTest {
  protected:
    // Returns the answer unchecked, so a test can expect a stored record or a refusal. The hourly
    // amount of 1 in the body equals none of the rates expected below, so a result carrying it
    // would show that the body's value had been taken.
    Answer Absence(int64_t staff, const std::string& date, double hours, const std::string& leave = "",
                   const std::string& type = "A") {
        return Post("/absences", {{"staff_id", staff},
                                  {"date", date},
                                  {"type", type},
                                  {"leave", leave},
                                  {"time", hours},
                                  {"BillingRateHour", 1}});
    }
};

TEST_F(AbsencesTest, HourlyRateComesFromTheSalaryOrTheEmployeesRate) {
    // A salary is turned into an hourly rate as twelve months over the year's working days over 8
    // hours: 12 * 26100 / 261 / 8 = 150 for five days a week. Six days divide by 313, seven by
    // 393.8 and four by 365. With a salary of 0 the employee's own rate, 90, is used.
    struct Case {
        const char* salary;
        const char* billing;
        const char* days;
        double rate;
    } cases[] = {
        {"26100", "0", "5", 150},
        {"26100", "0", "6", 12 * 26100 / 313.0 / 8},
        {"26100", "0", "7", 12 * 26100 / 393.8 / 8},
        {"26100", "0", "4", 12 * 26100 / 365.0 / 8},
        {"0", "90", "5", 90},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.salary) + "/" + c.days);
        int64_t s =
            AddStaff({{"salary", c.salary}, {"billing_rate_hour", c.billing}, {"workdays_in_week", c.days}});
        auto a = Absence(s, "2024-03-04", 8);
        ASSERT_EQ(a.api_status(), 0) << a.body;
        // The quotients by 313, 393.8 and 365 have no exact binary form, hence a tolerance instead
        // of equality.
        EXPECT_NEAR(a.result()["BillingRateHour"].get<double>(), c.rate, 1e-9);
        EXPECT_EQ(a.result()["staff"]["id"], s);
    }
}

TEST_F(AbsencesTest, VacationLeaveIsCappedByTheYearsAllowance) {
    int64_t s = AddStaff({{"leave_vl", "2"}});                      // 16 hours a year
    // Fills the whole 16 hours in 2023. If the years were added together, the first leave of 2024
    // would already be refused.
    ASSERT_EQ(Absence(s, "2023-12-29", 16, "VL").api_status(), 0);  // last year's allowance
    ASSERT_EQ(Absence(s, "2024-03-04", 8, "VL").api_status(), 0);
    auto four = Absence(s, "2024-03-05", 4, "VL");
    ASSERT_EQ(four.api_status(), 0) << four.body;
    // 8 + 4 hours are used, so 8 more would make 20 of 16. The refusal must also store nothing, or
    // the change below would not fit.
    EXPECT_EQ(Absence(s, "2024-03-06", 8, "VL").error_reason(), "Amount exceeds maximum allowed leave");
    // Changing a record does not count its own stored hours.
    json body = four.result();
    // Without the record's own 4 hours the year holds 8, and 8 + 8 reaches the cap of 16 exactly,
    // which is allowed. Counting the old 4 as well would give 20 and a refusal.
    body["time"] = 8;
    auto changed = Put("/absences/" + std::to_string(body["id"].get<int64_t>()), body);
    EXPECT_EQ(changed.api_status(), 0) << changed.body;
    // The year is now full, so even half an hour is too much.
    EXPECT_EQ(Absence(s, "2024-03-07", 0.5, "VL").error_reason(), "Amount exceeds maximum allowed leave");

    // The default leave_vl of 0 is answered as an allowance that is not defined, not as one that
    // is used up, so the message differs from the one above.
    int64_t none = AddStaff({{"employee_id", "'E2'"}});
    EXPECT_EQ(Absence(none, "2024-03-04", 8, "VL").error_reason(),
              "Employee allowed vacation leave is not defined");
    EXPECT_EQ(Absence(s, "2024-03-04", 8, "", "X").error_reason(),
              "Absence type is invalid (A - absent, T - tardy)");
    // The release date is still a day of employment: an absence on it is stored, and the first
    // refusal comes the day after.
    int64_t gone = AddStaff({{"employee_id", "'E3'"}, {"released_date", "'2024-03-04'"}});
    EXPECT_EQ(Absence(gone, "2024-03-04", 8).api_status(), 0);
    EXPECT_EQ(Absence(gone, "2024-03-05", 8).error_reason(), "Cannot be added for released employees");
}

TEST_F(AbsencesTest, PhilippineSickLeaveBeyondTheAllowanceIsAtTheEmployeesCost) {
    for (auto [country, cost] : {std::pair{"PH", 1}, std::pair{"EE", 0}}) {
        SCOPED_TRACE(country);
        SetCountry(country);
        // The country code doubles as the employee number, which keeps the employees of the two
        // rounds apart. Five days of 8 hours make the allowance of 40 hours.
        int64_t s = AddStaff({{"employee_id", std::string("'") + country + "'"}, {"leave_sl", "5"}});
        for (const char* day : {"2024-02-05", "2024-02-06", "2024-02-07", "2024-02-08"})
            ASSERT_EQ(Absence(s, day, 8, "SL").result()["is_employee_cost"], 0);
        ASSERT_EQ(Absence(s, "2024-02-09", 4, "SL").result()["is_employee_cost"], 0);  // 36 of 40
        // Unlike vacation leave, sick leave over the allowance is stored in both countries, and
        // the country decides the flag. The flag covers the whole record, although 4 of its 8
        // hours would still have fitted.
        auto beyond = Absence(s, "2024-02-12", 8, "SL");                               // 44 of 40
        ASSERT_EQ(beyond.api_status(), 0) << beyond.body;
        EXPECT_EQ(beyond.result()["is_employee_cost"], cost);
    }
}

TEST_F(AbsencesTest, RecordsOfAConfirmedPayrollRunAreLocked) {
    int64_t s = AddStaff();
    auto a = Absence(s, "2024-05-06", 8);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    const std::string path = "/absences/" + std::to_string(a.result()["id"].get<int64_t>());
    int64_t run = AddPayroll("2024-05-01", "2024-05-15");
    // AddPayroll writes the run alone, so the absence is tied to it by hand. The statement needs
    // no condition because the table holds this one absence.
    Sql("UPDATE absences SET payroll_id = " + std::to_string(run));
    json body = a.result();
    body["time"] = 4;
    EXPECT_EQ(Put(path, body).api_status(), 0);  // a draft run does not lock
    // The update must keep the link to the run, since the lock checked next concerns an absence
    // that belongs to one.
    EXPECT_EQ(SqlInt("SELECT payroll_id FROM absences"), run);
    Sql("UPDATE payrolls SET confirmed = 1");
    // The run and its absence are both marked confirmed before the lock is expected.
    Sql("UPDATE absences SET confirmed = 1");
    EXPECT_EQ(Put(path, body).error_reason(), "Absence or tardy is related with payroll");
    EXPECT_EQ(Del(path).error_reason(), "Absence or tardy is related with payroll");
    // Nor can a new record enter the period of a confirmed run.
    EXPECT_EQ(Absence(s, "2024-05-07", 8).error_reason(), "Absence or tardy is related with payroll");
    // The run ends on the 15th, so the 16th is the first day open again.
    EXPECT_EQ(Absence(s, "2024-05-16", 8).api_status(), 0);
}

TEST_F(AbsencesTest, ListMarksRepeatedRowsAndFiltersByEmployee) {
    int64_t s = AddStaff();
    // The three rows differ in their hours alone: the second repeats the first and is marked,
    // while 8.5 makes the third a row of its own.
    for (double h : {8.0, 8.0, 8.5}) ASSERT_EQ(Absence(s, "2024-03-04", h).api_status(), 0);
    auto all = Get("/absences?date_start=2024-03-01&date_end=2024-03-31&employee_id=0");
    ASSERT_EQ(all.result().size(), 3u) << all.body;
    EXPECT_EQ(all.result()[0]["is_duplicate"], 0);
    EXPECT_EQ(all.result()[1]["is_duplicate"], 1);
    EXPECT_EQ(all.result()[2]["is_duplicate"], 0);
    EXPECT_EQ(all.result()[0]["staff"]["employee_id"], "E1");
    // An employee_id of 0 lists everyone, but leaving the parameter out lists nothing.
    EXPECT_EQ(Get("/absences?date_start=2024-03-01&date_end=2024-03-31").result().size(), 0u);
    EXPECT_EQ(Get("/absences?date_start=2024-03-01&date_end=2024-03-31&employee_id=" + std::to_string(s))
                  .result()
                  .size(),
              3u);
}

TEST_F(AbsencesTest, BalanceReportCountsTheLeaveOfConfirmedRuns) {
    // Zed is created before Abe, so an answer in order of id would fail the checks on the order by
    // last name.
    int64_t s = AddStaff({{"leave_vl", "5"}, {"leave_sl", "3"}, {"last_name", "'Zed'"}});
    int64_t none = AddStaff({{"employee_id", "'E2'"}, {"leave_sl", "3"}, {"last_name", "'Abe'"}});
    for (auto [staff, day, hours, leave] :
         {std::tuple{s, "2024-03-04", 8.0, "VL"}, std::tuple{s, "2024-03-05", 4.0, "VL"},
          std::tuple{s, "2024-03-06", 4.0, "SL"}, std::tuple{s, "2024-03-07", 8.0, "SL"},  // left unpaid
          std::tuple{none, "2024-03-04", 8.0, "VL"}}) {
        // Written straight into the table because the API refuses vacation leave to an employee
        // without an allowance, which is the last of these rows.
        Sql("INSERT INTO absences (staff_id, date, type, leave, time, billing_rate_hour) VALUES (" +
            std::to_string(staff) + ", '" + day + "', 'A', '" + leave + "', " + std::to_string(hours) +
            ", 1)");
    }
    int64_t run = AddPayroll("2024-03-01", "2024-03-06", 1);
    // Puts every absence up to 6 March into the confirmed run, Abe's included. Zed's 8 sick hours
    // of 7 March stay outside and must not show up in sick_used.
    Sql("UPDATE absences SET payroll_id = " + std::to_string(run) +
        ", confirmed = 1 WHERE date <= '2024-03-06'");
    auto a = Get("/absences/vacationsickreport/2024");
    ASSERT_EQ(a.api_status(), 0) << a.body;
    ASSERT_EQ(a.result().size(), 2u);
    const json& abe = a.result()[0];  // by last name
    EXPECT_EQ(abe["staff"]["id"], none);
    EXPECT_EQ(abe["vacation_used"], "0.0");  // no allowance: its vacation is not counted
    const json& zed = a.result()[1];
    // 40 h of vacation, 12 used; 24 h of sick leave, 4 used; days rounded half to even.
    EXPECT_EQ(zed["vacation_used"], "12.0");
    EXPECT_EQ(zed["vacation_available"], "28.0");
    EXPECT_EQ(zed["vacation_available_days"], "4");  // 3.5
    EXPECT_EQ(zed["vacation_used_days"], "2");       // 1.5
    EXPECT_EQ(zed["sick_used"], "4.0");
    EXPECT_EQ(zed["sick_available"], "20.0");
    // 20 hours are 2.5 days and 4 hours are 0.5, which rounding half up would turn into 3 and 1.
    // The vacation figures 3.5 and 1.5 come out the same under both rules.
    EXPECT_EQ(zed["sick_available_days"], "2");  // 2.5
    EXPECT_EQ(zed["sick_used_days"], "0");       // 0.5

    auto mine = Get("/absences/report/2024/" + std::to_string(s));
    // Zed has four absences, three of them in the confirmed run.
    ASSERT_EQ(mine.result().size(), 3u) << mine.body;
}

}  // namespace time_absences
}  // namespace tolva::test
