/*
 * Loads the files that forms are printed with into memory and hands out views of their bytes by
 * name. A file that cannot be opened is left out of the map without an error, so its absence first
 * shows when file() is asked for it.
 */
#include "api/taxforms/form_assets.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "api/taxforms/layouts.h"

namespace tolva::taxforms {

db::Result<std::string_view> FormAssets::file(std::string_view name) const {
    auto it = files.find(name);
    if (it == files.end()) return std::unexpected(db::Error("Form file not found: " + std::string(name)));
    // The view points into the map's own string, so it must not outlive this object or that entry.
    return std::string_view(it->second);
}

FormAssets LoadFormAssets(const std::string& folder) {
    FormAssets a;
    const std::string_view names[] = {TemplateOf(FormKind::BIR1601C).file,
                                      TemplateOf(FormKind::BIR1604C).file, TemplateOf(FormKind::BIR2316).file,
                                      kFontFile};
    for (auto name : names) {
        std::ifstream in(std::filesystem::path(folder) / name, std::ios::binary);
        if (!in) continue;
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) continue;
        a.files.emplace(std::string(name), std::move(bytes));
    }
    return a;
}

std::string ShippedFormFolder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "assets/forms/";
    return (exe.parent_path() / "assets" / "forms").string() + "/";
}

const FormAssets& ShippedFormAssets() {
    // Concurrent first callers wait for a single load; a file put there later is not seen until
    // the next process.
    static const FormAssets assets = LoadFormAssets(ShippedFormFolder());
    return assets;
}

}  // namespace tolva::taxforms
