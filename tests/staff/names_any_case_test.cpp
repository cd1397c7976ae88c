// Names typed in capitals, or in another Unicode form, find the record
// stored in small letters, in every alphabet: the employee import's work
// locations and departments, the time sheet's locations and the employee
// list's search. An employee import that updates by code keeps an old long
// text it does not change.
#include <gtest/gtest.h>

#include "api/helpers/nlohmann_json.h"
#include "tests/staff/staff_fixture.h"
#include "tests/staff/time_fixture.h"
#include "tests/support/name_cases.h"
#include "tests/support/xlsx_files.h"

namespace tolva::test {
namespace {

using json = nlohmann::json;
using Row = std::vector<std::string>;

// Columns A to AH: last name, location (F), department (G), hire date (K),
// salary type (M), address (W) and code (AA).
Row EmployeeRow(const std::string& last, const std::string& location, const std::string& department,
                const std::string& code, const std::string& address = "") {
    Row r(34);
    r[0] = last;
    r[1] = "Maria";
    r[5] = location;
    r[6] = department;
    r[10] = "2024-03-01";
    r[12] = "M";
    r[22] = address;
    r[26] = code;
    return r;
}

class NamesAnyCaseTest : public StaffTest {
  protected:
    // The rows under a title row; the cell text `mark` becomes `text` in the
    // file (a workbook writer holds cells to 32,767 characters, a file need not).
    Answer Import(const std::vector<Row>& rows, const std::string& mark = "", const std::string& text = "") {
        std::vector<Row> all = {Row(34, "title")};
        all.insert(all.end(), rows.begin(), rows.end());
        std::string bytes = Workbook(all);
        if (!mark.empty())
            bytes = EditXlsxPart(bytes, "xl/sharedStrings.xml", [&](std::string part) {
                const size_t at = part.find(mark);
                EXPECT_NE(at, std::string::npos);
                if (at != std::string::npos) part.replace(at, mark.size(), text);
                return part;
            });
        return Upload("/staff/import", bytes);
    }
};

TEST_F(NamesAnyCaseTest, TheEmployeeImportFindsLocationsAndDepartmentsInAnyCase) {
    std::vector<Row> rows;
    std::vector<std::pair<int64_t, int64_t>> want;  // location, department of each row
    int n = 0;
    for (const auto& c : NameCases()) {
        want.emplace_back(Add("/location", {{"name", c.stored}}), Add("/department", {{"name", c.stored}}));
        rows.push_back(EmployeeRow("Santos", c.typed, c.typed, "C" + std::to_string(++n)));
    }
    auto a = Import(rows);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    ASSERT_EQ(a.result()["records_success"], NameCases().size()) << a.body;
    EXPECT_EQ(SqlInt("SELECT count(*) FROM locations"), static_cast<int64_t>(NameCases().size()));
    EXPECT_EQ(SqlInt("SELECT count(*) FROM departments"), static_cast<int64_t>(NameCases().size()));
    for (size_t i = 0; i < NameCases().size(); ++i) {
        SCOPED_TRACE(NameCases()[i].typed);
        const std::string code = "'C" + std::to_string(i + 1) + "'";
        EXPECT_EQ(SqlInt("SELECT location_id FROM staffs WHERE employee_id = " + code), want[i].first);
        EXPECT_EQ(SqlInt("SELECT department_id FROM staffs WHERE employee_id = " + code), want[i].second);
    }
}

// Names new to the company, written twice in one file in two cases, make one
// location and one department each, named as first written.
TEST_F(NamesAnyCaseTest, ANewNameWrittenInTwoCasesMakesOneRecord) {
    std::vector<Row> rows;
    int n = 0;
    for (const auto& c : NameCases()) {
        rows.push_back(EmployeeRow("Reyes", c.stored, c.stored, "R" + std::to_string(++n)));
        rows.push_back(EmployeeRow("Cruz", c.typed, c.typed, "R" + std::to_string(++n)));
    }
    auto a = Import(rows);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    ASSERT_EQ(a.result()["records_success"], 2 * NameCases().size()) << a.body;
    for (const char* table : {"locations", "departments"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(SqlInt(std::string("SELECT count(*) FROM ") + table),
                  static_cast<int64_t>(NameCases().size()));
        for (const auto& c : NameCases())
            EXPECT_EQ(
                SqlInt(std::string("SELECT count(*) FROM ") + table + " WHERE name = '" + c.stored + "'"), 1);
    }
    EXPECT_EQ(SqlInt("SELECT count(DISTINCT location_id) FROM staffs"),
              static_cast<int64_t>(NameCases().size()));
}

TEST_F(NamesAnyCaseTest, TheEmployeeListFindsNamesInAnyCase) {
    for (const auto& c : NameCases()) {
        SCOPED_TRACE(c.typed);
        Sql("DELETE FROM staffs");
        const int64_t id = Add("/staff", Employee(c.stored, "Villanueva", {{"employee_id", "Q1"}}));
        auto list = Get("/staff?employee_id=0&q=" + QueryValue(c.typed));
        ASSERT_EQ(list.api_status(), 0) << list.body;
        ASSERT_EQ(list.result().size(), 1u) << list.body;
        EXPECT_EQ(list.result()[0]["id"], id);
    }
    // A part of the last name, in capitals.
    auto list = Get("/staff?employee_id=0&q=" + QueryValue("VILLANU"));
    EXPECT_EQ(list.result().size(), 1u) << list.body;
}

// An address stored before the bounds existed, 70,006 characters, comes
// back unchanged in the sheet that updates the employee by code: accepted,
// as PUT accepts it. A changed long address is refused naming its cell.
TEST_F(NamesAnyCaseTest, AnUpdateByCodeKeepsAnOldLongTextItDoesNotChange) {
    const int64_t id = Add("/staff", Employee("Maria", "Santos", {{"employee_id", "E-77"}}));
    const std::string old_address(70'006, 'a');
    Sql("UPDATE staffs SET address = '" + old_address + "' WHERE id = " + std::to_string(id));

    auto a = Import({EmployeeRow("Santos-Reyes", "", "", "E-77", "@address@")}, "@address@", old_address);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["records_success"], 1) << a.result()["skipped_rows"];
    auto stored = Get("/staff/" + std::to_string(id)).result();
    EXPECT_EQ(stored["lastname"], "Santos-Reyes");
    EXPECT_EQ(stored["address"], old_address);

    auto b = Import({EmployeeRow("Santos", "", "", "E-77", "@address@")}, "@address@", old_address + "b");
    ASSERT_EQ(b.api_status(), 0) << b.body;
    EXPECT_EQ(b.result()["records_success"], 0);
    EXPECT_EQ(b.result()["skipped_rows"],
              json::array({"Row #2: address in column W is too long (at most 65536 characters)"}));
    EXPECT_EQ(Get("/staff/" + std::to_string(id)).result()["lastname"], "Santos-Reyes");

    // A new employee's long address is refused as before.
    auto c = Import({EmployeeRow("Cruz", "", "", "E-78", "@address@")}, "@address@", old_address);
    EXPECT_EQ(c.result()["records_success"], 0) << c.body;
    EXPECT_EQ(SqlInt("SELECT count(*) FROM staffs"), 1);
}

// An old long location name, named again in the sheet, finds its location:
// nothing is stored under it, so nothing is refused.
TEST_F(NamesAnyCaseTest, AnOldLongLocationNameNamedAgainIsFound) {
    const int64_t loc = Add("/location", {{"name", "Cavite"}});
    const std::string old_name = "Parañaque " + std::string(300, 'x');
    Sql("UPDATE locations SET name = '" + old_name + "' WHERE id = " + std::to_string(loc));
    auto a = Import({EmployeeRow("Santos", "PARAÑAQUE " + std::string(300, 'X'), "", "E-1")});
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["records_success"], 1) << a.body;
    EXPECT_EQ(SqlInt("SELECT location_id FROM staffs"), loc);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM locations"), 1);
}

// Locations and departments received from other machines as twins (one
// name in two cases): a row naming them is refused, naming the records, and
// the file stores nothing; it is never given the first of them.
TEST_F(NamesAnyCaseTest, ARowNamingTwinsIsRefusedNamingThem) {
    Sql("INSERT INTO locations (name) VALUES ('SAN ISIDRO TWIN'), ('San Isidro Twin')");
    Sql("INSERT INTO departments (name) VALUES ('Sales'), ('SALES')");
    const int64_t loc = SqlInt("SELECT min(id) FROM locations");
    const int64_t dep = SqlInt("SELECT min(id) FROM departments");
    const std::string l1 = std::to_string(loc), l2 = std::to_string(loc + 1);
    const std::string d1 = std::to_string(dep), d2 = std::to_string(dep + 1);
    auto a =
        Import({EmployeeRow("Santos", "Makati", "", "T1"), EmployeeRow("Reyes", "san isidro twin ", "", "T2"),
                EmployeeRow("Cruz", "Makati", "sales", "T3")});
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["records_success"], 0) << a.body;
    EXPECT_EQ(
        a.result()["skipped_rows"],
        json::array({"Row #3: Location \"san isidro twin \" matches 2 records: \"SAN ISIDRO TWIN\" (id " +
                         l1 + "), \"San Isidro Twin\" (id " + l2 + ")",
                     "Row #4: Department \"sales\" matches 2 records: \"Sales\" (id " + d1 +
                         "), \"SALES\" (id " + d2 + ")"}))
        << a.body;
    EXPECT_EQ(SqlInt("SELECT count(*) FROM staffs"), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM locations WHERE name = 'San Isidro Twin'"), 1);
}

// Blanks around a name or a run of them inside never make a second
// location: every spelling finds the one "Makati City", stored clean.
TEST_F(NamesAnyCaseTest, BlanksAroundOrInsideANameMakeNoSecondLocation) {
    const std::string spellings[] = {
        "Makati City",
        " Makati City",
        "Makati City ",
        "\tMakati City",
        "Makati\xC2\xA0"
        "City",
        "Makati City\xC2\xA0",
        "\xE3\x80\x80MAKATI CITY",
        "Makati  City",
    };
    std::vector<Row> rows;
    int n = 0;
    for (const auto& s : spellings) rows.push_back(EmployeeRow("Santos", s, s, "W" + std::to_string(++n)));
    auto a = Import(rows);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["records_success"], std::size(spellings)) << a.body;
    EXPECT_EQ(SqlInt("SELECT count(*) FROM locations"), 1);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM departments"), 1);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM locations WHERE name = 'Makati City'"), 1);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM departments WHERE name = 'Makati City'"), 1);
    EXPECT_EQ(SqlInt("SELECT count(DISTINCT location_id) FROM staffs"), 1);

    // A location added by the route with blanks around it is found too.
    Sql("DELETE FROM staffs");
    const int64_t taguig = Add("/location", {{"name", "\xC2\xA0Taguig  Bodega "}});
    auto b = Import({EmployeeRow("Cruz", "taguig bodega", "", "W9")});
    EXPECT_EQ(b.result()["records_success"], 1) << b.body;
    EXPECT_EQ(SqlInt("SELECT location_id FROM staffs"), taguig);
}

class TimeSheetNamesTest : public TimeTest {};

// The location named in a time sheet, typed in capitals, is the one the
// time record gets, never the employee's own.
TEST_F(TimeSheetNamesTest, TheTimeSheetFindsItsLocationInAnyCase) {
    const int64_t own = AddLocation("Head Office");
    AddStaff({{"location_id", std::to_string(own)}});
    std::vector<XlsxRow> rows = {{"Employee", "Date", "Location", "Regular"}};
    std::vector<int64_t> want;
    int day = 0;
    for (const auto& c : NameCases()) {
        want.push_back(AddLocation(c.stored));
        char date[32];
        std::snprintf(date, sizeof date, "2024-03-%02d", ++day);
        rows.push_back({"E1", date, c.typed, "8"});
    }
    auto a = Upload("/timeactivity/import", Workbook(rows));
    ASSERT_EQ(a.api_status(), 0) << a.body;
    ASSERT_EQ(a.result()["timeactivities_success"], NameCases().size()) << a.body;
    for (size_t i = 0; i < want.size(); ++i) {
        char date[32];
        std::snprintf(date, sizeof date, "2024-03-%02d", static_cast<int>(i + 1));
        EXPECT_EQ(SqlInt(std::string("SELECT location_id FROM time_activities WHERE date = '") + date + "'"),
                  want[i])
            << NameCases()[i].typed;
    }
}

// A time sheet naming a location two records share (received as twins) is
// refused for that row, naming both; it never takes the first of them, nor
// the employee's own.
TEST_F(TimeSheetNamesTest, ALocationTwoRecordsShareIsNamedNotChosen) {
    const int64_t own = AddLocation("Head Office");
    AddStaff({{"location_id", std::to_string(own)}});
    Sql("INSERT INTO locations (name) VALUES ('Pasig Depot'), ('PASIG DEPOT')");
    const int64_t twin = SqlInt("SELECT id FROM locations WHERE name = 'Pasig Depot'");
    auto a = Upload("/timeactivity/import", Workbook({{"Employee", "Date", "Location", "Regular"},
                                                      {"E1", "2024-03-04", "pasig  depot", "8"}}));
    ASSERT_EQ(a.api_status(), 0) << a.body;
    ASSERT_EQ(a.result()["skipped_rows"].size(), 1u) << a.body;
    EXPECT_TRUE(a.result()["skipped_rows"][0].get<std::string>().ends_with(
        ": Location \"pasig  depot\" matches 2 records: \"Pasig Depot\" (id " + std::to_string(twin) +
        "), \"PASIG DEPOT\" (id " + std::to_string(twin + 1) + ")"))
        << a.body;
    EXPECT_EQ(SqlInt("SELECT count(*) FROM time_activities"), 0);
}

}  // namespace
}  // namespace tolva::test
