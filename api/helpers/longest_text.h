// The longest text the program takes from outside or stores, in characters
// (UTF-8 code points): far beyond any text a user types or a document the
// system builds, still bounded. The record layer's widest column bound and
// the parse of a request body both stop here.
#pragma once

#include <cstddef>

namespace tolva {

inline constexpr size_t kLongestText = 16 * 1024 * 1024;

}  // namespace tolva
