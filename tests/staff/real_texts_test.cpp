// Names and addresses as real companies write them are stored whole and read
// back equal: departments, work locations, employees, deduction types; an
// employee holds a limit for each of the ten de minimis categories of a
// Philippine employer at once; a text stored longer than its bound (written
// before the bounds existed) never locks the other fields of its record.
#include <gtest/gtest.h>

#include "api/db/bounds.h"
#include "api/helpers/nlohmann_json.h"
#include "tests/staff/staff_fixture.h"

namespace tolva::test {
namespace {

using json = nlohmann::json;

TEST_F(StaffTest, RealNamesAndAddressesAreStoredWhole) {
    struct Case {
        std::string path, field, value;
        json body;  // passes every other rule
    };
    const json employee = Employee("Maria", "Santos");
    const Case cases[] = {
        {"/department", "name", "Research, Development and Quality Assurance", {}},
        {"/location", "name", "Dasmariñas Distribution Centre Warehouse 2", {}},
        {"/location",
         "address",
         "Lot 4 Block 12, First Cavite Industrial Estate, Dasmariñas, Cavite",
         {{"name", "Cavite"}}},
        {"/deduction", "name", "Salary Loan Amortisation (SSS Calamity)", {{"type", "SSS"}}},
        {"/staff", "address", "Unit 1203 Tower 2, Avida Towers Sucat, Dr. A. Santos Avenue, Parañaque",
         employee},
        {"/staff", "city", "City of San Jose del Monte", employee},
        {"/staff", "email", "maria.santos-dela.cruz@mabuhay.com.ph", employee},
        {"/staff", "bankname", "Metropolitan Bank and Trust Company", employee},
        {"/staff", "bankaccount", "EE38 2200 2210 2014 5685", employee},
        {"/staff", "position", "Senior Human Resources Generalist", employee},
        {"/staff", "firstname", "Maria Concepcion Esperanza Lourdes", employee},
        {"/staff", "middlename", "Villanueva-Dimaculangan y Cojuangco", employee},
        {"/staff", "lastname", "Dela Cruz-Macapagal Arroyo de los Santos", employee},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.field);
        json body = c.body;
        body[c.field] = c.value;
        const int64_t id = Add(c.path, body);
        ASSERT_GT(id, 0);
        EXPECT_EQ(Get(c.path + "/" + std::to_string(id)).result()[c.field], c.value);
    }
}

TEST_F(StaffTest, AnEmployeeHoldsEveryDeminimisCategoryAtOnce) {
    const char* groups[] = {"Rice subsidy",
                            "Uniform and clothing allowance",
                            "Actual medical assistance",
                            "Laundry allowance",
                            "Employee achievement awards",
                            "Christmas and major anniversary gifts",
                            "Daily meal allowance for overtime work",
                            "Benefits under a collective bargaining agreement",
                            "Monetized unused vacation leave credits",
                            "Medical cash allowance to dependents"};
    json allowances = json::array();
    int64_t last_group = 0;
    for (const char* name : groups) {
        last_group = Add("/deminimisgroups", {{"name", name}, {"type", "A"}});
        ASSERT_GT(last_group, 0);
        allowances.push_back({{"id", last_group}, {"amount", 12000.5}, {"DeminimisGroupType", "A"}});
    }
    const std::string text = allowances.dump();
    ASSERT_GT(text.size(), 200u);  // the width the column was declared with

    const int64_t staff = Add("/staff", Employee("Jose", "Rizal", {{"allowances", text}}));
    ASSERT_GT(staff, 0);
    const std::string path = "/staff/" + std::to_string(staff);
    EXPECT_EQ(Get(path).result()["allowances"], text);
    // The form sends the whole record again on an edit.
    json edited = Get(path).result();
    edited["position"] = "Bookkeeper";
    ASSERT_EQ(Put(path, edited).api_status(), 0);
    EXPECT_EQ(Get(path).result()["allowances"], text);
    // The last category's limit is in force.
    auto benefit = Post("/deminimis", {{"staff_id", staff},
                                       {"deminimis_group_id", last_group},
                                       {"date", "2024-03-10"},
                                       {"amount", 12000.5}});
    EXPECT_EQ(benefit.api_status(), 0) << benefit.body;
}

TEST_F(StaffTest, ATextStoredBeyondItsBoundNeverLocksItsRecord) {
    const int64_t dept = Add("/department", {{"name", "Sales"}});
    const int64_t staff = Add("/staff", Employee("Ana", "Reyes"));
    ASSERT_GT(dept, 0);
    ASSERT_GT(staff, 0);
    // Written by plain SQL, as a text stored before its bound existed.
    const std::string old_name(db::kNameChars + 45, 'n');
    Sql("UPDATE departments SET name = '" + old_name + "' WHERE id = " + std::to_string(dept));
    Sql("UPDATE staffs SET last_name = '" + old_name + "' WHERE id = " + std::to_string(staff));

    // Other fields change; the old text stays whole.
    const std::string dpath = "/department/" + std::to_string(dept);
    json d = Get(dpath).result();
    d["description"] = "Field sales";
    auto a = Put(dpath, d);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(Get(dpath).result()["name"], old_name);
    EXPECT_EQ(Get(dpath).result()["description"], "Field sales");

    const std::string spath = "/staff/" + std::to_string(staff);
    json s = Get(spath).result();
    s["position"] = "Cashier";
    a = Put(spath, s);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(Get(spath).result()["lastname"], old_name);
    EXPECT_EQ(Get(spath).result()["position"], "Cashier");

    // A changed text is held to its bound.
    s["lastname"] = old_name + "x";
    EXPECT_EQ(Put(spath, s).error_reason(),
              "lastname is too long (at most " + std::to_string(db::kNameChars) + " characters)");
    EXPECT_EQ(Get(spath).result()["lastname"], old_name);
}

}  // namespace
}  // namespace tolva::test
