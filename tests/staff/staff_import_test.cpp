// The employee import through the real API, on workbooks written by the
// test: all or nothing, the locations and departments it makes included,
// the conversions of the cells, and updates by employee code that keep what
// the sheet does not carry.
#include <gtest/gtest.h>

#include "api/helpers/nlohmann_json.h"
#include "tests/staff/staff_fixture.h"
#include "tests/support/real_values.h"

namespace tolva::test {
namespace {

using json = nlohmann::json;
using Row = std::vector<std::string>;

const Row kHeader = {"Last",     "First",   "Middle",     "Born",    "NID",     "Location", "Department",
                     "Position", "Phone",   "Mail",       "Hired",   "Left",    "Type",     "Salary",
                     "Rate",     "Days",    "Hours",      "OS",      "OE",      "NS",       "NE",
                     "MinWage",  "Address", "City",       "Postal",  "Country", "Code",     "Bank",
                     "Account",  "TIN",     "PhilHealth", "PagIBIG", "SSS",     "RDO"};

// A good row: last name, location, department, hire date, code.
Row SheetRow(const std::string& last, const std::string& location, const std::string& department,
             const std::string& hired, const std::string& code) {
    Row r(34);
    r[0] = last;
    r[1] = "First";
    r[5] = location;
    r[6] = department;
    r[10] = hired;
    r[12] = "M";
    r[26] = code;
    return r;
}

class StaffImportTest : public StaffTest {
  protected:
    Answer Import(const std::vector<Row>& rows) {
        std::vector<std::vector<std::string>> all = {kHeader};
        all.insert(all.end(), rows.begin(), rows.end());
        return Upload("/staff/import", Workbook(all));
    }
};

TEST_F(StaffImportTest, OneRefusedRowStoresNoEmployeeAndNoPlace) {
    Add("/location", {{"name", "Manila"}});
    std::vector<Row> rows;
    for (int i = 1; i <= 10; ++i)
        rows.push_back(SheetRow("Emp" + std::to_string(i), i % 2 ? "MANILA" : "Cebu", "Sales",
                                i == 7 ? "" : "2024-03-01", "E" + std::to_string(i)));
    // No last name: not counted, but its places are made too.
    rows.push_back(SheetRow("", "Davao", "Support", "2024-03-01", "E11"));
    auto a = Import(rows);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["records_total"], 10);
    EXPECT_EQ(a.result()["records_skipped"], 1);
    EXPECT_EQ(a.result()["records_success"], 0);
    EXPECT_EQ(a.result()["skipped_rows"], json::array({"Row #8: Hired date is mandatory"}));
    EXPECT_EQ(SqlInt("SELECT count(*) FROM staffs"), 0);
    EXPECT_EQ(SqlText("SELECT group_concat(name, ',') FROM (SELECT name FROM locations ORDER BY id)"),
              "Manila");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM departments"), 0);
}

// Cells one character beyond their bound in sheet rows 77 (a last name) and
// 90 (a location): found while the rows are judged, named by row and
// column; no employee is stored and no such location made, so that the
// corrected file, whose rows carry no code, stores every row once.
TEST_F(StaffImportTest, ACellTooLongToStoreKeepsTheFileOutAndTheCorrectedFileStoresEachRowOnce) {
    std::vector<Row> rows;
    for (int i = 2; i <= 121; ++i)
        rows.push_back(SheetRow("Emp" + std::to_string(i), "Manila", "", "2024-03-01", ""));
    std::vector<Row> bad = rows;
    bad[75][0] = std::string(256, 'x');
    bad[88][5] = std::string(256, 'y');
    auto a = Import(bad);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["records_total"], 120);
    EXPECT_EQ(a.result()["records_success"], 0);
    EXPECT_EQ(a.result()["records_fail"], 0);
    EXPECT_EQ(a.result()["skipped_rows"],
              json::array({"Row #77: lastname in column A is too long (at most 255 characters)",
                           "Row #90: name in column F is too long (at most 255 characters)"}));
    EXPECT_EQ(a.result()["error_message"], "");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM staffs"), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM locations"), 0);

    auto b = Import(rows);
    ASSERT_EQ(b.api_status(), 0) << b.body;
    EXPECT_EQ(b.result()["records_success"], 120) << b.body;
    EXPECT_EQ(SqlInt("SELECT count(DISTINCT last_name) FROM staffs"), 120);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM staffs"), 120);
}

// An employee's names, address and bank as people write them, and the
// location and department the sheet names: stored whole, read back equal.
TEST_F(StaffImportTest, RealValuesAreStoredWhole) {
    const std::vector<RealValue> values = {
        {0, "lastname", "Dela Cruz-Macaraeg y Fernandez Jr."},
        {1, "firstname", "Maria Concepcion Esperanza Lourdes"},
        {2, "middlename", "Villanueva-Santiago de los Reyes"},
        {6, "department", "Human Resources and Administration"},
        {7, "position", "Senior Human Resources Generalist"},
        {9, "email", "maria.concepcion.reyes@example.com"},
        {22, "address", "Blk 12 Lot 34, Phase 2, Greenfields Subdivision, Brgy. Muzon 3023"},
        {23, "city", "City of San Jose del Monte"},
        {27, "bankname", "Metropolitan Bank and Trust Company"},
        {28, "bankaccount", "EE38 2200 2210 2014 5685"},
    };
    const std::string location = "Head Office - Bonifacio Global City";
    Row row = SheetRow("", location, "", "2024-03-01", "E1");
    for (const auto& v : values) row[v.column] = v.value;
    auto a = Import({row});
    ASSERT_EQ(a.api_status(), 0) << a.body;
    ASSERT_EQ(a.result()["records_success"], 1) << a.body;
    auto s =
        Get("/staff/" + std::to_string(SqlInt("SELECT id FROM staffs WHERE employee_id = 'E1'"))).result();
    for (const auto& v : values)
        EXPECT_EQ(s[v.key].is_object() ? s[v.key]["name"] : s[v.key], v.value) << v.key;
    EXPECT_EQ(Get("/location/" + std::to_string(s["location_id"].get<int64_t>())).result()["name"], location);
}

TEST_F(StaffImportTest, CellsConvertAndCodesUpdateKeepingWhatTheSheetLacks) {
    const int64_t stored =
        Add("/staff", StaffTest::Employee("Old", "Name", {{"employee_id", "E1"}, {"leave_vl", 15}}));
    Sql("UPDATE staffs SET server_id = 40, prev_employer_name = 'Acme' WHERE id = " + std::to_string(stored));

    Row update = SheetRow("Cruz", "Cebu", "", "2024-03-01", "E1");
    update[13] = "3,5";  // salary
    update[15] = "5";
    update[16] = "8";
    update[21] = "Y";
    update[30] = "PH-1";  // PhilHealth
    Row fresh = SheetRow("Reyes", "", "Sales", "2024-03-02", "E2");
    fresh[14] = "1,234.50";  // not a number: 0
    fresh[21] = "yes";
    auto a = Import({update, fresh});
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["records_total"], 2);
    EXPECT_EQ(a.result()["records_success"], 2);

    auto s = Get("/staff/" + std::to_string(stored)).result();
    EXPECT_EQ(s["lastname"], "Cruz");
    EXPECT_EQ(s["salary"], 3.5);
    EXPECT_EQ(s["minimum_salary"], 1);
    EXPECT_EQ(s["dont_have_philhealth"], 0);
    EXPECT_EQ(s["dont_have_sss"], 1);
    EXPECT_EQ(s["leave_vl"], 15);
    EXPECT_EQ(s["prev_employer_name"], "Acme");
    EXPECT_EQ(s["ServerID"], 40);
    EXPECT_EQ(s["location_id"], SqlInt("SELECT id FROM locations WHERE name = 'Cebu'"));

    const int64_t added = SqlInt("SELECT id FROM staffs WHERE employee_id = 'E2'");
    auto n = Get("/staff/" + std::to_string(added)).result();
    EXPECT_EQ(n["billing_rate"], 0);
    EXPECT_EQ(n["minimum_salary"], 0);
    EXPECT_EQ(n["department"]["name"], "Sales");
    EXPECT_FALSE(n["UUID"].get<std::string>().empty());
    EXPECT_EQ(SqlInt("SELECT count(*) FROM staffs"), 2);
}

// A birth date is a real date written YYYY-MM-DD: a row giving another is
// refused and the file stores nothing; a row that gives an employee's
// birth date as an older version stored it changes nothing of it and passes.
TEST_F(StaffImportTest, ABirthDateIsARealDateOrTheOneStored) {
    const int64_t stored = Add("/staff", StaffTest::Employee("Old", "Name", {{"employee_id", "E1"}}));
    Sql("UPDATE staffs SET date_of_birth = '07/15/1990' WHERE id = " + std::to_string(stored));
    Row same = SheetRow("Cruz", "", "", "2024-03-01", "E1");
    same[3] = "07/15/1990";
    for (const char* born : {"07/16/1990", "1990-02-30", "June 1990"}) {
        Row fresh = SheetRow("Reyes", "", "", "2024-03-02", "E2");
        fresh[3] = born;
        auto a = Import({same, fresh});
        ASSERT_EQ(a.api_status(), 0) << a.body;
        EXPECT_EQ(a.result()["skipped_rows"],
                  json::array({"Row #3: Date of birth must be a date written YYYY-MM-DD"}))
            << born;
        EXPECT_EQ(SqlInt("SELECT count(*) FROM staffs"), 1) << born;
    }
    Row fresh = SheetRow("Reyes", "", "", "2024-03-02", "E2");
    fresh[3] = "1990-07-15";
    auto a = Import({same, fresh});
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["records_success"], 2) << a.body;
    EXPECT_EQ(SqlText("SELECT group_concat(last_name || ':' || date_of_birth, ',') FROM "
                      "(SELECT * FROM staffs ORDER BY id)"),
              "Cruz:07/15/1990,Reyes:1990-07-15");
}

}  // namespace
}  // namespace tolva::test
