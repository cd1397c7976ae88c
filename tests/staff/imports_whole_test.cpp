// The employee, calendar and time-sheet imports as one table: a refused
// file, or one whose write fails late, leaves every table it touches as it
// was (the work locations and departments it would have made included), and
// each refused row is named by its own row number in the sheet.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "api/helpers/nlohmann_json.h"
#include "tests/staff/time_fixture.h"
#include "tests/support/import_counts.h"

namespace tolva::test {
namespace {

using json = nlohmann::json;

const char* const kWholeTables[] = {"staffs", "locations", "departments", "calendars", "time_activities", "absences"};

// An employee row: last name, location, department and hire date.
XlsxRow WholeEmployeeRow(const std::string& last, const std::string& location, const std::string& department,
                    const std::string& hired) {
    XlsxRow r(34, XlsxCell(""));
    r[0] = last;
    r[1] = "First";
    r[5] = location;
    r[6] = department;
    r[10] = hired;
    r[12] = "M";
    return r;
}

struct WholeCase {
    const char* path;
    XlsxRow header;
    std::function<XlsxRow(int i)> good;  // the i-th good row, each new places where the import makes them
    XlsxRow bad;                         // a row the import refuses
    std::string refusal;                 // what it says of it, after "Row #<n>: "
    const char* table;                   // where the good rows go
    const char* name_column;             // of `table`, holding "Row <i>" for the good row i
};

class ImportsWholeTest : public TimeTest {
  protected:
    std::vector<WholeCase> Cases() {
        return {
            {"/staff/import",
             XlsxRow(34, XlsxCell("Title")),
             [](int i) {
                 return WholeEmployeeRow("Row " + std::to_string(i), "Makati " + std::to_string(i),
                                    "Dept " + std::to_string(i), "2024-03-01");
             },
             WholeEmployeeRow("Nobody", "Makati", "Sales", ""),
             "Hired date is mandatory",
             "staffs",
             "last_name"},
            {"/calendar/import",
             {"Event", "Date", "Type", "Memo"},
             [](int i) { return XlsxRow{"Row " + std::to_string(i), "2024-01-01", "", ""}; },
             {"Bad", "", "NH"},
             "Date is mandatory",
             "calendars",
             "event"},
            {"/timeactivity/import",
             {"Employee", "Date", "Location", "Regular", "Overtime", "Late", "Absent"},
             [](int i) {
                 // Day i of 2024 from 2024-01-01, so each row is a record of its own.
                 const int day = (i - 1) % 28 + 1, month = (i - 1) / 28 + 1;
                 char date[32];
                 std::snprintf(date, sizeof date, "2024-%02d-%02d", month, day);
                 return XlsxRow{"E1", date, "", "8"};
             },
             {"E9", "2024-03-04", "", "8"},
             "Employee with id E9 does not exist",
             "time_activities",
             nullptr},
        };
    }

    std::map<std::string, int64_t> TableCounts() {
        std::map<std::string, int64_t> out;
        for (const char* t : kWholeTables) out[t] = SqlInt(std::string("SELECT count(*) FROM ") + t);
        return out;
    }
};

// Header on row 1, data from row 2, a blank row 3: the refused row 4 is
// "Row #4".
TEST_F(ImportsWholeTest, ARefusedRowIsNamedByItsSheetRow) {
    AddStaff();
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.path);
        auto a = Upload(c.path, Workbook({c.header, c.good(1), {}, c.bad}));
        ASSERT_EQ(a.api_status(), 0) << a.body;
        EXPECT_EQ(a.result()["skipped_rows"], json({"Row #4: " + c.refusal})) << a.body;
    }
}

// 120 rows, the good ones naming places the import would make; the refused
// row 77 keeps the whole file out.
TEST_F(ImportsWholeTest, ARefusedFileStoresNothing) {
    AddStaff();
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.path);
        std::vector<XlsxRow> rows = {c.header};
        for (int i = 1; i <= 119; ++i) rows.push_back(c.good(i));
        rows.insert(rows.begin() + 76, c.bad);  // sheet row 77
        const auto before = TableCounts();
        auto a = Upload(c.path, Workbook(rows));
        ASSERT_EQ(a.api_status(), 0) << a.body;
        EXPECT_EQ(a.result()["records_success"], 0);
        EXPECT_EQ(a.result()["skipped_rows"], json({"Row #77: " + c.refusal})) << a.body;
        EXPECT_EQ(TableCounts(), before);
    }
}

// A write that fails after 100 rows were written (a trigger stands for a
// full disk) stores nothing of the file, places included, and says why.
TEST_F(ImportsWholeTest, AWriteFailingLateStoresNothingAndSaysSo) {
    AddStaff();
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.path);
        std::vector<XlsxRow> rows = {c.header};
        for (int i = 1; i <= 120; ++i) rows.push_back(c.good(i));
        Sql(std::string("CREATE TRIGGER fail_late BEFORE INSERT ON ") + c.table + " WHEN (SELECT count(*) FROM " +
            c.table + ") >= 100 BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
        const auto before = TableCounts();
        auto a = Upload(c.path, Workbook(rows));
        Sql("DROP TRIGGER fail_late");
        ASSERT_EQ(a.api_status(), 0) << a.body;
        EXPECT_EQ(CountsOf(a.result()), tolva::test::Counts(120, 0, 120, 0)) << a.body;
        EXPECT_NE(a.result()["error_message"].get<std::string>().find("injected failure"), std::string::npos)
            << a.body;
        EXPECT_EQ(TableCounts(), before);

        // The same file once the store works again: every row once.
        auto b = Upload(c.path, Workbook(rows));
        ASSERT_EQ(b.api_status(), 0) << b.body;
        EXPECT_EQ(b.result()["records_success"], 120) << b.body;
        if (c.name_column) {
            EXPECT_EQ(SqlInt(std::string("SELECT count(DISTINCT ") + c.name_column + ") FROM " + c.table +
                             " WHERE " + c.name_column + " LIKE 'Row %'"),
                      120);
        }
    }
}

}  // namespace
}  // namespace tolva::test
