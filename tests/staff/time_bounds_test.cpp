// The numbers of time records, attendance records and absences are bounded as
// every number from outside: finite and at most 1e12 either way (hours, the
// hourly amount, absence hours), minutes 0 to 59. A refused create or update
// stores nothing, so no payroll run can pay 1e300 an hour.
#include "tests/staff/time_fixture.h"

namespace tolva::test {
namespace time_bounds {

using nlohmann::json;

TEST_F(TimeTest, TimeNumbersAreBoundedOnCreateAndUpdate) {
    const int64_t staff = AddStaff();
    const std::string kAmount = "billable_hour must be a number between -1000000000000 and 1000000000000";
    const std::string kDay = "hours must be a number between -1000000000000 and 1000000000000";
    const std::string kAbsence = "time must be a number between -1000000000000 and 1000000000000";
    auto record = [&](double billable, int64_t hours, int64_t minutes) {
        return json{{"staff_id", staff},  {"date", "2024-03-04"},      {"hours", hours},
                    {"minutes", minutes}, {"billable_hour", billable}, {"overtimerate_id", regular_}};
    };
    auto attendance = [&](int64_t hours, int64_t minutes) {
        return json{{"staff_id", staff},  {"date", "2024-03-04"}, {"hours", hours},
                    {"minutes", minutes}, {"custom_type", "DTR"}, {"overtimerate_id", regular_}};
    };
    auto absence = [&](double hours) {
        return json{{"staff_id", staff}, {"date", "2024-03-04"}, {"type", "A"}, {"time", hours}};
    };
    struct Case {
        std::string path;
        json body;
        std::string error;  // "" stored
    };
    const Case cases[] = {
        {"/timeactivity", record(1e300, 8, 0), kAmount},
        {"/timeactivity", record(1e13, 8, 0), kAmount},
        {"/timeactivity", record(-1e13, 8, 0), kAmount},
        {"/timeactivity", record(1e12, 8, 0), ""},
        {"/timeactivity", record(100, 1000000000001, 0), kDay},
        {"/timeactivity", record(100, -1000000000001, 0), kDay},
        {"/timeactivity", record(100, 30, 59), ""},
        {"/timeattendance", attendance(4000000000000, 0), kDay},
        {"/timeattendance", attendance(40, 0), ""},
        {"/absences", absence(1e300), kAbsence},
        {"/absences", absence(-1e13), kAbsence},
        {"/absences", absence(24), ""},
        {"/absences", absence(-2), ""},
    };
    std::map<std::string, int64_t> stored;
    for (const auto& c : cases) {
        auto a = Post(c.path, c.body);
        EXPECT_EQ(a.error_reason(), c.error) << c.path << " " << c.body;
        if (c.error.empty()) ++stored[c.path];
    }
    EXPECT_EQ(SqlInt("SELECT count(*) FROM time_activities"), stored["/timeactivity"]);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM time_attendances"), stored["/timeattendance"]);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM absences"), stored["/absences"]);
    EXPECT_EQ(
        SqlInt("SELECT count(*) FROM time_activities WHERE abs(billable_hour) > 1e12 OR abs(hours) > 1e12"),
        0);

    // An update is held to the same bounds, and the stored record stays as it was.
    const int64_t id = SqlInt("SELECT min(id) FROM time_activities");
    const std::string one = "/timeactivity/" + std::to_string(id);
    EXPECT_EQ(Put(one, record(1e13, 8, 0)).error_reason(), kAmount);
    EXPECT_EQ(Put(one, record(100, 2000000000000, 0)).error_reason(), kDay);
    EXPECT_EQ(Get(one).result()["billable_hour"], 1e12);
    const int64_t att = SqlInt("SELECT min(id) FROM time_attendances");
    EXPECT_EQ(Put("/timeattendance/" + std::to_string(att), attendance(-2000000000000, 0)).error_reason(),
              kDay);
    const int64_t abs = SqlInt("SELECT min(id) FROM absences");
    EXPECT_EQ(Put("/absences/" + std::to_string(abs), absence(1e13)).error_reason(), kAbsence);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM absences WHERE abs(time) > 1e12"), 0);
}

}  // namespace time_bounds
}  // namespace tolva::test
