/*
 * Compares text with text or with JSON and words a mismatch as gtest does. The three public
 * functions differ only in how they bring both sides to comparable types; Report builds the result
 * for each.
 */
#include "tests/support/expect_eq.h"

namespace tolva::test {
namespace {

// Values are printed only on a mismatch; the final false tells gtest that case was not ignored.
template <class A, class B>
testing::AssertionResult Report(bool equal, const char* a_text, const char* b_text, const A& a, const B& b) {
    if (equal) return testing::AssertionSuccess();
    return testing::internal::EqFailure(a_text, b_text, testing::PrintToString(a), testing::PrintToString(b), false);
}

}  // namespace

testing::AssertionResult TextEq(const char* a_text, const char* b_text, std::string_view a, std::string_view b) {
    return Report(a == b, a_text, b_text, std::string(a), std::string(b));
}

testing::AssertionResult JsonEqText(const char* a_text, const char* b_text, const nlohmann::json& a,
                                    std::string_view b) {
    // Wraps the text as a JSON string without parsing it, so the text 5 equals the JSON string "5"
    // but not the number 5.
    nlohmann::json text = std::string(b);
    return Report(a == text, a_text, b_text, a, std::string(b));
}

testing::AssertionResult TextEqJson(const char* a_text, const char* b_text, std::string_view a,
                                    const nlohmann::json& b) {
    nlohmann::json text = std::string(a);
    return Report(text == b, a_text, b_text, std::string(a), b);
}

}  // namespace tolva::test
