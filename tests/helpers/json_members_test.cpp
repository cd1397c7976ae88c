// Single members of a JSON text read without the full JSON header.
#include "api/helpers/json_members.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/helpers/nlohmann_json.h"

namespace {

using namespace tolva;

// member_text gives a string without its quotes and another value as JSON text with sorted keys.
// Null, a missing member, a text that is no object and one that does not parse all come out empty,
// so the caller cannot tell them apart. string_member answers for strings alone. Both match the
// key's letter case exactly.
TEST(JsonMembers, MemberTextAndStringMember) {
    struct Case {
        const char* text;
        const char* member_text;                 // member_text(text, "label")
        std::optional<std::string> string_only;  // string_member(text, "label")
    };
    const Case cases[] = {
        {R"({"label":"Paid <in> full"})", "Paid <in> full", "Paid <in> full"},
        {R"({"label":12.5})", "12.5", std::nullopt},
        {R"({"label":{"b":1,"a":[true,null]}})", R"({"a":[true,null],"b":1})", std::nullopt},
        {R"({"label":null})", "", std::nullopt},
        {R"({"Label":"other case"})", "", std::nullopt},
        {R"({"other":"x"})", "", std::nullopt},
        {R"(["label"])", "", std::nullopt},
        {R"("label")", "", std::nullopt},
        {"{not json", "", std::nullopt},
        {"", "", std::nullopt},
    };
    for (const auto& tc : cases) {
        EXPECT_EQ(json::member_text(tc.text, "label"), tc.member_text) << tc.text;
        EXPECT_EQ(json::string_member(tc.text, "label"), tc.string_only) << tc.text;
    }
}

TEST(JsonMembers, AnyCaseAndWithoutMembers) {
    const auto body = nlohmann::json::parse(R"({"UserRights":null,"USERROLES":[],"name":"a"})");
    EXPECT_FALSE(json::has_value_any_case(body, "userrights"));  // null reads as absent
    // An empty list is a value; null is not.
    EXPECT_TRUE(json::has_value_any_case(body, "userroles"));
    EXPECT_FALSE(json::has_value_any_case(body, "missing"));
    EXPECT_FALSE(json::has_value_any_case(nlohmann::json::array({1}), "name"));

    // Keys come out sorted, and escaped as every answer escapes them.
    EXPECT_EQ(json::without_members(R"({"tin":"1","b":"<&>","a":2,"pen":3})", {"tin", "pen"}),
              R"({"a":2,"b":"\u003c\u0026\u003e"})");
    // With nothing to remove, the object is still written anew, so its keys change order.
    EXPECT_EQ(json::without_members(R"({"b":1,"a":2})", {}), R"({"a":2,"b":1})");
    // An array and a text that does not parse both give an empty text.
    EXPECT_EQ(json::without_members("[1]", {"a"}), "");
    EXPECT_EQ(json::without_members("{", {"a"}), "");
}

TEST(JsonMembers, EachMemberWithItsKind) {
    std::vector<std::string> seen;
    std::vector<json::Kind> kinds;
    bool other = false;
    // Runs for_each_member afresh and records what it reports: the first callback gets the members
    // of an object, the second a value that is not an object. The result tells whether the text
    // parsed.
    auto visit = [&](const std::string& text, size_t stop_after) {
        seen.clear();
        kinds.clear();
        other = false;
        return json::for_each_member(
            text,
            [&](const std::string& key, const nlohmann::json& v) {
                // string_of leaves out the quotes, so the member "s" is recorded as s=x.
                seen.push_back(
                    key + "=" +
                    (json::kind_of(v) == json::Kind::String ? json::string_of(v) : json::text_of(v)));
                kinds.push_back(json::kind_of(v));
                // The member is recorded before the count is compared, so with a limit of 2 the
                // second one is still seen and the third is not.
                return seen.size() < stop_after;
            },
            [&](const nlohmann::json&) { other = true; });
    };

    ASSERT_TRUE(
        visit(R"({"s":"x","n":null,"i":-3,"u":18446744073709551615,"f":1.5,"b":true,"a":[],"o":{}})", 100));
    // Members arrive in key order, not in the order of the text.
    EXPECT_EQ(seen, (std::vector<std::string>{"a=[]", "b=true", "f=1.5", "i=-3", "n=null", "o={}", "s=x",
                                              "u=18446744073709551615"}));
    // The largest unsigned 64-bit number is an Integer like -3, although it exceeds the signed
    // range.
    EXPECT_EQ(kinds, (std::vector<json::Kind>{json::Kind::Array, json::Kind::Boolean, json::Kind::Float,
                                              json::Kind::Integer, json::Kind::Null, json::Kind::Object,
                                              json::Kind::String, json::Kind::Integer}));
    EXPECT_FALSE(other);

    ASSERT_TRUE(visit(R"({"a":1,"b":2,"c":3})", 2));  // stops when the callback answers false
    EXPECT_EQ(seen.size(), 2u);

    ASSERT_TRUE(visit("[1,2]", 100));
    EXPECT_TRUE(other);
    EXPECT_TRUE(seen.empty());

    // A text that does not parse reaches neither callback.
    EXPECT_FALSE(visit("{\"a\":", 100));
    EXPECT_FALSE(other);
    EXPECT_TRUE(seen.empty());

    const auto nums = nlohmann::json::parse(R"([7, "7", 7.5, -9223372036854775808])");
    // Nothing is converted: the string "7" and the fraction 7.5 both give 0, so a 0 does not prove
    // that the value was a number.
    EXPECT_EQ(json::int64_of(nums[0]), 7);
    EXPECT_EQ(json::int64_of(nums[1]), 0);
    EXPECT_EQ(json::int64_of(nums[2]), 0);
    EXPECT_EQ(json::int64_of(nums[3]), INT64_MIN);
    EXPECT_EQ(json::string_of(nums[0]), "");
}

}  // namespace
