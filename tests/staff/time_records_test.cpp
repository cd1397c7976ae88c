// Daily time records through /timeactivity: validation, the month rate of
// fixed-salary employees written back to the month, payroll-run checks, the
// weekly entry and the multiple delete.
#include "api/services/staff/calendar_record.h"
#include "api/services/staff/overtime_rates_record.h"
#include "api/services/staff/staff_record.h"
#include "tests/staff/time_fixture.h"

namespace tolva::test {
namespace time_records {

using nlohmann::json;

class TimeRecordsTest : public TimeTest {
  protected:
    json Body(int64_t staff, const std::string& date, int64_t hours, int64_t minutes = 0, double billable = 0,
              int64_t rate = -1) {
        return {{"staff_id", staff},
                {"date", date},
                {"hours", hours},
                {"minutes", minutes},
                {"billable_hour", billable},
                {"overtimerate_id", rate < 0 ? regular_ : rate}};
    }
    int64_t Create(const json& body) {
        auto a = Post("/timeactivity", body);
        EXPECT_EQ(a.api_status(), 0) << a.body;
        return a.api_status() == 0 ? a.result()["id"].get<int64_t>() : 0;
    }
    double Billable(int64_t id) {
        return Get("/timeactivity/" + std::to_string(id)).result()["billable_hour"].get<double>();
    }
};

TEST_F(TimeRecordsTest, ValidationRules) {
    int64_t hourly = AddStaff();
    int64_t salaried = AddStaff({{"employee_id", "'E2'"}, {"salary", "26100"}, {"billing_rate_hour", "0"}});
    struct Case {
        const char* what;
        json body;
        std::string error;  // "" accepted
    } cases[] = {
        {"59 minutes", Body(hourly, "2024-03-04", 1, 59, 100), ""},
        {"60 minutes", Body(hourly, "2024-03-04", 1, 60, 100), "Minutes value must be between 0 and 59"},
        {"hourly without amount", Body(hourly, "2024-03-04", 8), "BillableHour is mandatory"},
        {"salaried without amount", Body(salaried, "2024-03-04", 8), ""},
        {"on the hire date", Body(hourly, "2020-01-01", 8, 0, 100), ""},
        {"before the hire date", Body(hourly, "2019-12-31", 8, 0, 100),
         "Employee was hired after 2020-01-01"},  // the hire date, not the record's
        {"no pay rate", Body(hourly, "2024-03-04", 8, 0, 100, 0), "Missing activity type"},
        {"unknown pay rate", Body(hourly, "2024-03-04", 8, 0, 100, 999), "Overtime rate does not exist"},
        {"unknown employee", Body(999, "2024-03-04", 8, 0, 100), "Staff not found"},
        {"bad date", Body(hourly, "2024-3-04", 8, 0, 100), ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto a = Post("/timeactivity", c.body);
        if (std::string(c.what) == "bad date") {
            EXPECT_EQ(a.api_status(), 1);
            continue;
        }
        EXPECT_EQ(a.error_reason(), c.error) << a.body;
        if (c.error.empty()) {
            EXPECT_EQ(a.result()["overtimerate_name"], "Regular");
            EXPECT_EQ(a.result()["overtimerate_type"], "basic");
        }
    }
}

TEST_F(TimeRecordsTest, FixedSalaryMonthRateIsWrittenBackToTheMonth) {
    // Outside the Philippines: 3000, nothing paid, records up to the 15th of
    // a 30-day month, 60 hours: 3000 x 50 / 100 / 60.
    SetCountry("EE");
    int64_t ee = AddStaff({{"salary", "3000"}, {"billing_rate_hour", "0"}});
    int64_t first = Create(Body(ee, "2024-04-01", 30));
    EXPECT_NEAR(Billable(first), 3000.0 / 30 / 30, 1e-9);
    int64_t second = Create(Body(ee, "2024-04-15", 30));
    EXPECT_NEAR(Billable(first), 25, 1e-9);
    EXPECT_NEAR(Billable(second), 25, 1e-9);
    // Overtime keeps the standard hourly rate and leaves the month rate alone.
    int64_t ot = Create(Body(ee, "2024-04-15", 2, 0, 0, overtime_));
    EXPECT_NEAR(Billable(ot), 12 * 3000 / 261.0 / 8, 1e-9);
    EXPECT_NEAR(Billable(first), 25, 1e-9);

    // A Philippine semi-monthly salary of 20000, 80 worked hours and 8
    // unpaid hours of vacation leave: the period's 10000 less the leave at its
    // own hourly amount (the standard rate), over the 80 hours.
    SetCountry("PH");
    int64_t ph = AddStaff({{"employee_id", "'E2'"},
                           {"salary", "20000"},
                           {"billing_rate_hour", "0"},
                           {"salary_type", "'SM'"},
                           {"leave_vl", "10"}});
    auto vl = Post("/absences",
                   {{"staff_id", ph}, {"date", "2024-04-03"}, {"type", "A"}, {"leave", "VL"}, {"time", 8}});
    ASSERT_EQ(vl.api_status(), 0) << vl.body;
    int64_t a = Create(Body(ph, "2024-04-10", 40));
    int64_t b = Create(Body(ph, "2024-04-11", 40));
    const double leave = 8 * (12 * 20000 / 261.0 / 8);
    EXPECT_NEAR(Billable(a), (10000 - leave) / 80, 1e-9);
    EXPECT_NEAR(Billable(b), (10000 - leave) / 80, 1e-9);

    // Deleting a record recomputes the month for what remains.
    ASSERT_EQ(Del("/timeactivity/" + std::to_string(b)).api_status(), 0);
    EXPECT_NEAR(Billable(a), (10000 - leave) / 40, 1e-9);
}

TEST_F(TimeRecordsTest, MultipleDeleteTakesIntegerIdsAndRecomputesEachMonthOnce) {
    int64_t hourly = AddStaff();
    int64_t three = Create(Body(hourly, "2024-03-04", 8, 0, 100));
    const std::string ids = std::to_string(three);
    EXPECT_EQ(Del("/timeactivity/remove/" + ids + ",," + ids).error_reason(), "Record id is not integer");
    EXPECT_EQ(Del("/timeactivity/remove/" + ids + ",x").error_reason(), "Record id is not integer");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM time_activities"), 1);
    auto gone = Del("/timeactivity/remove/" + ids + ",999999");
    EXPECT_EQ(gone.api_status(), 0) << gone.body;
    EXPECT_EQ(SqlInt("SELECT count(*) FROM time_activities"), 0);

    // Two records leave one month together: what remains is rated without
    // either of them (the 1st of a 30-day month, 30 hours: 100 / 30).
    SetCountry("EE");
    int64_t s = AddStaff({{"employee_id", "'E2'"}, {"salary", "3000"}, {"billing_rate_hour", "0"}});
    int64_t keep = Create(Body(s, "2024-04-01", 30));
    int64_t b = Create(Body(s, "2024-04-15", 30));
    int64_t c = Create(Body(s, "2024-04-20", 30));
    ASSERT_EQ(Del("/timeactivity/remove/" + std::to_string(c) + "," + std::to_string(b)).api_status(), 0);
    EXPECT_NEAR(Billable(keep), 100.0 / 30, 1e-9);
}

TEST_F(TimeRecordsTest, PayrollRunsBlockTheirEmployeesDays) {
    int64_t s = AddStaff();
    int64_t other = AddStaff({{"employee_id", "'E2'"}});
    int64_t run = AddPayroll("2024-05-01", "2024-05-15");
    int64_t taken = Create(Body(s, "2024-05-02", 8, 0, 100));
    Sql("UPDATE time_activities SET payroll_id = " + std::to_string(run));
    EXPECT_EQ(Post("/timeactivity", Body(s, "2024-05-03", 8, 0, 100)).error_reason(),
              "Employee already have payroll on selected date");
    EXPECT_EQ(Post("/timeactivity", Body(other, "2024-05-03", 8, 0, 100)).api_status(), 0);
    auto body = Body(s, "2024-05-02", 4, 0, 100);
    EXPECT_EQ(Put("/timeactivity/" + std::to_string(taken), body).error_reason(),
              "Time activity is in use in a payroll");
    EXPECT_EQ(Del("/timeactivity/" + std::to_string(taken)).error_reason(), "Time activity is in use");
    EXPECT_EQ(Del("/timeactivity/remove/" + std::to_string(taken)).error_reason(),
              "Some time activity is in use");

    // The weekly entry leaves out the days a run covers.
    json week = json::array();
    for (const char* day : {"2024-05-15", "2024-05-16", "2024-05-17"})
        week.push_back(Body(other, day, 8, 0, 100));
    auto a = Post("/timeactivity/weekly", week);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(SqlInt("SELECT count(*) FROM time_activities WHERE staff_id = " + std::to_string(other)), 3);
}

TEST_F(TimeRecordsTest, ListPagesMarkRepeatsAndRefuseAnEndBeforeTheStart) {
    int64_t s = AddStaff();
    for (int i = 0; i < 2; ++i) Create(Body(s, "2024-03-04", 8, 0, 100));
    Create(Body(s, "2024-03-04", 8, 30, 100));
    auto a =
        Get("/timeactivity?date_start=2024-03-04&end_date=2024-03-04&employee_id=0&department_id=0"
            "&location_id=0");
    ASSERT_EQ(a.result().size(), 3u) << a.body;
    EXPECT_EQ(a.json["total_pages"], 1);
    EXPECT_EQ(a.result()[1]["is_duplicate"], 1);
    EXPECT_EQ(a.result()[2]["is_duplicate"], 0);
    EXPECT_EQ(a.result()[0]["overtime_rate"]["code"], "RD");
    EXPECT_EQ(Get("/timeactivity?date_start=2024-03-04&end_date=2024-03-04").result().size(), 0u);
    EXPECT_EQ(Get("/timeactivity?date_start=2024-03-04&end_date=2024-03-03").error_reason(),
              "The end date is earlier than the start date");
}

// A read that fails answers as the storage fault it is: not as a day that no
// payroll run covers (the weekly entry stored its days), nor as one that a
// run covers (the time sheet refused its rows), nor as an employee without
// a department (the employee list).
TEST_F(TimeRecordsTest, AFailingReadIsNotTakenForAnAnswer) {
    int64_t s = AddStaff({{"department_id", "1"}});
    Sql("ALTER TABLE payrolls RENAME TO payrolls_gone");
    const XlsxRow header = {"Employee", "Date", "Location", "Regular", "Overtime", "Late", "Absent"};
    const Answer answers[] = {
        Post("/timeactivity/weekly", json::array({Body(s, "2024-05-16", 8, 0, 100)})),
        Upload("/timeactivity/import", Workbook({header, {"E1", "2024-05-16", "", "8"}})),
    };
    for (const auto& a : answers) {
        EXPECT_EQ(a.api_status(), 1) << a.body;
        EXPECT_EQ(a.error_reason(), "Database error") << a.body;
    }
    EXPECT_EQ(SqlInt("SELECT count(*) FROM time_activities"), 0);
    Sql("ALTER TABLE payrolls_gone RENAME TO payrolls");

    Sql("ALTER TABLE departments RENAME TO departments_gone");
    EXPECT_EQ(Get("/staff?employee_id=0").error_reason(), "Database error");
}

// The month rate of a fixed salary reads the month's leave: when that read
// fails, a write refuses instead of storing a rate computed without it. The
// look-ups that payroll reads hand their failure back instead of an empty list.
TEST_F(TimeRecordsTest, AFailingRateReadRefusesTheWrite) {
    int64_t s = AddStaff({{"salary", "26100"}, {"billing_rate_hour", "0"}});
    const int64_t first = Create(Body(s, "2024-05-06", 8));
    const int64_t second = Create(Body(s, "2024-05-07", 8));
    const double rate = Billable(first);
    Sql("ALTER TABLE absences RENAME TO absences_gone");
    const Answer answers[] = {
        Post("/timeactivity", Body(s, "2024-05-08", 8)),
        Put("/timeactivity/" + std::to_string(first), Body(s, "2024-05-06", 4)),
        Del("/timeactivity/" + std::to_string(second)),
    };
    for (const auto& a : answers) EXPECT_EQ(a.error_reason(), "Database error") << a.body;
    Sql("ALTER TABLE absences_gone RENAME TO absences");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM time_activities WHERE deleted IS NULL AND hours = 8"), 2);
    EXPECT_EQ(Billable(first), rate);

    // Whether a look-up answered (its value is not looked at).
    auto answered = [](const auto& r) { return db::Status(r ? db::Status() : std::unexpected(r.error())); };
    struct Lookup {
        const char* table;
        std::function<db::Status(db::Conn&)> read;
    } lookups[] = {
        {"calendars",
         [&](db::Conn& c) { return answered(services::GetNationalHolidays(c, "2024-01-01", "2024-12-31")); }},
        {"staffs", [&](db::Conn& c) { return answered(services::GetActiveByDate(c, "2024-05-01", 0)); }},
        {"overtime_rates", [&](db::Conn& c) { return answered(services::OvertimeRates::GetAll(c)); }},
    };
    for (const auto& l : lookups) {
        SCOPED_TRACE(l.table);
        const std::string table = l.table;
        ASSERT_TRUE(database().read(l.read));
        Sql("ALTER TABLE " + table + " RENAME TO gone");
        EXPECT_FALSE(database().read(l.read));
        Sql("ALTER TABLE gone RENAME TO " + table);
    }
}

}  // namespace time_records
}  // namespace tolva::test
