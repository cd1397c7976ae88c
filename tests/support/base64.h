// Base64 for the tests: the texts the API hands out (a JWT's segments) and
// the outputs the documentation pipes into `base64 -d`.
#pragma once

#include <string>
#include <string_view>

namespace tolva::test {

// The bytes of base64 text in the standard or the URL-safe alphabet (both
// taken), with or without padding; padding, line breaks and any other
// character outside the alphabets are skipped, as `base64 -d -i` would.
std::string DecodeBase64(std::string_view text);

}  // namespace tolva::test
