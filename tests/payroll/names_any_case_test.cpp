// The deduction and de minimis imports find a deduction type or a group named
// in capitals, or in another Unicode form, in every alphabet.
#include <gtest/gtest.h>

#include "api/helpers/nlohmann_json.h"
#include "tests/payroll/deminimis_fixture.h"
#include "tests/payroll/payroll_fixture.h"
#include "tests/support/name_cases.h"

namespace tolva::test {
namespace {

using json = nlohmann::json;

// Adds nothing to the fixture; it gives these tests a suite name of their own, as GoogleTest
// requires one fixture class per suite.
class DeductionNamesTest : public PayrollTest {};

TEST_F(DeductionNamesTest, TheDeductionImportFindsTypesInAnyCase) {
    AddStaff("E1");
    std::vector<XlsxRow> rows = {
        {"Employee ID", "Deduction Type", "Amount", "When does the deduction start?"}};
    std::vector<int64_t> types;
    for (const auto& c : NameCases()) {
        // The type is stored in one form and the row names it in the other, so a plain comparison
        // of the two strings wouldn't be enough.
        types.push_back(AddType(c.stored, "SSS"));
        rows.push_back({"E1", c.typed, "100", "2024-01-05"});
    }
    auto a = Upload(rows);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["records_success"], NameCases().size()) << a.body;
    // With no row refused, the list is null rather than an empty array.
    EXPECT_TRUE(a.result()["skipped_rows"].is_null()) << a.body;
    // The success count alone wouldn't show a row attached to the wrong type, so each type must
    // have exactly one deduction.
    for (int64_t type : types)
        EXPECT_EQ(
            SqlInt("SELECT count(*) FROM employee_deductions WHERE deduction_id = " + std::to_string(type)),
            1);
}

// Deduction types received as twins: a row naming them is refused naming
// both, whatever its sheet row number; blanks around a type's name find it.
TEST_F(DeductionNamesTest, ARowNamingTwinTypesIsRefusedNamingThem) {
    AddStaff("E1");
    // Both rows come from one insert into the table, and the checks below rely on their ids being
    // consecutive: the second twin is taken to be the first id plus one.
    Sql("INSERT INTO deductions (name, type) VALUES ('Loan', 'SSS'), ('LOAN', 'SSS')");
    const int64_t loan = SqlInt("SELECT min(id) FROM deductions");
    AddType("Cash  Advance", "SSS");
    // The first name starts with a no-break space in UTF-8. The second also differs inside: one
    // blank where the stored name has two. Take care when changing the text after \xA0, as a hex
    // digit there would become part of the escape.
    auto a = Upload({{"Employee ID", "Deduction Type", "Amount", "When does the deduction start?"},
                     {"E1", "\xC2\xA0loan", "100", "2024-01-05"},
                     {"E1", " cash advance\t", "100", "2024-01-05"}});
    ASSERT_EQ(a.api_status(), 0) << a.body;
    ASSERT_EQ(a.result()["skipped_rows"].size(), 1u) << a.body;
    const std::string why = a.result()["skipped_rows"][0];
    // Only the end of the message is compared, which leaves out the row number before it. The name
    // is quoted as typed, no-break space included, and the twins are listed by ascending id.
    EXPECT_TRUE(why.ends_with(": Deduction type \"\xC2\xA0loan\" matches 2 records: \"Loan\" (id " +
                              std::to_string(loan) + "), \"LOAN\" (id " + std::to_string(loan + 1) + ")"))
        << why;
    // Neither twin may receive the deduction; taking the lower id, as the bracket lookups do on a
    // tie, would be wrong here.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM employee_deductions WHERE deduction_id IN (" +
                     std::to_string(loan) + ", " + std::to_string(loan + 1) + ")"),
              0);
}

class DeminimisNamesTest : public DeminimisTest {};

TEST_F(DeminimisNamesTest, TheDeminimisImportFindsGroupsInAnyCase) {
    const int64_t staff = Employee("E1", "");
    std::vector<std::vector<std::string>> rows = {{"Employee ID", "Type", "Amount",
                                                   "When does the allowance start", "Is recurring income?",
                                                   "Period (months)"}};
    std::vector<int64_t> groups;
    for (const auto& c : NameCases()) {
        // Groups and rows are built in step from the same cases, and the ids are kept to check
        // each group on its own afterwards.
        groups.push_back(Group(c.stored, "A"));
        rows.push_back({"E1", c.typed, "500", "2024-03-01", "NO", ""});
    }
    auto a = Upload(Workbook(rows));
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["records_success"], NameCases().size()) << a.body;
    for (int64_t group : groups)
        EXPECT_EQ(SqlInt("SELECT count(*) FROM deminimis WHERE staff_id = " + std::to_string(staff) +
                         " AND deminimis_group_id = " + std::to_string(group)),
                  1);
}

// De minimis groups received as twins: a row naming them is refused naming both.
TEST_F(DeminimisNamesTest, ARowNamingTwinGroupsIsRefusedNamingThem) {
    Employee("E1", "");
    Sql("INSERT INTO deminimis_groups (name, type) VALUES ('Rice', 'A'), ('RICE', 'A')");
    const int64_t rice = SqlInt("SELECT min(id) FROM deminimis_groups");
    auto a = Upload(Workbook({{"Employee ID", "Type", "Amount", "When does the allowance start",
                               "Is recurring income?", "Period (months)"},
                              {"E1", "rice ", "500", "2024-03-01", "NO", ""}}));
    // A refused row doesn't fail the upload: the status is still 0, and the refusal shows only in
    // the counts and the skipped rows.
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["records_success"], 0) << a.body;
    ASSERT_EQ(a.result()["skipped_rows"].size(), 1u) << a.body;
    const std::string why = a.result()["skipped_rows"][0];
    // The trailing blank is ignored when matching but kept in the quoted name, so the message
    // shows what the sheet holds.
    EXPECT_TRUE(why.ends_with(": De minimis group \"rice \" matches 2 records: \"Rice\" (id " +
                              std::to_string(rice) + "), \"RICE\" (id " + std::to_string(rice + 1) + ")"))
        << why;
    // The table must be empty as a whole, which also rules out an allowance saved without a group.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM deminimis"), 0);
}

}  // namespace
}  // namespace tolva::test
