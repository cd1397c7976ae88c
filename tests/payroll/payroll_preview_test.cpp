// The payroll preview through GET /timeactivity/{start}/{end}[/{employee}/{amount}]:
// which records and paid leave give lines, the salary-type filter, the trial
// adjustment, the month rates of fixed salaries it pays without storing them,
// and its right.
#include <gtest/gtest.h>

#include "api/db/orm.h"
#include "api/helpers/nlohmann_json.h"
#include "api/services/auth/certificates.h"
#include "api/services/provisioning/defaults.h"
#include "tests/payroll/payroll_fixture.h"

namespace tolva::test {
namespace payroll_preview {

using nlohmann::json;

class PreviewTest : public PayrollTest {
  protected:
    void SetUp() override {
        PayrollTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(services::SetCompanyDataFromCertificate(database(), "Payroll Test", "PH"));
        for (const auto& step : services::DefaultDataWriters()) {
            if (!step.write) continue;
            ASSERT_TRUE(step.write(database(), "PH", "")) << step.name;
        }
    }

    // An hourly employee paid 100 an hour (salary type `type`), or a
    // fixed-salary one with `salary`.
    int64_t Employee(const std::string& code, const std::string& type = "M", double salary = 0) {
        return AddStaff(code, {{"salary_type", "'" + type + "'"},
                               {"salary", std::to_string(salary)},
                               {"billing_rate_hour", salary > 0 ? "0" : "100"},
                               {"workdays_in_week", "5"},
                               {"workhours_in_day", "8"}});
    }
    int64_t Record(int64_t staff, const std::string& date, int hours, double billable, int64_t run = 0) {
        Sql("INSERT INTO time_activities (staff_id, payroll_id, date, overtimerate_type, overtimerate_rate, "
            "billable_hour, hours, minutes) VALUES (" +
            std::to_string(staff) + ", " + std::to_string(run) + ", '" + date + "', 'basic', 100, " +
            std::to_string(billable) + ", " + std::to_string(hours) + ", 0)");
        return SqlInt("SELECT max(id) FROM time_activities");
    }
    void Leave(int64_t staff, const std::string& date, const std::string& type, const std::string& leave,
               int employee_cost = 0, int64_t run = 0) {
        Sql("INSERT INTO absences (staff_id, payroll_id, date, type, leave, time, billing_rate_hour, "
            "is_employee_cost) VALUES (" +
            std::to_string(staff) + ", " + std::to_string(run) + ", '" + date + "', '" + type + "', '" +
            leave + "', 8, 100, " + std::to_string(employee_cost) + ")");
    }
    double Billable(int64_t record) {
        auto out = database().read([&](db::Conn& c) {
            return db::query_one<double>(c, "SELECT billable_hour FROM time_activities WHERE id = ?", record);
        });
        return out && *out ? **out : -1;
    }
    // The preview's lines by employee code; the answer must be a list.
    std::map<std::string, json> Lines(const std::string& path, const std::string& token = "") {
        auto a = api().get(path, token.empty() ? admin_token_ : token);
        EXPECT_EQ(a.api_status(), 0) << path << ": " << a.body;
        EXPECT_TRUE(a.result().is_array()) << path << ": " << a.body;
        std::map<std::string, json> out;
        for (const auto& l : a.result()) out[l["staff"]["employee_id"].get<std::string>()] = l;
        return out;
    }
};

TEST_F(PreviewTest, UnheldRecordsAndPaidLeaveGiveTheLines) {
    const std::string period = "/timeactivity/2024-03-01/2024-03-15";
    const int64_t run = AddPayroll("2024-03-01", "2024-03-15", 0);
    const int64_t held = Employee("E1");
    Record(held, "2024-03-04", 8, 100, run);
    EXPECT_TRUE(Lines(period).empty());

    // Only paid leave held by no run, at the company's cost and live adds an employee.
    const int64_t on_leave = Employee("E2");
    Leave(on_leave, "2024-03-05", "A", "VL");
    struct Excluded {
        const char* code;
        std::string type, leave, date;
        int employee_cost = 0;
        int64_t run = 0;
        bool deleted = false;
    } excluded[] = {
        {"X1", "A", "VL", "2024-03-05", 1},          // at the employee's cost
        {"X2", "A", "SL", "2024-03-05", 0, run},     // held by a run
        {"X3", "A", "", "2024-03-05"},               // unpaid
        {"X4", "T", "VL", "2024-03-05"},             // tardiness
        {"X5", "A", "VL", "2024-03-16"},             // after the period
        {"X6", "A", "VL", "2024-03-05", 0, 0, true}  // deleted
    };
    for (const auto& e : excluded) {
        Leave(Employee(e.code), e.date, e.type, e.leave, e.employee_cost, e.run);
        if (e.deleted) Sql("UPDATE absences SET deleted = 1 WHERE id = (SELECT max(id) FROM absences)");
    }
    auto lines = Lines(period);
    ASSERT_EQ(lines.size(), 1u);
    const json& leave = lines["E2"];
    EXPECT_EQ(leave["total_hours_decimal"], 0);
    EXPECT_EQ(leave["v_leave"], 800);
    EXPECT_EQ(leave["compensation"], 800);

    // A record of its own folds into the employee's one line.
    Record(on_leave, "2024-03-06", 8, 100);
    lines = Lines(period);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines["E2"]["total_hours_decimal"], 8);
    EXPECT_EQ(lines["E2"]["v_leave"], 800);
}

// A preview's records are answered as a draft read answers its own: with
// their customer and pay rate joined, the pay each was given, without the
// employee (the line names it), and without a customer when they have none.
TEST_F(PreviewTest, ARecordIsAnsweredWithItsCustomerAndPayRate) {
    Sql("INSERT INTO contacts (name, uuid, added) VALUES ('North \"Trading\"', 'c-1', 7)");
    const int64_t customer = SqlInt("SELECT max(id) FROM contacts");
    const int64_t rate = SqlInt("SELECT min(id) FROM overtime_rates");
    const int64_t staff = Employee("E1");
    const int64_t with = Record(staff, "2024-03-04", 8, 100);
    Sql("UPDATE time_activities SET customer_id = " + std::to_string(customer) +
        ", over_time_rate_id = " + std::to_string(rate) + " WHERE id = " + std::to_string(with));
    Record(staff, "2024-03-05", 2, 100);
    auto lines = Lines("/timeactivity/2024-03-01/2024-03-15");
    const json& activities = lines["E1"]["activities"];
    ASSERT_EQ(activities.size(), 2u) << lines["E1"].dump();
    EXPECT_EQ(activities[0]["customer"].value("name", ""), "North \"Trading\"");
    EXPECT_EQ(activities[0]["overtime_rate"].value("id", 0), rate);
    EXPECT_EQ(activities[0]["compensation"], 800);
    EXPECT_FALSE(activities[1].contains("customer"));
    EXPECT_TRUE(activities[1]["overtime_rate"].is_null());
    EXPECT_EQ(activities[1]["compensation"], 200);
    for (const auto& a : activities) EXPECT_FALSE(a.contains("staff"));
}

TEST_F(PreviewTest, SalaryTypeAndTrialAdjustment) {
    const int64_t ann = Employee("E1", "M");
    const int64_t bob = Employee("E2", "SM");
    const int64_t idle = Employee("E3", "M");
    Record(ann, "2024-03-04", 8, 100);
    Record(ann, "2024-03-05", 8, 100);
    Record(bob, "2024-03-04", 8, 100);
    const std::string period = "/timeactivity/2024-03-01/2024-03-15";
    const std::string a = std::to_string(ann);

    EXPECT_TRUE(Lines(period + "?salary_type=W").empty());
    auto semi = Lines(period + "?salary_type=SM&salary_type=M");
    ASSERT_EQ(semi.size(), 1u);
    EXPECT_TRUE(semi.contains("E2"));

    struct Case {
        std::string path;
        double ann_adjustment;
    } cases[] = {
        {period, 0},
        {period + "/" + a + "/250.5", 250.5},  // counted once over two records
        {period + "/" + a + "/-100", -100},
        {period + "/-5/250", 0},  // not an employee id
        {period + "/" + a + "/abc", 0},
        {period + "/" + a + "/nan", 0},
        {period + "/" + a + "/inf", 0},
        {period + "/" + a + "/1e3", 0},
        {period + "/" + a + "-1/250", 0},
        {period + "/" + std::to_string(idle) + "/250", 0},  // no records: used by no line
    };
    const double gross = Lines(period)["E1"]["gross_pay"].get<double>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto lines = Lines(c.path);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines["E1"]["adjustment"], c.ann_adjustment);
        EXPECT_EQ(lines["E2"]["adjustment"], 0);
        EXPECT_DOUBLE_EQ(lines["E1"]["gross_pay"].get<double>(), gross + c.ann_adjustment);
    }

    EXPECT_EQ(Get(period + "/" + a + "/10000000000000").error_reason(),
              "Amount must be a number between -1000000000000 and 1000000000000");
    EXPECT_EQ(Get("/timeactivity/2024-3-01/2024-03-15").api_status(), 1);
    EXPECT_EQ(Get("/timeactivity/2024-03-01/2024-02-30").api_status(), 1);
    // A source that cannot be read is an error, never an empty preview.
    Sql("ALTER TABLE deminimis RENAME TO deminimis_gone");
    EXPECT_EQ(Get(period).error_reason(), "Database error");
}

// A period over two months pays fixed salaries the month rate of each month.
// The preview computes them for its answer and writes nothing (a read); a
// run of the period gives them to the records it takes. The preview asks the
// right to edit time records.
TEST_F(PreviewTest, FixedSalaryRatesOfEachMonthArePaidAndNotStored) {
    const int64_t salaried = Employee("E1", "M", 26100);
    const int64_t hourly = Employee("E2");
    const int64_t january = Record(salaried, "2023-01-20", 8, 0);
    const int64_t february = Record(salaried, "2023-02-10", 8, 0);
    const int64_t paid_by_hour = Record(hourly, "2023-01-20", 8, 100);
    const std::string period = "/timeactivity/2023-01-16/2023-02-15";

    const std::string viewer = UserToken("viewer", R"({"TimeActivity":"VX"})");
    EXPECT_EQ(api().get(period, viewer).error_reason(), "Access is denied. Please check user rights");

    const std::string editor = UserToken("editor", R"({"TimeActivity":"VXEX"})");
    const uint64_t version = database().version();
    auto lines = Lines(period, editor);
    EXPECT_EQ(database().version(), version) << "the preview committed a write";
    EXPECT_EQ(Billable(january), 0);
    EXPECT_EQ(Billable(february), 0);
    ASSERT_EQ(lines.size(), 2u);
    const json& activities = lines["E1"]["activities"];
    ASSERT_EQ(activities.size(), 2u);
    // A Philippine month's salary over the month's 8 regular hours.
    for (const auto& t : activities) {
        EXPECT_EQ(t["billable_hour"], 3262.5);
        EXPECT_EQ(t["compensation"], 26100);
    }
    EXPECT_EQ(lines["E2"]["activities"][0]["billable_hour"], 100);

    auto run = Post("/payroll",
                    {{"date_start", "2023-01-16"}, {"date_end", "2023-02-15"}, {"employees", {salaried, hourly}}});
    ASSERT_EQ(run.api_status(), 0) << run.body;
    EXPECT_EQ(Billable(january), 3262.5);
    EXPECT_EQ(Billable(february), 3262.5);
    EXPECT_EQ(Billable(paid_by_hour), 100);
}

}  // namespace payroll_preview
}  // namespace tolva::test
