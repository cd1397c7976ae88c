// Stored texts through the real API: a 1 MB name of a department, a work
// location, a pay rate, a calendar day, a deduction type or a de minimis group
// is refused with a text naming the field, on create and on update, and
// nothing is stored; a name of exactly its bound in characters (two bytes
// each) is stored whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <vector>

#include "api/db/bounds.h"
#include "api/helpers/longest_text.h"
#include "api/helpers/nlohmann_json.h"
#include "tests/staff/staff_fixture.h"
#include "tests/support/raw_connection.h"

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

// A body's pieces: `unit` written `count` times.
struct Piece {
    std::string_view unit;
    size_t count = 1;
};

// The body the pieces make, built in place once: the bodies below are tens of
// megabytes, and copies of them would cost the test more than the server's
// work (one at a time, since a busy machine has little memory to spare).
std::string Built(const std::vector<Piece>& pieces) {
    size_t size = 0;
    for (const auto& p : pieces) size += p.unit.size() * p.count;
    std::string out;
    out.reserve(size);
    for (const auto& p : pieces) {
        if (p.count == 0) continue;
        const size_t from = out.size(), length = p.unit.size() * p.count;
        out += p.unit;
        while (out.size() - from < length)
            out.append(out, from, std::min(out.size() - from, length - (out.size() - from)));
    }
    return out;
}

// A text longer than any field stores is refused before the body is parsed,
// named by its member: counted in characters as the parse would decode them
// (escapes and multi-byte characters), so a text of exactly that many is
// left to the field's own bound. Each body is sent as it stands, and its
// answer awaited as long as a busy machine takes to parse it.
TEST_F(StaffTest, ATextLongerThanAnyFieldIsRefusedBeforeTheBodyIsParsed) {
    const std::string too_long = " is too long (at most " + std::to_string(kLongestText) + " characters)";
    const std::string_view name = "{\"description\": \"d\", \"name\" :\n \"";
    std::string key = "x";
    for (int i = 0; i < 31; ++i) key += "\xC3\xA9";
    struct Case {
        const char* what;
        std::vector<Piece> body;
        std::string refusal;
    };
    const Case cases[] = {
        {"one character too many", {{name}, {"x", kLongestText + 1}, {"\"}"}}, "name" + too_long},
        {"two-byte characters, exactly the most",
         {{name}, {"\xC3\xA9", kLongestText}, {"\"}"}},
         "name is too long (at most 255 characters)"},
        {"escapes, exactly the most",
         {{name}, {"\\n", kLongestText - 2}, {"\\ud83d\\ude00\\\"\"}"}},
         "name is too long (at most 255 characters)"},
        {"escapes, one too many", {{name}, {"\\\"", kLongestText + 1}, {"\"}"}}, "name" + too_long},
        {"named by a long key, cut where a character begins",
         {{"{\"name\": \"N\", \"x"}, {"\xC3\xA9", 40}, {"\": \""}, {"z", kLongestText + 1}, {"\"}"}},
         key + too_long},
        {"a text that is no member's",
         {{name}, {"N\", \"notes\": [\""}, {"y", kLongestText + 1}, {"\"]}"}},
         "A text" + too_long},
    };
    const int64_t before = SqlInt("SELECT count(*) FROM departments");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string body = Built(c.body);
        RawConnection conn(api().port());
        ASSERT_TRUE(conn.connected());
        ASSERT_TRUE(conn.send("POST /department HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(api().port()) +
                              "\r\nAuthorization: Bearer " + admin_token_ +
                              "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n"));
        ASSERT_TRUE(conn.send(body));
        const RawAnswer a = conn.read(false, std::chrono::minutes(4));  // a guard against a hang only
        ASSERT_EQ(a.status, 200) << a.head;
        const auto envelope = json::parse(a.body, nullptr, false);
        ASSERT_TRUE(envelope.is_object()) << a.body.substr(0, 300);
        EXPECT_EQ(envelope.value("errorReason", ""), c.refusal);
    }
    EXPECT_EQ(SqlInt("SELECT count(*) FROM departments"), before);
}

}  // namespace
}  // namespace tolva::test
