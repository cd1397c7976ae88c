/*
 * Finds out which window runtime is installed and moves its folder aside when the version is not
 * the expected one. InstalledRuntimeVersion only picks the version out of a text, while
 * CheckRuntimeVersion does the file work.
 */
#include "shell/runtime_version.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "api/helpers/log.h"
#include "api/helpers/nlohmann_json.h"

namespace tolva::shell {

std::string InstalledRuntimeVersion(std::string_view status_json) {
    // Unreadable text gives a discarded value, which is not an object, so the next test covers it
    // too.
    auto j = nlohmann::json::parse(status_json, nullptr, false);
    if (!j.is_object()) return {};
    auto electron = j.find("electron");
    if (electron == j.end() || !electron->is_object()) return {};
    auto member = [&](const char* platform) -> std::string {
        auto p = electron->find(platform);
        if (p == electron->end() || !p->is_object()) return {};
        auto v = p->find("version");
        return v != p->end() && v->is_string() ? v->get<std::string>() : std::string();
    };
    // An empty version does not end the search: with "" for windows-amd64 and "11.2.3" for
    // linux-amd64 the answer is "11.2.3".
    for (const char* platform : {"windows-amd64", "darwin-amd64", "linux-amd64"})
        if (auto v = member(platform); !v.empty()) return v;
    return {};
}

void CheckRuntimeVersion(const std::string& base) {
    // With an empty base the paths below would be relative to the current directory, and a vendor
    // folder there could be renamed.
    if (base.empty()) return;
    namespace fs = std::filesystem;
    const std::string status = base + "vendor/status.json";
    std::error_code ec;
    if (!fs::exists(status, ec) || ec) return;
    std::ifstream in(status, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string version = InstalledRuntimeVersion(text.str());
    helpers::PrintInfof("Electron version: %s", version);
    // Only a version that was read and differs moves the folder; an unreadable status leaves it in
    // place.
    if (version.empty() || version == kElectronVersion) return;
    // rename(2) would replace an empty 912_vendor; the old runtime must not be lost.
    const std::string from = base + "vendor", to = base + "912_vendor";
    if (fs::exists(to, ec)) {
        helpers::PrintErrorf("Electron rename failed: %s", "rename " + from + " " + to + ": file exists");
        return;
    }
    if (std::rename(from.c_str(), to.c_str()) != 0)
        helpers::PrintErrorf("Electron rename failed: %s",
                             "rename " + from + " " + to + ": " + std::strerror(errno));
}

}  // namespace tolva::shell
