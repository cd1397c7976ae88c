// The stored side of the stand-in's backup service: its tokens, the names it
// gives and the files it keeps (see backup_service.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/standin/standin.h"

namespace tolva::standin {

struct BackupClaims {
    std::string account;
    std::string file;  // empty when the token names none
};

// The account and file a valid token names (the request's Authorization
// header); nothing for a token that is missing, badly signed, expired or
// names no account.
std::optional<BackupClaims> VerifyBackupToken(const std::string& authorization);

// A file name and nothing more: no folder, no way out of one.
bool IsBareName(const std::string& name);
// "<number>.db", the only names the service gives; the number.
std::optional<uint64_t> BackupNumber(const std::string& name);
// The backups stored in `folder` by number.
std::vector<std::pair<uint64_t, std::filesystem::path>> StoredBackups(const std::filesystem::path& folder);
// The time a stored backup was last written, as the service shows it.
std::string Created(const std::filesystem::path& p);
// A sound company-shaped database under the key of another account: its
// path (a file made for one answer), or nothing when it could not be made.
std::optional<std::string> MakeForeignDatabase(const Context& ctx);

}  // namespace tolva::standin
