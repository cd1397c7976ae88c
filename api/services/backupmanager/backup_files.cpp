#include "api/services/backupmanager/backup_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <system_error>
#include <vector>

#include "api/db/sqlite.h"
#include "api/helpers/log.h"
#include "api/models/db.h"

namespace tolva::services::backups {
namespace {

std::string ErrnoText(int err) {
    return std::generic_category().message(err);
}

constexpr const char* kSideFiles[] = {"-wal", "-shm"};
constexpr const char* kLeftSuffixes[] = {"-wal", "-shm", "-journal"};
constexpr std::string_view kTempPurposes[] = {"restore-", "upload-"};
constexpr std::string_view kBak = ".db.bak";

bool Exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

std::string_view CutSuffix(std::string_view name) {
    for (std::string_view suffix : kLeftSuffixes)
        if (name.ends_with(suffix)) return name.substr(0, name.size() - suffix.size());
    return name;
}

// ".<token>.<purpose>-XXXXXX", with whatever SQLite kept beside it: the
// token it belongs to, or nothing when the name is no copy of ours.
std::optional<std::string_view> TempCopyToken(std::string_view name) {
    name = CutSuffix(name);
    if (!name.starts_with('.')) return std::nullopt;
    name.remove_prefix(1);
    size_t dot = name.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view token = name.substr(0, dot), rest = name.substr(dot + 1);
    if (!models::IsValidAccountToken(token)) return std::nullopt;
    for (std::string_view purpose : kTempPurposes)
        if (rest.starts_with(purpose) && rest.size() == purpose.size() + 6) return token;
    return std::nullopt;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return names;
    while (const dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
    ::closedir(dir);
    return names;
}

}  // namespace

TempFile::~TempFile() {
    if (!path_.empty()) RemoveDatabase(path_);
}

std::expected<TempFile, std::string> MakeTempFile(const std::string& folder, const std::string& token,
                                                  std::string_view purpose) {
    std::string path = folder + "." + token + "." + std::string(purpose) + "-XXXXXX";
    int fd = ::mkstemp(path.data());  // mode 0600
    if (fd < 0) return std::unexpected("cannot create a temporary file: " + ErrnoText(errno));
    ::close(fd);
    return TempFile(std::move(path));
}

db::Status Snapshot(const std::string& live, const std::string& dest, std::string_view key) {
    auto from = db::Connection::open(live, key, {.create = false});
    if (!from) return std::unexpected(from.error());
    auto to = db::Connection::open(dest, key);
    if (!to) return std::unexpected(to.error());
    sqlite3_backup* b = sqlite3_backup_init((*to)->handle(), "main", (*from)->handle(), "main");
    if (!b) return std::unexpected(db::Error::storage_fault("snapshot: " + (*to)->errmsg()));
    // All pages in one step: one read transaction on the source, so the copy
    // is one committed state however the live file changes meanwhile.
    int rc = sqlite3_backup_step(b, -1);
    int finished = sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE)
        return std::unexpected(db::Error::storage_fault(std::string("snapshot: ") + sqlite3_errstr(rc)));
    if (finished != SQLITE_OK)
        return std::unexpected(db::Error::storage_fault("snapshot: " + (*to)->errmsg()));
    return {};
}

db::Status CheckDatabaseFile(const std::string& path, std::string_view key) {
    auto c = db::Connection::open(path, key, {.create = false});
    if (!c) return std::unexpected(c.error());
    {
        auto st = (*c)->prepare("PRAGMA integrity_check");
        if (!st) return std::unexpected(st.error());
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row || st->text_view(0) != "ok")
            return std::unexpected(db::Error::storage_fault("integrity check failed"));
    }
    // A sound file of another program is no company database.
    auto st = (*c)->prepare(
        "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('companies', 'users', "
        "'configurations')");
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row || st->int64(0) != 3) return std::unexpected(db::Error("not a company database"));
    return {};
}

std::expected<void, std::string> SyncPath(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected("open " + path + ": " + ErrnoText(errno));
    int rc = ::fsync(fd);
    int err = errno;
    ::close(fd);
    if (rc != 0) return std::unexpected("sync " + path + ": " + ErrnoText(err));
    return {};
}

std::expected<void, std::string> MoveDatabase(const std::string& from, const std::string& to) {
    for (const char* suffix : kSideFiles) {
        std::string side = from + suffix;
        if (::access(side.c_str(), F_OK) != 0) {
            ::unlink((to + suffix).c_str());  // no stale side file may meet the moved one
            continue;
        }
        if (::rename(side.c_str(), (to + suffix).c_str()) != 0)
            return std::unexpected("rename " + side + ": " + ErrnoText(errno));
    }
    if (::rename(from.c_str(), to.c_str()) != 0)
        return std::unexpected("rename " + from + ": " + ErrnoText(errno));
    return {};
}

void RemoveDatabase(const std::string& path) {
    for (const char* suffix : {"-wal", "-shm", "-journal", ""}) ::unlink((path + suffix).c_str());
}

db::Status SettleDatabase(const std::string& path, std::string_view key) {
    const std::string wal = path + "-wal";
    if (FileSize(wal).value_or(0) == 0) return {};
    {
        auto c = db::Connection::open(path, key, {.create = false});
        if (!c) return std::unexpected(c.error());
        auto st = (*c)->prepare("PRAGMA wal_checkpoint(TRUNCATE)");
        if (!st) return std::unexpected(st.error());
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row || st->int64(0) != 0)
            return std::unexpected(db::Error::storage_fault("the database is still in use"));
    }
    if (FileSize(wal).value_or(0) != 0)
        return std::unexpected(db::Error::storage_fault("the database is still in use"));
    return {};
}

void RecoverDatabaseFolder(const std::string& folder, const KeyOf& key_of, std::string_view token) {
    const auto names = FolderEntries(folder);
    bool changed = false;
    for (const auto& name : names) {
        if (!name.ends_with(kBak)) continue;
        std::string_view owner = std::string_view(name).substr(0, name.size() - kBak.size());
        if (!models::IsValidAccountToken(owner) || (!token.empty() && owner != token)) continue;
        const std::string bak = folder + name, live = folder + std::string(owner) + ".db";
        if (models::IsDatabaseExist(folder, std::string(owner))) {
            if (!key_of) {
                helpers::PrintInfof("Restore: %s stays beside the live database %s until the next start",
                                    name, std::string(owner) + ".db");
                continue;
            }
            // The restore placed the new file and was killed before it ended.
            auto sound = CheckDatabaseFile(live, key_of(std::string(owner)));
            changed = true;
            if (sound) {
                RemoveDatabase(bak);
                helpers::PrintInfof("Restore: the restored database %s checks; %s is removed",
                                    std::string(owner) + ".db", name);
                continue;
            }
            helpers::PrintErrorf("Restore: the restored database %s does not check (%s); %s is put back",
                                 std::string(owner) + ".db", sound.error().text, name);
            RemoveDatabase(live);
        }
        // The restore was cut between its two renames: the old file is the database.
        changed = true;
        if (auto back = MoveDatabase(bak, live); !back)
            helpers::PrintErrorf("Restore: %s cannot be put back: %s", name, back.error());
        else
            helpers::PrintInfof("Restore: the database %s was put back from %s", std::string(owner) + ".db",
                                name);
    }
    for (const auto& name : names) {
        std::string_view base = CutSuffix(name);
        bool orphan = base != name && base.ends_with(kBak) && !Exists(folder + std::string(base));
        auto copy_of = TempCopyToken(name);
        bool ours = orphan ? token.empty() || base.substr(0, base.size() - kBak.size()) == token
                           : copy_of && (token.empty() || *copy_of == token);
        if (!ours) continue;
        if (::unlink((folder + name).c_str()) != 0) continue;
        changed = true;
        helpers::PrintInfof("Removed the leftover %s", name);
    }
    if (changed) (void)SyncPath(folder.empty() ? "." : folder);
}

std::expected<uint64_t, std::string> FileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected("stat " + path + ": " + ErrnoText(errno));
    return static_cast<uint64_t>(st.st_size);
}

}  // namespace tolva::services::backups
