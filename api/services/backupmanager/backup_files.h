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
#include <vector>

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

// What a look at a database file found. Broken only when the file opened
// with the key and the engine then found it unsound: its integrity check
// did not answer "ok", a page is malformed, or it holds no company. Every
// other failure says nothing about the file and leaves it Unchecked: it
// cannot be opened or read (permissions, descriptors, I/O), another program
// holds it, or the key is not proven (a wrong key and a damaged first page
// look alike).
enum class FileState { Sound, Broken, Unchecked };
struct FileCheck {
    FileState state = FileState::Unchecked;
    std::string reason;  // why it is not Sound
};
FileCheck ExamineDatabaseFile(const std::string& path, std::string_view key, int busy_timeout_ms = 2000);

// The same as a status: no error only when the file is Sound.
db::Status CheckDatabaseFile(const std::string& path, std::string_view key);

// Flushes a file's content, or a folder's entries, to the disk.
std::expected<void, std::string> SyncPath(const std::string& path);

// Renames a closed database with its -wal and -shm files.
std::expected<void, std::string> MoveDatabase(const std::string& from, const std::string& to);

// Moves a database that no connection holds (see db::Database::take_file) to
// `to`, emptying its log into it first. Within a file system it is renamed;
// across file systems it is copied through the engine (one consistent state,
// under the engine's locks), flushed, and only then removed where it was. A
// file already at `to` is replaced, as a rename would.
std::expected<void, std::string> MoveClosedDatabase(const std::string& from, const std::string& to,
                                                    std::string_view key);

// Removes a database file with its -wal, -shm and -journal files, the file
// last: a removal cut short never leaves a log without its database.
void RemoveDatabase(const std::string& path);

// Empties the write-ahead log of a closed database into its file, so that the
// file alone holds the database: a rename cut short can then never pair it
// with another database's log. An error while some connection still holds it.
db::Status SettleDatabase(const std::string& path, std::string_view key);

// The key of an account's database, or why it is not known.
using KeyOf = std::function<std::expected<std::string, std::string>(const std::string& token)>;

// What recovery did with one account's files.
struct Recovered {
    enum class Kind {
        PutBack,    // the live file was missing: its ".bak" took its place
        Finished,   // the restored file is sound: the ".bak" was moved aside
        Replaced,   // the restored file is broken: moved aside, the ".bak" back
        LeftAlone,  // the restored file could not be checked: nothing moved
        Failed,     // a move failed: what stays where is in the log
    };
    std::string token;
    Kind kind = Kind::PutBack;
    std::string detail;  // the file moved aside, or why nothing was done
};

// Finishes what a restore or an upload that was cut short (a kill, a power
// loss) left in `folder`, and never deletes a database. An account's
// database that is missing while its ".bak" stands gets it back. A ".bak"
// beside a live database is what a restore killed between its last rename
// and its end left: the live file is examined (ExamineDatabaseFile) with the
// key from `key_of`. Sound: the restore is finished, the ".bak" moved aside.
// Broken: it is moved aside and the ".bak" takes its place. Unchecked, or no
// key: both stay. Without `key_of` (the live database is open) such a
// ".bak" stays. The temporary copies of restores and uploads are removed.
// Files moved aside take a dated name that no other file has
// ("<token>.db.broken-2026-05-04-1"). With `token`, only that account's
// files; without, every account's.
std::vector<Recovered> RecoverDatabaseFolder(const std::string& folder, const KeyOf& key_of = {},
                                             std::string_view token = {});

// Size of a file; nothing when it cannot be examined.
std::expected<uint64_t, std::string> FileSize(const std::string& path);

}  // namespace tolva::services::backups
