// Application versions "major.minor.patch", compared as numbers.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tolva::helpers {

struct Version {
    uint64_t major = 0, minor = 0, patch = 0;
    auto operator<=>(const Version&) const = default;
};

// Reads any text as a version: "" and "development" are 0.0.0, a missing
// part or one that is not a whole number counts as 0, parts past the third
// are ignored.
Version ParseVersion(std::string_view text);

// Exactly three whole numbers separated by dots (^[0-9]+\.[0-9]+\.[0-9]+$),
// each within 64 bits; nothing otherwise.
std::optional<Version> ParseReleaseVersion(std::string_view text);

}  // namespace tolva::helpers
