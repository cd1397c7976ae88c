#include "api/helpers/version.h"

#include <charconv>

namespace tolva::helpers {
namespace {

// A whole decimal number filling `part`; nothing when it has another
// character or does not fit.
std::optional<uint64_t> Number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    return n;
}

// The first three dot-separated parts; `count` tells how many parts there were.
struct Parts {
    std::string_view part[3];
    size_t count = 0;
};
Parts Split(std::string_view text) {
    Parts p;
    for (size_t at = 0;;) {
        auto dot = text.find('.', at);
        if (p.count < 3) p.part[p.count] = text.substr(at, dot == std::string_view::npos ? dot : dot - at);
        ++p.count;
        if (dot == std::string_view::npos) break;
        at = dot + 1;
    }
    return p;
}

}  // namespace

Version ParseVersion(std::string_view text) {
    if (text.empty() || text == "development") return {};
    auto p = Split(text);
    auto at = [&](size_t i) { return i < p.count ? Number(p.part[i]).value_or(0) : 0; };
    return {at(0), at(1), at(2)};
}

std::optional<Version> ParseReleaseVersion(std::string_view text) {
    auto p = Split(text);
    if (p.count != 3) return std::nullopt;
    auto major = Number(p.part[0]), minor = Number(p.part[1]), patch = Number(p.part[2]);
    if (!major || !minor || !patch) return std::nullopt;
    // from_chars takes no sign, so "+1" and "-1" are refused above.
    return Version{*major, *minor, *patch};
}

}  // namespace tolva::helpers
