// The calendar and time-sheet imports: workbooks written at test time, the
// whole file refused for one bad row or item, decimal commas, the item cap
// and the payroll-run check.
#include <set>
#include <tuple>

#include "tests/staff/time_fixture.h"

namespace tolva::test {
namespace time_imports {

using nlohmann::json;

class ImportsTest : public TimeTest {};

TEST_F(ImportsTest, CalendarImportRefusesTheWholeFileForAStoredDateAndType) {
    auto stored = Post("/calendar", {{"event", "Christmas"}, {"event_date", "2024-12-25"}, {"type", "NH"}});
    ASSERT_EQ(stored.api_status(), 0) << stored.body;
    const XlsxRow header = {"Event", "Date", "Type", "Memo"};
    // The sheet has four data rows, and the one without an event is left out of the total, which
    // makes 3. Row numbers still follow the sheet, with the header as row 1, so the bad date is
    // reported in row 5.
    auto a = Upload("/calendar/import", Workbook({header,
                                                  {"Christmas again", "2024-12-25", "NH"},  // row 2
                                                  {"", "2024-12-31", "NH"},                 // not counted
                                                  {"New year", "2025-01-01", "NH"},
                                                  {"Bad", "2025-1-02", "NH"}}));  // row 5
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["records_total"], 3);
    EXPECT_EQ(a.result()["records_skipped"], 2);
    ASSERT_EQ(a.result()["skipped_rows"].size(), 2u);
    EXPECT_EQ(a.result()["skipped_rows"][0], "Row #2: Type NH already exists on the event date");
    // Only the row number is pinned down here, not the wording of the date error.
    EXPECT_TRUE(a.result()["skipped_rows"][1].get<std::string>().starts_with("Row #5: ")) << a.body;
    // The New year row was valid, yet it is not stored either: the one entry is the Christmas
    // posted at the start.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM calendars"), 1);

    // Equal new rows of one file are both stored; an empty type never repeats.
    auto b = Upload("/calendar/import", Workbook({header,
                                                  {"New year", "2025-01-01", "NH"},
                                                  {"New year", "2025-01-01", "NH"},
                                                  {"Christmas", "2024-12-25", ""}}));
    ASSERT_EQ(b.api_status(), 0) << b.body;
    EXPECT_EQ(b.result()["records_success"], 3) << b.body;
    EXPECT_EQ(Get("/calendar?year=2025").result().size(), 2u);
    // The day now holds the posted entry of type NH and the imported one with an empty type, which
    // was not taken for a repeat.
    auto day = Get("/calendar/getday?day=2024-12-25");
    ASSERT_EQ(day.result().size(), 2u) << day.body;
}

// A type one character beyond its bound is named with its row and column and
// keeps the file out; the corrected file is stored.
TEST_F(ImportsTest, CalendarImportNamesACellTooLongToStore) {
    const XlsxRow header = {"Event", "Date", "Type", "Memo"};
    const XlsxRow good = {"Araw ng Kagitingan", "2024-04-09", "RH"};
    // The good row comes before the one with 256 characters, so a server that stored rows as it
    // read them would leave one behind.
    auto a = Upload("/calendar/import",
                    Workbook({header, good, {"Labour Day", "2024-05-01", std::string(256, 't')}}));
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["records_total"], 2);
    // Counts the faulty row alone, although the good one is kept out with it.
    EXPECT_EQ(a.result()["records_skipped"], 1);
    EXPECT_EQ(a.result()["skipped_rows"],
              json::array({"Row #3: type in column C is too long (at most 255 characters)"}));
    EXPECT_EQ(SqlInt("SELECT count(*) FROM calendars"), 0);

    auto b = Upload("/calendar/import", Workbook({header, good, {"Labour Day", "2024-05-01", "RH"}}));
    EXPECT_EQ(b.result()["records_success"], 2) << b.body;
    EXPECT_EQ(SqlInt("SELECT count(*) FROM calendars"), 2);
}

// A time sheet's header: employee, date, location, one column per pay rate
// (Regular, Overtime), tardiness, absence.
const XlsxRow kSheetHeader = {"Employee", "Date", "Location", "Regular", "Overtime", "Late", "Absent"};

TEST_F(ImportsTest, TimeSheetReadsDecimalCommasAndRoundsToTheMinute) {
    int64_t office = AddLocation("Main Office");
    int64_t s = AddStaff();
    // The first row gives three items (regular, overtime, late) and the second two: the 0 is a
    // time record of no length and the 8 an absence, while the word in the overtime column is
    // passed over. The row without an employee gives none, so the total is 5. The location is
    // matched without regard to case.
    auto a = Upload("/timeactivity/import", Workbook({kSheetHeader,
                                                      {"E1", "2024-03-04", "main office", "7,5", "8.2", "1"},
                                                      {"E1", "2024-03-05", "", "0", "text", "", "8"},
                                                      {"", "2024-03-06", "", "8"}}));
    ASSERT_EQ(a.api_status(), 0) << a.body;
    const json& r = a.result();
    EXPECT_EQ(r["records_total"], 5);
    EXPECT_EQ(r["records_success"], 5);
    EXPECT_EQ(r["timeactivities_success"], 3);
    EXPECT_EQ(r["absentses_success"], 2);
    // With nothing refused the field is null, not an empty list.
    EXPECT_TRUE(r["skipped_rows"].is_null());
    auto list =
        Get("/timeactivity?date_start=2024-03-04&end_date=2024-03-05&employee_id=0&department_id=0"
            "&location_id=0");
    // Collected into a set so that the order of the list does not matter; the three expected
    // records all differ.
    std::set<std::tuple<std::string, int64_t, int64_t, int64_t>> got;
    for (const auto& t : list.result())
        got.emplace(t["overtimerate_name"].get<std::string>(), t["hours"].get<int64_t>(),
                    t["minutes"].get<int64_t>(), t["location_id"].get<int64_t>());
    // 7,5 hours are 7:30 and 8.2 hours are 8:12. In binary 8.2 lies just under its value, so
    // cutting off the minutes instead of rounding them would give 11. An empty location is stored
    // as 0.
    EXPECT_EQ(got, (std::set<std::tuple<std::string, int64_t, int64_t, int64_t>>{
                       {"Regular", 7, 30, office}, {"Overtime", 8, 12, office}, {"Regular", 0, 0, 0}}));
    EXPECT_EQ(
        SqlInt("SELECT count(*) FROM absences WHERE type = 'T' AND CAST(time AS REAL) = 1 AND staff_id = " +
               std::to_string(s)),
        1);
}

TEST_F(ImportsTest, TimeSheetRefusesEverythingForOneBadItem) {
    AddStaff();
    // The run is a draft and has taken no records, yet its period alone is enough to refuse a time
    // sheet's rows.
    AddPayroll("2024-05-01", "2024-05-15");
    auto a = Upload("/timeactivity/import", Workbook({kSheetHeader,
                                                      {"E1", "2024-05-16", "", "8"},
                                                      {"E1", "2024-05-10", "", "8", "", "1"},  // row 2
                                                      {"E9", "2024-05-17", "", "8"}}));        // row 3
    ASSERT_EQ(a.api_status(), 0) << a.body;
    // Items are counted here, not rows: the row of 10 May has regular hours and a tardiness, so it
    // counts twice and its message appears twice. With E9 that makes 3. The messages count the
    // header as row 1, which turns the second data row into Row #3.
    EXPECT_EQ(a.result()["records_skipped"], 3);
    EXPECT_EQ(a.result()["skipped_rows"], json({"Row #3: 2024-05-10 payroll is already prepared",
                                                "Row #3: 2024-05-10 payroll is already prepared",
                                                "Row #4: Employee with id E9 does not exist"}));
    // The row of 16 May lies outside the run and has a known employee, but it is kept out with the
    // others.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM time_activities") + SqlInt("SELECT count(*) FROM absences"), 0);
}

TEST_F(ImportsTest, TimeSheetTakesAtMost3000ItemsAndNeedsThePayRates) {
    AddStaff();
    std::vector<XlsxRow> rows = {kSheetHeader};
    // Each row carries a regular and an overtime hour, so 1500 rows make exactly 3000 items. The
    // single hour added after the loop is item 3001, while the sheet has far fewer rows than the
    // cap.
    for (int i = 0; i < 1500; ++i) rows.push_back({"E1", "2024-03-04", "", "1", "1"});
    rows.push_back({"E1", "2024-03-05", "", "1"});
    const std::string big = Workbook(rows);
    EXPECT_EQ(Upload("/timeactivity/import", big).error_reason(),
              "Max import size is 3000 rows/items (current is 3001)");
    // The import is refused as a whole, not cut off after the first 3000 items.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM time_activities"), 0);

    // Without pay rates the columns cannot be placed: hours would be read as tardiness.
    Sql("DELETE FROM overtime_rates");
    auto a = Upload("/timeactivity/import", Workbook({kSheetHeader, {"E1", "2024-03-04", "", "8"}}));
    EXPECT_EQ(a.api_status(), 1) << a.body;
    // The 8 stands in the first column after the location, where tardiness would begin if there
    // were no pay rates. An absence found here would mean that worked hours had been stored as
    // lateness.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM absences"), 0);
}

}  // namespace time_imports
}  // namespace tolva::test
