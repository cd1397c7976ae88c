/*
 * Opens a company with an administrator and gives payroll tests short ways to fill and read its
 * database. Employees, runs and payroll lines are inserted by SQL, whereas deduction types,
 * employee deductions and imports pass through the API and so through its own handling. SetUp has
 * to succeed first, since the import upload uses the administrator's token stored there.
 */
#include "tests/payroll/payroll_fixture.h"

#include "api/db/orm.h"
#include "api/db/try.h"

namespace tolva::test {

void PayrollTest::SetUp() {
    OpenCompany({.account = "payroll-a", .name = "Payroll Test"});
    // Without an open company the user and token below cannot be made; derived fixtures repeat
    // this check after calling SetUp.
    if (HasFatalFailure()) return;
    admin_id_ = AddUser("admin", 1);
    admin_token_ = TokenFor(admin_id_, "admin");
}

int64_t PayrollTest::AddStaff(const std::string& code, const std::map<std::string, std::string>& columns) {
    std::map<std::string, std::string> c = {{"first_name", "'Ann'"},           {"last_name", "'Lee'"},
                                            {"employee_id", "'" + code + "'"}, {"salary_type", "'M'"},
                                            {"hired_date", "'2020-01-01'"},    {"released_date", "''"}};
    // A caller's value replaces the default of the same column. It is an SQL literal, so text
    // carries its quotes, as in {"first_name", "'Bob'"}.
    for (const auto& [k, v] : columns) c[k] = v;
    std::string names, values;
    for (const auto& [k, v] : c) {
        names += (names.empty() ? "" : ", ") + k;
        values += (values.empty() ? "" : ", ") + v;
    }
    Sql("INSERT INTO staffs (" + names + ") VALUES (" + values + ")");
    return SqlInt("SELECT max(id) FROM staffs");
}

int64_t PayrollTest::AddPayroll(const std::string& start, const std::string& end, int confirmed) {
    Sql("INSERT INTO payrolls (date_start, date_end, confirmed) VALUES ('" + start + "', '" + end + "', " +
        std::to_string(confirmed) + ")");
    return SqlInt("SELECT max(id) FROM payrolls");
}

void PayrollTest::AddLine(int64_t staff, int64_t payroll, const std::string& date,
                          const std::string& deductions) {
    // The values are bound, not pasted into the SQL, so the quotes within the deductions JSON need
    // no escaping.
    auto done = database().write([&](db::Conn& c) -> db::Status {
        TRY(db::exec(c,
                     "INSERT INTO time_activity_summarizeds (payroll_id, date, staff_id, deductions_json) "
                     "VALUES (?, ?, ?, ?)",
                     payroll, date, staff, deductions));
        return {};
    });
    // This ends only AddLine; the calling test runs on, marked as failed.
    ASSERT_TRUE(done) << done.error();
}

int64_t PayrollTest::AddType(const std::string& name, const std::string& type) {
    auto a = Post("/deduction", {{"name", name}, {"type", type}});
    EXPECT_EQ(a.api_status(), 0) << a.body;
    // An answer object without an id yields 0.
    return a.result().value("id", int64_t{0});
}

nlohmann::json PayrollTest::AddDeduction(const nlohmann::json& body) {
    auto a = Post("/employeededuction", body);
    EXPECT_EQ(a.api_status(), 0) << a.body;
    return a.result();
}

std::vector<std::map<std::string, std::string>> PayrollTest::Rows(const std::string& where) {
    std::vector<std::map<std::string, std::string>> out;
    auto done = database().read([&](db::Conn& c) -> db::Status {
        // The condition is put in parentheses, so that an OR in `where` cannot get round the
        // deleted filter; the default "1" keeps every live row.
        return db::query_each(
            c,
            "SELECT id, staff_id, deduction_id, date, amount, recurring_identificator, payroll_id, confirmed "
            "FROM employee_deductions WHERE deleted IS NULL AND (" +
                where + ") ORDER BY date, id",
            [&](const db::Statement& st) {
                // Every value is text, numbers included, so tests compare with "1" and not 1. The
                // key "ident" stands for recurring_identificator.
                out.push_back({{"id", st.text(0)},
                               {"staff_id", st.text(1)},
                               {"deduction_id", st.text(2)},
                               {"date", st.text(3)},
                               {"amount", st.text(4)},
                               {"ident", st.text(5)},
                               {"payroll_id", st.text(6)},
                               {"confirmed", st.text(7)}});
            });
    });
    EXPECT_TRUE(done) << done.error();
    return out;
}

std::string PayrollTest::UserToken(const std::string& name, const std::string& rights) {
    return TokenFor(AddUser(name, 0, rights), name);
}

std::string PayrollTest::Workbook(const std::vector<XlsxRow>& rows) {
    // The counter is shared by all tests of the process, so each workbook gets a file name of its
    // own: payroll-1.xlsx, then payroll-2.xlsx.
    static int n = 0;
    return WriteWorkbook(api().base() + "payroll-" + std::to_string(++n) + ".xlsx", "Sheet1", rows);
}

Answer PayrollTest::Upload(const std::vector<XlsxRow>& rows) {
    return api().upload("/employeededuction/import",
                        {{"importFile", Workbook(rows), "sheet.xlsx", "application/octet-stream"}},
                        admin_token_);
}

}  // namespace tolva::test
