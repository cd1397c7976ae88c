// The files the printed forms are drawn with: the three template PDFs and the
// TrueType font "arial.ttf", read from the folder `assets/forms/` beside the
// program. The build writes our own template pages and the font there; an
// installation that puts the official form files there under the same names
// prints over them instead.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "api/db/error.h"

namespace tolva::taxforms {

inline constexpr std::string_view kFontFile = "arial.ttf";

struct FormAssets {
    std::map<std::string, std::string, std::less<>> files;  // name -> bytes

    // The bytes of a file; an error naming it when it is not there.
    db::Result<std::string_view> file(std::string_view name) const;
};

// The form files found in `folder` (those missing are left out).
FormAssets LoadFormAssets(const std::string& folder);

// The folder `assets/forms/` beside the running program (ends with '/').
std::string ShippedFormFolder();

// The shipped form files, read once at first use and only read afterwards.
const FormAssets& ShippedFormAssets();

}  // namespace tolva::taxforms
