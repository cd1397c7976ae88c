// EXPECT_EQ and ASSERT_EQ with the text comparisons compiled once.
//
// gtest instantiates its comparison and printing templates for every pair of
// argument types, and a string literal's type holds its length: each length
// compared with a string or a JSON value cost a file about ten templates and
// their code. Here a comparison that involves text (std::string, string_view,
// a C string, a JSON value against one of those) calls a function compiled in
// the test support, which compares and reports exactly as gtest does; every
// other comparison goes to gtest's own. Every test file gets this header
// through the build (-include), after gtest's.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>

#include "api/helpers/nlohmann_json.h"

namespace tolva::test {

testing::AssertionResult TextEq(const char* a_text, const char* b_text, std::string_view a, std::string_view b);
testing::AssertionResult JsonEqText(const char* a_text, const char* b_text, const nlohmann::json& a,
                                    std::string_view b);
testing::AssertionResult TextEqJson(const char* a_text, const char* b_text, std::string_view a,
                                    const nlohmann::json& b);

namespace expect_detail {
template <class T>
using Decayed = std::remove_cv_t<std::decay_t<T>>;
template <class T>
inline constexpr bool kCString = std::is_same_v<Decayed<T>, const char*> || std::is_same_v<Decayed<T>, char*>;
template <class T>
inline constexpr bool kText =
    kCString<T> || std::is_same_v<Decayed<T>, std::string> || std::is_same_v<Decayed<T>, std::string_view>;
template <class T>
inline constexpr bool kJson = std::is_same_v<Decayed<T>, nlohmann::json>;
}  // namespace expect_detail

template <class A, class B>
testing::AssertionResult EqFormat(const char* a_text, const char* b_text, const A& a, const B& b) {
    using namespace expect_detail;
    if constexpr (kJson<A> && kText<B>)
        return JsonEqText(a_text, b_text, a, b);
    else if constexpr (kText<A> && kJson<B>)
        return TextEqJson(a_text, b_text, a, b);
    // Two C strings compare as pointers in gtest; that stays gtest's.
    else if constexpr (kText<A> && kText<B> && !(kCString<A> && kCString<B>))
        return TextEq(a_text, b_text, a, b);
    else
        return testing::internal::EqHelper::Compare(a_text, b_text, a, b);
}

}  // namespace tolva::test

#undef EXPECT_EQ
#undef ASSERT_EQ
#define EXPECT_EQ(val1, val2) EXPECT_PRED_FORMAT2(::tolva::test::EqFormat, val1, val2)
#define ASSERT_EQ(val1, val2) ASSERT_PRED_FORMAT2(::tolva::test::EqFormat, val1, val2)
