#include "api/services/backupmanager/backup_files.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "api/db/sqlite.h"

namespace tolva::services::backups {
namespace {

std::string ErrnoText(int err) {
    return std::generic_category().message(err);
}

constexpr const char* kSideFiles[] = {"-wal", "-shm"};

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
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((path + suffix).c_str());
}

std::expected<uint64_t, std::string> FileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected("stat " + path + ": " + ErrnoText(errno));
    return static_cast<uint64_t>(st.st_size);
}

}  // namespace tolva::services::backups
