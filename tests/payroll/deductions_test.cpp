// Deduction types through the real API: the rules, the lists by name and
// code, the rights their handlers check, and the delete that refuses a type
// in use before looking at the type or the caller's right.
#include <gtest/gtest.h>

#include "api/helpers/nlohmann_json.h"
#include "tests/payroll/payroll_fixture.h"

namespace tolva::test {
namespace {

using json = nlohmann::json;

constexpr const char* kBadType =
    "Deduction type is invalid (PAGIBIG - Pag-Ibig, PHIC - PHIC contribution, SSS - SSS contribution or "
    "empty)";

TEST_F(PayrollTest, DeductionTypeRulesAndLists) {
    struct Case {
        json body;
        std::string refusal;
    };
    const Case cases[] = {
        {{{"name", "Loan"}, {"type", "sss"}}, kBadType},
        {{{"name", "Loan"}, {"type", "Other"}}, kBadType},
        {{{"name", ""}, {"type", "Other"}}, "Deduction name is mandatory"},  // the name first
        {{{"type", "SSS"}}, "Deduction name is mandatory"},
    };
    for (const auto& c : cases) EXPECT_EQ(Post("/deduction", c.body).error_reason(), c.refusal) << c.body;
    EXPECT_EQ(Get("/deduction").result(), json::array());

    AddType("SSS Loan", "SSS");
    AddType("Cash advance");
    AddType("PhilHealth extra", "PHIC");
    // A second type of one name is refused; one received from another
    // machine is listed beside the first.
    EXPECT_EQ(Post("/deduction", {{"name", "CASH ADVANCE"}, {"type", "PAGIBIG"}}).error_reason(),
              "Deduction type \"Cash advance\" already exists");
    Sql("INSERT INTO deductions (name, type) VALUES ('Cash advance', 'PAGIBIG')");
    const int64_t twin = SqlInt("SELECT max(id) FROM deductions");
    auto names = [](const json& list) {
        std::vector<std::string> out;
        for (const auto& d : list)
            out.push_back(d["name"].get<std::string>() + "/" + d["type"].get<std::string>());
        return out;
    };
    EXPECT_EQ(names(Get("/deduction").result()),
              (std::vector<std::string>{"Cash advance/", "Cash advance/PAGIBIG", "PhilHealth extra/PHIC",
                                        "SSS Loan/SSS"}));
    EXPECT_EQ(names(Get("/deduction?type=PHIC").result()),
              (std::vector<std::string>{"PhilHealth extra/PHIC"}));
    EXPECT_EQ(Get("/deduction?type=").result().size(), 4u);

    EXPECT_EQ(Get("/deduction/" + std::to_string(twin)).result()["type"], "PAGIBIG");
    EXPECT_EQ(Get("/deduction/999").error_reason(), "Deduction not found");
    auto put = Put("/deduction/" + std::to_string(twin), {{"name", "Pag-IBIG loan"}, {"type", "PAGIBIG"}});
    EXPECT_EQ(put.result()["name"], "Pag-IBIG loan");
    EXPECT_EQ(Put("/deduction/" + std::to_string(twin), {{"name", "x"}, {"type", "pagibig"}}).error_reason(),
              kBadType);
}

TEST_F(PayrollTest, DeductionTypeRightsAreCheckedByTheHandlers) {
    const int64_t id = AddType("Loan");
    // Payroll administrators pass the route check: the handlers' own check answers.
    auto user = [&](const std::string& name, const std::string& letters) {
        return TokenFor(AddUser(name, 0, R"({"Deduction":")" + letters + R"("})", {"payrolladmin"}), name);
    };
    const std::string viewer = user("viewer", "VX"), adder = user("adder", "VXAX");
    const std::string denied = "Access is denied. Please check user rights";
    // A body that names an existing id still creates, and still needs A.
    const std::string body = json{{"id", id}, {"name", "Other loan"}}.dump();
    EXPECT_EQ(api().post("/deduction", body, viewer).error_reason(), denied);
    auto made = api().post("/deduction", body, adder);
    ASSERT_EQ(made.api_status(), 0) << made.body;
    EXPECT_NE(made.result()["id"], id);
    EXPECT_EQ(api().put("/deduction/" + std::to_string(id), body, adder).error_reason(), denied);
    EXPECT_EQ(api().del("/deduction/" + std::to_string(id), adder).error_reason(), denied);
    EXPECT_EQ(Get("/deduction").result().size(), 2u);
    EXPECT_EQ(Get("/deduction/" + std::to_string(id)).result()["name"], "Loan");
}

TEST_F(PayrollTest, DeductionTypeInUseIsNotDeleted) {
    const int64_t staff = AddStaff("E1");
    const int64_t used = AddType("Loan");
    const int64_t once_used = AddType("Advance");
    AddDeduction({{"staff_id", staff}, {"date", "2024-02-01"}, {"deduction_id", used}, {"amount", 10}});
    const int64_t gone = AddDeduction(
        {{"staff_id", staff}, {"date", "2024-02-01"}, {"deduction_id", once_used}, {"amount", 10}})["id"];
    Sql("UPDATE employee_deductions SET deleted = '2024-03-01T00:00:00Z' WHERE id = " + std::to_string(gone));

    // In use answers before the right: also for a caller whom the route
    // check lets through (a payroll administrator) but whose rights lack D.
    const std::string viewer =
        TokenFor(AddUser("viewer", 0, R"({"Deduction":"VXAXEX"})", {"payrolladmin"}), "viewer");
    for (const std::string& token : {admin_token_, viewer})
        EXPECT_EQ(api().del("/deduction/" + std::to_string(used), token).error_reason(),
                  "Deduction is related with employee");
    EXPECT_EQ(api().del("/deduction/" + std::to_string(once_used), viewer).api_status(), 1);

    // Named only by a soft-deleted deduction: removed; once synchronised it
    // stays as a soft-deleted row that no read shows.
    Sql("UPDATE deductions SET server_id = 7 WHERE id = " + std::to_string(once_used));
    ASSERT_EQ(Del("/deduction/" + std::to_string(once_used)).api_status(), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM deductions WHERE deleted IS NOT NULL"), 1);
    EXPECT_EQ(Get("/deduction/" + std::to_string(once_used)).error_reason(), "Deduction not found");
    EXPECT_EQ(Get("/deduction").result().size(), 1u);
    const int64_t fresh = AddType("Never synchronised");
    ASSERT_EQ(Del("/deduction/" + std::to_string(fresh)).api_status(), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM deductions WHERE id = " + std::to_string(fresh)), 0);
}

}  // namespace
}  // namespace tolva::test
