// De minimis groups through the real API: the rules, the list by name, the
// caller's rights, and the delete that a live benefit refuses before the
// look-up and the right.
#include <gtest/gtest.h>

#include "api/helpers/nlohmann_json.h"
#include "tests/payroll/deminimis_fixture.h"

namespace tolva::test {
namespace {

using json = nlohmann::json;

TEST_F(DeminimisTest, GroupRulesListAndMissingGroups) {
    const struct {
        json body;
        std::string refusal;
    } cases[] = {
        {{{"name", "Rice"}, {"type", "m"}}, "Type is mandatory"},
        {{{"name", "Rice"}, {"type", "Y"}}, "Type is mandatory"},
        {{{"name", "Rice"}, {"type", ""}}, "Type is mandatory"},
        {{{"name", "Rice"}}, "Type is mandatory"},
        {{{"name", ""}, {"type", "M"}}, "Name is mandatory"},
        {{{"name", ""}, {"type", "x"}}, "Name is mandatory"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Post("/deminimisgroups", c.body).error_reason(), c.refusal) << c.body;
    auto bad = api().post("/deminimisgroups", "{\"name\": ", admin_token_);
    EXPECT_EQ(bad.api_status(), 1);
    EXPECT_FALSE(bad.error_reason().empty());
    EXPECT_EQ(SqlInt("SELECT count(*) FROM deminimis_groups"), 0);

    Group("Rice", "M");
    const int64_t clothing =
        Add("/deminimisgroups", {{"name", "Clothing"}, {"type", "A"}, {"is_taxable", 2}});
    auto list = Get("/deminimisgroups").result();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["name"], "Clothing");
    EXPECT_EQ(list[0]["is_taxable"], 2);
    EXPECT_EQ(list[1]["name"], "Rice");

    auto put = Put("/deminimisgroups/" + std::to_string(clothing), {{"name", "Uniform"}, {"type", "A"}});
    EXPECT_EQ(put.api_status(), 0) << put.body;
    EXPECT_EQ(put.result()["name"], "Uniform");
    EXPECT_EQ(Put("/deminimisgroups/99", {{"name", "X"}, {"type", "M"}}).error_reason(),
              "De minimis not found");
    EXPECT_EQ(Put("/deminimisgroups/99", {{"name", ""}, {"type", "M"}}).error_reason(), "Name is mandatory");
    EXPECT_EQ(Del("/deminimisgroups/99").error_reason(), "Unknown de minimis");
    EXPECT_EQ(Get("/deminimisgroups/99").api_status(), 1);
}

TEST_F(DeminimisTest, GroupRightsAndTheInUseRefusal) {
    const int64_t rice = Group("Rice", "M");
    const int64_t medical = Group("Medical", "A");
    const int64_t staff = Employee("E1", R"([{"id":)" + std::to_string(rice) + R"(,"amount":1000}])");
    const int64_t benefit = Add("/deminimis", Benefit(staff, rice, "2024-03-10", 100));

    // A viewer may read but neither add, edit nor delete.
    const std::string viewer = UserToken("viewer", R"({"Deminimis":"VX"})");
    EXPECT_EQ(api().get("/deminimisgroups", viewer).api_status(), 0);
    EXPECT_EQ(api().post("/deminimisgroups", R"({"name":"Meal","type":"M"})", viewer).api_status(), 1);
    EXPECT_EQ(api()
                  .put("/deminimisgroups/" + std::to_string(medical), R"({"name":"Meal","type":"M"})", viewer)
                  .api_status(),
              1);
    EXPECT_EQ(api().del("/deminimisgroups/" + std::to_string(medical), viewer).api_status(), 1);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM deminimis_groups"), 2);

    // In use: refused, and the group stays; also for a user whose role passes
    // the route check but who lacks the right to delete: that refusal comes first.
    const std::string rice_path = "/deminimisgroups/" + std::to_string(rice);
    const std::string admitted =
        TokenFor(AddUser("admitted", 0, R"({"Deminimis":"VXAXEX"})", {"systemadmin"}), "admitted");
    EXPECT_EQ(api().del(rice_path, admitted).error_reason(), "Deminimis group is in use");
    EXPECT_EQ(api().del("/deminimisgroups/" + std::to_string(medical), admitted).error_reason(),
              "Access is denied. Please check user rights");
    EXPECT_EQ(Del(rice_path).error_reason(), "Deminimis group is in use");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM deminimis_groups"), 2);

    // A group named only by a soft-deleted benefit, or only in allowance lists, goes.
    Sql("UPDATE deminimis SET deleted = '2024-04-01T00:00:00Z' WHERE id = " + std::to_string(benefit));
    EXPECT_EQ(Del(rice_path).api_status(), 0);
    EXPECT_EQ(Del("/deminimisgroups/" + std::to_string(medical)).api_status(), 0);
    EXPECT_EQ(Get("/deminimisgroups").result(), json::array());
}

}  // namespace
}  // namespace tolva::test
