// Invoice print layouts: the routes, which store the layout text as sent, and
// the built-in layouts of each country.
#include <map>
#include <set>
#include <string>

#include "api/services/sales/template_builder_record.h"
#include "tests/sales/reference_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

// Checks invoice layouts from two sides: through the /templatebuilder routes and directly on what
// services::GetDefaultTemplates returns. The fixture tests post a layout, read it back by the id
// in the answer and compare the text, then use SQL for what the routes do not show, such as rows
// marked deleted. The plain test parses the built-in layouts and measures their boxes against page
// zones computed from the heights in the layout itself. In the first test the steps build on each
// other, so its row and list counts depend on the posts and deletes before them.
class TemplatesTest : public ReferenceDataTest {};

TEST_F(TemplatesTest, TheLayoutTextIsKeptAsSent) {
    EXPECT_EQ(Get("/templatebuilder").result(), json::array());
    EXPECT_EQ(Post("/templatebuilder", {{"elements", "{}"}}).error_reason(), "Template name is mandatory");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM template_builders"), 0);

    // Empty text, text that is no JSON, and JSON with <, & and >, which some encoders escape. All
    // three must be accepted, so the route can neither parse nor rewrite the text.
    const std::string texts[] = {"", "not json {", R"({"elements":[],"x":"<&>"})"};
    for (const auto& text : texts) {
        auto a = Post("/templatebuilder", {{"name", "Layout"}, {"elements", text}});
        ASSERT_EQ(a.api_status(), 0) << a.body;
        EXPECT_EQ(a.result()["elements"], text);
        // Read again by id: the answer to the POST could merely echo the request.
        EXPECT_EQ(
            Get("/templatebuilder/" + std::to_string(a.result()["id"].get<int64_t>())).result()["elements"],
            text);
    }
    // Longer than the declared width: kept whole.
    const std::string long_name(45, 'n');
    // This answer is used again near the end, where its id names the layout that was never
    // synchronised.
    auto a = Post("/templatebuilder", {{"name", long_name}, {"elements", "{}"}});
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["name"], long_name);
    // Three layouts from the loop and the one with the long name.
    EXPECT_EQ(Get("/templatebuilder").result().size(), 4u);
    EXPECT_EQ(Get("/templatebuilder/999").error_reason(), "record not found");
    EXPECT_EQ(Del("/templatebuilder/999").error_reason(), "record not found");

    // The path names the layout an update changes.
    int64_t first = SqlInt("SELECT min(id) FROM template_builders");
    std::string path = "/templatebuilder/" + std::to_string(first);
    // The id 999 in the body disagrees with the path on purpose; the answer must carry the id from
    // the path.
    auto u = Put(path, {{"id", 999}, {"name", "Renamed"}, {"elements", "[1]"}});
    ASSERT_EQ(u.api_status(), 0) << u.body;
    EXPECT_EQ(u.result()["id"], first);
    EXPECT_EQ(Get(path).result()["name"], "Renamed");
    // An update obeys the same name rule as a create. The refused call leaves "Renamed" in place,
    // which the viewer reads below.
    EXPECT_EQ(Put(path, {{"name", ""}}).error_reason(), "Template name is mandatory");

    // The route check decides the rights of the layouts.
    std::string viewer = UserToken("viewer", R"({"TemplateBuilder":"VX"})");
    EXPECT_EQ(Call("PUT", path, json{{"name", "X"}}.dump(), viewer).error_reason(), "Unauthorized access");
    EXPECT_EQ(Call("DELETE", path, "", viewer).error_reason(), "Unauthorized access");
    // Besides showing that the viewer may read, this proves that the refused PUT and DELETE
    // changed nothing.
    EXPECT_EQ(Call("GET", path, "", viewer).result()["name"], "Renamed");

    // A synchronised layout is hidden; one never synchronised is removed.
    Sql("UPDATE template_builders SET server_id = 3 WHERE id = " + std::to_string(first));
    // The server_id has to be set before this call, since it decides whether the delete marks the
    // row or removes it.
    ASSERT_EQ(Del(path).api_status(), 0);
    EXPECT_EQ(Get(path).error_reason(), "record not found");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM template_builders WHERE deleted IS NOT NULL"), 1);
    auto d = Del("/templatebuilder/" + std::to_string(a.result()["id"].get<int64_t>()));
    ASSERT_EQ(d.api_status(), 0);
    EXPECT_EQ(d.result(), "");
    // Four rows less the removed one leave 3, the hidden row included; the list leaves that one
    // out too and shows 2.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM template_builders"), 3);
    EXPECT_EQ(Get("/templatebuilder").result().size(), 2u);
}

TEST_F(TemplatesTest, BuiltinLayoutsTravelUnchanged) {
    for (const auto& layout : services::GetDefaultTemplates("EE")) {
        auto a = Post("/templatebuilder", {{"name", layout.Name}, {"elements", layout.Elements}});
        ASSERT_EQ(a.api_status(), 0) << a.body;
        auto got = Get("/templatebuilder/" + std::to_string(a.result()["id"].get<int64_t>()));
        EXPECT_EQ(got.result()["elements"], layout.Elements);
        // The comparison above would also pass if the built-in text had already lost its accented
        // letters, so these two lines look for them in the source text.
        EXPECT_NE(layout.Elements.find("Arve kuup\u00e4ev"), std::string::npos);
        EXPECT_NE(layout.Elements.find("K\u00e4ibemaks:"), std::string::npos);
    }
}

// The zones of an A4 portrait page (210 x 297 mm): the header from the top,
// the row band below it, the footer ending at the bottom edge.
double Millimetres(const json& length) {
    std::string s = length.get<std::string>();
    // EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns double.
    EXPECT_TRUE(s.ends_with("mm")) << s;
    // Cuts the two letters of the unit: "16mm" becomes 16.0.
    return std::stod(s.substr(0, s.size() - 2));
}

TEST(BuiltinTemplates, LayoutsOfEachCountry) {
    struct Case {
        std::string country;
        std::vector<std::string> names;
    };
    // "ph" and the empty country get the same layouts as "PH". The names are compared as vectors,
    // so their order counts as well.
    const Case cases[] = {{"EE", {"Arve"}},
                          {"PH", {"Official invoice", "Invoice"}},
                          {"ph", {"Official invoice", "Invoice"}},
                          {"", {"Official invoice", "Invoice"}}};
    for (const auto& c : cases) {
        auto layouts = services::GetDefaultTemplates(c.country);
        std::vector<std::string> names;
        for (const auto& l : layouts) {
            names.push_back(l.Name);
            // A built-in layout is not a stored row yet: it has neither an id nor a UUID.
            EXPECT_EQ(l.ID, 0);
            EXPECT_TRUE(l.Sync.UUID.empty());
        }
        EXPECT_EQ(names, c.names) << c.country;
    }

    // Name and number of boxes, in the order in which the list below is put together: the two of
    // "PH", then the one of "EE". The loop uses one index for both, so a new built-in layout needs
    // its entry here at the same position.
    const std::pair<std::string, size_t> shapes[] = {{"Official invoice", 15}, {"Invoice", 50}, {"Arve", 50}};
    auto all = services::GetDefaultTemplates("PH");
    auto ee = services::GetDefaultTemplates("EE");
    all.insert(all.end(), ee.begin(), ee.end());
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].Name);
        EXPECT_EQ(all[i].Name, shapes[i].first);
        const std::string& text = all[i].Elements;
        // ordered_json keeps the keys as they stand in the text, so the dump matches when the text
        // has no spare whitespace. Plain json sorts its keys and would put "droppables" before
        // "elements"; it serves below, where order does not matter.
        EXPECT_EQ(nlohmann::ordered_json::parse(text).dump(), text);  // compact
        json layout = json::parse(text);
        std::set<std::string> keys;
        for (const auto& [k, v] : layout.items()) keys.insert(k);
        EXPECT_EQ(keys, (std::set<std::string>{"elements", "droppables", "lines"}));
        EXPECT_EQ(text.find("{\"elements\":["), 0u);
        ASSERT_EQ(layout["elements"].size(), shapes[i].second);
        EXPECT_EQ(layout["lines"].size(), i == 0 ? 0u : 4u);

        // ASSERT, since the next lines take entries 0, 1 and 2 by position.
        ASSERT_EQ(layout["droppables"].size(), 3u);
        std::map<std::string, std::pair<double, double>> zones;  // id -> [from, to]
        double header = Millimetres(layout["droppables"][0]["height"]);
        double rows = Millimetres(layout["droppables"][1]["height"]);
        double footer = Millimetres(layout["droppables"][2]["height"]);
        EXPECT_EQ(layout["droppables"][0]["droppable_id"], "header");
        EXPECT_EQ(layout["droppables"][1]["droppable_id"], "loop-droppable");
        EXPECT_EQ(layout["droppables"][2]["droppable_id"], "footer");
        // Header and rows are measured from the top, the footer from the bottom. In "Official
        // invoice" the header is 99mm high, so it covers 0 to 99 and the row band starts at 99.
        zones["header"] = {0, header};
        zones["loop-droppable"] = {header, header + rows};
        zones["footer"] = {297 - footer, 297};
        for (const auto& d : layout["droppables"]) EXPECT_EQ(d["droppable"], 1);
        for (const auto& e : layout["elements"]) {
            // Must come before the lookup below: operator[] on the map would add an empty zone for
            // an unknown id.
            ASSERT_TRUE(zones.contains(e["droppable_id"])) << e.dump();
            auto [from, to] = zones[e["droppable_id"]];
            double top = Millimetres(e["top"]);
            // The lower border belongs to the zone and the upper one does not: with a 99mm header,
            // a top of 98 is in the header and 99 is not. The height of the box plays no part.
            EXPECT_TRUE(top >= from && top < to) << e.dump();
            // Keeps the right edge at least 4 mm inside the 210 mm page. The "INVOICE" box ends at
            // 116 + 23 = 139.
            EXPECT_LE(Millimetres(e["left"]) + Millimetres(e["width"]), 206) << e.dump();
            EXPECT_TRUE(e["font_weight"] == "normal" || e["font_weight"] == "bold") << e.dump();
            EXPECT_TRUE(e["align"] == "left" || e["align"] == "center" || e["align"] == "right") << e.dump();
            // Called for its check of the unit; the number itself is not needed.
            Millimetres(e["font_size"]);
        }
        for (const auto& line : layout["lines"]) {
            // 6 + 198 = 204, which leaves 6 mm free on the right as on the left.
            EXPECT_EQ(line["left"], "6mm");
            EXPECT_EQ(line["width"], "198mm");
            EXPECT_EQ(line["line"], 1);
        }
    }
    // The first box of each page, key by key in the stored order.
    EXPECT_NE(
        all[1].Elements.find(
            R"({"font_size":"4mm","font_weight":"bold","top":"16mm","left":"116mm","width":"23mm","droppable_id":"header","text":"INVOICE","align":"left"})"),
        std::string::npos);
    // Two overlapping pieces around the text pin the order of the keys from "width" to "align"
    // without fixing the position of the box.
    EXPECT_NE(all[2].Elements.find(R"("text":"ARVE","align":"left"})"), std::string::npos);
    EXPECT_NE(all[2].Elements.find(R"("width":"34mm","droppable_id":"header","text":"ARVE")"),
              std::string::npos);
    EXPECT_NE(
        all[0].Elements.find(R"("droppables":[{"height":"99mm","droppable":1,"droppable_id":"header"})"),
        std::string::npos);
}

}  // namespace
}  // namespace tolva::test
