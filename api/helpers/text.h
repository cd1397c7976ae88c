// Paging, list and text helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::helpers {

inline constexpr int64_t kPageSize = 100;

struct FindResult {
    bool found = false;
    int64_t index = -1;  // first occurrence; -1 when not found
};

struct SplitText {
    std::string first, rest;
};

// Pages of 100 rows, rounded up, at least 1.
int64_t GetPagesCount(int64_t rows);
FindResult Find(const std::vector<std::string>& list, std::string_view text);
bool FindIntFromIntArray(const std::vector<int64_t>& list, int64_t value);
// The list without its element at index, order kept; an index outside the
// list leaves it whole.
std::vector<int64_t> RemoveIndexFromIntSlice(std::vector<int64_t> list, size_t index);
std::vector<double> RemoveIndexFromFloatSlice(std::vector<double> list, size_t index);
// Only the digits 0 to 9 of the text.
std::string NumbersOnlyFromStr(std::string_view text);
// Lengths in bytes. A text shorter than maxLength comes back whole; otherwise
// it is split at the last blank among its first maxLength bytes (the blank
// dropped, the rest may be longer than maxLength). Without such a blank the
// cut falls at maxLength, moved back to the start of a UTF-8 character that
// it would split.
SplitText SplitStrFromSpaceMaxLength(std::string_view text, int64_t maxLength);
// The text in capitals, UTF-8 aware: ASCII letters and the Latin letters of
// the Latin-1 Supplement and Latin Extended-A blocks take their upper case
// (n with tilde becomes N with tilde); every other character, and bytes
// that are no UTF-8, stay as they are.
std::string UpperCase(std::string_view text);
// The bytes in lowercase hexadecimal, two digits each (digests, keys).
std::string LowerHex(const unsigned char* bytes, size_t n);

}  // namespace tolva::helpers
