// The file side of backups: private temporary files beside the live
// database, the consistent snapshot that an upload sends, the checks that a
// downloaded copy must pass, and the moves of a database with the files
// SQLite keeps beside it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "api/db/error.h"

namespace tolva::services::backups {

// A file removed (with whatever SQLite kept beside it) when the object goes,
// unless it was kept.
class TempFile {
  public:
    TempFile() = default;
    explicit TempFile(std::string path) : path_(std::move(path)) {}
    TempFile(TempFile&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
    TempFile& operator=(TempFile&&) = delete;
    TempFile(const TempFile&) = delete;
    ~TempFile();
    const std::string& path() const { return path_; }
    void keep() { path_.clear(); }

  private:
    std::string path_;
};

// An empty file of mode 0600 in `folder` named ".<token>.<purpose>-XXXXXX":
// a leading dot names no account's database.
std::expected<TempFile, std::string> MakeTempFile(const std::string& folder, const std::string& token,
                                                  std::string_view purpose);

// Copies the database at `live` into the empty file `dest` with the engine's
// backup, under the same key: one consistent state, read in a single
// transaction while other connections keep writing.
db::Status Snapshot(const std::string& live, const std::string& dest, std::string_view key);

// Opens the file with the key (never creating it) and checks that it is a
// sound company database: `PRAGMA integrity_check` answers "ok" and the
// company tables exist.
db::Status CheckDatabaseFile(const std::string& path, std::string_view key);

// Flushes a file's content, or a folder's entries, to the disk.
std::expected<void, std::string> SyncPath(const std::string& path);

// Renames a closed database with its -wal and -shm files.
std::expected<void, std::string> MoveDatabase(const std::string& from, const std::string& to);

// Removes a database file with its -wal, -shm and -journal files, the file
// last: a removal cut short never leaves a log without its database.
void RemoveDatabase(const std::string& path);

// Empties the write-ahead log of a closed database into its file, so that the
// file alone holds the database: a rename cut short can then never pair it
// with another database's log. An error while some connection still holds it.
db::Status SettleDatabase(const std::string& path, std::string_view key);

// The key of an account's database.
using KeyOf = std::function<std::string(const std::string& token)>;

// Finishes what a restore or an upload that was cut short (a kill, a power
// loss) left in `folder`: an account's database that is missing while its
// ".bak" stands is put back, and the temporary copies are removed. A ".bak"
// beside a live database is what a restore killed between its last rename
// and its end left: when the live file opens with its key and passes its
// checks (CheckDatabaseFile) the restore is finished and the ".bak" removed;
// when it does not, the ".bak" is put back in its place. Without `key_of`
// (the live database is open) such a ".bak" stays. With `token`, only that
// account's files; without, every account's.
void RecoverDatabaseFolder(const std::string& folder, const KeyOf& key_of = {}, std::string_view token = {});

// Size of a file; nothing when it cannot be examined.
std::expected<uint64_t, std::string> FileSize(const std::string& path);

}  // namespace tolva::services::backups
