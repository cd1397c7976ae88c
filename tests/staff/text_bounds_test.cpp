// Stored texts through the real API: a 1 MB name of a department, a work
// location, a pay rate, a calendar day, a deduction type or a de minimis group
// is refused with a text naming the field, on create and on update, and
// nothing is stored; a name of exactly its bound in characters (two bytes
// each) is stored whole.
#include <gtest/gtest.h>

#include "api/db/bounds.h"
#include "api/helpers/longest_text.h"
#include "api/helpers/nlohmann_json.h"
#include "tests/staff/staff_fixture.h"

namespace tolva::test {
namespace {

using json = nlohmann::json;

std::string TwoByteChars(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "\xC3\xA9";
    return s;
}

TEST_F(StaffTest, OverlongTextsAreRefusedAndTextsAtTheirBoundStored) {
    struct Case {
        std::string path, table, field;
        json body;  // passes every other rule
        size_t bound;
    };
    const Case cases[] = {
        {"/department", "departments", "name", {}, db::kNameChars},
        {"/department", "departments", "description", {{"name", "Sales"}}, db::kFreeTextChars},
        {"/location", "locations", "name", {}, db::kNameChars},
        {"/location", "locations", "address", {{"name", "Main"}}, db::kFreeTextChars},
        {"/overtimerates", "overtime_rates", "name", {{"rate", 150}, {"type", "ot"}}, db::kNameChars},
        {"/calendar", "calendars", "event", {{"event_date", "2024-12-25"}, {"type", "NH"}}, db::kNameChars},
        {"/deduction", "deductions", "name", {{"type", "SSS"}}, db::kNameChars},
        {"/deminimisgroups", "deminimis_groups", "name", {{"type", "M"}}, db::kNameChars},
    };
    const std::string megabyte(1 << 20, 'x');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.field);
        const std::string refusal =
            c.field + " is too long (at most " + std::to_string(c.bound) + " characters)";
        const std::string count = "SELECT count(*) FROM " + c.table;
        const int64_t before = SqlInt(count);

        json body = c.body;
        body[c.field] = megabyte;
        EXPECT_EQ(Post(c.path, body).error_reason(), refusal);
        body[c.field] = TwoByteChars(c.bound + 1);
        EXPECT_EQ(Post(c.path, body).error_reason(), refusal);
        EXPECT_EQ(SqlInt(count), before);

        const std::string at = TwoByteChars(c.bound);
        body[c.field] = at;
        const int64_t id = Add(c.path, body);
        ASSERT_GT(id, 0);
        const std::string one = c.path + "/" + std::to_string(id);
        EXPECT_EQ(Get(one).result()[c.field], at);

        body[c.field] = megabyte;
        EXPECT_EQ(Put(one, body).error_reason(), refusal);
        EXPECT_EQ(Get(one).result()[c.field], at);
        EXPECT_EQ(SqlInt(count), before + 1);
        EXPECT_EQ(SqlInt("SELECT max(length(" + c.field + ")) FROM " + c.table),
                  static_cast<int64_t>(c.bound));
    }
}

// A text longer than any field stores is refused before the body is parsed,
// named by its member: counted in characters as the parse would decode them
// (escapes and multi-byte characters), so a text of exactly that many is
// left to the field's own bound.
TEST_F(StaffTest, ATextLongerThanAnyFieldIsRefusedBeforeTheBodyIsParsed) {
    const std::string longest = std::to_string(kLongestText);
    auto body = [](const std::string& name, const std::string& rest = "") {
        std::string b = "{\"description\": \"d\", \"name\" :\n \"";
        b += name;
        b += "\"" + rest + "}";
        return b;
    };
    auto repeat = [](std::string_view unit, size_t n) {
        std::string s;
        s.reserve(unit.size() * n);
        for (size_t i = 0; i < n; ++i) s += unit;
        return s;
    };
    struct Case {
        const char* what;
        std::string text;
        std::string refusal;
    };
    const Case cases[] = {
        {"one character too many", body(std::string(kLongestText + 1, 'x')),
         "name is too long (at most " + longest + " characters)"},
        {"two-byte characters, exactly the most", body(repeat("\xC3\xA9", kLongestText)),
         "name is too long (at most 255 characters)"},
        {"escapes, exactly the most", body(repeat("\\n", kLongestText - 2) + "\\ud83d\\ude00" + "\\\""),
         "name is too long (at most 255 characters)"},
        {"escapes, one too many", body(repeat("\\\"", kLongestText + 1)),
         "name is too long (at most " + longest + " characters)"},
        {"named by a long key, cut where a character begins",
         "{\"name\": \"N\", \"x" + repeat("\xC3\xA9", 40) + "\": \"" + std::string(kLongestText + 1, 'z') + "\"}",
         "x" + repeat("\xC3\xA9", 31) + " is too long (at most " + longest + " characters)"},
        {"a text that is no member's", body("N", ", \"notes\": [\"" + std::string(kLongestText + 1, 'y') + "\"]"),
         "A text is too long (at most " + longest + " characters)"},
    };
    const int64_t before = SqlInt("SELECT count(*) FROM departments");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(api().post("/department", c.text, admin_token_).error_reason(), c.refusal);
    }
    EXPECT_EQ(SqlInt("SELECT count(*) FROM departments"), before);
}

}  // namespace
}  // namespace tolva::test
