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

class DeductionNamesTest : public PayrollTest {};

TEST_F(DeductionNamesTest, TheDeductionImportFindsTypesInAnyCase) {
    AddStaff("E1");
    std::vector<XlsxRow> rows = {
        {"Employee ID", "Deduction Type", "Amount", "When does the deduction start?"}};
    std::vector<int64_t> types;
    for (const auto& c : NameCases()) {
        types.push_back(AddType(c.stored, "SSS"));
        rows.push_back({"E1", c.typed, "100", "2024-01-05"});
    }
    auto a = Upload(rows);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["records_success"], NameCases().size()) << a.body;
    EXPECT_TRUE(a.result()["skipped_rows"].is_null()) << a.body;
    for (int64_t type : types)
        EXPECT_EQ(
            SqlInt("SELECT count(*) FROM employee_deductions WHERE deduction_id = " + std::to_string(type)),
            1);
}

class DeminimisNamesTest : public DeminimisTest {};

TEST_F(DeminimisNamesTest, TheDeminimisImportFindsGroupsInAnyCase) {
    const int64_t staff = Employee("E1", "");
    std::vector<std::vector<std::string>> rows = {{"Employee ID", "Type", "Amount",
                                                   "When does the allowance start", "Is recurring income?",
                                                   "Period (months)"}};
    std::vector<int64_t> groups;
    for (const auto& c : NameCases()) {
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

}  // namespace
}  // namespace tolva::test
