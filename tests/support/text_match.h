// Regular-expression checks for tests. std::regex costs seconds to compile in
// every file that uses it; these are compiled once in the test support.
#pragma once

#include <string>

namespace tolva::test {

// Whether the whole text matches the ECMAScript pattern.
bool RegexMatch(const std::string& text, const std::string& pattern);
// Whether the pattern matches somewhere in the text.
bool RegexSearch(const std::string& text, const std::string& pattern);
// The text with every match replaced (std::regex_replace's format).
std::string RegexReplace(const std::string& text, const std::string& pattern, const std::string& with);

}  // namespace tolva::test
