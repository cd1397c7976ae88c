// Units through the API: the rules, deletes, and the restore of the built-in
// units of the company's country with the identities of the rows it keeps.
#include <map>
#include <string>
#include <vector>

#include "api/services/sales/unit_record.h"
#include "tests/sales/reference_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

// By name in byte order: "m²" after "month".
const std::vector<std::string> kPhilippineNames = {"hour", "kg", "km", "month", "m\u00b2", "m\u00b3", "pcs"};
// The order of the list route, not that of the built-in table, which ends with the two superscript
// units. Their second character starts with byte C2 in UTF-8, above every ASCII letter, but "m"
// still sorts before "t".
const std::vector<std::string> kEstonianNames = {"kg", "km", "kuu", "m\u00b2", "m\u00b3", "tk", "tund"};

// Helpers that put units in and turn answers into plain values, so that a test can compare a whole
// list or table state at once. Create goes through the route and its rules, while Received writes
// the row directly and gives it a known UUID.
class UnitsTest : public ReferenceDataTest {
  protected:
    int64_t Create(const std::string& name, const std::string& plural) {
        auto a = Post("/units", {{"name", name}, {"plural", plural}});
        EXPECT_EQ(a.api_status(), 0) << a.body;
        // After a failure, which the line above records, there is no id to read; the 0 lets the
        // test run on.
        return a.api_status() == 0 ? a.result()["id"].get<int64_t>() : 0;
    }
    // A unit as received from another machine, whatever its name.
    int64_t Received(const std::string& name, const std::string& plural) {
        Sql("INSERT INTO units (name, plural, uuid) VALUES ('" + name + "', '" + plural + "', 'r-" + name +
            "')");
        // Takes the highest id to be that of the row just inserted, so it has to follow the INSERT
        // directly.
        return SqlInt("SELECT max(id) FROM units");
    }
    // Keeps the order of the answer, so comparing the result also checks the sorting.
    std::vector<std::string> Names(const Answer& list) {
        std::vector<std::string> out;
        for (const auto& u : list.result()) out.push_back(u["name"]);
        return out;
    }
    // name -> (id, UUID, plural) of every live unit.
    std::map<std::string, std::tuple<int64_t, std::string, std::string>> Rows() {
        // Keyed by name: of two live rows with one name the later replaces the earlier. Duplicates
        // do not show here, which is why the tests also count rows with SQL.
        std::map<std::string, std::tuple<int64_t, std::string, std::string>> out;
        auto list = Get("/units");
        for (const auto& u : list.result())
            out[u["name"].get<std::string>()] = {u["id"].get<int64_t>(), u["UUID"].get<std::string>(),
                                                 u["plural"].get<std::string>()};
        return out;
    }
};

TEST_F(UnitsTest, RulesAndDeletes) {
    EXPECT_EQ(Get("/units").result(), json::array());
    // With both fields missing, the name is reported first. A plural of the wrong type fails while
    // the body is read, with the decoder's message instead of a rule's.
    const std::pair<json, std::string> cases[] = {
        {{{"plural", "boxes"}}, "Unit name is mandatory"},
        {json::object(), "Unit name is mandatory"},
        {{{"name", "box"}}, "Plural form of unit name is mandatory"},
        {{{"name", "box"}, {"plural", 2}},
         "json: cannot unmarshal number 2 into field plural of type string"},
    };
    for (const auto& [body, error] : cases)
        EXPECT_EQ(Post("/units", body).error_reason(), error) << body.dump();
    EXPECT_EQ(SqlInt("SELECT count(*) FROM units"), 0);

    int64_t box = Create("box", "boxes");
    Create("ampoule", "ampoules");
    // "ampoule" was created second but comes first: the list is sorted by name, not by id.
    EXPECT_EQ(Names(Get("/units")), (std::vector<std::string>{"ampoule", "box"}));
    std::string path = "/units/" + std::to_string(box);
    // The id in the body is ignored; the unit is read back under the id of the path.
    auto u = Put(path, {{"id", 999}, {"name", "crate"}, {"plural", "crates"}});
    ASSERT_EQ(u.api_status(), 0) << u.body;
    EXPECT_EQ(Get(path).result()["name"], "crate");
    // An update needs the full body: the missing plural is not filled in from the stored "crates".
    EXPECT_EQ(Put(path, {{"name", "crate"}}).error_reason(), "Plural form of unit name is mandatory");
    EXPECT_EQ(Get("/units/999").error_reason(), "record not found");
    EXPECT_EQ(Del("/units/999").error_reason(), "record not found");

    // Items that name a unit do not keep it.
    Sql("CREATE TABLE IF NOT EXISTS items (id integer primary key, unit_id integer, deleted datetime)");
    Sql("INSERT INTO items (unit_id) VALUES (" + std::to_string(box) + ")");
    auto d = Del(path);
    ASSERT_EQ(d.api_status(), 0) << d.body;
    EXPECT_EQ(d.result(), "");
    // This unit never had a server_id, so its row is really removed and not just marked.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM units WHERE id = " + std::to_string(box)), 0);
    // The item keeps the old number although no unit has it any more; the delete neither refuses
    // nor clears it.
    EXPECT_EQ(SqlInt("SELECT unit_id FROM items"), box);
}

TEST_F(UnitsTest, RestoreKeepsTheRowsOfBuiltinNames) {
    // The four units seeded here meet different fates: "hour" is kept and reset, "Hour" and "box"
    // are removed, "crate" is hidden.
    int64_t hour = Create("hour", "hrs");         // plural changed by a user
    int64_t capital = Received("Hour", "Hours");  // a twin from another machine
    Create("box", "boxes");
    int64_t synced = Create("crate", "crates");
    // Stands for a synchronisation. This alone sets "crate" apart from "box" when the restore
    // drops both.
    Sql("UPDATE units SET server_id = 9 WHERE id = " + std::to_string(synced));
    // Read before the restore, to compare with the UUID found afterwards.
    std::string hour_uuid = Get("/units/" + std::to_string(hour)).result()["UUID"];

    // Although a GET, this route changes the table; it answers with the list that results.
    auto r = Get("/units/default");
    ASSERT_EQ(r.api_status(), 0) << r.error_reason();
    EXPECT_EQ(Names(r), kPhilippineNames);
    auto rows = Rows();
    // The row of "hour" is updated in place: id and UUID stay, while the plural goes from "hrs"
    // back to "hours".
    EXPECT_EQ(std::get<0>(rows.at("hour")), hour);
    EXPECT_EQ(std::get<1>(rows.at("hour")), hour_uuid);
    EXPECT_EQ(std::get<2>(rows.at("hour")), "hours");
    EXPECT_EQ(std::get<2>(rows.at("month")), "months");
    // "Hour" is no built-in name; the unsynchronised extras are gone for good,
    // the synchronised one stays as a deleted row.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM units WHERE id = " + std::to_string(capital)), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM units WHERE name = 'box'"), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM units WHERE name = 'crate' AND deleted IS NOT NULL"), 1);
    // The two superscripts as UTF-8.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM units WHERE name = CAST(X'6DC2B2' AS TEXT) AND plural = name"), 1);
    // Spelling the name as bytes (6D is "m", C2 B3 the superscript three) keeps the check
    // independent of how string literals in this source are encoded. These units have no separate
    // plural form.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM units WHERE name = CAST(X'6DC2B3' AS TEXT) AND plural = name"), 1);

    // Two restores in a row: the same rows, ids and UUIDs.
    ASSERT_EQ(Get("/units/default").api_status(), 0);
    // Compares id, UUID and plural under each name, so a restore that deleted and recreated the
    // rows would fail here.
    EXPECT_EQ(Rows(), rows);
    // The filter leaves out the hidden "crate", which is still in the table.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM units WHERE deleted IS NULL"), 7);
}

TEST_F(UnitsTest, RestoreByCountry) {
    Create("kg", "kilos");
    Received("kg", "kg");  // a second row of one name: the first keeps its place
    // The lowest id is that of the row from Create, the one that has to survive.
    int64_t kg = SqlInt("SELECT min(id) FROM units");
    // The restore picks its list by this column, so the change has to come first.
    Sql("UPDATE companies SET country = 'EE'");
    auto ee = Get("/units/default");
    ASSERT_EQ(ee.api_status(), 0) << ee.error_reason();
    EXPECT_EQ(Names(ee), kEstonianNames);
    auto rows = Rows();
    EXPECT_EQ(std::get<0>(rows.at("kg")), kg);
    // The kept row still gets the built-in plural: "kilos" becomes "kg".
    EXPECT_EQ(std::get<2>(rows.at("kg")), "kg");
    EXPECT_EQ(std::get<2>(rows.at("tund")), "tundi");
    EXPECT_EQ(std::get<2>(rows.at("kuu")), "kuud");
    // Counted without a filter on deleted: one "kg" kept and six units added make 7, so the second
    // "kg" is gone and not hidden.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM units"), 7);

    // Only exactly "EE" is Estonian; a company without a profile row is not.
    Sql("UPDATE companies SET country = 'ee'");
    EXPECT_EQ(Names(Get("/units/default")), kPhilippineNames);
    // "kg" is in both lists, so its row outlives the change of country with the same id.
    EXPECT_EQ(std::get<0>(Rows().at("kg")), kg);
    Sql("DELETE FROM companies");
    // With no company row to read, the restore does not fail but falls back to the list for other
    // countries.
    EXPECT_EQ(Names(Get("/units/default")), kPhilippineNames);
}

TEST_F(UnitsTest, RestoreNeedsTheRightToAdd) {
    Create("box", "boxes");
    // The accounting role passes the route check of every method.
    std::string viewer = UserToken("viewer", R"({"Unit":"VX"})", {"accountingadmin"});
    // The restore adds units, so being allowed to read is not enough. The message differs from the
    // "Unauthorized access" of the route check, which shows that a later check refused the call.
    EXPECT_EQ(Call("GET", "/units/default", "", viewer).error_reason(),
              "Access is denied. Please check user rights");
    // The body is valid, so nothing but the missing right can refuse it.
    EXPECT_EQ(Call("POST", "/units", json{{"name", "a"}, {"plural", "b"}}.dump(), viewer).error_reason(),
              "Access is denied. Please check user rights");
    int64_t box = SqlInt("SELECT id FROM units");
    EXPECT_EQ(Call("DELETE", "/units/" + std::to_string(box), "", viewer).error_reason(),
              "Access is denied. Please check user rights");
    // None of the three refused calls left a trace: no built-in unit was added and "box" is still
    // there.
    EXPECT_EQ(Names(Get("/units")), (std::vector<std::string>{"box"}));

    std::string adder = UserToken("adder", R"({"Unit":"VXAX"})");
    auto r = Call("GET", "/units/default", "", adder);
    ASSERT_EQ(r.api_status(), 0) << r.body;
    // Seven is the number of built-in units, which leaves no room for "box": the restore dropped
    // it for this user too.
    EXPECT_EQ(r.result().size(), 7u);
}

TEST(BuiltinUnits, FreshCopiesWithoutIdentity) {
    auto ph = services::GetDefaultUnits("PH");
    auto other = services::GetDefaultUnits("");
    auto ee = services::GetDefaultUnits("EE");
    // The sizes are asserted first because the loop below indexes up to 6.
    ASSERT_EQ(ph.size(), 7u);
    ASSERT_EQ(ee.size(), 7u);
    // The order of the table itself, with the superscript units last; the routes sort by name
    // instead.
    const char* ph_order[] = {"kg", "km", "month", "pcs", "hour", "m\u00b2", "m\u00b3"};
    const char* ee_order[] = {"kg", "km", "kuu", "tk", "tund", "m\u00b2", "m\u00b3"};
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(ph[i].Name, ph_order[i]);
        EXPECT_EQ(other[i].Name, ph_order[i]);
        EXPECT_EQ(ee[i].Name, ee_order[i]);
        EXPECT_EQ(ph[i].ID, 0);
        EXPECT_TRUE(ph[i].Sync.UUID.empty());
    }
    // Callers get their own copy: a change to one result must not show up in the next call.
    ph[0].Name = "changed";
    EXPECT_EQ(services::GetDefaultUnits("PH")[0].Name, "kg");
}

}  // namespace
}  // namespace tolva::test
