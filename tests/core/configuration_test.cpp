// /configuration: named values; names checked before any look-up, updates
// bound to the row of the path's name.
#include <gtest/gtest.h>

#include "tests/core/core_fixture.h"

using tolva::test::CoreTest;

namespace {

// Adds nothing to CoreTest; the type gives these tests a suite name of their own.
class ConfigurationTest : public CoreTest {};

TEST_F(ConfigurationTest, CreateInsertsThenUpdatesTheSameRow) {
    auto first = Post("/configuration", {{"name", "theme"}, {"value", "dark"}});
    ASSERT_EQ(first.api_status(), 0) << first.body;
    EXPECT_EQ(first.result()["name"], "theme");
    EXPECT_EQ(first.result()["value"], "dark");
    // Kept from the first answer, since the later ones must carry the same id.
    int64_t id = first.result()["id"];
    EXPECT_GT(first.result()["Added"].get<int64_t>(), 0);
    // Keys in declaration order.
    EXPECT_TRUE(first.result_text().starts_with("{\"id\":" + std::to_string(id) +
                                                ",\"name\":\"theme\",\"value\":\"dark\",\"Added\":"))
        << first.result_text();

    // The name picks the row: the id 999 in the body is neither looked up nor stored, and the
    // answer keeps the id of the first post.
    auto second = Post("/configuration", {{"name", "theme"}, {"value", "light"}, {"id", 999}});
    ASSERT_EQ(second.api_status(), 0) << second.body;
    EXPECT_EQ(second.result()["id"], id);
    EXPECT_EQ(second.result()["value"], "light");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM configurations"), 1);

    auto got = Get("/configuration/theme");
    EXPECT_EQ(got.result()["value"], "light");
    // Only the length of the signature is checked here; refusals are expected to carry an empty
    // one.
    EXPECT_EQ(got.signature().size(), 32u);

    // A value longer than the column's declared length is kept whole.
    std::string longer(80, 'v');
    EXPECT_EQ(Post("/configuration", {{"name", "theme"}, {"value", longer}}).result()["value"], longer);
}

TEST_F(ConfigurationTest, RefusalsAndEdgeAnswers) {
    // The status is the one inside the answer's body, apart from the HTTP code; the rows that
    // expect a 404 expect -1 here. An empty error means that the text is not compared.
    struct Case {
        const char* what;
        std::string method, path, body;
        int http, status;
        std::string error;
    };
    // The same bad name is answered in two ways. In a body, "Theme" reaches the name check and
    // gives HTTP 200 with status 1; in a path it gives a plain 404. An unknown name is an error to
    // read but not to delete.
    const Case cases[] = {
        {"empty name", "POST", "/configuration", R"({"name":"","value":"x"})", 200, 1,
         "Configuration name is mandatory"},
        {"capitals", "POST", "/configuration", R"({"name":"Theme","value":"x"})", 200, 1,
         "Configuration name has unsupported characters (must be a-z 0-9)"},
        {"the synchronisation's own rows", "POST", "/configuration",
         R"({"name":"Staff-local-time","value":"1"})", 200, 1,
         "Configuration name has unsupported characters (must be a-z 0-9)"},
        {"not JSON", "POST", "/configuration", "{", 200, 1, ""},
        {"wrong type", "POST", "/configuration", R"({"name":5})", 200, 1, ""},
        {"name in capitals in the path", "GET", "/configuration/Theme", "", 404, -1, ""},
        {"a dash in the path", "PUT", "/configuration/a-b", R"({"value":"x"})", 404, -1, ""},
        {"unknown name", "GET", "/configuration/nothing", "", 200, 1, "record not found"},
        {"delete of an unknown name", "DELETE", "/configuration/nothing", "", 200, 0, ""},
    };
    for (const auto& c : cases) {
        // The body goes out as raw text, so that a case can send a lone brace. The administrator's
        // token keeps a lack of rights from being the cause of a refusal.
        auto a = api().request(c.method, c.path, c.body, {{"Authorization", "Bearer " + admin_token_}});
        EXPECT_EQ(a.status, c.http) << c.what;
        EXPECT_EQ(a.api_status(), c.status) << c.what << ": " << a.body;
        // For a refusal without a fixed text, such as a wrong type, some reason must still be
        // given. The 404 rows pass by both this block and the next one.
        if (c.status == 1) {
            EXPECT_FALSE(a.error_reason().empty()) << c.what;
            if (!c.error.empty()) {
                EXPECT_EQ(a.error_reason(), c.error) << c.what;
            }
            EXPECT_EQ(a.signature(), "") << c.what;
        }
        // Deleting an unknown name is the one case that succeeds, and its result is an empty
        // string.
        if (c.status == 0) {
            EXPECT_EQ(a.result(), "") << c.what;
        }
    }
    // Counted once after the loop: none of the refused posts or puts may have left a row.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM configurations"), 0);
}

TEST_F(ConfigurationTest, UpdateWritesOnlyTheRowOfThePathName) {
    // The synchronisation's watermark, written directly as the engine does.
    Sql("INSERT INTO configurations (name, value, added, edited) VALUES ('Staff-local-time', '1700000000', "
        "1, 1)");
    // The row had to go in by SQL, because a post refuses its capitals and dashes. Its id is the
    // one that the body below tries to reach.
    int64_t mark = SqlInt("SELECT id FROM configurations WHERE name = 'Staff-local-time'");
    auto theme = Post("/configuration", {{"name", "theme"}, {"value", "dark"}});
    int64_t theme_id = theme.result()["id"];
    int64_t added = theme.result()["Added"];

    // A body naming the watermark's id changes the row of the path instead.
    auto a = Put("/configuration/theme", {{"id", mark}, {"name", "other"}, {"value", "blue"}, {"Added", 5}});
    ASSERT_EQ(a.api_status(), 0) << a.body;
    // The body contradicts the path in id, name and Added, and all three keep the values of the
    // stored theme row; only the value is taken over.
    EXPECT_EQ(a.result()["id"], theme_id);
    EXPECT_EQ(a.result()["name"], "theme");
    EXPECT_EQ(a.result()["Added"], added);
    // Name and value are matched together, so a renamed watermark would fail here just as an
    // overwritten one would.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM configurations WHERE name = 'Staff-local-time' AND value = "
                     "'1700000000'"),
              1);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM configurations WHERE name = 'theme' AND value = 'blue'"), 1);

    // Without an id too; a new name is inserted.
    EXPECT_EQ(Put("/configuration/theme", {{"value", "red"}}).result()["id"], theme_id);
    // The id in the body belongs to theme, but lang has no row yet, so a new row with another id
    // is made and theme is left alone.
    auto fresh = Put("/configuration/lang", {{"id", theme_id}, {"value", "et"}});
    ASSERT_EQ(fresh.api_status(), 0) << fresh.body;
    EXPECT_NE(fresh.result()["id"], theme_id);
    // The three rows are the watermark, theme and lang.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM configurations"), 3);

    // The list shows every row, the watermark included; delete removes the name for good.
    EXPECT_EQ(Get("/configuration").result().size(), 3u);
    EXPECT_EQ(Del("/configuration/theme").api_status(), 0);
    // Asked of the table itself, so a row merely hidden from the API would still be counted.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM configurations WHERE name = 'theme'"), 0);
    EXPECT_EQ(Get("/configuration/theme").error_reason(), "record not found");
}

TEST_F(ConfigurationTest, EmptyListIsAnEmptyArray) {
    auto a = Get("/configuration");
    ASSERT_EQ(a.api_status(), 0) << a.body;
    // The text is compared so that the answer for no rows is exactly an empty array, not null or
    // an empty string.
    EXPECT_EQ(a.result_text(), "[]");
}

}  // namespace
