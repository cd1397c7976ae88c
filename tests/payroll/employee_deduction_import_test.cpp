// The employee-deduction import and the monthly deduction report through the
// real API: rows refused with their numbers while the others are stored,
// names matched ignoring case, recurring rows, number cells that fail the
// whole file, and the report's sums from stored payroll lines.
#include <gtest/gtest.h>

#include <set>

#include "api/db/orm.h"
#include "api/helpers/clock.h"
#include "api/helpers/nlohmann_json.h"
#include "api/services/payroll/recurring.h"
#include "tests/payroll/payroll_fixture.h"

namespace tolva::test {
namespace {

using json = nlohmann::json;

// Column order that the rows in these tests follow: employee, type name, amount, start date,
// recurring flag, months. A row may stop after the date, and it is then stored as a single
// deduction.
const XlsxRow kTitles = {
    "Employee ID",    "Deduction Type", "Amount", "When does the deduction start?", "Is recurring deduction?",
    "Period (months)"};

class DeductionImportTest : public PayrollTest {
  protected:
    // A fatal assertion inside the base SetUp returns only from that function, so the check keeps
    // AddStaff and AddType from running on a fixture that did not come up. Ben's release date,
    // 2024-02-15, is what the refusals for released employees are measured against.
    void SetUp() override {
        PayrollTest::SetUp();
        if (HasFatalFailure()) return;
        ann_ = AddStaff("E1", {{"first_name", "'Ann'"}});
        ben_ = AddStaff("E2", {{"first_name", "'Ben'"}, {"released_date", "'2024-02-15'"}});
        loan_ = AddType("SSS Loan", "SSS");
    }
    // Gives the result object of an accepted file, or a JSON string with the refusal when the
    // whole file failed, so a caller tells the two apart with is_string. The rows are taken by
    // value: adding the titles leaves the caller's vector unchanged, and it can be imported again.
    // With titles on sheet row 1, the first element of the list is row 2.
    json Import(std::vector<XlsxRow> rows, bool titles = true) {
        if (titles) rows.insert(rows.begin(), kTitles);
        auto a = Upload(rows);
        EXPECT_EQ(a.status, 200);
        return a.api_status() == 0 ? a.result() : json(a.error_reason());
    }
    int64_t ann_ = 0, ben_ = 0, loan_ = 0;
};

TEST_F(DeductionImportTest, RefusedRowsAreSkippedWithTheirNumbers) {
    // The rows land on sheet rows 2, 3 and 4, so the unknown employee is named as row 3. The last
    // row says "no" but carries a period of 4: the flag decides, and one row with identificator 0
    // is stored.
    auto r = Import({{"E1", "sss loan", "100", "2024-01-05"},
                     {"NOPE", "SSS Loan", "100", "2024-01-05"},
                     {"E1", "SSS LOAN", "-25.5", "01/20/2024", "no", "4"}});
    EXPECT_EQ(r["records_total"], 3);
    EXPECT_EQ(r["records_success"], 2);
    EXPECT_EQ(r["records_skipped"], 1);
    EXPECT_EQ(r["records_fail"], 0);
    EXPECT_EQ(r["skipped_rows"], json::array({"Row #3: record not found"}));
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].at("date"), "2024-01-20");
    EXPECT_EQ(std::stod(rows[1].at("amount")), -25.5);
    EXPECT_EQ(rows[1].at("ident"), "0");

    // One row to refuse and the text expected after its "Row #3: " prefix.
    struct Case {
        XlsxRow row;
        std::string refusal;
    };
    // Ben's second case starts on 2024-01-16, before his release, but its second month falls on
    // 2024-02-16, a day after it. The whole series is refused, not just the late month. The period
    // cases cover zero, negative, absent and one above the limit of 60.
    const Case cases[] = {
        {{"E1", "SSS Loans", "100", "2024-01-05"}, "Deduction type SSS Loans not found"},
        {{"E1", "SSS Loan", "100", "2024/01/31"},
         "Date could not be parsed as 2006-01-02 or 01/02/2006 format"},
        {{"E1", "SSS Loan", "100", "1/31/2024"},
         "Date could not be parsed as 2006-01-02 or 01/02/2006 format"},
        {{"E2", "SSS Loan", "100", "2024-02-16"}, "Cannot be added for released employees"},
        {{"E2", "SSS Loan", "100", "2024-01-16", "yes", "2"}, "Cannot be added for released employees"},
        {{"E1", "SSS Loan", "0", "2024-01-05"}, "Amount is mandatory"},
        {{"E1", "SSS Loan", "5e12", "2024-01-05"},
         "Amount must be a number between -1000000000000 and 1000000000000"},
        {{"E1", "SSS Loan", "100", "2024-01-05", "Yes", "0"}, "Record is recurring but period is undefined"},
        {{"E1", "SSS Loan", "100", "2024-01-05", "YES", "-1"}, "Record is recurring but period is undefined"},
        {{"E1", "SSS Loan", "100", "2024-01-05", "yes"}, "Record is recurring but period is undefined"},
        {{"E1", "SSS Loan", "100", "2024-01-05", "yes", "61"}, "Maximum recurring period is 60 months"},
    };
    for (const auto& c : cases) {
        // A valid row goes first, so the refused one is always sheet row 3 and the count of 1
        // shows that a refusal does not stop its neighbour from being stored.
        auto one = Import({{"E1", "SSS Loan", "1", "2024-01-05"}, c.row});
        EXPECT_EQ(one["skipped_rows"], json::array({"Row #3: " + c.refusal})) << c.refusal;
        EXPECT_EQ(one["records_success"], 1) << c.refusal;
    }
    // Two rows from the first import plus the valid row of each case; a refused row that slipped
    // in would raise the count.
    EXPECT_EQ(Rows().size(), 2u + std::size(cases));
}

TEST_F(DeductionImportTest, RecurringRowsAreStoredOncePerMonth) {
    auto r = Import({{"E1", "SSS Loan", "100", "01/31/2024", "Yes", "3"}});
    // The total counts rows of the file, while the successes count stored records: one recurring
    // row over three months gives 1 and 3.
    EXPECT_EQ(r["records_total"], 1);
    EXPECT_EQ(r["records_success"], 3);
    // With nothing refused, this reads as null and not as an empty array.
    EXPECT_EQ(r["skipped_rows"], nullptr);
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    std::vector<std::string> dates;
    for (const auto& row : rows) {
        dates.push_back(row.at("date"));
        EXPECT_EQ(row.at("ident"), rows[0].at("ident"));
        EXPECT_NE(row.at("ident"), "0");
    }
    // Each date is one month after the previous one, not after the start. 31 January plus a month
    // is 31 February, which in a leap year rolls over to 2 March; the next is then 2 April, where
    // counting from the start would have given 31 March.
    EXPECT_EQ(dates, (std::vector<std::string>{"2024-01-31", "2024-03-02", "2024-04-02"}));
}

// Two recurring rows of one file (one second) for one employee and type are
// two series: removing a row of one leaves the other whole.
TEST_F(DeductionImportTest, RecurringRowsOfOneFileAreSeriesOfTheirOwn) {
    const auto now = std::chrono::system_clock::now();
    // The lambda returns one captured instant, so both series are made at the same time and an
    // identificator taken from the time alone would be equal for both.
    helpers::SetClockForTests([now] { return now; });
    auto r = Import({{"E1", "SSS Loan", "100", "2024-02-02", "yes", "3"},
                     {"E1", "SSS Loan", "100", "2024-02-02", "yes", "3"}});
    // The override is dropped before the first ASSERT, because a failing ASSERT leaves the test at
    // once and would skip this line.
    helpers::SetClockForTests(nullptr);
    EXPECT_EQ(r["records_success"], 6) << r;
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 6u);
    std::set<std::string> idents;
    for (const auto& row : rows) idents.insert(row.at("ident"));
    ASSERT_EQ(idents.size(), 2u);
    const std::string first = "recurring_identificator = " + *idents.begin();
    const std::string second = "recurring_identificator = " + *idents.rbegin();
    // Index 1 is the second month of the series. Deleting it takes the third month along, so one
    // row is left here and the three rows of the other series stay.
    ASSERT_EQ(Del("/employeededuction/" + Rows(first).at(1).at("id")).api_status(), 0);
    EXPECT_EQ(Rows(first).size(), 1u);
    EXPECT_EQ(Rows(second).size(), 3u);
    EXPECT_EQ(idents.count("0"), 0u);
}

// Each series draws one identificator, however many records came before it.
TEST_F(DeductionImportTest, ASeriesOverTwoChunksKeepsOneIdentificator) {
    // 30 single rows, then series of 40 and 60 months, make 130 records from 32 file rows. The
    // amounts 1, 100 and 200 differ so that the stored rows can be grouped by their origin.
    std::vector<XlsxRow> rows;
    for (int i = 0; i < 30; ++i) rows.push_back({"E1", "SSS Loan", "1", "2024-01-05"});
    rows.push_back({"E1", "SSS Loan", "100", "2024-01-05", "yes", "40"});  // records 30..69
    rows.push_back({"E1", "SSS Loan", "200", "2024-01-05", "yes", "60"});  // records 70..129
    auto r = Import(rows);
    EXPECT_EQ(r["records_success"], 130) << r;
    std::map<std::string, std::set<std::string>> idents;  // amount -> identificators
    for (const auto& row : Rows()) idents[row.at("amount")].insert(row.at("ident"));
    ASSERT_EQ(idents.size(), 3u);
    // The single rows share "0" and each series has one value of its own; a series that drew again
    // partway would show two.
    for (const auto& [amount, set] : idents) EXPECT_EQ(set.size(), 1u) << amount;
    std::set<std::string> series;
    for (const auto& row : Rows("recurring_identificator <> 0")) series.insert(row.at("ident"));
    EXPECT_EQ(series.size(), 2u);
    EXPECT_EQ(Rows("recurring_identificator <> 0").size(), 100u);
}

// An identificator drawn in a read could be taken by a series that another
// request stores before the drawer writes: the source refuses to draw there.
// Titles on row 1, data from row 2 and a blank row 3: a refused row is named
// by its row in the sheet, as far down as the sheet goes.
TEST_F(DeductionImportTest, ARefusedRowIsNamedByItsSheetRow) {
    auto r = Import({{"E1", "SSS Loan", "1", "2024-01-05"}, {}, {"E9", "SSS Loan", "1", "2024-01-05"}});
    EXPECT_EQ(r["skipped_rows"], json::array({"Row #4: record not found"})) << r;

    // The titles take row 1 and the 9976 valid rows take 2 to 9977, which puts the unknown
    // employee on row 9978.
    std::vector<XlsxRow> rows(9976, XlsxRow{"E1", "SSS Loan", "1", "2024-01-05"});
    rows.push_back({"E9", "SSS Loan", "1", "2024-01-05"});  // sheet row 9978
    r = Import(rows);
    EXPECT_EQ(r["records_success"], 9976);
    EXPECT_EQ(r["skipped_rows"], json::array({"Row #9978: record not found"})) << r["skipped_rows"];
}

// A write that fails after 100 records (a trigger stands for a full disk)
// stores nothing of the file, and the same file stores every row once after.
TEST_F(DeductionImportTest, AWriteFailingLateStoresNothingOfTheFile) {
    // 120 single rows with amounts 1 to 120 and a series of 12 make 121 file rows and 132 records.
    std::vector<XlsxRow> rows;
    for (int i = 1; i <= 120; ++i) rows.push_back({"E1", "SSS Loan", std::to_string(i), "2024-01-05"});
    rows.push_back({"E1", "SSS Loan", "7", "2024-01-05", "yes", "12"});
    // The condition is checked before each insert, so 100 rows go in and the 101st aborts. The
    // empty table afterwards shows that those 100 were rolled back.
    Sql("CREATE TRIGGER fail_late BEFORE INSERT ON employee_deductions WHEN (SELECT count(*) FROM "
        "employee_deductions) >= 100 BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
    auto r = Import(rows);
    Sql("DROP TRIGGER fail_late");
    EXPECT_EQ(r["records_total"], 121) << r;
    EXPECT_EQ(r["records_success"], 0);
    // Failures are counted in file rows: 121, not the 132 records they would have become.
    EXPECT_EQ(r["records_fail"], 121);
    EXPECT_NE(r["error_message"].get<std::string>().find("injected failure"), std::string::npos) << r;
    EXPECT_EQ(SqlInt("SELECT count(*) FROM employee_deductions"), 0);

    r = Import(rows);
    EXPECT_EQ(r["records_success"], 132) << r;
    // The series repeats the amount 7, which a single row already has, so 132 records hold 120
    // different amounts.
    EXPECT_EQ(SqlInt("SELECT count(DISTINCT amount) FROM employee_deductions"), 120);
}

TEST_F(DeductionImportTest, IdentificatorsAreDrawnOnlyInsideAWrite) {
    // The same draw is made in a read and in a write, each with a new source, so the kind of
    // transaction is the one difference between the refusal and the value.
    auto in_read = database().read([](db::Conn& c) -> db::Result<int64_t> {
        services::recurring::FreshIdentificators fresh;
        return fresh.next(c);
    });
    EXPECT_FALSE(in_read);
    auto in_write = database().write([](db::Conn& c) -> db::Result<int64_t> {
        services::recurring::FreshIdentificators fresh;
        return fresh.next(c);
    });
    ASSERT_TRUE(in_write) << in_write.error().text;
    EXPECT_GT(*in_write, 0);
}

TEST_F(DeductionImportTest, ANumberCellThatIsNoDecimalFailsTheWholeFile) {
    // Unlike an amount of 0, which refuses its own row, text that does not parse as a plain
    // decimal refuses the file. Even a leading space counts. The valid first row must not be
    // stored either, which the check for an empty table below covers for these imports together.
    for (const char* amount : {"1,000.00", "nan", "inf", "0x10", " 5"}) {
        auto r = Import({{"E1", "SSS Loan", "100", "2024-01-05"}, {"E1", "SSS Loan", amount, "2024-01-05"}});
        EXPECT_TRUE(r.is_string()) << amount << " " << r;
    }
    auto r = Import({{"E1", "SSS Loan", "100", "2024-01-05", "yes", "three"}});
    EXPECT_TRUE(r.is_string()) << r;
    EXPECT_TRUE(Rows().empty());
    auto none = api().upload("/employeededuction/import",
                             {{"other", "x", "a.xlsx", "application/octet-stream"}}, admin_token_);
    EXPECT_EQ(none.error_reason(), "No file selected for import");
}

TEST_F(DeductionImportTest, ReportSumsTheStoredLinesOfTheMonth) {
    const int64_t extra = AddType("SSS Extra", "SSS");
    const int64_t advance = AddType("Advance");
    // Ben's line is stored before Ann's, yet the report puts Ann first. Zero amounts give no
    // report row, the April line falls outside the month, and the line whose deductions are not
    // JSON is passed over without failing the report.
    AddLine(ben_, 1, "2024-03-15", R"({"Advance":5,"SSS Extra":0,"SSS Loan":100.1})");
    AddLine(ann_, 1, "2024-03-15", R"({"Advance":0,"SSS Extra":20,"SSS Loan":50.2})");
    AddLine(ann_, 2, "2024-03-31", R"({"Advance":0,"SSS Extra":0,"SSS Loan":0.1})");
    AddLine(ann_, 3, "2024-04-15", R"({"SSS Loan":1000})");
    AddLine(ben_, 2, "2024-03-31", "not json");

    auto report = Get("/employeededuction/report?id=SSS&year=2024&month=3");
    ASSERT_EQ(report.api_status(), 0) << report.body;
    auto rows = report.result();
    ASSERT_EQ(rows.size(), 3u) << rows;
    EXPECT_EQ(rows[0]["staff"]["firstname"], "Ann");
    EXPECT_EQ(rows[0]["deduction_id"], loan_);
    EXPECT_EQ(rows[0]["deduction_name"], "SSS Loan");
    EXPECT_EQ(rows[0]["deduction_type"], "SSS");
    EXPECT_EQ(rows[0]["amount"], 50.3);  // two runs, summed in cents
    // Ann's SSS Loan comes before SSS Extra, so the rows of one employee are not in alphabetical
    // order of the deduction name.
    EXPECT_EQ(rows[1]["deduction_id"], extra);
    EXPECT_EQ(rows[1]["amount"], 20);
    EXPECT_EQ(rows[2]["staff"]["firstname"], "Ben");
    EXPECT_EQ(rows[2]["amount"], 100.1);

    // OTHER gathers the types that were added without a code, here Advance. Ann's zeros are left
    // out, so Ben's 5 is the one row.
    auto other = Get("/employeededuction/report?id=OTHER&year=2024&month=3").result();
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0]["deduction_id"], advance);
    EXPECT_EQ(Get("/employeededuction/report?id=" + std::to_string(extra) + "&year=2024&month=4").result(),
              json::array());

    struct Case {
        std::string query, refusal;
    };
    // A code that no type carries, an absent id and a numeric id without a record each have their
    // own refusal.
    const Case cases[] = {
        {"id=PAGIBIG&year=2024&month=3", "Deduction type is not in use"},
        {"year=2024&month=3", "Deduction is not sent"},
        {"id=999&year=2024&month=3", "record not found"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Get("/employeededuction/report?" + c.query).error_reason(), c.refusal) << c.query;
    // The year is read before the id is looked at.
    for (const char* q : {"id=NOPE&month=3", "id=NOPE&year=x&month=3", "id=NOPE&year=2024"}) {
        auto a = Get(std::string("/employeededuction/report?") + q);
        EXPECT_EQ(a.api_status(), 1) << q;
        EXPECT_NE(a.error_reason(), "Deduction type is not in use") << q;
    }
}

}  // namespace
}  // namespace tolva::test
