// Pay rates through the real API: the rules, the list by rate, and the
// restore of the built-in rates with the identities of the rows it keeps;
// the outdated-rates warning of a Philippine company.
#include <gtest/gtest.h>

#include "api/helpers/nlohmann_json.h"
#include "api/helpers/notifications.h"
#include "api/services/provisioning/base.h"
#include "api/services/provisioning/defaults.h"
#include "tests/staff/staff_fixture.h"

namespace tolva::test {
namespace {

using json = nlohmann::json;

json Rate(const std::string& name, double rate, const std::string& type) {
    return {{"name", name}, {"rate", rate}, {"type", type}};
}

bool Warned() {
    return helpers::NotificationsSnapshot().count("updated_overtime_rates") > 0;
}

TEST_F(StaffTest, PayRateRulesAndListByRate) {
    // 99.99 sits just below the bound of 100, which the other bodies meet exactly. "OT" and
    // "Basic" are refused because types are matched in lower case, though the message spells them
    // with capitals. An empty type is reported as missing, not as unknown.
    const std::pair<json, std::string> cases[] = {
        {Rate("", 100, "ot"), "Overtime rate name is mandatory"},
        {Rate("X", 100, ""), "Overtime rate type is mandatory"},
        {Rate("X", 99.99, "ot"), "Overtime rate cannot be less than 100"},
        {Rate("X", 100, "OT"), "Overtime type can be Basic, OT or Holiday"},
        {Rate("X", 100, "Basic"), "Overtime type can be Basic, OT or Holiday"},
        {Rate("X", 100, "night"), "Overtime type can be Basic, OT or Holiday"},
    };
    for (const auto& [body, error] : cases)
        EXPECT_EQ(Post("/overtimerates", body).error_reason(), error) << body;
    EXPECT_EQ(SqlInt("SELECT count(*) FROM overtime_rates"), 0);

    for (const char* type : {"basic", "ot", "ns", "holiday"}) Add("/overtimerates", Rate(type, 150, type));
    // Entered last but with the lowest rate, so ordering by rate has to move it to the head. The
    // four rates of 150 tie and are expected in the order they were entered.
    Add("/overtimerates", Rate("Plain", 100, "basic"));
    auto list = Get("/overtimerates").result();
    ASSERT_EQ(list.size(), 5u);
    std::vector<std::string> names;
    for (const auto& r : list) names.push_back(r["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"Plain", "basic", "ot", "ns", "holiday"}));
    EXPECT_EQ(Get("/overtimerates/99").error_reason(), "Overtime rate not found");
}

TEST_F(StaffTest, PhilippineRestoreRenamesByFormerNameAndRemovesOwnRates) {
    // A rate under its former name, synchronised; one of the user's own,
    // never synchronised; and one of the user's own that was.
    Sql("INSERT INTO overtime_rates (name, rate, type, code, uuid, server_id, added, edited) VALUES "
        "('Normal Day (OT)', 120, 'basic', 'X', 'uuid-ot', 7, 1, 1), "
        "('My rate', 140, 'ot', 'MY', 'uuid-my', 0, 1, 1), "
        "('Synced own', 150, 'ot', 'SO', 'uuid-so', 9, 1, 1)");
    // Ids are read before the restore, so the checks after it show that these same rows were
    // changed in place, not replaced by new ones.
    const int64_t renamed = SqlInt("SELECT id FROM overtime_rates WHERE uuid = 'uuid-ot'");
    const int64_t synced = SqlInt("SELECT id FROM overtime_rates WHERE uuid = 'uuid-so'");

    auto restored = Get("/overtimerates/default");
    ASSERT_EQ(restored.api_status(), 0) << restored.body;
    EXPECT_EQ(restored.result().size(), 32u);
    EXPECT_EQ(restored.result()[0]["name"], "Ordinary Day");
    // Name, rate, type and code are overwritten (120, basic, X becomes 125, ot, OD+OT), while the
    // id, uuid and server id 7 stay, so it remains the same record.
    auto r = Get("/overtimerates/" + std::to_string(renamed)).result();
    EXPECT_EQ(r["name"], "Ordinary Day + Overtime");
    EXPECT_EQ(r["rate"], 125);
    EXPECT_EQ(r["type"], "ot");
    EXPECT_EQ(r["code"], "OD+OT");
    EXPECT_EQ(r["UUID"], "uuid-ot");
    EXPECT_EQ(r["ServerID"], 7);
    EXPECT_GT(r["Edited"].get<int64_t>(), 1) << "the change is synchronised";
    // With server_id 0 the row was never synchronised and is removed outright; the one with
    // server_id 9 stays in the table with its deleted column set.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM overtime_rates WHERE uuid = 'uuid-my'"), 0) << "gone for good";
    EXPECT_EQ(SqlInt("SELECT count(*) FROM overtime_rates WHERE id = " + std::to_string(synced) +
                     " AND deleted IS NOT NULL"),
              1)
        << "soft-deleted";
    EXPECT_EQ(SqlInt("SELECT count(*) FROM overtime_rates WHERE deleted IS NULL"), 32);
    EXPECT_FALSE(Warned());

    // A built-in rate deleted by the user: the warning, then a restore brings it back.
    const int64_t holiday = SqlInt("SELECT id FROM overtime_rates WHERE code = 'DH'");
    ASSERT_EQ(Del("/overtimerates/" + std::to_string(holiday)).api_status(), 0);
    services::CheckDefaultStatuses(database());
    EXPECT_TRUE(Warned());
    ASSERT_EQ(Get("/overtimerates/default").api_status(), 0);
    EXPECT_EQ(SqlText("SELECT name FROM overtime_rates WHERE code = 'DH' AND deleted IS NULL"),
              "Double holiday");
    // No status check runs between the restore and this line, so the restore itself has to take
    // the warning down.
    EXPECT_FALSE(Warned());

    // Only the restore's right A lets a user restore.
    const std::string viewer = UserToken("viewer", R"({"OvertimeRates":"VX"})");
    EXPECT_EQ(api().get("/overtimerates/default", viewer).error_reason(),
              "Access is denied. Please check user rights");
}

class EstonianRatesTest : public StaffTest {
  protected:
    // Replaces the base SetUp without calling it, so a single company is opened, the Estonian one.
    void SetUp() override { Open("EE"); }
};

TEST_F(EstonianRatesTest, RestoreKeepsStoredCodesAndNeverWarns) {
    // The row shares its name with a built-in rate. The restore sets its rate from 90 to 100 and
    // its type from ot to basic, but leaves the code, group and uuid as stored.
    Sql("INSERT INTO overtime_rates (name, rate, type, code, group_name, uuid) VALUES "
        "('Normtund', 90, 'ot', 'NT', 'Own', 'uuid-nt')");
    auto restored = Get("/overtimerates/default");
    ASSERT_EQ(restored.api_status(), 0) << restored.body;
    EXPECT_EQ(restored.result().size(), 6u);
    auto first = restored.result()[0];
    EXPECT_EQ(first["name"], "Normtund");
    EXPECT_EQ(first["rate"], 100);
    EXPECT_EQ(first["type"], "basic");
    EXPECT_EQ(first["code"], "NT");
    EXPECT_EQ(first["group_name"], "Own");
    EXPECT_EQ(first["UUID"], "uuid-nt");
    services::CheckDefaultStatuses(database());
    EXPECT_FALSE(Warned());
}

TEST_F(StaffTest, NewCompaniesReceiveTheRatesOfTheirCountry) {
    // LV and the empty country expect the same count as PH. The empty country runs last, and the
    // name checks after the loop read the rows it leaves.
    const std::pair<std::string, int64_t> cases[] = {{"EE", 6}, {"PH", 32}, {"LV", 32}, {"", 32}};
    for (const auto& [country, n] : cases) {
        Sql("DELETE FROM overtime_rates");
        // SQLite keeps the last AUTOINCREMENT id here. Without the reset ids would run on from
        // round to round: after 6 + 32 + 32 rows the last set would begin at 71, and ids 1, 16 and
        // 32 would find nothing.
        Sql("DELETE FROM sqlite_sequence WHERE name = 'overtime_rates'");
        for (const auto& step : services::DefaultDataWriters())
            if (std::string(step.name) == "InsertDefaultOvertimeRates") {
                ASSERT_TRUE(step.write(database(), country, ""));
            }
        // Rows without a uuid are not counted, so the number is reached only if the writer gives
        // each rate one.
        EXPECT_EQ(SqlInt("SELECT count(*) FROM overtime_rates WHERE uuid <> ''"), n) << country;
    }
    EXPECT_EQ(SqlText("SELECT name FROM overtime_rates WHERE id = 1"), "Ordinary Day");
    EXPECT_EQ(SqlText("SELECT name FROM overtime_rates WHERE id = 32"),
              "Double Holiday + Rest Day + Night Shift + Overtime");
    EXPECT_EQ(SqlText("SELECT name FROM overtime_rates WHERE id = 16"),
              "Special Non-Working Holiday + Rest Day + Night Shift + Overtime");
}

}  // namespace
}  // namespace tolva::test
