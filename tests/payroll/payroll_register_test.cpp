// The payroll register: GET /payroll/export/{id} for one confirmed run, and
// the month register that GET /reports hands its request to (reached here
// through a stand-in route with the same entry).
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "tests/payroll/payroll_exports_fixture.h"

namespace tolva::test {
namespace {

// Builds a small company with confirmed payroll runs in the database, asks the export routes for a
// workbook and checks its cells by address. SetUp gives the company its rates, locations and
// department, and Scenario() adds three employees with a run, records and lines, which most
// expected numbers trace back to. Employee rows start at row 14, so a change in the heading height
// or the column order moves nearly every address used here. The tests go from single rows to
// totals, headings, refusals and month filters, and end by comparing the sheet with what
// LibreOffice reads from it.
class PayrollRegisterTest : public PayrollExportsTest {
  protected:
    void SetUp() override {
        PayrollExportsTest::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so without this return
        // the inserts below would run on a fixture that is not ready.
        if (HasFatalFailure()) return;
        SetCompany("Register Co", "PH");
        // With the table emptied, the two rates added next are the only ones with a name, which is
        // why TitleAndHeadingRows finds a name above RD+OT and none above DH+RD+NS+OT.
        Sql("DELETE FROM overtime_rates");
        rd_ot_ = RateID("RD+OT", "ot", 169);
        od_ = RateID("OD", "basic", 100);
        // Both locations share one cost center, so the separate totals for Main and Branch show
        // that rows are grouped by location and not merged by cost center.
        main_ = Insert("locations", {{"name", "'Main'"}, {"cost_center", "'CC1'"}});
        branch_ = Insert("locations", {{"name", "'Branch'"}, {"cost_center", "'CC1'"}});
        sales_ = Insert("departments", {{"name", "'Sales'"}});
    }

    // Values are passed as SQL text, so strings bring their own quotes while numbers go in bare.
    // Each employee has the first name Ann and the department Sales; tests tell them apart by last
    // name.
    int64_t Employee(const std::string& code, const std::string& last, const std::string& type, double salary,
                     int64_t location, double rate = 0) {
        return AddStaff(code, {{"first_name", "'Ann'"},
                               {"last_name", "'" + last + "'"},
                               {"salary_type", "'" + type + "'"},
                               {"salary", std::to_string(salary)},
                               {"billing_rate_hour", std::to_string(rate)},
                               {"location_id", std::to_string(location)},
                               {"department_id", std::to_string(sales_)}});
    }

    // A semi-monthly run of 1 to 15 November 2023 (cut-off 1): Adams (daily
    // 900) and Baker (semi-monthly 20,000) at Main, Clark (weekly 2,000) at
    // Branch, each with one time record at the own location and a line.
    int64_t Scenario() {
        // Only Adams has an hourly rate. His basic pay is still expected from the salary of 900,
        // and the 70 shows up in its own column G.
        adams_ = Employee("E1", "Adams", "D", 900, main_, 70);
        baker_ = Employee("E2", "Baker", "SM", 20000, main_);
        clark_ = Employee("E3", "Clark", "W", 2000, branch_);
        const int64_t run = AddRun("2023-11-01", "2023-11-15", 1, {{"cut_off", "1"}});
        AddTime(run, adams_,
                {{"location_id", std::to_string(main_)},
                 {"over_time_rate_id", std::to_string(rd_ot_)},
                 {"overtimerate_rate", "169"},
                 {"billable_hour", "70"},
                 {"hours", "8"},
                 {"minutes", "30"}});
        // No hours or pay rate are given here, so the 8 hours and 800 expected for Baker in L15
        // and M15 come from the defaults of AddTime.
        AddTime(run, baker_,
                {{"location_id", std::to_string(main_)}, {"over_time_rate_id", std::to_string(od_)}});
        AddTime(run, clark_,
                {{"location_id", std::to_string(branch_)}, {"over_time_rate_id", std::to_string(od_)}});
        // The third decimals tell when rounding happens: 100.004 + 50.004 = 150.008 shows as
        // 150.01, while rounding each part first would give 150.00. The total of 380.01 likewise
        // comes from 150.008 + 10 + 220.
        AddRunLine(run, adams_,
                   {{"adjustment", "25.5"},
                    {"tardy", "1.5"},
                    {"tardy_total", "150.125"},
                    {"sssee", "100.004"},
                    {"ssseempf", "50.004"},
                    {"sssec", "10"},
                    {"ssser", "200"},
                    {"sssermpf", "20"},
                    {"phil_health_ee", "50"},
                    {"phil_health_er", "50"},
                    {"pag_ibig_ee", "100"},
                    {"pag_ibig_er", "100"},
                    {"with_holding_tax", "12.5"},
                    {"taxable_income", "900"},
                    {"net_pay", "800"}});
        AddRunLine(run, baker_, {{"adjustment", "-40"}, {"net_pay", "9000"}});
        AddRunLine(run, clark_, {{"net_pay", "400"}});
        return run;
    }

    // Returns the raw answer and not a sheet, so that tests can also read a refusal or the merged
    // ranges from the body.
    Answer Register(int64_t run, const std::string& query = "") {
        return Get("/payroll/export/" + std::to_string(run) + query);
    }
    Answer MonthRegister(const std::string& query) { return Get("/payroll/month-register?" + query); }

    struct Want {
        const char* cell;
        double value;
    };
    // Adds the cell address to a failure, as the line number alone would not tell which entry of
    // the list was wrong.
    static void ExpectNumbers(const helpers::Sheet& s, std::initializer_list<Want> wants) {
        for (const auto& w : wants) EXPECT_DOUBLE_EQ(NumberAt(s, w.cell), w.value) << w.cell;
    }

    // The first five are set by SetUp, but the employee ids stay 0 until Scenario() has run, so a
    // test must call it before it uses them in a query or a record.
    int64_t rd_ot_ = 0, od_ = 0, main_ = 0, branch_ = 0, sales_ = 0;
    int64_t adams_ = 0, baker_ = 0, clark_ = 0;
};

// Follows Adams and Baker from their stored records and lines to rows 14 and 15. The daily salary
// of 900 gives a basic pay of 900 / 30 = 30, and the employer's SSS is 200 + 20 = 220.
TEST_F(PayrollRegisterTest, RowOfARecordWithItsPayrollLine) {
    // The query is ignored when the path names a run.
    const auto s = SheetOf(Register(Scenario(), "?year=1999&employee_id=999&location_id=999"));
    EXPECT_EQ(TextAt(s, "A14"), "CC1");
    EXPECT_EQ(TextAt(s, "B14"), "Main");
    EXPECT_EQ(TextAt(s, "C14"), "Sales");
    EXPECT_EQ(TextAt(s, "D14"), "E1");
    EXPECT_EQ(TextAt(s, "E14"), "Adams, Ann");
    // 8 h 30 min at RD+OT: whole hours only, 8 x 70 x 169 %; the rate's type
    // "ot" repeats them in the total overtime. SSS: the sums are rounded.
    ExpectNumbers(
        s, {{"F14", 30},      {"G14", 70},      {"H14", 0},    {"I14", 0},       {"J14", 0},    {"K14", 25.5},
            {"X14", 8},       {"Y14", 946.4},   {"BX14", 8},   {"BY14", 946.4},  {"L14", 0},    {"M14", 0},
            {"BZ14", 1.5},    {"CA14", 150.13}, {"CD14", 0},   {"CE14", 150.01}, {"CF14", 10},  {"CG14", 220},
            {"CH14", 380.01}, {"CI14", 50},     {"CJ14", 50},  {"CK14", 100},    {"CL14", 100}, {"CM14", 100},
            {"CN14", 200},    {"CO14", 12.5},   {"CP14", 900}, {"CQ14", 0},      {"CR14", 800}});
    // Baker: an OD record; a negative adjustment is not shown.
    ExpectNumbers(s, {{"F15", 10000}, {"K15", 0}, {"L15", 8}, {"M15", 800}, {"BX15", 0}, {"CR15", 9000}});
    // CR is the last column, so the row must hold no cell after it.
    EXPECT_EQ(At(s, "CS14"), nullptr);
    EXPECT_EQ(At(s, "F14")->format_id, 4);
}

// Divides the salary by the payouts of its type: daily by 30, semi-monthly by 2, weekly by 4 and
// monthly by 1. The daily 1000 checks the rounding, 1000 / 30 = 33.33, and the last case that a
// salary of zero stays zero.
TEST_F(PayrollRegisterTest, BasicPayIsTheSalaryOfOnePayout) {
    struct Case {
        const char* type;
        double salary;
        double basic;
    };
    const Case cases[] = {{"D", 900, 30},        {"SM", 20000, 10000}, {"W", 2000, 500},
                          {"M", 1234.5, 1234.5}, {"D", 1000, 33.33},   {"SM", 0, 0}};
    const int64_t run = AddRun("2023-11-01", "2023-11-15", 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Codes and last names rise with i and all share one location and department, so case i
        // lands in row 14 + i with no total row between. An eleventh case would break this, as
        // "Payout10" sorts before "Payout2".
        const auto e = Employee("P" + std::to_string(i), "Payout" + std::to_string(i), cases[i].type,
                                cases[i].salary, main_);
        // No payroll line is added for these employees, so the basic pay has to come from the
        // salary and not from the stored line.
        AddTime(run, e, {{"location_id", std::to_string(main_)}});
    }
    const auto s = SheetOf(Register(run));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_DOUBLE_EQ(NumberAt(s, "F" + std::to_string(14 + i)), cases[i].basic)
            << cases[i].type << " " << cases[i].salary;
}

// Main takes rows 14 to 17: two employees, the department total and the location total. Row 18 is
// blank and Branch starts over at row 19. F16 is 30 + 10000 = 10030 and CR16 is 800 + 9000 = 9800;
// with one department per location, the location total repeats the department's.
TEST_F(PayrollRegisterTest, RowsGroupedByLocationAndDepartmentWithTotals) {
    const auto s = SheetOf(Register(Scenario()));
    EXPECT_EQ(TextAt(s, "E14"), "Adams, Ann");
    EXPECT_EQ(TextAt(s, "E15"), "Baker, Ann");
    EXPECT_EQ(TextAt(s, "C16"), "Total for Sales");
    EXPECT_EQ(TextAt(s, "B17"), "Total for Main");
    // The joined text is empty only if all four cells are, which makes row 18 a separator.
    EXPECT_EQ(TextAt(s, "A18") + TextAt(s, "B18") + TextAt(s, "C18") + TextAt(s, "F18"), "");
    EXPECT_EQ(TextAt(s, "B19"), "Branch");
    EXPECT_EQ(TextAt(s, "E19"), "Clark, Ann");
    EXPECT_EQ(TextAt(s, "C20"), "Total for Sales");
    EXPECT_EQ(TextAt(s, "B21"), "Total for Branch");
    // Totals add F and H to CR; G (the hourly rate) stays empty.
    ExpectNumbers(s, {{"F16", 10030},
                      {"Y16", 946.4},
                      {"M16", 800},
                      {"CE16", 150.01},
                      {"CR16", 9800},
                      {"F17", 10030},
                      {"CR17", 9800},
                      {"F19", 500},
                      {"CR19", 400},
                      {"F21", 500},
                      {"CR21", 400}});
    EXPECT_EQ(TextAt(s, "G16"), "");
    EXPECT_EQ(TextAt(s, "G17"), "");
    EXPECT_EQ(At(s, "C16")->format_id, 4);  // the bold amount style
    // Finds the last row with content. It must be Branch's total, so no grand total follows the
    // groups.
    int last = 0;
    for (const auto& r : s.rows)
        if (!r.IsBlank()) last = r.number;
    EXPECT_EQ(last, 21);
}

TEST_F(PayrollRegisterTest, TitleAndHeadingRows) {
    const int64_t run = Scenario();
    const auto a = Register(run);
    const auto s = SheetOf(a);
    EXPECT_EQ(TextAt(s, "A1"), "Register Co");
    EXPECT_EQ(TextAt(s, "A2"), "PAYROLL REGISTER");
    EXPECT_EQ(TextAt(s, "A3"), "Payroll Period   :  November 1 2023 to November 15 2023");
    EXPECT_EQ(TextAt(s, "A4"),
              "Payroll Category  :  Semi Monthly        Month Covered  :  November       Pay Period  : 1");
    // Codes in row 11, the rate as a factor and its name above where the
    // company has one.
    EXPECT_EQ(TextAt(s, "X11"), "RD+OT");
    // The stored rate of 169 percent is shown as the factor 169 / 100.
    EXPECT_DOUBLE_EQ(NumberAt(s, "Y11"), 1.69);
    EXPECT_EQ(TextAt(s, "X10"), "Rate RD+OT");
    // The company has no rate with this code, yet its column pair keeps the code in row 11; only
    // the name in row 10 is left empty.
    EXPECT_EQ(TextAt(s, "BV11"), "DH+RD+NS+OT");
    EXPECT_EQ(TextAt(s, "BW11"), "");
    EXPECT_EQ(TextAt(s, "BV10"), "");
    EXPECT_EQ(TextAt(s, "A6"), "Description");
    EXPECT_EQ(TextAt(s, "CE7"), "Government Contributions & Remittances");
    EXPECT_EQ(TextAt(s, "CO10"), "Witholding Tax");
    const std::vector<std::string> row12 = {"Cost Center",   "Location",  "Department",  "Employee Nos.",
                                            "Employee Name", "Basic Pay", "Hourly Rate", "Taxable",
                                            "Non-Taxable",   "Hours",     "Amount",      "Hours"};
    for (const auto& r : s.rows)
        if (r.number == 12) {
            // Texts() counts columns from 0 at A, so BX is 26 + 26 + 23 = 75, and the 96 texts run
            // from A to CR.
            auto texts = r.Texts();
            ASSERT_EQ(texts.size(), 96u);
            EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 12), row12);
            EXPECT_EQ(texts[75], "Hours");     // BX
            EXPECT_EQ(texts[76], "Amount");    // BY
            EXPECT_EQ(texts[82], "Employee");  // CE
            EXPECT_EQ(texts[95], "Amount");    // CR
        }
    const auto merges = Merges(a.body);
    // The set serves the lookups below, while the count is taken from the list, so a range merged
    // twice would still be noticed. The 32 code pairs fill the 64 columns from L to BW, with
    // L10:M10 as the first and BV10:BW10 as the last.
    const std::set<std::string> have(merges.begin(), merges.end());
    EXPECT_EQ(merges.size(), 68u);  // 4 title rows, 32 heading blocks, 32 code pairs of row 10
    for (const char* m :
         {"A1:CR1", "A4:CR4", "A6:G11", "H6:BY6", "BZ7:CC9", "CE7:CO9", "L10:M10", "BV10:BW10", "CR6:CR11"})
        EXPECT_EQ(have.count(m), 1u) << m;

    // The month register: the month's name and all categories.
    const auto month = SheetOf(MonthRegister("year=2023&month=11"));
    EXPECT_EQ(TextAt(month, "A3"), "Payroll Period   :  November 2023");
    EXPECT_EQ(TextAt(month, "A4"),
              "Payroll Category  :  all        Month Covered  :  November       Pay Period  : -");
    // Checked after both kinds of register were built, so neither may leave a temporary file
    // behind.
    EXPECT_TRUE(LeftInTemp().empty());
}

// Two refusals are told apart: no confirmed run matches the path or month, or a run matches but
// has no records left to show after the filters.
TEST_F(PayrollRegisterTest, SelectionAndItsRefusals) {
    const int64_t run = Scenario();
    // The last argument makes this run a draft, which is refused just like an id that does not
    // exist.
    const int64_t draft = AddRun("2023-11-16", "2023-11-30", 0);
    // Confirmed but without time records, so the run is found and only its data is missing.
    const int64_t empty = AddRun("2023-10-01", "2023-10-15", 1);
    const int64_t nobody = Employee("E9", "Nobody", "M", 100, main_);
    struct Case {
        std::string path;
        std::string refusal;  // "" for a workbook
    };
    const std::string id = std::to_string(run);
    // The month may have a leading zero, since 011 selects November, but a trailing space makes it
    // match nothing. For the year, %25 and %27 decode to a percent sign and a quote; with the
    // underscore these are characters that mean something in SQL text or LIKE patterns, and here
    // they must just fail to match.
    const Case cases[] = {
        {"/payroll/export/" + std::to_string(draft), "Payroll(s) not found"},
        {"/payroll/export/99999", "Payroll(s) not found"},
        {"/payroll/export/" + std::to_string(empty), "Data not found"},
        {"/payroll/export/" + id, ""},
        {"/payroll/month-register?year=2023&month=11", ""},
        {"/payroll/month-register?year=2023&month=011", ""},
        {"/payroll/month-register?year=2023&month=11&employee_id=" + std::to_string(nobody),
         "Data not found"},
        {"/payroll/month-register?year=2023&month=11&department_id=999", "Data not found"},
        {"/payroll/month-register?year=2023&month=12", "Payroll(s) not found"},
        {"/payroll/month-register?month=11", "Payroll(s) not found"},
        // The year is four digits or it selects nothing.
        {"/payroll/month-register?year=%202023&month=11", "Payroll(s) not found"},
        {"/payroll/month-register?year=023&month=11", "Payroll(s) not found"},
        {"/payroll/month-register?year=20233&month=11", "Payroll(s) not found"},
        {"/payroll/month-register?year=202_&month=11", "Payroll(s) not found"},
        {"/payroll/month-register?year=20%25&month=11", "Payroll(s) not found"},
        {"/payroll/month-register?year=2023%27%20OR%20%271%27%3D%271&month=11", "Payroll(s) not found"},
        {"/payroll/month-register?year=2023&month=1%20", "Payroll(s) not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto a = Get(c.path);
        // An empty refusal means a workbook is expected, and Adams in the first employee row shows
        // that it holds the scenario's data.
        if (c.refusal.empty()) {
            EXPECT_EQ(TextAt(SheetOf(a), "E14"), "Adams, Ann");
        } else {
            EXPECT_EQ(a.api_status(), 1);
            EXPECT_EQ(a.error_reason(), c.refusal);
        }
    }
}

TEST_F(PayrollRegisterTest, MonthRegisterAddsTheRecordsOfItsRunsAndFilters) {
    const int64_t first = Scenario();
    const int64_t second = AddRun("2023-11-16", "2023-11-30", 1);
    // Two more hours at the same rate add 2 x 70 x 1.69 = 236.6, so Y14 grows from 946.4 to 1183.
    AddTime(second, adams_,
            {{"location_id", std::to_string(main_)},
             {"over_time_rate_id", std::to_string(rd_ot_)},
             {"overtimerate_rate", "169"},
             {"billable_hour", "70"},
             {"hours", "2"}});
    AddRunLine(second, adams_, {{"net_pay", "700"}, {"sssee", "90"}});
    // Pins the premise of the next check: the second run has the higher id, so it counts as the
    // later one.
    ASSERT_LT(first, second);
    // Both runs' records add up; the payroll-line columns show one line, the
    // last read (the later run's).
    const auto s = SheetOf(MonthRegister("year=2023&month=11"));
    // Net pay shows 700 and not 800 + 700, and SSS shows 90 and not 240.01. Basic pay also stays
    // at one payout of 30 although two runs are covered.
    ExpectNumbers(s, {{"X14", 10}, {"Y14", 1183}, {"BX14", 10}, {"CR14", 700}, {"CE14", 90}, {"F14", 30}});

    struct Case {
        std::string query;
        std::vector<std::string> names;  // column E from row 14, blank rows skipped
    };
    // Location drops Clark, who works at Branch, while the department brings back all three
    // because both locations use Sales.
    const Case cases[] = {
        {"&employee_id=" + std::to_string(clark_), {"Clark, Ann"}},
        {"&location_id=" + std::to_string(main_), {"Adams, Ann", "Baker, Ann"}},
        {"&department_id=" + std::to_string(sales_), {"Adams, Ann", "Baker, Ann", "Clark, Ann"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const auto f = SheetOf(MonthRegister("year=2023&month=11" + c.query));
        std::vector<std::string> names;
        // Total rows have no text in column E, so only employee rows add a name, and the
        // comparison also fixes their order.
        for (const auto& r : f.rows)
            if (r.number >= 14 && !r.Text("E").empty()) names.push_back(r.Text("E"));
        EXPECT_EQ(names, c.names);
    }
}

// Opens the workbook with a second reader, so a mistake shared by the writer and the test's own
// sheet parser does not go unnoticed.
TEST_F(PayrollRegisterTest, ReadsAsLibreOfficeShowsIt) {
    const auto a = Register(Scenario());
    const auto s = SheetOf(a);
    bool skipped = false;
    const auto csv = LibreOfficeCsv(a.body, api().base() + "lo", skipped);
    // Only a missing soffice skips the test; if it is installed and yields nothing, the next
    // assertion fails.
    if (skipped) GTEST_SKIP() << "soffice (LibreOffice) is not installed";
    ASSERT_FALSE(csv.empty());
    // Sized by the number of the last row and filled by row number - 1, so a row number absent
    // from the sheet stays an empty entry and later rows keep their place against the CSV.
    std::vector<std::vector<std::string>> ours(s.rows.back().number);
    for (const auto& r : s.rows) ours[r.number - 1] = r.Texts();
    ASSERT_EQ(csv.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], csv[i]) << "row " << i + 1;
    // Indexes count from 0, so [13][24] is row 14, column Y. The CSV holds the displayed text,
    // which makes the two decimals and the thousands comma visible.
    EXPECT_EQ(csv[13][24], "946.40");    // Y14 in the amount format
    EXPECT_EQ(csv[13][5], "30.00");      // F14
    EXPECT_EQ(csv[14][5], "10,000.00");  // F15
}

}  // namespace
}  // namespace tolva::test
