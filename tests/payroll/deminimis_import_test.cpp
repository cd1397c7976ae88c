// The de minimis import through the real API: rows matched to employees by
// code and to groups by name in any case, allowances raised by the rows,
// refused rows named by number, and a file stored whole or not at all.
#include <gtest/gtest.h>

#include "api/helpers/nlohmann_json.h"
#include "tests/payroll/deminimis_fixture.h"

namespace tolva::test {
namespace {

using json = nlohmann::json;

// The tests give their cells in this order: employee code, group name, amount, start date,
// recurring flag, months.
const std::vector<std::string> kDeminimisTitles = {
    "Employee ID",          "Type",           "Amount", "When does the allowance start",
    "Is recurring income?", "Period (months)"};

// These tests start with a Rice limit of 1000 for E1, 800 of it given on 2024-03-01, an empty
// allowance text for E2, and one stored benefit. A count of 1 in deminimis therefore means that
// the import added nothing.
class DeminimisImportTest : public DeminimisTest {
  protected:
    void SetUp() override {
        DeminimisTest::SetUp();
        if (HasFatalFailure()) return;
        rice_ = Group("Rice", "M");
        clothing_ = Group("Clothing", "A");
        ana_ = Employee("E1", json::array({{{"id", rice_}, {"amount", 1000}}}).dump());
        ben_ = Employee("E2", "");
        Add("/deminimis", Benefit(ana_, rice_, "2024-03-01", 800));
    }
    // Takes the rows by value because the titles are inserted in front, which makes the first row
    // given sheet row 2.
    Answer Import(std::vector<std::vector<std::string>> rows) {
        rows.insert(rows.begin(), kDeminimisTitles);
        return Upload(Workbook(rows));
    }
    std::string Allowances(int64_t staff) {
        return SqlText("SELECT allowances FROM staffs WHERE id = " + std::to_string(staff));
    }
    int64_t rice_ = 0, clothing_ = 0, ana_ = 0, ben_ = 0;
};

TEST_F(DeminimisImportTest, RowsRaiseTheAllowanceAndStoreTheirBenefits) {
    auto a = Import({{"E1", "rICE", "500", "2024-03-10", "", ""},
                     {"E2", "clothing", "1000", "01/15/2024", "Yes", "12"},
                     {"E2", "Rice", "250.5", "2024-05-02", "no", "7"}});
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["records_total"], 3);
    // records_total counts sheet rows, records_success stored benefits: 1 for the first row, 12
    // for the recurring Clothing row and 1 for E2's Rice, whose period of 7 is ignored because the
    // row says no.
    EXPECT_EQ(a.result()["records_success"], 14);
    EXPECT_EQ(a.result()["records_skipped"], 0);
    // 800 given in March and a limit raised from 1,000 to 1,500 let the 500 pass.
    EXPECT_EQ(json::parse(Allowances(ana_)), json::parse(R"([{"id":)" + std::to_string(rice_) +
                                                         R"(,"amount":1500,"DeminimisGroupType":""}])"));
    // The description holds the group's own spelling, not the rICE of the sheet.
    EXPECT_EQ(SqlText("SELECT description || ' ' || date FROM deminimis WHERE amount = 500"),
              "Rice 2024-03-10");
    // An employee without an entry gets one per group; a recurring row raises once.
    auto ben = json::parse(Allowances(ben_));
    ASSERT_EQ(ben.size(), 2u) << ben;
    // Entries stand in row order, Clothing before Rice. Twelve benefits of 1000 leave the limit at
    // 1000, not 12000.
    EXPECT_EQ(ben[0]["id"], clothing_);
    EXPECT_EQ(ben[0]["amount"], 1000);
    EXPECT_EQ(ben[1]["amount"], 250.5);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM deminimis WHERE staff_id = " + std::to_string(ben_) +
                     " AND recurring_identificator > 0"),
              12);
    // 01/15/2024 is read month first; twelve monthly dates beginning with that day end on
    // 2024-12-15.
    EXPECT_EQ(SqlText("SELECT min(date) || ' ' || max(date) FROM deminimis WHERE deminimis_group_id = " +
                      std::to_string(clothing_)),
              "2024-01-15 2024-12-15");
}

TEST_F(DeminimisImportTest, ARefusedRowStoresNothingAndRaisesNoAllowance) {
    const std::string before = Allowances(ana_);
    const struct {
        std::vector<std::string> row;
        std::string refusal;
    } cases[] = {
        {{"E9", "Rice", "10", "2024-03-10", "", ""}, "Employee E9 not found"},
        {{"E1", "Meal", "10", "2024-03-10", "", ""}, "Deminimis type Meal not found"},
        {{"E1", "Rice", "10", "2024-03-10", "YES", "0"}, "Record is recurring but period is undefined"},
        {{"E1", "Rice", "10", "2024-03-10", "yes", "-1"}, "Record is recurring but period is undefined"},
        {{"E1", "Rice", "10", "2024-03-10", "yes", "61"}, "Maximum recurring period is 60 months"},
        {{"E1", "Rice", "10", "10.03.2024", "", ""},
         "Date could not be parsed as 2006-01-02 or 01/02/2006 format"},
        {{"E1", "Rice", "0", "2024-03-10", "", ""}, "Amount is mandatory"},
        {{"E1", "Rice", "1e13", "2024-03-10", "", ""},
         "Amount must be a number between -1000000000000 and 1000000000000"},
    };
    for (const auto& c : cases) {
        // The bad row second, among good ones.
        auto a = Import({{"E1", "Rice", "100", "2024-04-10", "", ""},
                         c.row,
                         {"E2", "Clothing", "100", "2024-04-10", "yes", "3"}});
        // Refused rows still come in an answer with status 0; the counts and skipped_rows tell of
        // the refusal.
        ASSERT_EQ(a.api_status(), 0) << a.body;
        EXPECT_EQ(a.result()["records_total"], 3);
        EXPECT_EQ(a.result()["records_success"], 0);
        // Only the bad row counts as skipped, though the two good rows around it are not stored
        // either.
        EXPECT_EQ(a.result()["records_skipped"], 1);
        EXPECT_EQ(a.result()["skipped_rows"], json::array({"Row #3: " + c.refusal})) << c.row[0];
        EXPECT_EQ(SqlInt("SELECT count(*) FROM deminimis"), 1);
        // The good first row alone would raise E1's limit from 1000 to 1100, so the unchanged text
        // shows that no raise is kept unless the whole file passes.
        EXPECT_EQ(Allowances(ana_), before);
        EXPECT_EQ(Allowances(ben_), "");
    }
    // A limit below what was given refuses a row even once raised by it.
    Sql("UPDATE staffs SET allowances = '[{\"id\":" + std::to_string(rice_) +
        ",\"amount\":500}]' WHERE id = " + std::to_string(ana_));
    const std::string lowered = Allowances(ana_);
    // E1 has 800 in March against a limit of 500. The row raises the limit to 510, but 800 + 10 =
    // 810 is still above it.
    auto over = Import({{"E1", "Rice", "10", "2024-03-02", "", ""}});
    EXPECT_EQ(over.result()["skipped_rows"], json::array({"Row #2: Deminimis amount exceeds allowed limit"}))
        << over.body;
    EXPECT_EQ(Allowances(ana_), lowered);

    // Corrupt allowance text names the employee.
    Sql("UPDATE staffs SET allowances = '[{' WHERE id = " + std::to_string(ben_));
    // The text cannot be parsed as JSON, and this is reported in skipped_rows like the other
    // refusals, under the employee's code.
    auto corrupt = Import({{"E2", "Rice", "10", "2024-03-10", "", ""}});
    EXPECT_EQ(corrupt.result()["skipped_rows"],
              json::array({"Row #2: Corrupt allowances json on employee E2"}));
}

// The ten de minimis categories a Philippine employer gives, all to one
// employee in one file: each group gets its entry in the allowance list.
TEST_F(DeminimisImportTest, OneEmployeeHoldsEveryCategoryAtOnce) {
    const std::pair<const char*, const char*> categories[] = {
        {"Monetized unused vacation leave credits of private employees not exceeding ten days", "A"},
        {"Medical cash allowance to dependents of employees", "M"},
        {"Rice subsidy", "M"},
        {"Uniform and clothing allowance", "A"},
        {"Actual medical assistance", "A"},
        {"Laundry allowance", "M"},
        {"Employees achievement awards", "A"},
        {"Gifts given during Christmas and major anniversary celebrations", "A"},
        {"Daily meal allowance for overtime work and night or graveyard shift", "M"},
        {"Benefits received by virtue of a collective bargaining agreement and productivity incentive "
         "schemes",
         "A"},
    };
    const int64_t staff = Employee("E3", "");
    std::vector<std::vector<std::string>> rows;
    std::vector<int64_t> groups;
    for (const auto& [name, type] : categories) {
        // Groups are created in row order, so groups[i] belongs to entry i of the list checked
        // below. Names have to match whole: Rice subsidy must find its own group beside the Rice
        // of SetUp.
        groups.push_back(Group(name, type));
        rows.push_back({"E3", name, "100", "2024-03-10", "", ""});
    }
    auto a = Import(rows);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["records_success"], 10) << a.body;
    // With no row refused, skipped_rows compares equal to a null json, not to an empty array.
    EXPECT_EQ(a.result()["skipped_rows"], json()) << a.body;
    const json list = json::parse(Allowances(staff));
    ASSERT_EQ(list.size(), 10u) << list;
    for (size_t i = 0; i < groups.size(); ++i) {
        EXPECT_EQ(list[i]["id"], groups[i]);
        EXPECT_EQ(list[i]["amount"], 100);
    }
    EXPECT_EQ(SqlInt("SELECT count(*) FROM deminimis WHERE staff_id = " + std::to_string(staff)), 10);
}

TEST_F(DeminimisImportTest, AFailingWriteKeepsNeitherBenefitsNorRaisedAllowances) {
    const std::string before = Allowances(ana_);
    // Only the benefit of the second row meets the trigger; the first row by itself could be
    // stored. Both still count as failed.
    Sql("CREATE TRIGGER no_more BEFORE INSERT ON deminimis WHEN NEW.amount = 7 BEGIN SELECT RAISE(ABORT, "
        "'seventh heaven'); END");
    auto a =
        Import({{"E1", "Rice", "5", "2024-03-10", "", ""}, {"E2", "Clothing", "7", "2024-03-10", "", ""}});
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["records_success"], 0);
    EXPECT_EQ(a.result()["records_fail"], 2);
    EXPECT_FALSE(a.result()["error_message"].get<std::string>().empty());
    EXPECT_EQ(SqlInt("SELECT count(*) FROM deminimis"), 1);
    EXPECT_EQ(Allowances(ana_), before);
    EXPECT_EQ(Allowances(ben_), "");
}

TEST_F(DeminimisImportTest, AmountsThatAreNoDecimalNumberRefuseTheFile) {
    // C's strtod would read nan, inf, 0x10 and the 5 after a space, so the import needs a stricter
    // rule than that. These amounts refuse the request with status 1, unlike 1e13 above, a
    // readable number out of range that is refused by row.
    for (const char* amount : {"nan", "inf", "-inf", "0x10", "1e999", "1,000", " 5"}) {
        auto a = Import(
            {{"E1", "Rice", "10", "2024-03-10", "", ""}, {"E1", "Rice", amount, "2024-03-11", "", ""}});
        EXPECT_EQ(a.api_status(), 1) << amount << ": " << a.body;
        EXPECT_EQ(SqlInt("SELECT count(*) FROM deminimis"), 1) << amount;
    }
    // The file is sent under a field name other than importFile, which counts as no file.
    auto missing = api().upload("/deminimis/import", {{"other", "x", "deminimis.xlsx", ""}}, admin_token_);
    EXPECT_EQ(missing.error_reason(), "No file selected for import");
}

// Titles on row 1, data from row 2 and a blank row 3: the refused row 4 is
// "Row #4". A write failing late stores no benefit and raises no allowance.
TEST_F(DeminimisImportTest, RowsAreNamedByTheSheetAndAFailingWriteStoresNothing) {
    // The blank row is passed over without an entry of its own in skipped_rows.
    auto a = Import({{"E1", "Rice", "10", "2024-04-10", "", ""}, {}, {"E9", "Rice", "10", "2024-04-10", "", ""}});
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["skipped_rows"], json::array({"Row #4: Employee E9 not found"})) << a.body;

    const std::string before = Allowances(ana_);
    const int64_t benefits = SqlInt("SELECT count(*) FROM deminimis");
    std::vector<std::vector<std::string>> rows;
    // Each row raises E2's Rice limit by its own 10, so all 120 pass the limit check and reach the
    // writing. With one benefit stored before, the count reaches 100 after 99 inserts and the
    // hundredth aborts.
    for (int i = 1; i <= 120; ++i) rows.push_back({"E2", "Rice", "10", "2024-05-05", "", ""});
    Sql("CREATE TRIGGER fail_late BEFORE INSERT ON deminimis WHEN (SELECT count(*) FROM deminimis) >= 100 "
        "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
    auto b = Import(rows);
    Sql("DROP TRIGGER fail_late");
    ASSERT_EQ(b.api_status(), 0) << b.body;
    EXPECT_EQ(b.result()["records_success"], 0);
    // The text given to RAISE becomes SQLite's error message, and it has to reach the caller in
    // error_message.
    EXPECT_NE(b.result()["error_message"].get<std::string>().find("injected failure"), std::string::npos)
        << b.body;
    EXPECT_EQ(SqlInt("SELECT count(*) FROM deminimis"), benefits);
    EXPECT_EQ(Allowances(ana_), before);
    EXPECT_EQ(Allowances(ben_), "");
}

}  // namespace
}  // namespace tolva::test
