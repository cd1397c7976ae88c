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

}  // namespace tolva::helpers
