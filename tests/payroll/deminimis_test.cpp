// De minimis benefits through the real API: the rules, the monthly and
// annual allowance limits, recurring series (at most 60 months, all rows or
// none), the lock of rows a confirmed payroll run holds, and the removal of
// a series' later rows.
#include <gtest/gtest.h>

#include "api/db/try.h"
#include "api/helpers/clock.h"
#include "api/helpers/nlohmann_json.h"
#include "api/services/payroll/deminimis_record.h"
#include "tests/payroll/deminimis_fixture.h"

namespace tolva::test {
namespace {

using json = nlohmann::json;

// Gives the JSON text of an employee's allowances with one group in it. The inner braces make an
// object, since both of their pairs start with a string key, and json::array keeps the list around
// it, so allowance(1, 1000) is a list holding one object with id 1 and amount 1000.
std::string allowance(int64_t group, double amount) {
    return json::array({{{"id", group}, {"amount", amount}}}).dump();
}

// The first employee has a limit for Rice alone and leaves on 2024-06-30; the second has no
// allowances at all. Those two gaps give the last two refusals of the table, while the others come
// from a missing, unknown or out-of-range value in the body.
TEST_F(DeminimisTest, BenefitRules) {
    const int64_t rice = Group("Rice", "M");
    const int64_t other = Group("Medical", "M");
    const int64_t staff = Employee("E1", allowance(rice, 1000), {{"released_date", "2024-06-30"}});
    const int64_t none = Employee("E2", "");
    // A period of 61 is refused even without is_recurring, so the ceiling of 60 does not depend on
    // the flag. An amount of 0.004 is above zero but less than half a hundredth, and gets the same
    // answer as 0.
    const struct {
        json body;
        std::string refusal;
    } cases[] = {
        {Benefit(staff, rice, "", 10), "Date is mandatory"},
        {Benefit(0, rice, "2024-03-10", 10), "Employee is mandatory"},
        {Benefit(staff, 0, "2024-03-10", 10), "Deminimis group is mandatory"},
        {Benefit(staff, 99, "2024-03-10", 10), "Deminimis group not found"},
        {Benefit(staff, rice, "2024-03-10", 10, {{"is_recurring", 1}}),
         "Record is recurring but period is undefined"},
        {Benefit(staff, rice, "2024-03-10", 10, {{"is_recurring", 1}, {"recurring_period", -2}}),
         "Record is recurring but period is undefined"},
        {Benefit(staff, rice, "2024-03-10", 10, {{"recurring_period", 61}}),
         "Maximum recurring period is 60 months"},
        {Benefit(99, rice, "2024-03-10", 10), "Staff not found"},
        {Benefit(staff, rice, "2024-07-01", 10), "Cannot be added for released employees"},
        {Benefit(staff, rice, "2024-03-10", 0), "Amount is mandatory"},
        {Benefit(staff, rice, "2024-03-10", -5), "Amount is mandatory"},
        {Benefit(staff, rice, "2024-03-10", 0.004), "Amount is mandatory"},
        {Benefit(staff, rice, "2024-03-10", 1e13),
         "Amount must be a number between -1000000000000 and 1000000000000"},
        {Benefit(none, rice, "2024-03-10", 10), "Employee has no allowances defined"},
        {Benefit(staff, other, "2024-03-10", 10), "Selected allowance limit is 0"},
    };
    // The exact text is compared, so a request refused for another reason than the one its row is
    // about fails too.
    for (const auto& c : cases) EXPECT_EQ(Post("/deminimis", c.body).error_reason(), c.refusal) << c.body;
    // Amounts are numbers: texts such as "nan" or "inf" do not decode, nor does a number out of range.
    for (const char* body : {R"({"staff_id":1,"deminimis_group_id":1,"date":"2024-03-10","amount":"nan"})",
                             R"({"staff_id":1,"deminimis_group_id":1,"date":"2024-03-10","amount":"inf"})",
                             R"({"staff_id":1,"deminimis_group_id":1,"date":"2024-03-10","amount":1e999})",
                             R"({"staff_id":1,"deminimis_group_id":1,"date":)"})
        EXPECT_EQ(api().post("/deminimis", body, admin_token_).api_status(), 1) << body;
    // Nothing has been accepted up to here, so a single row would mean that a refused request was
    // stored all the same.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM deminimis"), 0);

    // The release day itself is allowed; the body cannot attach a row to a run.
    auto ok =
        Post("/deminimis", Benefit(staff, rice, "2024-06-30", 10, {{"payroll_id", 7}, {"confirmed", 1}}));
    // Stops the test on a refusal, since the lines below read fields of the result.
    ASSERT_EQ(ok.api_status(), 0) << ok.body;
    EXPECT_EQ(ok.result()["payroll_id"], 0);
    EXPECT_EQ(ok.result()["staff"]["employee_id"], "E1");
    EXPECT_EQ(ok.result()["deminimis_group"]["name"], "Rice");
    // The table holds one row now. The 7 and the 1 sent in the body would show in this sum, and so
    // would a series number on a benefit that does not recur.
    EXPECT_EQ(SqlInt("SELECT payroll_id + confirmed + recurring_identificator FROM deminimis"), 0);
}

// A group deleted since it was picked (a received deletion leaves it marked)
// is named as a document's confirmation names a deleted record, on an edit
// and on a new benefit; an id no group ever had keeps its answer.
TEST_F(DeminimisTest, ABenefitNamesAGroupDeletedSinceItWasPicked) {
    const int64_t rice = Group("Rice", "M");
    const int64_t staff = Employee("E1", allowance(rice, 1000));
    const json body = Benefit(staff, rice, "2024-03-10", 10);
    // The benefit has to be stored while the group is still live: once the group is marked, the
    // same body is refused, and there would be no row to edit.
    const std::string one = "/deminimis/" + std::to_string(Add("/deminimis", body));
    Sql("UPDATE deminimis_groups SET deleted = '2024-04-01T00:00:00Z' WHERE id = " + std::to_string(rice));
    EXPECT_EQ(Put(one, body).error_reason(), "Deminimis group \"Rice\" was deleted");
    EXPECT_EQ(Post("/deminimis", body).error_reason(), "Deminimis group \"Rice\" was deleted");
    // An id 1000 above the one group there is belongs to no record, so there is no name to put in
    // the answer.
    EXPECT_EQ(Put(one, Benefit(staff, rice + 1000, "2024-03-10", 10)).error_reason(), "Deminimis group not found");
    // Both edits and the second post were refused, which leaves the row made before the deletion.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM deminimis"), 1);
}

// The first and the last day of March both count: 350.50 + 249.50 leaves 400 of the 1000. So
// 400.01 is refused and 400, which reaches the limit exactly, is stored.
TEST_F(DeminimisTest, MonthlyLimitCountsTheMonthAndLeavesTheUpdatedRowOut) {
    const int64_t rice = Group("Rice", "M");
    const int64_t staff = Employee("E1", allowance(rice, 1000));
    Add("/deminimis", Benefit(staff, rice, "2024-03-01", 350.5));
    Add("/deminimis", Benefit(staff, rice, "2024-03-31", 249.5));
    EXPECT_EQ(Post("/deminimis", Benefit(staff, rice, "2024-03-15", 400.01)).error_reason(),
              "Deminimis amount exceeds allowed limit");
    const int64_t last = Add("/deminimis", Benefit(staff, rice, "2024-03-15", 400));
    // March is now full to the last hundredth, so the smallest further amount fails.
    EXPECT_EQ(Post("/deminimis", Benefit(staff, rice, "2024-03-20", 0.01)).error_reason(),
              "Deminimis amount exceeds allowed limit");
    // April starts from zero: these 400 would not fit in March any more.
    Add("/deminimis", Benefit(staff, rice, "2024-04-01", 400));

    const std::string path = "/deminimis/" + std::to_string(last);
    // The other rows of March hold 600, and 600 + 450 = 1050 is too much even with the edited
    // row's own 400 left out.
    EXPECT_EQ(Put(path, Benefit(staff, rice, "2024-03-15", 450)).error_reason(),
              "Deminimis amount exceeds allowed limit");
    // Here 600 + 400 = 1000 passes. If the row's stored 400 were counted beside its new 400, the
    // sum would be 1400 and a mere change of description would be refused.
    auto again = Put(path, Benefit(staff, rice, "2024-03-15", 400, {{"description", "March"}}));
    EXPECT_EQ(again.api_status(), 0) << again.body;
    EXPECT_EQ(SqlText("SELECT description FROM deminimis WHERE id = " + std::to_string(last)), "March");
    // May has no rows, so the limit cannot be the cause of this refusal; the unknown id is.
    EXPECT_EQ(Put("/deminimis/99", Benefit(staff, rice, "2024-05-15", 1)).error_reason(),
              "De minimis not found");

    // The list: an employee (or "0" for all) and the dates, by date.
    auto list =
        Get("/deminimis?employee_id=" + std::to_string(staff) + "&date_start=2024-03-01&date_end=2024-03-31");
    // The size is asserted first because the lines below index the list up to 2.
    ASSERT_EQ(list.result().size(), 3u) << list.body;
    EXPECT_EQ(list.result()[0]["date"], "2024-03-01");
    EXPECT_EQ(list.result()[2]["date"], "2024-03-31");
    EXPECT_EQ(list.result()[0]["staff"]["employee_id"], "E1");
    // The three rows of March and the one of April.
    EXPECT_EQ(Get("/deminimis?employee_id=0&date_start=2024-01-01&date_end=2024-12-31").result().size(), 4u);
    EXPECT_EQ(Get("/deminimis?employee_id=999&date_start=2024-01-01&date_end=2024-12-31").result().size(),
              0u);
    // Leaving employee_id out is not the same as sending "0": the answer is an empty list, not the
    // rows of everyone.
    EXPECT_EQ(Get("/deminimis?date_start=2024-01-01&date_end=2024-12-31").result(), json::array());
    // A month without its leading zero is an error and is not read as January.
    EXPECT_EQ(Get("/deminimis?employee_id=0&date_start=2024-1-01").api_status(), 1);
    EXPECT_EQ(Get("/deminimis/" + std::to_string(last)).result()["staff"]["employee_id"], "E1");
    // The text differs from the one an update gives for the same unknown id, which is spelled "De
    // minimis not found".
    EXPECT_EQ(Get("/deminimis/99").error_reason(), "Deminimis not found");
}

// The annual limit is 12000 and a month costs 1000, so twelve months fit exactly and a thirteenth
// does not. The refused series comes first, so that the count after it can be checked against an
// empty table.
TEST_F(DeminimisTest, RecurringSeriesAgainstAnAnnualLimitAllOrNothing) {
    const int64_t clothing = Group("Clothing", "A");
    const int64_t staff = Employee("E1", allowance(clothing, 12000));
    auto year = [&](int months) {
        return Post("/deminimis", Benefit(staff, clothing, "2024-01-31", 1000,
                                          {{"is_recurring", 1}, {"recurring_period", months}}));
    };
    // The whole series is weighed against the year of its first date: 13 x 1000 = 13000 is
    // refused, although a series from 31 January puts no more than eleven rows in 2024.
    EXPECT_EQ(year(13).error_reason(), "Deminimis amount exceeds allowed limit");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM deminimis"), 0);
    auto stored = year(12);
    ASSERT_EQ(stored.api_status(), 0) << stored.body;
    EXPECT_EQ(stored.result()["date"], "2024-01-31");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM deminimis"), 12);
    // One distinct number above zero shows that the twelve rows are tied together as one series.
    EXPECT_EQ(SqlInt("SELECT count(DISTINCT recurring_identificator) FROM deminimis WHERE "
                     "recurring_identificator > 0"),
              1);
    // A month after 31 January would be 31 February, which runs over the 29 days of 2024 to 2
    // March. The next date is counted from there and not from the 31st, hence 2 April.
    EXPECT_EQ(SqlText("SELECT group_concat(date) FROM (SELECT date FROM deminimis ORDER BY date LIMIT 3)"),
              "2024-01-31,2024-03-02,2024-04-02");
    // Eleven of the rows fall in 2024 (the twelfth on 2025-01-02).
    EXPECT_EQ(Post("/deminimis", Benefit(staff, clothing, "2024-12-31", 1000.01)).error_reason(),
              "Deminimis amount exceeds allowed limit");

    // At most 60 months; a monthly group is tested on the first month.
    const int64_t rice = Group("Rice", "M");
    const int64_t other = Employee("E2", allowance(rice, 100));
    // Sixty rows of 100 come to 6000 against a limit of 100, yet they pass, since no month gets
    // more than 100.
    auto sixty = Post("/deminimis", Benefit(other, rice, "2024-01-15", 100,
                                            {{"is_recurring", 1}, {"recurring_period", 60}}));
    ASSERT_EQ(sixty.api_status(), 0) << sixty.body;
    // The first row is month one, so the last lies 59 months after January 2024. The 15th exists
    // in every month and the day does not shift.
    EXPECT_EQ(SqlText("SELECT max(date) FROM deminimis WHERE staff_id = " + std::to_string(other)),
              "2028-12-15");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM deminimis WHERE staff_id = " + std::to_string(other)), 60);
}

// Run 5 is confirmed and run 6 is a draft. The rows are linked to them by SQL, because a request
// body cannot set the link.
TEST_F(DeminimisTest, ConfirmedRunLocksRowsAndUpdateKeepsTheLink) {
    const int64_t rice = Group("Rice", "M");
    const int64_t staff = Employee("E1", allowance(rice, 1000));
    Sql("INSERT INTO payrolls (id, date_start, date_end, confirmed) VALUES (5, '2024-03-01', '2024-03-31', "
        "1)");
    Sql("INSERT INTO payrolls (id, date_start, date_end, confirmed) VALUES (6, '2024-04-01', '2024-04-30', "
        "0)");
    const int64_t held = Add("/deminimis", Benefit(staff, rice, "2024-03-10", 100));
    const int64_t draft = Add("/deminimis", Benefit(staff, rice, "2024-04-10", 100));
    Sql("UPDATE deminimis SET payroll_id = 5, confirmed = 1 WHERE id = " + std::to_string(held));
    Sql("UPDATE deminimis SET payroll_id = 6, recurring_identificator = 77 WHERE id = " +
        std::to_string(draft));

    const std::string held_path = "/deminimis/" + std::to_string(held);
    // Lowering the amount keeps well within the limit, so the lock alone can refuse this edit.
    EXPECT_EQ(Put(held_path, Benefit(staff, rice, "2024-03-10", 50)).error_reason(),
              "De minimis is related with payroll");
    EXPECT_EQ(Del(held_path).error_reason(), "De minimis is related with payroll");
    // Neither the refused edit nor the refused removal may have touched the row: it is still there
    // with its 100.
    EXPECT_EQ(SqlInt("SELECT CAST(amount AS INTEGER) FROM deminimis WHERE id = " + std::to_string(held)),
              100);

    // A draft's row may change, but keeps its link and series whatever the body says.
    auto put = Put("/deminimis/" + std::to_string(draft),
                   Benefit(staff, rice, "2024-04-11", 50,
                           {{"payroll_id", 0}, {"confirmed", 1}, {"recurring_identificator", 3}}));
    ASSERT_EQ(put.api_status(), 0) << put.body;
    // Of the four values only the amount follows the body, from 100 to 50. The 0, 1 and 3 sent for
    // the link, the confirmation and the series are dropped, and the stored 6, 0 and 77 stay.
    EXPECT_EQ(
        SqlText("SELECT payroll_id || '/' || confirmed || '/' || recurring_identificator || '/' || amount "
                "FROM deminimis WHERE id = " +
                std::to_string(draft)),
        "6/0/77/50.0");
    EXPECT_EQ(Del("/deminimis/" + std::to_string(draft)).api_status(), 0);
    // The first removal took the row away, so the same request now finds nothing.
    EXPECT_EQ(Del("/deminimis/" + std::to_string(draft)).error_reason(), "Unknown de minimis");
}

// Removing a row of a series also removes the rows dated after it, but not the earlier ones, nor a
// row held by a confirmed run, nor those of another employee or group that happen to carry the
// same series number.
TEST_F(DeminimisTest, DeletingARowRemovesOnlyTheLaterUnlockedRowsOfItsSeries) {
    const int64_t rice = Group("Rice", "M");
    const int64_t meal = Group("Meal", "M");
    const std::string both =
        json::array({{{"id", rice}, {"amount", 1000}}, {{"id", meal}, {"amount", 1000}}}).dump();
    const int64_t ana = Employee("E1", both);
    const int64_t ben = Employee("E2", both);
    // Stores six rows, on the 10th of January to June, for one employee and group.
    auto series = [&](int64_t staff, int64_t group) {
        auto a = Post("/deminimis", Benefit(staff, group, "2024-01-10", 100,
                                            {{"is_recurring", 1}, {"recurring_period", 6}}));
        EXPECT_EQ(a.api_status(), 0) << a.body;
    };
    series(ana, rice);
    series(ana, meal);
    series(ben, rice);
    // Three series sharing one identificator, as those made in the same second do.
    Sql("UPDATE deminimis SET recurring_identificator = 1000");
    Sql("INSERT INTO payrolls (id, date_start, date_end, confirmed) VALUES (5, '2024-05-01', '2024-05-31', "
        "1)");
    // Locks the May row, which is later than the one to be removed and would go with it otherwise.
    Sql("UPDATE deminimis SET payroll_id = 5, confirmed = 1 WHERE date = '2024-05-10' AND staff_id = " +
        std::to_string(ana) + " AND deminimis_group_id = " + std::to_string(rice));
    const std::string ana_rice =
        " WHERE staff_id = " + std::to_string(ana) + " AND deminimis_group_id = " + std::to_string(rice);
    const int64_t march = SqlInt("SELECT id FROM deminimis" + ana_rice + " AND date = '2024-03-10'");

    ASSERT_EQ(Del("/deminimis/" + std::to_string(march)).api_status(), 0);
    // March, April and June are gone. January and February are earlier, and May is held by the
    // run; the lock on May does not shield June behind it.
    EXPECT_EQ(
        SqlText("SELECT group_concat(date) FROM (SELECT date FROM deminimis" + ana_rice + " ORDER BY date)"),
        "2024-01-10,2024-02-10,2024-05-10");
    // Three rows of Ana's Rice are left beside the six of her Meal and the six of Ben's Rice, so
    // the series number alone does not pick the rows to remove.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM deminimis"), 6 + 6 + 3);
}

TEST_F(DeminimisTest, SeriesMadeInTheSameSecondStayApart) {
    // With the clock standing still, both series are made at the same instant, so a number taken
    // from the time alone would be the same for both.
    helpers::SetClockForTests([] { return std::chrono::system_clock::from_time_t(1717000000); });
    const int64_t rice = Group("Rice", "M");
    const int64_t staff = Employee("E1", allowance(rice, 1000));
    for (const char* first : {"2024-01-10", "2024-01-20"})
        Add("/deminimis", Benefit(staff, rice, first, 100, {{"is_recurring", 1}, {"recurring_period", 4}}));
    EXPECT_EQ(SqlInt("SELECT count(DISTINCT recurring_identificator) FROM deminimis"), 2);
    // The 10th of February belongs to the first series; the second has its rows on the 20th.
    const int64_t second = SqlInt("SELECT id FROM deminimis WHERE date = '2024-02-10'");
    ASSERT_EQ(Del("/deminimis/" + std::to_string(second)).api_status(), 0);
    // The first series keeps January and loses February to April, while the second keeps its four
    // rows. The employee and the group are the same for both, so nothing but the series number
    // tells them apart.
    EXPECT_EQ(SqlText("SELECT group_concat(date) FROM (SELECT date FROM deminimis ORDER BY date)"),
              "2024-01-10,2024-01-20,2024-02-20,2024-03-20,2024-04-20");

    // So do the recurring rows of one file.
    Sql("DELETE FROM deminimis");
    auto a = Upload(Workbook({{"Employee ID", "Type", "Amount", "When does the allowance start",
                               "Is recurring income?", "Period (months)"},
                              {"E1", "Rice", "10", "2024-01-10", "yes", "3"},
                              {"E1", "Rice", "10", "2024-01-20", "yes", "3"}}));
    // Success is counted in stored benefits, not in lines of the file: two lines of three months
    // each make 6.
    ASSERT_EQ(a.result()["records_success"], 6) << a.body;
    // The table was emptied before the upload, so the two numbers are those of the file's two
    // lines.
    EXPECT_EQ(SqlInt("SELECT count(DISTINCT recurring_identificator) FROM deminimis"), 2);
}

// The rows lie on both edges of the period, after it, and in it without a group, so that each
// total shows which rows it takes in.
TEST_F(DeminimisTest, PeriodTotalsByEmployeeAndGroupName) {
    const int64_t rice = Group("Rice", "M");
    const int64_t meal = Group("Meal", "M");
    const std::string both =
        json::array({{{"id", rice}, {"amount", 1000}}, {{"id", meal}, {"amount", 1000}}}).dump();
    const int64_t ana = Employee("E1", both);
    const int64_t ben = Employee("E2", both);
    // In binary floating point 0.1 + 0.2 is slightly more than 0.3. The maps below are compared
    // exactly, so the totals must come back rounded.
    Add("/deminimis", Benefit(ana, rice, "2024-03-01", 0.1));
    Add("/deminimis", Benefit(ana, rice, "2024-03-31", 0.2));
    Add("/deminimis", Benefit(ana, meal, "2024-04-01", 50));  // after the period
    Add("/deminimis", Benefit(ben, meal, "2024-03-15", 7));
    // A row without a group counts in the employee's total only.
    Sql("INSERT INTO deminimis (date, staff_id, deminimis_group_id, amount) VALUES ('2024-03-05', " +
        std::to_string(ben) + ", 0, 3)");
    using Grouped = std::map<int64_t, std::map<std::string, double>>;
    auto totals =
        database().read([&](db::Conn& c) -> db::Result<std::pair<Grouped, std::map<int64_t, double>>> {
            return std::pair{
                TRY(services::GetEmployeesGroupedDeminimisTotalsInPeriod(c, true, {}, "2024-03-01",
                                                                         "2024-03-31")),
                TRY(services::GetEmployeesDeminimisTotalsInPeriod(c, true, {}, "2024-03-01", "2024-03-31"))};
        });
    ASSERT_TRUE(totals);
    // Every employee gets every group name, with 0 where there is nothing, and key 0 holds the
    // same names at zero. Ben's 3 without a group appears under no name.
    const Grouped grouped = {{0, {{"Meal", 0}, {"Rice", 0}}},
                             {ana, {{"Meal", 0}, {"Rice", 0.3}}},
                             {ben, {{"Meal", 7}, {"Rice", 0}}}};
    EXPECT_EQ(totals->first, grouped);
    // Ben's 10 is the 7 for Meal plus the 3 without a group. Ana's 50 is dated 1 April, a day
    // after the period, and stays out.
    EXPECT_EQ(totals->second, (std::map<int64_t, double>{{ana, 0.3}, {ben, 10}}));
    auto one = database().read([&](db::Conn& c) -> db::Result<double> {
        return services::GetEmployeeDeminimisTotalInPeriod(c, "2024-03-01", "2024-04-30", ana);
    });
    // The period now runs to the end of April, so the 50 comes in: 0.1 + 0.2 + 50, again compared
    // exactly.
    EXPECT_EQ(*one, 50.3);
}

}  // namespace
}  // namespace tolva::test
