/*
 * Thin wrappers over std::regex that compile the pattern anew on each call, so a malformed pattern
 * throws std::regex_error at the call, not at start-up.
 */
#include "tests/support/text_match.h"

#include <regex>

namespace tolva::test {

bool RegexMatch(const std::string& text, const std::string& pattern) {
    return std::regex_match(text, std::regex(pattern));
}

bool RegexSearch(const std::string& text, const std::string& pattern) {
    return std::regex_search(text, std::regex(pattern));
}

std::string RegexReplace(const std::string& text, const std::string& pattern, const std::string& with) {
    return std::regex_replace(text, std::regex(pattern), with);
}

}  // namespace tolva::test
