// What a fixed salary's run pays, through the routes, against figures worked
// by hand: the month's salary up to its latest recorded day, each absence
// at the hourly amount its creation gave it (the standard hourly rate), the
// absences at the employee's cost taken off once, never twice, whatever the
// order of entry and whether a preview was read first.
#include <gtest/gtest.h>

#include "api/services/auth/certificates.h"
#include "api/services/provisioning/defaults.h"
#include "tests/payroll/payroll_fixture.h"

namespace tolva::test {
namespace fixed_salary_pay {

using nlohmann::json;

// One entry of a case: a time record (`kind` empty) or an absence
// (`kind` its type and leave, "A", "A:SL", "T"...) of `hours` on day `day`.
struct Entry {
    int day;
    double hours;
    std::string kind;
    int employee_cost = 0;
};

// The stored line's figures.
struct Figures {
    double basic, absent_tardy, paid_absent, compensation;
    double thirteenth = -1;  // the read's 13th month pay, where it is checked
};

struct Case {
    const char* what;
    const char* salary_type;
    double salary;
    int month;  // of the case's year; the run covers [first, last] of it
    int first, last;
    std::vector<Entry> entries;
    Figures want;
};

// Eight-hour records on `days`.
std::vector<Entry> Days(std::initializer_list<int> days) {
    std::vector<Entry> out;
    for (int d : days) out.push_back({d, 8, ""});
    return out;
}

// Eight-hour records on every day from `from` to `to` but `except`.
std::vector<Entry> DaysFrom(int from, int to, std::initializer_list<int> except = {}) {
    std::vector<Entry> out;
    for (int d = from; d <= to; ++d)
        if (std::find(except.begin(), except.end(), d) == except.end()) out.push_back({d, 8, ""});
    return out;
}

std::vector<Entry> With(std::vector<Entry> records, std::initializer_list<Entry> absences) {
    records.insert(records.end(), absences.begin(), absences.end());
    return records;
}

class FixedSalaryPayTest : public PayrollTest {
  protected:
    void Company(const std::string& country) {
        ASSERT_TRUE(services::SetCompanyDataFromCertificate(database(), "Pay Test", country));
        for (const auto& step : services::DefaultDataWriters()) {
            if (!step.write) continue;
            ASSERT_TRUE(step.write(database(), country, "")) << step.name;
        }
        regular_ = SqlInt("SELECT min(id) FROM overtime_rates WHERE deleted IS NULL AND type = 'basic'");
        ASSERT_GT(regular_, 0);
    }

    static std::string Date(int year, int month, int day) {
        char text[16];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
        return text;
    }

    void Enter(int64_t staff, int year, int month, const Entry& e) {
        const std::string date = Date(year, month, e.day);
        if (e.kind.empty()) {
            const int whole = static_cast<int>(e.hours);
            auto a = Post("/timeactivity", {{"staff_id", staff},
                                            {"date", date},
                                            {"hours", whole},
                                            {"minutes", static_cast<int>((e.hours - whole) * 60)},
                                            {"overtimerate_id", regular_}});
            ASSERT_EQ(a.api_status(), 0) << date << ": " << a.body;
            return;
        }
        const auto colon = e.kind.find(':');
        auto a = Post("/absences", {{"staff_id", staff},
                                    {"date", date},
                                    {"type", e.kind.substr(0, colon)},
                                    {"leave", colon == std::string::npos ? "" : e.kind.substr(colon + 1)},
                                    {"time", e.hours},
                                    {"is_employee_cost", e.employee_cost}});
        ASSERT_EQ(a.api_status(), 0) << date << " " << e.kind << ": " << a.body;
    }

    double Figure(int64_t run, const std::string& column) {
        return static_cast<double>(SqlInt("SELECT round((" + column +
                                          ") * 100) FROM time_activity_summarizeds WHERE payroll_id = " +
                                          std::to_string(run))) /
               100;
    }

    // Each case in both orders of entry, with and without a preview read, an
    // employee and a year of its own (runs are confirmed in date order).
    void Check(const std::vector<Case>& cases) {
        int year = 2000;
        for (const Case& c : cases) {
            for (int variant = 0; variant < 4; ++variant) {
                const bool absences_first = variant & 1, preview = variant & 2;
                SCOPED_TRACE(std::string(c.what) + (absences_first ? ", absences first" : ", records first") +
                             (preview ? ", preview read" : ""));
                ++year;
                const int64_t staff = AddStaff("P" + std::to_string(year),
                                               {{"salary", std::to_string(c.salary)},
                                                {"salary_type", std::string("'") + c.salary_type + "'"},
                                                {"billing_rate_hour", "0"},
                                                {"workdays_in_week", "5"},
                                                {"workhours_in_day", "8"},
                                                {"leave_vl", "15"},
                                                {"leave_sl", "15"},
                                                {"hired_date", "'1999-01-01'"}});
                std::vector<Entry> order = c.entries;
                std::stable_partition(order.begin(), order.end(),
                                      [&](const Entry& e) { return e.kind.empty() != absences_first; });
                for (const Entry& e : order) Enter(staff, year, c.month, e);
                if (HasFatalFailure()) return;
                const std::string start = Date(year, c.month, c.first), end = Date(year, c.month, c.last);
                if (preview) {
                    ASSERT_EQ(Get("/timeactivity/" + start + "/" + end).api_status(), 0);
                }
                auto made = Post("/payroll", {{"date_start", start}, {"date_end", end}, {"employees", {staff}}});
                ASSERT_EQ(made.api_status(), 0) << made.body;
                const int64_t run = made.result().value("id", int64_t{0});
                if (c.want.thirteenth >= 0) {
                    auto read = Get("/payroll/" + std::to_string(run));
                    ASSERT_EQ(read.api_status(), 0) << read.body;
                    const json& lines = read.result()["summary"];
                    ASSERT_EQ(lines.size(), 1u) << read.body;
                    EXPECT_EQ(lines[0].value("calc_additional_pay", -1.0), c.want.thirteenth);
                }
                auto confirmed = Get("/payroll/confirm/" + std::to_string(run) + "?month_covered=" +
                                     std::to_string(c.month));
                ASSERT_EQ(confirmed.api_status(), 0) << confirmed.body;
                EXPECT_EQ(Figure(run, "basic_pay"), c.want.basic);
                EXPECT_EQ(Figure(run, "absent_total + tardy_total"), c.want.absent_tardy);
                EXPECT_EQ(Figure(run, "paid_absent"), c.want.paid_absent);
                EXPECT_EQ(Figure(run, "compensation"), c.want.compensation);
                EXPECT_GE(Figure(run, "net_pay"), 0);
            }
        }
    }

    int64_t regular_ = 0;
};

// Estonia, 2,000 a month, 5 days of 8 hours a week: the standard hourly
// rate is 12 x 2,000 / 261 / 8 = 11.4943, a day 91.95. July has 31 days;
// records through the 31st earn the whole month. An Estonian sick day is at
// the employee's cost on the first day of its spell (and from the sixth on);
// the other days of a spell are paid as sick leave, at the rate of the
// previous six months (none here, so 0), in place of the salary.
TEST_F(FixedSalaryPayTest, EstonianMonthlySalaryLessAbsencesOnce) {
    Company("EE");
    if (HasFatalFailure()) return;
    const std::vector<Case> cases = {
        {"all days recorded", "M", 2000, 7, 1, 31, DaysFrom(1, 31), {2000, 0, 0, 2000}},
        {"three sick days, each its own spell, at the employee's cost",
         "M",
         2000,
         7,
         1,
         31,
         With(DaysFrom(1, 31, {4, 12, 20}), {{4, 8, "A:SL"}, {12, 8, "A:SL"}, {20, 8, "A:SL"}}),
         {2000, 275.86, 0, 1724.14}},
        {"a spell of three sick days: the first at the employee's cost, two paid as sick leave",
         "M",
         2000,
         7,
         1,
         31,
         With(DaysFrom(1, 31, {4, 5, 6}), {{4, 8, "A:SL"}, {5, 8, "A:SL"}, {6, 8, "A:SL"}}),
         {1816.09, 91.95, 0, 1724.14}},
        {"sick days flagged at the employee's cost",
         "M",
         2000,
         7,
         1,
         31,
         With(DaysFrom(1, 31, {4, 5}), {{4, 8, "A:SL", 1}, {5, 8, "A:SL", 1}}),
         {2000, 183.91, 0, 1816.09}},
        {"a day of unpaid leave counts nowhere, in place of the salary",
         "M",
         2000,
         7,
         1,
         31,
         With(DaysFrom(1, 31, {10}), {{10, 8, "A:UL"}}),
         {1908.05, 0, 0, 1908.05}},
        {"an absence without leave and tardiness come off",
         "M",
         2000,
         7,
         1,
         31,
         With(DaysFrom(1, 31, {10}), {{10, 8, "A"}, {11, 2, "T"}}),
         {2000, 114.94, 0, 1885.06}},
        {"maternity leave is paid at its own amount in place of the salary",
         "M",
         2000,
         7,
         1,
         31,
         With(DaysFrom(1, 31, {10}), {{10, 8, "A:ML"}}),
         {1908.05, 0, 91.95, 2000}},
        {"records through the 15th earn 15/31 of the month", "M", 2000, 7, 1, 15, DaysFrom(1, 15),
         {967.74, 0, 0, 967.74}},
        {"some days recorded, one sick at the employee's cost",
         "M",
         2000,
         7,
         1,
         15,
         With(Days({1, 2, 3, 15}), {{8, 8, "A:SL"}}),
         {967.74, 91.95, 0, 875.79}},
        {"absences beyond the pay never make the line negative",
         "M",
         2000,
         7,
         1,
         2,
         With(Days({1}), {{2, 8, "A"}, {2, 8, "T"}, {2, 4, "A"}}),
         {64.52, 229.88, 0, 0}},
    };
    Check(cases);
}

// A semi-monthly Estonian salary of 2,000 in a 31-day month, every day
// recorded before the first run: a sick spell (its first day at the
// employee's cost, two days paid as sick leave in place of the salary) and a
// regular holiday worked at 200 % in the first half. The month's salary less
// the two days of sick leave at their own amount (11.4943 an hour) is shared
// by the month's 224 hours (8.1076 an hour); the first half pays its 96 of
// them, the second the rest of the salary: what the first paid of it, never
// its holiday premium, comes off.
TEST_F(FixedSalaryPayTest, EstonianHalvesPayTheMonthOnce) {
    Company("EE");
    if (HasFatalFailure()) return;
    const int64_t holiday =
        SqlInt("SELECT min(id) FROM overtime_rates WHERE deleted IS NULL AND type = 'holiday' AND rate = 200");
    ASSERT_GT(holiday, 0);
    const int64_t staff = AddStaff("H1", {{"salary", "2000"},
                                          {"salary_type", "'SM'"},
                                          {"billing_rate_hour", "0"},
                                          {"workdays_in_week", "5"},
                                          {"workhours_in_day", "8"},
                                          {"hired_date", "'1999-01-01'"}});
    for (const Entry& e :
         With(DaysFrom(1, 31, {8, 9, 10, 15}), {{8, 8, "A:SL"}, {9, 8, "A:SL"}, {10, 8, "A:SL"}}))
        Enter(staff, 2023, 8, e);
    auto worked = Post("/timeactivity", {{"staff_id", staff},
                                         {"date", "2023-08-15"},
                                         {"hours", 8},
                                         {"minutes", 0},
                                         {"overtimerate_id", holiday}});
    ASSERT_EQ(worked.api_status(), 0) << worked.body;
    struct Half {
        const char *start, *end;
        double basic, holiday, absent, compensation;
    } halves[] = {{"2023-08-01", "2023-08-15", 713.46, 129.72, 91.95, 751.23},
                  {"2023-08-16", "2023-08-31", 1037.77, 0, 0, 1037.77}};
    for (const Half& h : halves) {
        SCOPED_TRACE(h.start);
        ASSERT_EQ(Get(std::string("/timeactivity/") + h.start + "/" + h.end).api_status(), 0);
        auto made = Post("/payroll", {{"date_start", h.start}, {"date_end", h.end}, {"employees", {staff}}});
        ASSERT_EQ(made.api_status(), 0) << made.body;
        const int64_t run = made.result().value("id", int64_t{0});
        auto confirmed = Get("/payroll/confirm/" + std::to_string(run) + "?month_covered=8");
        ASSERT_EQ(confirmed.api_status(), 0) << confirmed.body;
        EXPECT_EQ(Figure(run, "basic_pay"), h.basic);
        EXPECT_EQ(Figure(run, "holiday_pay"), h.holiday);
        EXPECT_EQ(Figure(run, "absent_total + tardy_total"), h.absent);
        EXPECT_EQ(Figure(run, "compensation"), h.compensation);
        EXPECT_GE(Figure(run, "net_pay"), 0);
    }
}

// The Philippines, 43,500 a month: the standard hourly rate is
// 12 x 43,500 / 261 / 8 = 250, a day 2,000. A fixed salary's run pays the
// period's salary; an absence at the employee's cost comes off at 2,000 a
// day however few records the month holds, and paid leave, which the salary
// already pays, is worth 2,000 a day, outside the 13th month's basis.
TEST_F(FixedSalaryPayTest, PhilippineSalaryLessAbsencesAtTheirOwnAmount) {
    Company("PH");
    if (HasFatalFailure()) return;
    const std::vector<Case> cases = {
        {"one record and a sick day at the employee's cost",
         "M",
         43500,
         3,
         1,
         31,
         With(Days({2}), {{3, 8, "A:SL", 1}}),
         {43500, 2000, 0, 41500}},
        {"a sick day at the employee's cost alone", "M", 43500, 3, 1, 31, {{3, 8, "A:SL", 1}},
         {43500, 2000, 0, 41500}},
        {"all days recorded and two days absent", "M", 43500, 3, 1, 31,
         With(DaysFrom(1, 31, {6, 7}), {{6, 8, "A"}, {7, 8, "A:UL"}}), {43500, 4000, 0, 39500}},
        {"one record and a vacation day",
         "M",
         43500,
         3,
         1,
         31,
         With(Days({2}), {{3, 8, "A:VL"}}),
         {43500, 0, 2000, 43500, 3458.33}},
        {"a vacation day alone", "M", 43500, 3, 1, 31, {{3, 8, "A:VL"}}, {43500, 0, 2000, 43500, 3458.33}},
        {"semi-monthly, a sick day at the employee's cost", "SM", 43500, 3, 1, 15,
         With(Days({2, 3}), {{4, 8, "A:SL", 1}}), {21750, 2000, 0, 19750}},
        {"weekly, half a day of tardiness", "W", 43500, 3, 1, 7, With(Days({2, 3}), {{3, 4, "T"}}),
         {10875, 1000, 0, 9875}},
    };
    Check(cases);
}

}  // namespace fixed_salary_pay
}  // namespace tolva::test
