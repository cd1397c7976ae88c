// Shared by the account handlers' source files only.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>

namespace tolva::services {

// A new account's database is built under <token>.db.new until it takes
// the account's name.
inline constexpr const char* kBuildingSuffix = ".db.new";

// True when an addition of the account stopped before its database took the
// account's name: only the copy it was building is there.
bool AdditionUnfinished(const std::string& token);

// Serialises the handlers that change the current account and the open
// database (list, choose, add, remove), per application.
std::mutex& AccountsMutex();

// mkdir -p.
inline std::expected<void, std::string> MakeFolders(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return std::unexpected("mkdir " + path + ": " + ec.message());
    return {};
}

}  // namespace tolva::services
