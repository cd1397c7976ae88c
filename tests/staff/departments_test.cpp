// Departments and work locations through the real API: the rules, the list
// by name, and the delete that clears the employees' links in its own
// transaction and moves their `Edited` on.
#include <gtest/gtest.h>

#include "api/helpers/nlohmann_json.h"
#include "tests/staff/staff_fixture.h"

namespace tolva::test {
namespace {

using json = nlohmann::json;

// Runs the same checks over departments and locations, which differ in route, link column and
// error texts. A Family row holds those differences, and both tests loop over the table. The first
// covers names, listing and the right to delete; the second deletes a linked record and reads the
// employees straight from the database, where soft-deleted rows are visible too.
struct Family {
    std::string path, column, empty_name, missing;
};

const Family kFamilies[] = {
    {"/department", "department_id", "Department name is required", "Department not found"},
    {"/location", "location_id", "Missing name", "record not found"},
};

TEST_F(StaffTest, DepartmentsAndLocationsRulesAndList) {
    for (const auto& f : kFamilies) {
        EXPECT_EQ(Get(f.path).result(), json::array()) << f.path;
        EXPECT_EQ(Post(f.path, {{"name", ""}}).error_reason(), f.empty_name) << f.path;
        EXPECT_EQ(Get(f.path + "/99").error_reason(), f.missing) << f.path;
        // Added in reverse order of name, so a list in order of insertion would fail.
        Add(f.path, {{"name", "Zeta"}});
        const int64_t id = Add(f.path, {{"name", "Alpha"}});
        auto list = Get(f.path).result();
        ASSERT_EQ(list.size(), 2u) << f.path;
        EXPECT_EQ(list[0]["name"], "Alpha");
        EXPECT_EQ(list[1]["name"], "Zeta");
        auto u = Put(f.path + "/" + std::to_string(id), {{"name", ""}});
        EXPECT_EQ(u.error_reason(), f.empty_name) << f.path;
    }
    // A user without the right to delete is refused, and the record stays.
    const std::string editor = UserToken("editor", R"({"Department":"VXEX","Location":"VXEX"})");
    for (const auto& f : kFamilies) {
        EXPECT_EQ(api().del(f.path + "/1", editor).api_status(), 1) << f.path;
        EXPECT_EQ(Get(f.path).result().size(), 2u) << f.path;
    }
}

TEST_F(StaffTest, DeletingClearsTheEmployeesLinksAndSynchronisesThem) {
    for (const auto& f : kFamilies) {
        const int64_t kept = Add(f.path, {{"name", "Kept"}});
        const int64_t gone = Add(f.path, {{"name", "Gone"}});
        std::vector<int64_t> staff;
        for (const char* name : {"Ana", "Ben", "Cid"})
            staff.push_back(Add("/staff", Employee(name, "Cruz", {{f.column, gone}})));
        const int64_t other = Add("/staff", Employee("Dan", "Other", {{f.column, kept}}));
        // One of them soft-deleted; all edited long ago.
        Sql("UPDATE staffs SET deleted = '2024-01-01T00:00:00Z' WHERE id = " + std::to_string(staff[2]));
        // Gives all four employees the same old stamp, so that `edited > 1` afterwards picks out
        // just those the delete touched.
        Sql("UPDATE staffs SET edited = 1");
        // The table name follows from the path, as Family does not hold it.
        Sql("UPDATE " + std::string(f.path == "/location" ? "locations" : "departments") +
            " SET server_id = 3 WHERE id = " + std::to_string(gone));

        ASSERT_EQ(Del(f.path + "/" + std::to_string(gone)).api_status(), 0) << f.path;
        EXPECT_EQ(SqlInt("SELECT count(*) FROM staffs WHERE " + f.column + " = " + std::to_string(gone)), 0);
        // Three are Ana, Ben and the soft-deleted Cid; Dan, linked to the kept record, stays at 1.
        EXPECT_EQ(SqlInt("SELECT count(*) FROM staffs WHERE edited > 1"), 3) << f.path;
        EXPECT_EQ(SqlInt("SELECT " + f.column + " FROM staffs WHERE id = " + std::to_string(other)), kept);
        EXPECT_EQ(Get(f.path + "/" + std::to_string(gone)).api_status(), 1) << "soft-deleted, no longer read";
        EXPECT_EQ(Get(f.path).result().size(), 1u);
        // The counts above run over the whole table, so the next family starts without these
        // employees.
        Sql("DELETE FROM staffs");
    }
}

}  // namespace
}  // namespace tolva::test
