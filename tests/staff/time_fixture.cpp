/*
 * Sets up a company with an administrator and two pay rates, then lets tests add rows with plain
 * SQL, so the API's own checks do not apply to them. Each Add method inserts one row and takes the
 * table's highest id as the new one, which holds as long as nothing else inserts in between.
 * Values are joined into the statement as they are: AddStaff expects text with its SQL quotes,
 * while the other methods add the quotes themselves.
 */
#include "tests/staff/time_fixture.h"

namespace tolva::test {

void TimeTest::SetUp() {
    OpenCompany({.account = "time-a", .name = "Time Test"});
    // A fatal failure inside OpenCompany leaves that function only; without this check the set-up
    // would go on without a company.
    if (HasFatalFailure()) return;
    admin_id_ = AddUser("admin", 1);
    admin_token_ = TokenFor(admin_id_, "admin");
    // Leaves Regular and Overtime as the only pay rates, which the time sheets rely on with their
    // one column per rate.
    Sql("DELETE FROM overtime_rates");
    Sql("INSERT INTO companies (name, country) SELECT 'Time Test', 'PH' WHERE NOT EXISTS (SELECT 1 FROM "
        "companies)");
    regular_ = AddPayRate("Regular", 100, "basic", "RD");
    overtime_ = AddPayRate("Overtime", 125, "ot", "OT");
}

int64_t TimeTest::AddStaff(const std::map<std::string, std::string>& columns) {
    std::map<std::string, std::string> c = {{"first_name", "'Ann'"},
                                            {"last_name", "'Lee'"},
                                            {"employee_id", "'E1'"},
                                            {"billing_rate_hour", "100"},
                                            {"salary", "0"},
                                            {"workdays_in_week", "5"},
                                            {"workhours_in_day", "8"},
                                            {"salary_type", "'M'"},
                                            {"leave_vl", "0"},
                                            {"leave_sl", "0"},
                                            {"hired_date", "'2020-01-01'"},
                                            {"released_date", "''"},
                                            {"location_id", "0"}};
    for (const auto& [k, v] : columns) c[k] = v;
    std::string names, values;
    // Names and values are built in the same pass, so each value stays under its column.
    for (const auto& [k, v] : c) {
        names += (names.empty() ? "" : ", ") + k;
        values += (values.empty() ? "" : ", ") + v;
    }
    Sql("INSERT INTO staffs (" + names + ") VALUES (" + values + ")");
    return SqlInt("SELECT max(id) FROM staffs");
}

int64_t TimeTest::AddPayRate(const std::string& name, double rate, const std::string& type,
                             const std::string& code) {
    Sql("INSERT INTO overtime_rates (name, rate, type, code) VALUES ('" + name + "', " +
        std::to_string(rate) + ", '" + type + "', '" + code + "')");
    return SqlInt("SELECT max(id) FROM overtime_rates");
}

int64_t TimeTest::AddLocation(const std::string& name) {
    Sql("INSERT INTO locations (name) VALUES ('" + name + "')");
    return SqlInt("SELECT max(id) FROM locations");
}

int64_t TimeTest::AddPayroll(const std::string& start, const std::string& end, int confirmed) {
    // Writes the run alone; tests that need records in it set their payroll_id afterwards.
    Sql("INSERT INTO payrolls (date_start, date_end, confirmed) VALUES ('" + start + "', '" + end + "', " +
        std::to_string(confirmed) + ")");
    return SqlInt("SELECT max(id) FROM payrolls");
}

void TimeTest::SetCountry(const std::string& country) {
    Sql("UPDATE companies SET country = '" + country + "'");
}

std::string TimeTest::Workbook(const std::vector<XlsxRow>& rows) {
    // Shared by all tests of the process, so no two workbooks get the same number.
    static int n = 0;
    return WriteWorkbook(api().base() + "time-" + std::to_string(++n) + ".xlsx", "Sheet1", rows);
}

Answer TimeTest::Upload(const std::string& path, const std::string& bytes) {
    return api().upload(path, {{"importFile", bytes, "sheet.xlsx", "application/octet-stream"}},
                        admin_token_);
}

}  // namespace tolva::test
