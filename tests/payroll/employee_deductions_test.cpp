// Employee deductions through the real API: the rules in their order,
// recurring series (dates, at most 60 months, one identificator), the list
// of a period, and the lock of rows that a confirmed run holds on update and
// on the delete that also removes the later rows of the row's own series.
#include <gtest/gtest.h>

#include "api/db/database.h"
#include "api/db/try.h"
#include "api/helpers/clock.h"
#include "api/helpers/nlohmann_json.h"
#include "api/services/payroll/employee_deduction_record.h"
#include "tests/payroll/payroll_fixture.h"

namespace tolva::test {
namespace {

using json = nlohmann::json;

// Each test starts with one employee, E1, and one type, Loan, with the code SSS; tests add a
// second employee or type where rows must be kept apart.
class EmployeeDeductionTest : public PayrollTest {
  protected:
    void SetUp() override {
        PayrollTest::SetUp();
        if (HasFatalFailure()) return;
        staff_ = AddStaff("E1");
        loan_ = AddType("Loan", "SSS");
    }
    // A request that passes the rules, with the keys of extra written over it or added to it. A
    // case therefore states just what differs: {"amount", 0} replaces the 100 and leaves the
    // employee, date and type valid.
    json Body(json extra = json::object()) {
        json b = {{"staff_id", staff_}, {"date", "2024-01-31"}, {"deduction_id", loan_}, {"amount", 100}};
        b.update(extra);
        return b;
    }
    // The condition is SQL text handed to Rows, and "1" is true for each row. Soft-deleted rows do
    // not show up here, so tests that care about them count in the table directly.
    std::vector<std::string> Dates(const std::string& where = "1") {
        std::vector<std::string> out;
        for (const auto& r : Rows(where)) out.push_back(r.at("date"));
        return out;
    }
    std::string Path(const std::string& id) { return "/employeededuction/" + id; }
    int64_t staff_ = 0, loan_ = 0;
};

TEST_F(EmployeeDeductionTest, RulesInTheirOrder) {
    // The release day is the last day allowed: 16 March is refused among the cases, and 15 March
    // is accepted after them.
    const int64_t released = AddStaff("E2", {{"released_date", "'2024-03-15'"}});
    struct Case {
        json extra;
        std::string refusal;
    };
    // Some cases break two rules at once, and the text returned shows which is checked first.
    // Employee 0 with amount 0 is refused for the employee; a recurring row with period 0 and no
    // date is refused for the period; a malformed date with type 0 is refused for the date.
    // Reordering the checks in the service would change these answers.
    const Case cases[] = {
        {{{"staff_id", 0}, {"amount", 0}}, "Employee is mandatory"},
        {{{"staff_id", 999}}, "Staff not found"},
        {{{"is_recurring", 1}, {"recurring_period", 0}, {"date", ""}},
         "Record is recurring but period is undefined"},
        {{{"is_recurring", 1}, {"recurring_period", -2}}, "Record is recurring but period is undefined"},
        {{{"is_recurring", 1}, {"recurring_period", 61}}, "Maximum recurring period is 60 months"},
        {{{"date", ""}}, "Date is mandatory"},
        {{{"staff_id", released}, {"date", "2024-03-16"}}, "Cannot be added for released employees"},
        {{{"date", "2024-1-05"}, {"deduction_id", 0}}, "not empty"},  // the date parser's text
        {{{"deduction_id", 0}}, "Deduction number is mandatory"},
        {{{"deduction_id", 999}}, "Deduction does not exist"},
        {{{"amount", 0}}, "Amount is mandatory"},
        {{{"amount", 1e13}}, "Amount must be a number between -1000000000000 and 1000000000000"},
        {{{"amount", "12"}}, "not empty"},  // a type mismatch: the decoder's text
    };
    for (const auto& c : cases) {
        auto a = Post("/employeededuction", Body(c.extra));
        EXPECT_EQ(a.api_status(), 1) << c.extra;
        // "not empty" is a mark and not an expected text: those messages come from the date parser
        // or the JSON decoder, so the test asks just that there is one.
        if (c.refusal != "not empty")
            EXPECT_EQ(a.error_reason(), c.refusal) << c.extra;
        else
            EXPECT_FALSE(a.error_reason().empty()) << c.extra;
    }
    EXPECT_TRUE(Rows().empty());

    // The release day itself, a negative amount, and a single row whatever its period.
    auto a = AddDeduction(Body({{"staff_id", released}, {"date", "2024-03-15"}, {"amount", -50}}));
    EXPECT_EQ(a["amount"], -50);
    EXPECT_EQ(a["staff"]["employee_id"], "E2");
    AddDeduction(Body({{"is_recurring", 0}, {"recurring_period", 61}}));
    EXPECT_EQ(Rows().size(), 2u);
    // The period of 61 would be refused on a recurring row; with the flag at 0 it is ignored and
    // no identificator is drawn.
    EXPECT_EQ(Rows("recurring_identificator <> 0").size(), 0u);
}

// A deduction type deleted since it was picked (a received deletion leaves
// it marked) is named as a document's confirmation names a deleted record,
// on an edit and on a new row; an id no type ever had keeps its answer.
TEST_F(EmployeeDeductionTest, ARowNamesATypeDeletedSinceItWasPicked) {
    const json row = AddDeduction(Body());
    const std::string one = Path(std::to_string(row.value("id", int64_t{0})));
    // The type is marked and not removed, so its name can still be read for the message. The row
    // made before the mark is refused on an edit although its type id has not changed.
    Sql("UPDATE deductions SET deleted = '2024-02-01T00:00:00Z' WHERE id = " + std::to_string(loan_));
    EXPECT_EQ(Put(one, Body()).error_reason(), "Deduction \"Loan\" was deleted");
    EXPECT_EQ(Post("/employeededuction", Body()).error_reason(), "Deduction \"Loan\" was deleted");
    // An id that no type has had leaves no name to quote, hence the different answer.
    EXPECT_EQ(Put(one, Body({{"deduction_id", loan_ + 1000}})).error_reason(), "Deduction does not exist");
}

TEST_F(EmployeeDeductionTest, RecurringSeriesIsOneRowPerMonth) {
    // The request stores three rows but answers with one, the first month; its id and
    // identificator are compared with the stored rows below.
    auto first = AddDeduction(Body({{"is_recurring", 1}, {"recurring_period", 3}}));
    EXPECT_EQ(first["date"], "2024-01-31");
    EXPECT_GT(first["recurring_identificator"].get<int64_t>(), 0);
    EXPECT_FALSE(first["UUID"].get<std::string>().empty()) << first;
    const auto rows = Rows();
    // 31 January plus a month rolls over the 29 days of February to 2 March, and the next month is
    // counted from there, which gives 2 April.
    ASSERT_EQ(Dates(), (std::vector<std::string>{"2024-01-31", "2024-03-02", "2024-04-02"}));
    for (const auto& r : rows) {
        EXPECT_EQ(r.at("ident"), std::to_string(first["recurring_identificator"].get<int64_t>()));
        EXPECT_EQ(r.at("staff_id"), std::to_string(staff_));
        EXPECT_EQ(r.at("payroll_id"), "0");
    }
    EXPECT_EQ(rows[0].at("id"), std::to_string(first["id"].get<int64_t>()));
    // The rows share the identificator but not the uuid: each is a record of its own.
    EXPECT_EQ(SqlInt("SELECT count(DISTINCT uuid) FROM employee_deductions"), 3);

    Sql("DELETE FROM employee_deductions");
    // A series of one month is still a series and gets an identificator above 0, unlike a single
    // row, which stores 0.
    auto one = AddDeduction(Body({{"is_recurring", 1}, {"recurring_period", 1}}));
    EXPECT_GT(one["recurring_identificator"].get<int64_t>(), 0);
    EXPECT_EQ(Rows().size(), 1u);

    Sql("DELETE FROM employee_deductions");
    // The upper limit is accepted. The first row is January 2024, so the sixtieth lies 59 months
    // later, in December 2028; the 10th exists in each month, so no date rolls over.
    AddDeduction(Body({{"date", "2024-01-10"}, {"is_recurring", 1}, {"recurring_period", 60}}));
    const auto sixty = Dates();
    ASSERT_EQ(sixty.size(), 60u);
    EXPECT_EQ(sixty.back(), "2028-12-10");
}

TEST_F(EmployeeDeductionTest, ListOfAPeriod) {
    const int64_t other = AddStaff("E2");
    AddDeduction(Body({{"date", "2024-02-01"}}));
    AddDeduction(Body({{"date", "2024-02-29"}, {"staff_id", other}}));
    AddDeduction(Body({{"date", "2024-03-01"}}));
    // Both ends belong to the period: the rows of 1 and 29 February are listed and that of 1 March
    // is not.
    const std::string period = "/employeededuction?date_start=2024-02-01&date_end=2024-02-29";
    // Employee 0 asks for all employees, whereas leaving the parameter out gives an empty list.
    // The two must not be treated alike.
    auto all = Get(period + "&employee_id=0").result();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1]["staff"]["employee_id"], "E2");
    EXPECT_EQ(all[0]["deduction"]["name"], "Loan");
    EXPECT_EQ(Get(period + "&employee_id=" + std::to_string(other)).result().size(), 1u);
    EXPECT_EQ(Get(period).result(), json::array());  // no employee asked: none
    // A month without its leading zero is refused, not read leniently.
    EXPECT_FALSE(Get("/employeededuction?date_start=2024-2-01&employee_id=0").error_reason().empty());
    auto one = Get("/employeededuction/" + std::to_string(all[0]["id"].get<int64_t>())).result();
    EXPECT_EQ(one["deduction"]["type"], "SSS");
    EXPECT_EQ(Get("/employeededuction/999").error_reason(), "Employee deduction not found");
}

TEST_F(EmployeeDeductionTest, UpdateKeepsThePayrollLinkAndConfirmedRowsAreLocked) {
    const int64_t draft = AddPayroll("2024-01-01", "2024-01-31", 0);
    const int64_t confirmed = AddPayroll("2024-02-01", "2024-02-29", 1);
    // Three equal rows are put into different states by SQL, since an update through the API does
    // not change the payroll link: a belongs to a draft run, b is confirmed by its own flag, and c
    // belongs to a confirmed run without the flag.
    const std::string a = std::to_string(AddDeduction(Body())["id"].get<int64_t>());
    const std::string b = std::to_string(AddDeduction(Body())["id"].get<int64_t>());
    const std::string c = std::to_string(AddDeduction(Body())["id"].get<int64_t>());
    Sql("UPDATE employee_deductions SET payroll_id = " + std::to_string(draft) + " WHERE id = " + a);
    Sql("UPDATE employee_deductions SET payroll_id = 9, confirmed = 1 WHERE id = " + b);
    // The row's flag is not confirmed yet, its run is.
    Sql("UPDATE employee_deductions SET payroll_id = " + std::to_string(confirmed) + " WHERE id = " + c);

    // The request tries to unlink the row and confirm it. Both values are ignored, so the stored
    // link and flag stay as they were, while the amount and the identificator are taken over.
    auto u = Put(Path(a),
                 Body({{"amount", 70}, {"payroll_id", 0}, {"confirmed", 1}, {"recurring_identificator", 5}}));
    ASSERT_EQ(u.api_status(), 0) << u.body;
    EXPECT_EQ(u.result()["payroll_id"], draft);
    const auto row = Rows("id = " + a).at(0);
    EXPECT_EQ(row.at("payroll_id"), std::to_string(draft));
    EXPECT_EQ(row.at("confirmed"), "0");
    EXPECT_EQ(row.at("ident"), "5");
    EXPECT_EQ(std::stod(row.at("amount")), 70);

    // Either sign of confirmation is enough to lock, so b and c must give the same refusal on
    // update and on delete.
    for (const auto& id : {b, c}) {
        EXPECT_EQ(Put(Path(id), Body({{"amount", 1}})).error_reason(),
                  "Employee deduction is related with payroll");
        EXPECT_EQ(Del(Path(id)).error_reason(), "Employee deduction is related with payroll");
    }
    EXPECT_EQ(Put(Path("999"), Body()).error_reason(), "Employee deduction not found");
    EXPECT_EQ(Put(Path(a), Body({{"amount", 0}})).error_reason(), "Amount is mandatory");  // rules first
    ASSERT_EQ(Del(Path(a)).api_status(), 0);  // a draft run does not lock
    EXPECT_EQ(Rows().size(), 2u);
}

TEST_F(EmployeeDeductionTest, DeleteRemovesTheLaterRowsOfItsOwnSeriesOnly) {
    const int64_t other_staff = AddStaff("E2");
    const int64_t other_type = AddType("Advance");
    // Five rows, on the 15th of January to May. The two series below have the same dates, so a
    // delete by identificator and date alone would reach into them.
    auto first = AddDeduction(Body({{"date", "2024-01-15"}, {"is_recurring", 1}, {"recurring_period", 5}}));
    const std::string ident = std::to_string(first["recurring_identificator"].get<int64_t>());
    // Series made in the same second share the identificator: another
    // employee's and another type's stay whole.
    AddDeduction(Body(
        {{"date", "2024-01-15"}, {"staff_id", other_staff}, {"is_recurring", 1}, {"recurring_period", 5}}));
    AddDeduction(Body({{"date", "2024-01-15"},
                       {"deduction_id", other_type},
                       {"is_recurring", 1},
                       {"recurring_period", 5}}));
    // Gives all 15 rows one identificator, which leaves the employee and the type as the only
    // things that tell the three series apart.
    Sql("UPDATE employee_deductions SET recurring_identificator = " + ident);
    // The fourth month was taken by a confirmed run, the fifth by a draft run.
    Sql("UPDATE employee_deductions SET payroll_id = 9, confirmed = 1 WHERE date = '2024-04-15' AND staff_id "
        "= " +
        std::to_string(staff_) + " AND deduction_id = " + std::to_string(loan_));
    Sql("UPDATE employee_deductions SET payroll_id = 8 WHERE date = '2024-05-15' AND staff_id = " +
        std::to_string(staff_) + " AND deduction_id = " + std::to_string(loan_));
    const std::string mine =
        "staff_id = " + std::to_string(staff_) + " AND deduction_id = " + std::to_string(loan_);
    // The row of 15 February: one earlier row, which must stay, and three later ones.
    const std::string second = Rows(mine).at(1).at("id");

    // Synchronised rows leave soft-deleted rows behind.
    Sql("UPDATE employee_deductions SET server_id = 4 WHERE date = '2024-03-15'");
    ASSERT_EQ(Del(Path(second)).api_status(), 0);
    // February, March and May are gone. January is earlier than the deleted row, and April is held
    // by the confirmed run; that locked month does not stop the delete from reaching May, whose
    // run is a draft.
    EXPECT_EQ(Dates(mine), (std::vector<std::string>{"2024-01-15", "2024-04-15"}));
    EXPECT_EQ(Rows("staff_id = " + std::to_string(other_staff)).size(), 5u);
    EXPECT_EQ(Rows("deduction_id = " + std::to_string(other_type)).size(), 5u);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM employee_deductions WHERE deleted IS NOT NULL"), 1);
    // Of 15 rows, February and May are removed from the table and March stays as a soft-deleted
    // row, which leaves 13.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM employee_deductions"), 13);
    EXPECT_EQ(Del(Path("999")).api_status(), 1);
}

// Two series of one employee and type made in the same second (the clock
// held still) are two series: removing a row of one leaves the other whole.
TEST_F(EmployeeDeductionTest, SeriesMadeInOneSecondHaveTheirOwnIdentificators) {
    const auto now = std::chrono::system_clock::now();
    // With time standing still, the two requests can differ in their identificators only if these
    // do not come from the clock alone.
    helpers::SetClockForTests([now] { return now; });
    const json series = Body({{"date", "2024-02-02"}, {"is_recurring", 1}, {"recurring_period", 3}});
    const int64_t a = AddDeduction(series)["recurring_identificator"];
    const int64_t b = AddDeduction(series)["recurring_identificator"];
    // Reset before the ASSERT below, which would otherwise leave the clock held for later tests if
    // it failed.
    helpers::SetClockForTests(nullptr);
    EXPECT_GT(a, 0);
    EXPECT_GT(b, 0);
    EXPECT_NE(a, b);
    const std::string first = "recurring_identificator = " + std::to_string(a);
    ASSERT_EQ(Del(Path(Rows(first).at(1).at("id"))).api_status(), 0);  // 2024-03-02 of the first
    EXPECT_EQ(Dates(first), (std::vector<std::string>{"2024-02-02"}));
    EXPECT_EQ(Dates("recurring_identificator = " + std::to_string(b)),
              (std::vector<std::string>{"2024-02-02", "2024-03-02", "2024-04-02"}));
}

TEST_F(EmployeeDeductionTest, PeriodSumsForThePayroll) {
    const int64_t ben = AddStaff("E2");
    const int64_t other = AddType("Advance");
    const int64_t run = AddPayroll("2024-03-01", "2024-03-31", 0);
    // Makes the row through the API and then sets its payroll link by SQL; a payroll of 0 leaves
    // the row unlinked. The returned id is used for the row that is deleted afterwards.
    auto add = [&](int64_t staff, int64_t type, const char* date, double amount, int64_t payroll) {
        const std::string id = std::to_string(AddDeduction(Body(
            {{"staff_id", staff}, {"deduction_id", type}, {"date", date}, {"amount", amount}}))["id"]
                                                  .get<int64_t>());
        Sql("UPDATE employee_deductions SET payroll_id = " + std::to_string(payroll) + " WHERE id = " + id);
        return id;
    };
    // As doubles, 0.1 + 0.2 is not equal to 0.3, so the exact comparisons below hold only if the
    // sums are brought to cents.
    add(staff_, loan_, "2024-03-05", 0.1, run);
    add(staff_, loan_, "2024-03-20", 0.2, run);
    add(staff_, other, "2024-03-10", 7, 0);     // unlinked, in the period
    add(ben, other, "2024-04-01", 9, 0);        // unlinked, after it
    // Dated in February, outside the period asked for, yet it is counted below when its run is in
    // the list: a linked row is chosen by its run and not by its date.
    add(ben, loan_, "2024-02-10", 4, run + 1);  // another run
    const std::string gone = add(ben, loan_, "2024-03-11", 100, 0);
    Sql("UPDATE employee_deductions SET deleted = '2024-05-01T00:00:00Z' WHERE id = " + gone);

    using Names = std::map<std::string, double>;
    std::map<int64_t, Names> all;
    std::map<std::string, double> by_code, none, ann_codes;
    double ann_linked = 0, ann_unlinked = 0;
    // TRY leaves the lambda with the error of a failed query, so the ASSERT on the read stops the
    // test before half-filled maps are compared.
    auto read = database().read([&](db::Conn& c) -> db::Status {
        all = TRY(services::GetAllEmployeeDeductionsInPeriod(c, true, {run}, "2024-03-01", "2024-03-31"));
        // With false, unlinked rows are left out, so Ann's Advance of 7 is missing from by_code.
        // With true and no runs, the unlinked rows of the period are all that is left, and that 7
        // is the whole result.
        by_code = TRY(services::GetEmployeesDeductionsByTypesInPeriod(c, false, {run, run + 1}, "2024-03-01",
                                                                      "2024-03-31"));
        none = TRY(services::GetEmployeesDeductionsByTypesInPeriod(c, true, {}, "2024-03-01", "2024-03-31"));
        ann_linked = services::GetEmployeeDeductionsInPeriod(c, run, "2024-03-01", "2024-03-31", staff_);
        ann_unlinked = services::GetEmployeeDeductionsInPeriod(c, 0, "2024-03-01", "2024-03-31", staff_);
        ann_codes =
            services::GetEmployeeDeductionsByTypesInPeriod(c, run, "2024-03-01", "2024-03-31", staff_);
        return {};
    });
    ASSERT_TRUE(read);
    // Key 0 is no employee: it lists the type names with 0. Ann has her unlinked 7 and the 0.3 of
    // the run. Ben has no entry, as his rows are after the period, in a run not asked for, or
    // deleted.
    EXPECT_EQ(all, (std::map<int64_t, Names>{{0, {{"Advance", 0}, {"Loan", 0}}},
                                             {staff_, {{"Advance", 7}, {"Loan", 0.3}}}}));
    const std::string ann = std::to_string(staff_), b = std::to_string(ben);
    // The keys join the employee id and the type's code with an underscore. Advance has no code,
    // so its key in the next map ends in the underscore.
    EXPECT_EQ(by_code, (std::map<std::string, double>{{ann + "_SSS", 0.3}, {b + "_SSS", 4}}));
    EXPECT_EQ(none, (std::map<std::string, double>{{ann + "_", 7}}));
    EXPECT_EQ(ann_linked, 0.3);
    // Passing 0 as the run selects the unlinked rows of the period, not the rows of every run.
    EXPECT_EQ(ann_unlinked, 7);
    EXPECT_EQ(ann_codes, (std::map<std::string, double>{{"SSS", 0.3}}));
}

}  // namespace
}  // namespace tolva::test
