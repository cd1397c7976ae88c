// EXPECT_EQ and ASSERT_EQ as the build gives them to every test file
// (tests/support/expect_eq.h): text comparisons pass and fail as gtest's own,
// with its message, and two C strings still compare as pointers.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "api/helpers/nlohmann_json.h"

namespace {

TEST(ExpectEq, TextComparisonsAnswerAsGtestsOwn) {
    const nlohmann::json j = {{"a", "xyz"}, {"n", 3}};
    const std::string s = "abc";
    const char* p = "abc";
    char copy[] = "abc";

    EXPECT_EQ(j["a"], "xyz");
    EXPECT_EQ("xyz", j["a"]);
    EXPECT_EQ(j["a"], std::string("xyz"));
    EXPECT_EQ(s, "abc");
    EXPECT_EQ("abc", s);
    EXPECT_EQ(std::string_view("abc"), s);
    EXPECT_EQ(s, p);
    EXPECT_EQ(j["n"], 3);
    ASSERT_EQ(copy, s);

    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(j["a"], "xy"), "j[\"a\"]\n    Which is: \"xyz\"\n  \"xy\"");
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ("xy", j["a"]), "Which is: \"xyz\"");
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(j["n"], "3"), "Which is: 3");  // a number is not its text
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(s, std::string_view("q")), "Which is: \"q\"");
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(s, "abd") << "streamed", "streamed");
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(p, copy), "Expected equality");
    EXPECT_FATAL_FAILURE(ASSERT_EQ(std::string("a"), "b"), "Which is: \"a\"");
}

}  // namespace
