#include "api/helpers/text.h"

#include <algorithm>

namespace tolva::helpers {

int64_t GetPagesCount(int64_t rows) {
    if (rows <= 0) return 1;
    return (rows + kPageSize - 1) / kPageSize;
}

FindResult Find(const std::vector<std::string>& list, std::string_view text) {
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == text) return {true, static_cast<int64_t>(i)};
    return {};
}

bool FindIntFromIntArray(const std::vector<int64_t>& list, int64_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

std::vector<int64_t> RemoveIndexFromIntSlice(std::vector<int64_t> list, size_t index) {
    if (index < list.size()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
    return list;
}

std::vector<double> RemoveIndexFromFloatSlice(std::vector<double> list, size_t index) {
    if (index < list.size()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
    return list;
}

std::string NumbersOnlyFromStr(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c >= '0' && c <= '9') out += c;
    return out;
}

SplitText SplitStrFromSpaceMaxLength(std::string_view text, int64_t maxLength) {
    if (static_cast<int64_t>(text.size()) < maxLength) return {std::string(text), ""};
    size_t max = maxLength > 0 ? static_cast<size_t>(maxLength) : 0;
    auto blank = text.substr(0, max).rfind(' ');
    if (blank != std::string_view::npos)
        return {std::string(text.substr(0, blank)), std::string(text.substr(blank + 1))};
    // No blank: a hard cut, never inside a multi-byte character.
    size_t cut = max;
    while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return {std::string(text.substr(0, cut)), std::string(text.substr(cut))};
}

namespace {

// The simple upper case of a code point below U+0180; the point itself when
// it has none.
uint32_t UpperOf(uint32_t cp) {
    if (cp >= 'a' && cp <= 'z') return cp - 0x20;
    if (cp < 0xB5) return cp;
    if (cp == 0xB5) return 0x39C;  // micro sign -> Greek capital mu
    if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) return cp - 0x20;
    if (cp == 0xFF) return 0x178;
    if (cp == 0x131) return 'I';  // dotless i
    if (cp == 0x17F) return 'S';  // long s
    // Latin Extended-A pairs its letters capital then small, the capital on
    // an even point in three runs and on an odd one in the other two.
    auto pair = [&](uint32_t first, uint32_t last, bool capital_even) {
        return cp >= first && cp <= last && ((cp % 2 == 0) != capital_even);
    };
    if (pair(0x100, 0x12F, true) || pair(0x132, 0x137, true) || pair(0x139, 0x148, false) ||
        pair(0x14A, 0x177, true) || pair(0x179, 0x17E, false))
        return cp - 1;
    return cp;
}

}  // namespace

std::string UpperCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out += static_cast<char>(UpperOf(b));
            continue;
        }
        // The letters mapped here are two-byte characters (U+0080..U+07FF).
        const bool pair = b >= 0xC2 && b <= 0xDF && i + 1 < text.size() &&
                          (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80;
        if (!pair) {
            out += text[i];
            continue;
        }
        const uint32_t cp = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
        const uint32_t up = UpperOf(cp);
        if (up < 0x80) {
            out += static_cast<char>(up);
        } else {
            out += static_cast<char>(0xC0 | (up >> 6));
            out += static_cast<char>(0x80 | (up & 0x3F));
        }
        ++i;
    }
    return out;
}

std::string LowerHex(const unsigned char* bytes, size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

}  // namespace tolva::helpers
