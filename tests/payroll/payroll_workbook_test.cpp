// GET /payroll/xlsx/{id}: the payroll workbook of a run in the Estonian and
// the Philippine layout, as a download.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <set>

#include "api/helpers/clock.h"
#include "tests/payroll/payroll_exports_fixture.h"

namespace tolva::test {
namespace {

// Downloads the workbook of a run and reads it back to check cells, merged ranges, response
// headers and leftover files. The company's country, set with SetCompany before the request,
// chooses the layout: EE, PH, or an empty sheet for the others tried here. RunWithLines gives both
// layouts the same three lines, so expected cells differ only by how each layout picks and
// combines the figures. Workbook fetches the file, SheetOf opens it, and the functions below the
// class look up whole rows.
class PayrollWorkbookTest : public PayrollExportsTest {
  protected:
    // A confirmed run of 1 to 15 November 2023 with three lines: Ann's with
    // every figure, Bob's without payroll data, Cid's with data that is no
    // JSON.
    int64_t RunWithLines() {
        // Names, employee codes and insertion follow the same order, so Ann, Bob and Cid take
        // consecutive rows whichever of these the export sorts by.
        const int64_t ann = AddStaff("E1", {{"first_name", "'Ann'"}, {"last_name", "'Adams'"}});
        const int64_t bob = AddStaff("E2", {{"first_name", "'Bob'"}, {"last_name", "'Brown'"}});
        const int64_t cid = AddStaff("E3", {{"first_name", "'Cid'"}, {"last_name", "'Cole'"}});
        const int64_t run = AddRun("2023-11-01", "2023-11-15", 1);
        // The figures are chosen for rounding. 0.125 and 0.375 are exact in binary, so they are
        // true halves of a cent, and the negative ones show the direction of rounding. The shares
        // 100.004 and 50.004 give 150.01 when added first, but 150.00 when each is rounded first.
        AddRunLine(run, ann,
                   {{"gross_pay", "0.125"},
                    {"basic_pay", "1000.004"},
                    {"holiday_pay", "0.375"},
                    {"ot_pay", "-0.375"},
                    {"adjustment", "-0.125"},
                    {"deminimis", "0.375"},
                    {"with_holding_tax", "12.5"},
                    {"sssee", "100.004"},
                    {"ssseempf", "50.004"},
                    {"phil_health_ee", "7.125"},
                    {"pag_ibig_ee", "100"},
                    {"other_deductions_total", "3.5"},
                    {"net_pay", "-0.125"},
                    {"payroll_data_json",
                     "'{\"socialtax\":330.125,\"funded_pension\":20,\"unemployment_insurance_er\":8,"
                     "\"unemployment_insurance_ee\":16}'"}});
        AddRunLine(run, bob, {{"gross_pay", "500"}, {"net_pay", "450"}, {"payroll_data_json", "''"}});
        AddRunLine(run, cid, {{"gross_pay", "600"}, {"payroll_data_json", "'{\"socialtax\":'"}});
        return run;
    }

    Answer Workbook(int64_t run) { return Get("/payroll/xlsx/" + std::to_string(run)); }
};

// Looks a row up by its number in the sheet, not by its place in the list. A row that is absent
// gives an empty list, which then fails the comparison with the expected texts.
std::vector<std::string> RowTexts(const helpers::Sheet& s, int number) {
    for (const auto& r : s.rows)
        if (r.number == number) return r.Texts();
    return {};
}

// Gives the number of the last row with content, or 0 for an empty sheet. It relies on the rows
// being listed in ascending order.
int LastRow(const helpers::Sheet& s) {
    int last = 0;
    for (const auto& r : s.rows)
        if (!r.IsBlank()) last = r.number;
    return last;
}

TEST_F(PayrollWorkbookTest, EstonianLayoutHasOneHeaderRowAndFourteenColumns) {
    SetCompany("Tallinn OU", "EE");
    const auto a = Workbook(RunWithLines());
    const auto s = SheetOf(a);
    EXPECT_EQ(RowTexts(s, 1),
              (std::vector<std::string>{"Firstname", "Lastname", "Period", "Basic salary", "Basic Pay",
                                        "Holiday", "OT", "Adjustment", "Withholding tax", "Social Tax",
                                        "Funded pension (pillar II)", "Employer unemployment insurance",
                                        "Employee unemployment insurance", "Net Pay"}));
    // The headings can mislead: D, "Basic salary", shows gross_pay (0.125 becomes 0.13), while E,
    // "Basic Pay", shows basic_pay (1000.004 becomes 1000).
    struct Want {
        const char* cell;
        double value;
    };
    // Halves of a cent go away from zero; the payroll data gives J to M.
    const Want ann[] = {{"D2", 0.13},  {"E2", 1000}, {"F2", 0.38},   {"G2", -0.38},
                        {"H2", -0.13}, {"I2", 12.5}, {"J2", 330.13}, {"K2", 20},
                        {"L2", 8},     {"M2", 16},   {"N2", -0.13}};
    for (const auto& w : ann) EXPECT_DOUBLE_EQ(NumberAt(s, w.cell), w.value) << w.cell;
    EXPECT_EQ(TextAt(s, "A2"), "Ann");
    EXPECT_EQ(TextAt(s, "B2"), "Adams");
    EXPECT_EQ(TextAt(s, "C2"), "2023-11-01-2023-11-15");
    // Empty or broken payroll data: 0 in J to M, the stored figures elsewhere.
    for (const char* row : {"3", "4"})
        for (const char* col : {"J", "K", "L", "M"})
            EXPECT_EQ(NumberAt(s, std::string(col) + row), 0) << col << row;
    // Missing or broken payroll data must not drop the line: Bob and Cid keep their rows and their
    // stored pay.
    EXPECT_EQ(NumberAt(s, "D3"), 500);
    EXPECT_EQ(NumberAt(s, "N3"), 450);
    EXPECT_EQ(NumberAt(s, "D4"), 600);
    EXPECT_EQ(LastRow(s), 4);
    // Columns count from 1, so 14 is N, the net pay.
    for (const auto& r : s.rows) EXPECT_LE(r.cells.back().column, 14) << "row " << r.number;
    EXPECT_TRUE(Merges(a.body).empty());
    EXPECT_TRUE(LeftInTemp().empty());
}

TEST_F(PayrollWorkbookTest, PhilippineLayoutHasTwoMergedHeaderRows) {
    SetCompany("Manila Inc", "PH");
    const auto a = Workbook(RunWithLines());
    const auto s = SheetOf(a);
    const auto merges = Merges(a.body);
    EXPECT_EQ(std::set<std::string>(merges.begin(), merges.end()),
              (std::set<std::string>{"A1:A2", "B1:B2", "C1:C2", "D1:D2", "E1:I1", "J1:N1", "O1:O2"}));
    // The set above ignores order and repeats; the count makes sure that no range is merged twice.
    EXPECT_EQ(merges.size(), 7u);
    // A merged range has its text in the first cell only, so the rest of "Salary" and "Deductions"
    // read as empty.
    EXPECT_EQ(RowTexts(s, 1),
              (std::vector<std::string>{"Firstname", "Lastname", "Period", "Basic salary", "Salary", "", "",
                                        "", "", "Deductions", "", "", "", "", "Net pay"}));
    // This row ends at N, because O2 belongs to the merged "Net pay" cell.
    EXPECT_EQ(RowTexts(s, 2),
              (std::vector<std::string>{"", "", "", "", "Basic Pay", "Holiday", "OT", "Deminimis allowance",
                                        "Other", "SSS", "Phil Health", "Pag-IBIG", "Income Tax", "Other"}));
    // Data from row 3; I is the text 0.00; J rounds the sum of the two
    // shares, not each share.
    EXPECT_EQ(TextAt(s, "A3"), "Ann");
    EXPECT_EQ(TextAt(s, "C3"), "2023-11-01-2023-11-15");
    const auto* other = At(s, "I3");
    // Stops the test before the pointer is used if the cell is absent.
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other->type, helpers::CellType::Number);
    EXPECT_EQ(other->text, "0.00");
    struct Want {
        const char* cell;
        double value;
    };
    // H is the de minimis allowance here (0.375 becomes 0.38), where the Estonian layout has the
    // adjustment; Ann's -0.125 does not appear. J3 is 100.004 + 50.004 = 150.008, rounded to
    // 150.01.
    const Want ann[] = {{"D3", 0.13}, {"E3", 1000}, {"F3", 0.38}, {"G3", -0.38}, {"H3", 0.38}, {"J3", 150.01},
                        {"K3", 7.13}, {"L3", 100},  {"M3", 12.5}, {"N3", 3.5},   {"O3", -0.13}};
    for (const auto& w : ann) EXPECT_DOUBLE_EQ(NumberAt(s, w.cell), w.value) << w.cell;
    EXPECT_EQ(TextAt(s, "I5"), "0.00");
    // Two header rows and three lines.
    EXPECT_EQ(LastRow(s), 5);
    EXPECT_TRUE(LeftInTemp().empty());
}

TEST_F(PayrollWorkbookTest, DraftGivesTheHeaderRowsOnlyAndOtherCountriesAnEmptySheet) {
    struct Case {
        const char* country;
        int last_row;  // of the draft's workbook
    };
    // The last row equals the number of header rows, as a draft adds no lines to the sheet. An
    // empty country is treated like any other country without a layout.
    const Case cases[] = {{"PH", 2}, {"EE", 1}, {"US", 0}, {"", 0}};
    const int64_t draft = AddRun("2023-11-16", "2023-11-30", 0);
    const int64_t confirmed = RunWithLines();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.country);
        SetCompany("Co", c.country);
        const auto a = Workbook(draft);
        const auto s = SheetOf(a);
        EXPECT_EQ(LastRow(s), c.last_row);
        if (c.last_row == 0) {
            // Another country: one empty Sheet1, even for a run with lines.
            const auto full = Workbook(confirmed);
            // Opened directly, because the number and the name of the sheets are checked here and
            // not only the cells of one.
            auto book = helpers::Workbook::Open(full.body);
            ASSERT_TRUE(book) << book.error();
            ASSERT_EQ(book->Sheets().size(), 1u);
            EXPECT_EQ(book->Sheets()[0].name, "Sheet1");
            EXPECT_EQ(LastRow(SheetOf(full)), 0);
        }
    }
}

TEST_F(PayrollWorkbookTest, DownloadIsAnAttachmentThatNoCacheKeeps) {
    SetCompany("Co", "US");
    // The file name carries the time in seconds, so the clock has to be fixed before the request
    // is made.
    helpers::SetClockForTests([] { return std::chrono::system_clock::from_time_t(1700000000); });
    const auto a = Workbook(AddRun("2023-11-01", "2023-11-15", 1));
    ASSERT_EQ(a.status, 200);
    const std::pair<const char*, const char*> headers[] = {
        {"Access-Control-Allow-Headers", "Range"},
        {"Access-Control-Expose-Headers", "Content-Disposition"},
        {"Content-Type", "application/octet-stream"},
        {"Content-Disposition", "attachment; filename=payroll_1700000000.xlsx"},
        {"Expires", "0"},
        {"Content-Transfer-Encoding", "Binary"},
        {"Content-Control", "private, no-transform, no-store, must-revalidate"},
        {"Cache-Control", "no-store"}};
    for (const auto& [name, value] : headers) {
        // Counting first catches a header that is sent twice, which reading a single value could
        // hide.
        EXPECT_EQ(a.headers.count(name), 1u) << name;
        EXPECT_EQ(a.header(name), value) << name;
    }
    // An xlsx file is a zip archive, and those begin with the letters PK.
    EXPECT_EQ(a.body.substr(0, 2), "PK");

    auto unknown = Workbook(999);
    EXPECT_EQ(unknown.api_status(), 1);
    EXPECT_EQ(unknown.error_reason(), "record not found");
}

// A workbook that cannot be written leaves no file anywhere: a cell the
// Philippine layout cannot write is refused, the Estonian layout leaves it
// empty, and a temporary folder that does not exist fails the download.
TEST_F(PayrollWorkbookTest, NoFileStaysBehindAlsoWhenWritingFails) {
    const int64_t run = AddRun("2023-11-01", "2023-11-15", 1);
    // 20000 zero bytes become 40000 hex digits, each replaced by an x. That is a first name longer
    // than the 32767 characters an Excel cell can hold.
    const int64_t staff = AddStaff("LONG", {{"first_name", "replace(hex(zeroblob(20000)), '0', 'x')"}});
    AddRunLine(run, staff, {{"net_pay", "10"}});
    // Counts the xlsx files lying directly in the folder; subfolders are not searched.
    auto xlsx_in = [](const std::string& dir) {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir)) n += e.path().extension() == ".xlsx";
        return n;
    };
    const std::string cwd = std::filesystem::current_path();
    // The working folder may hold workbooks already, so the test compares counts instead of
    // expecting none.
    const int before = xlsx_in(cwd);

    SetCompany("Co", "PH");
    auto refused = Workbook(run);
    EXPECT_EQ(refused.api_status(), 1);
    EXPECT_FALSE(refused.error_reason().empty());
    EXPECT_TRUE(LeftInTemp().empty());

    SetCompany("Co", "EE");
    const auto s = SheetOf(Workbook(run));
    EXPECT_EQ(TextAt(s, "A2"), "");
    // Only the cell that cannot be written is lost; the rest of the row still arrives.
    EXPECT_EQ(NumberAt(s, "N2"), 10);
    EXPECT_TRUE(LeftInTemp().empty());

    ::setenv("TMPDIR", (temp_ + "/missing").c_str(), 1);
    // Comes last because the changed TMPDIR makes downloads fail from here on. The counts that
    // follow show that the export does not fall back to the working folder or the server's base
    // folder.
    auto failed = Workbook(run);
    EXPECT_EQ(failed.api_status(), 1);
    EXPECT_TRUE(LeftInTemp().empty());
    EXPECT_EQ(xlsx_in(cwd), before);
    EXPECT_EQ(xlsx_in(api().base()), 0);
}

}  // namespace
}  // namespace tolva::test
