// The JSON writer: number forms, string escaping, containers and errors.
#include "api/helpers/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "api/helpers/nlohmann_json.h"

namespace {

using tolva::json::encode;

// Plain digits are used from 0.000001 up to just below 1e21, and an exponent outside that range,
// without zero padding: 1e-7, not 1e-07. The digits are the fewest that read back as the same
// double, so 0.1 + 0.2 needs seventeen of them. Negative zero keeps its sign.
TEST(JsonWriter, Numbers) {
    struct Case {
        double v;
        const char* want;
    };
    const Case cases[] = {
        {1e21, "1e+21"},
        {-1e21, "-1e+21"},
        {1e20, "100000000000000000000"},
        {9.999e20, "999900000000000000000"},
        {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {0.000001, "0.000001"},
        {100.0, "100"},
        {-120.0, "-120"},
        {999999999999999.0, "999999999999999"},
        {1e15, "1000000000000000"},
        {4503599627370497.0, "4503599627370497"},
        {-0.5, "-0.5"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-0.0, "-0"},
        {0.0, "0"},
        {12.25, "12.25"},
        {-3.5, "-3.5"},
        {123456789.125, "123456789.125"},
        {5e-324, "5e-324"},
        {1e-100, "1e-100"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (const auto& tc : cases) EXPECT_EQ(*encode(tc.v), tc.want) << tc.want;
    // Written as a subtraction because 9223372036854775808 alone does not fit a signed 64-bit
    // literal, and the minus sign applies only after the literal is read.
    EXPECT_EQ(*encode(int64_t{-9223372036854775807 - 1}), "-9223372036854775808");
    EXPECT_EQ(*encode(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
    EXPECT_EQ(*encode(true), "true");
}

TEST(JsonWriter, NonFiniteNumberIsAnError) {
    for (double v :
         {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        // JSON has no form for these numbers. One of them fails the whole list, even after a valid
        // first element.
        auto r = encode(std::vector<double>{1, v});
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find("unsupported value"), std::string::npos) << r.error();
    }
    // The library's own dump would write null here; encode reports an error instead.
    auto j = encode(nlohmann::json{{"a", std::nan("")}});
    EXPECT_FALSE(j);
}

TEST(JsonWriter, Strings) {
    struct Case {
        // A std::string, since one row begins with a zero byte, where a C string would end.
        std::string in;
        const char* want;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
        {"back\\slash", R"("back\\slash")"},
        {"\n\r\t", R"("\n\r\t")"},
        {std::string("\x00\x01\x08\x0c\x1f\x7f", 6), "\"\\u0000\\u0001\\u0008\\u000c\\u001f\x7f\""},
        {"line\xe2\x80\xa8sep\xe2\x80\xa9", R"("line\u2028sep\u2029")"},
        {"\xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf",
         "\"\xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf\""},
        {"\xff", R"("\ufffd")"},
        {"a\xe2\x82", R"("a\ufffd\ufffd")"},                    // truncated sequence: one per byte
        {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // encoded surrogate
        {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
        {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},                   // a real U+FFFD stays as it is
    };
    for (const auto& tc : cases) EXPECT_EQ(*encode(tc.in), tc.want) << tc.want;
}

TEST(JsonWriter, Containers) {
    // Map keys follow byte order, which puts capitals before small letters.
    EXPECT_EQ(*encode(std::map<std::string, int>{{"b", 1}, {"a", 2}, {"C", 3}}), R"({"C":3,"a":2,"b":1})");
    EXPECT_EQ(*encode(nlohmann::json::parse(R"({"z":[1,{"y":null,"x":true}],"a":{}})")),
              R"({"a":{},"z":[1,{"x":true,"y":null}]})");
    EXPECT_EQ(*encode(std::vector<std::vector<int>>{{1, 2}, {}, {3}}), "[[1,2],[],[3]]");
    EXPECT_EQ(*encode(std::vector<int>{}), "[]");
    // An empty NullableList is null, while an empty vector is [].
    EXPECT_EQ(*encode(tolva::json::NullableList<int>{}), "null");
    EXPECT_EQ(*encode(tolva::json::NullableList<int>{{4}}), "[4]");
    EXPECT_EQ(*encode(std::optional<std::string>()), "null");

    tolva::json::Object inner;
    inner.add("k", std::vector<std::string>{"v", "w"}).add("n", nullptr);
    tolva::json::Object outer;
    // Object writes its members in the order they were added, unlike the map and the parsed JSON
    // above: "z" stays before "a".
    outer.add("z", 1)
        .add("a", inner)
        .add("list", std::vector<tolva::json::Object>{inner, inner})
        .add("e", "");
    EXPECT_EQ(*encode(outer), R"({"z":1,"a":{"k":["v","w"],"n":null},"list":[{"k":["v","w"],"n":null},)"
                              R"({"k":["v","w"],"n":null}],"e":""})");
    // The text goes out as it stands, without quotes or escapes; a RawJson without text is null.
    EXPECT_EQ(*encode(tolva::json::RawJson{R"({"pre":1})"}), R"({"pre":1})");
    EXPECT_EQ(*encode(tolva::json::RawJson{}), "null");
}

// Reading is strict about types: a string holding a number is not taken for one, and the error
// names both the kind found and the type wanted.
TEST(JsonReader, BasicDecoding) {
    std::vector<int64_t> ints;
    ASSERT_TRUE(tolva::json::decode("[1, 2, -3]", ints));
    EXPECT_EQ(ints, (std::vector<int64_t>{1, 2, -3}));
    auto bad = tolva::json::decode(R"([1, "2"])", ints);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "json: cannot unmarshal string into value of type int64");
    int small = 0;
    // 3000000000 is above 2147483647, the largest 32-bit int, and is refused instead of wrapping;
    // 1.5 is refused instead of being cut to 1.
    EXPECT_FALSE(tolva::json::decode("3000000000", small));
    EXPECT_FALSE(tolva::json::decode("1.5", small));
    double d = 0;
    ASSERT_TRUE(tolva::json::decode("7", d));
    EXPECT_EQ(d, 7);
    // Empty input has an error text of its own.
    EXPECT_EQ(tolva::json::decode("", d).error(), "EOF");
    EXPECT_FALSE(tolva::json::decode("{", d));
}

}  // namespace
