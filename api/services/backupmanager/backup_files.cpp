/*
 * Copies, checks, moves and removes encrypted SQLite database files, and puts a folder back in
 * order after a restore that was cut short. A restore leaves the previous database as
 * "<token>.db.bak" beside the new "<token>.db", and recovery reads from which of the two exist how
 * far it got. ExamineDatabaseFile then decides which one stays, and MoveDatabase does the
 * renaming. A file and its "-wal" and "-shm" belong together here, since committed pages may still
 * be only in the "-wal". Folder paths are joined to names directly, so a folder is either empty
 * (the current one) or ends in a slash.
 */
#include "api/services/backupmanager/backup_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "api/db/sqlite.h"
#include "api/helpers/clock.h"
#include "api/helpers/log.h"
#include "api/models/db.h"

namespace tolva::services::backups {
namespace {

std::string ErrnoText(int err) {
    return std::generic_category().message(err);
}

constexpr const char* kSideFiles[] = {"-wal", "-shm"};
constexpr const char* kLeftSuffixes[] = {"-wal", "-shm", "-journal"};
// Each entry is a purpose given to MakeTempFile plus the dash it adds. A new purpose must be
// listed here too, or recovery will not recognise its leftovers.
constexpr std::string_view kTempPurposes[] = {"restore-", "upload-"};
constexpr std::string_view kBak = ".db.bak";

bool Exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// Cuts at most one suffix. A name without one comes back whole, which is how RecoverDatabaseFolder
// tells a side file from a main file: it compares the result with the name.
std::string_view CutSuffix(std::string_view name) {
    for (std::string_view suffix : kLeftSuffixes)
        if (name.ends_with(suffix)) return name.substr(0, name.size() - suffix.size());
    return name;
}

// ".<token>.<purpose>-XXXXXX", with whatever SQLite kept beside it: the
// token it belongs to, or nothing when the name is no copy of ours.
std::optional<std::string_view> TempCopyToken(std::string_view name) {
    // The returned token is a view into the caller's name, so it is good only as long as that
    // string lives. With "acme" as a valid token, ".acme.restore-a1b2c3-wal" loses "-wal", then
    // the leading dot, and splits at the next dot into "acme" and "restore-a1b2c3".
    name = CutSuffix(name);
    if (!name.starts_with('.')) return std::nullopt;
    name.remove_prefix(1);
    size_t dot = name.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view token = name.substr(0, dot), rest = name.substr(dot + 1);
    if (!models::IsValidAccountToken(token)) return std::nullopt;
    // The 6 is the length of the part mkstemp fills in: "restore-" has 8 characters, so the rest
    // must have exactly 14. A longer or shorter tail is not taken for a copy, and so not deleted.
    for (std::string_view purpose : kTempPurposes)
        if (rest.starts_with(purpose) && rest.size() == purpose.size() + 6) return token;
    return std::nullopt;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    // A folder that cannot be opened gives the same empty list as an empty one, so recovery then
    // does nothing and reports nothing.
    if (!dir) return names;
    while (const dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
    ::closedir(dir);
    return names;
}

}  // namespace

// Takes the side files along, as SQLite may have made some while the copy was open. An empty path
// owns nothing; without the test the bare names "-wal", "-shm" and "-journal" would be unlinked in
// the current folder.
TempFile::~TempFile() {
    if (!path_.empty()) RemoveDatabase(path_);
}

std::expected<TempFile, std::string> MakeTempFile(const std::string& folder, const std::string& token,
                                                  std::string_view purpose) {
    std::string path = folder + "." + token + "." + std::string(purpose) + "-XXXXXX";
    // mkstemp writes the six characters into the string itself and creates the file, so the name
    // is taken from here on. The descriptor is not needed: the file is used by its path, and the
    // returned object removes it.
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
    // Finish is called whatever the step returned, because it frees the backup object, and before
    // either connection goes away. The step's code is kept apart and tested first: finish does not
    // report a busy or locked step, so its result alone could pass off an incomplete copy as good.
    int finished = sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE)
        return std::unexpected(db::Error::storage_fault(std::string("snapshot: ") + sqlite3_errstr(rc)));
    if (finished != SQLITE_OK)
        return std::unexpected(db::Error::storage_fault("snapshot: " + (*to)->errmsg()));
    return {};
}

// Sorts a file into three states. Broken allows recovery to move the file aside and put the old
// one back, so it is given only on proof: a malformed page, a failed integrity check or missing
// tables. Whatever merely prevents the look, such as a missing key, a lock or a read error, gives
// Unchecked.
FileCheck ExamineDatabaseFile(const std::string& path, std::string_view key, int busy_timeout_ms) {
    auto unchecked = [](std::string why) { return FileCheck{FileState::Unchecked, std::move(why)}; };
    auto broken = [](std::string why) { return FileCheck{FileState::Broken, std::move(why)}; };
    if (key.empty()) return unchecked("no key");
    if (auto engine = db::ConfigureEngine(); !engine) return unchecked(engine.error().text);
    // The engine's own result codes decide, so the raw interface: a failure
    // of the file and a failure to look at it must never be taken for each other.
    sqlite3* raw = nullptr;
    // Without the create flag a missing file is an error instead of a new empty database. The
    // handle can be set even when opening fails, so the next line takes ownership before the code
    // is looked at.
    int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> c(raw, sqlite3_close_v2);
    auto engine_says = [&](int code) {
        return std::string(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(code));
    };
    // What a failed step means: only a malformed page is the file's fault.
    auto failed = [&](int code) {
        // The low byte is the primary result code; extended codes add detail above it.
        // SQLITE_BUSY_SNAPSHOT, 517, is 2 * 256 + 5 and so falls under SQLITE_BUSY, 5.
        switch (code & 0xff) {
            case SQLITE_CORRUPT:
                return broken(engine_says(code));
            // A wrong key and a file of plain garbage look alike here, as the first page makes no
            // sense in either case. The answer is therefore Unchecked: a good database must not be
            // replaced because the key was the wrong one.
            case SQLITE_NOTADB:
                return unchecked("it does not open with this installation's key (" + engine_says(code) + ")");
            case SQLITE_BUSY:
            case SQLITE_LOCKED:
                return unchecked("another program is using it (" + engine_says(code) + ")");
            default:
                return unchecked("it cannot be read (" + engine_says(code) + ")");
        }
    };
    if (rc != SQLITE_OK) return failed(rc);
    sqlite3_extended_result_codes(raw, 0);
    if (int k = sqlite3_key(raw, key.data(), static_cast<int>(key.size())); k != SQLITE_OK) return failed(k);
    sqlite3_busy_timeout(raw, busy_timeout_ms);
    // Runs `sql` and hands each row's first column to `row`; the step's code.
    auto run = [&](const char* sql, const std::function<void(sqlite3_stmt*)>& row) {
        sqlite3_stmt* st = nullptr;
        int code = sqlite3_prepare_v2(raw, sql, -1, &st, nullptr);
        if (code != SQLITE_OK) {
            if (st) sqlite3_finalize(st);
            return code;
        }
        while ((code = sqlite3_step(st)) == SQLITE_ROW) row(st);
        sqlite3_finalize(st);
        return code == SQLITE_DONE ? SQLITE_OK : code;
    };
    // The first read proves the key; a plain engine would ignore it.
    bool ciphered = false;
    if (int code = run("PRAGMA cipher_version",
                       [&](sqlite3_stmt* st) { ciphered = sqlite3_column_text(st, 0) != nullptr; });
        code != SQLITE_OK || !ciphered)
        return unchecked("the database engine has no encryption");
    // Only counted here and judged after the integrity check, so a damaged file is reported as
    // damaged. Table names are unique, so 3 means all of them exist; a file with just two of them
    // is refused.
    int64_t tables = 0;
    if (int code = run("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('companies', "
                       "'users', 'configurations')",
                       [&](sqlite3_stmt* st) { tables = sqlite3_column_int64(st, 0); });
        code != SQLITE_OK)
        return failed(code);
    std::string first;
    int lines = 0;
    if (int code = run("PRAGMA integrity_check",
                       [&](sqlite3_stmt* st) {
                           if (lines++ == 0) {
                               const unsigned char* t = sqlite3_column_text(st, 0);
                               first = t ? reinterpret_cast<const char*>(t) : "";
                           }
                       });
        code != SQLITE_OK)
        return failed(code);
    // A sound file gives exactly one row, "ok". Damage gives one or more rows of messages, so both
    // the count and the text are tested; the first message goes into the reason.
    if (lines != 1 || first != "ok") return broken("integrity check failed: " + first);
    // A sound file of another program is no company database.
    if (tables != 3) return broken("not a company database");
    return {FileState::Sound, {}};
}

// For callers that need a plain yes or no: Unchecked fails here just as Broken does, and only the
// reason text tells them apart.
db::Status CheckDatabaseFile(const std::string& path, std::string_view key) {
    auto checked = ExamineDatabaseFile(path, key);
    if (checked.state == FileState::Sound) return {};
    return std::unexpected(db::Error::storage_fault(checked.reason));
}

std::expected<void, std::string> SyncPath(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected("open " + path + ": " + ErrnoText(errno));
    int rc = ::fsync(fd);
    // Kept before close, which may set errno itself and hide why the sync failed.
    int err = errno;
    ::close(fd);
    if (rc != 0) return std::unexpected("sync " + path + ": " + ErrnoText(err));
    return {};
}

// Works by rename, so both paths must be on one file system; MoveClosedDatabase handles the other
// case. The main file goes last, so that its "-wal" is already in place when it appears under the
// new name.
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

std::expected<void, std::string> MoveClosedDatabase(const std::string& from, const std::string& to,
                                                    std::string_view key) {
    // Empties the "-wal" first, so that the main file alone holds everything and a database still
    // in use is refused before anything is moved.
    if (auto settled = SettleDatabase(from, key); !settled) return std::unexpected(settled.error().text);
    const auto slash = to.rfind('/');
    // The slash is kept so that a file in the root works: "/a.db" gives "/", not an empty path.
    // The folder is examined because the target itself need not exist yet.
    const std::string to_folder = slash == std::string::npos ? "." : to.substr(0, slash + 1);
    struct stat src {
    }, dst{};
    if (::stat(from.c_str(), &src) != 0) return std::unexpected("stat " + from + ": " + ErrnoText(errno));
    if (::stat(to_folder.c_str(), &dst) != 0)
        return std::unexpected("stat " + to_folder + ": " + ErrnoText(errno));
    // Equal device numbers mean a rename can do it. Otherwise the database is copied, and each
    // failure on that way removes the partial copy and leaves the source as it was.
    if (src.st_dev == dst.st_dev) return MoveDatabase(from, to);
    RemoveDatabase(to);
    if (auto copied = Snapshot(from, to, key); !copied) {
        RemoveDatabase(to);
        return std::unexpected("copy " + from + ": " + copied.error().text);
    }
    if (auto synced = SyncPath(to); !synced) {
        RemoveDatabase(to);
        return std::unexpected(synced.error());
    }
    (void)SyncPath(to_folder);
    // The source goes only after the copy has been synced; removed earlier, a power cut could
    // leave neither.
    RemoveDatabase(from);
    return {};
}

// Side files go first, so a removal cut halfway leaves no "-wal" behind without its main file, to
// meet a later database of that name. Files that do not exist are passed over.
void RemoveDatabase(const std::string& path) {
    for (const char* suffix : {"-wal", "-shm", "-journal", ""}) ::unlink((path + suffix).c_str());
}

db::Status SettleDatabase(const std::string& path, std::string_view key) {
    const std::string wal = path + "-wal";
    // A missing "-wal" counts as empty: FileSize fails on it and value_or makes that 0. The
    // database is then not even opened.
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
    // Measured again after the block has released its own statement and connection: anything in
    // the "-wal" now means that somebody else is still writing.
    if (FileSize(wal).value_or(0) != 0)
        return std::unexpected(db::Error::storage_fault("the database is still in use"));
    return {};
}

namespace {

// "<path>.<what>-<date>-<n>" with the first n at which neither the file nor
// a side file of it exists: the date says when, the number keeps two moves
// of one day apart. The folder is this process's while it recovers.
std::string AsideName(const std::string& path, std::string_view what) {
    const std::time_t now = std::chrono::system_clock::to_time_t(helpers::Now());
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &utc);
    const std::string stem = path + "." + std::string(what) + "-" + date + "-";
    for (int n = 1;; ++n) {
        std::string name = stem + std::to_string(n);
        bool taken = false;
        // The side names must be free as well, since MoveDatabase would overwrite or unlink those
        // of a database set aside earlier.
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) taken = taken || Exists(name + suffix);
        if (!taken) return name;
    }
}

std::string BaseName(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Makes two passes over one listing: the first settles each ".db.bak", the second deletes leftover
// side files and temporary copies. An empty token means every account, otherwise only that one is
// touched. No restore or upload of these accounts may be running, because its temporary file would
// match and be deleted.
std::vector<Recovered> RecoverDatabaseFolder(const std::string& folder, const KeyOf& key_of,
                                             std::string_view token) {
    using Kind = Recovered::Kind;
    std::vector<Recovered> done;
    const auto names = FolderEntries(folder);
    bool changed = false;
    for (const auto& name : names) {
        if (!name.ends_with(kBak)) continue;
        // ".db.bak" has 7 characters, so "acme.db.bak" leaves the owner "acme".
        const std::string owner(std::string_view(name).substr(0, name.size() - kBak.size()));
        if (!models::IsValidAccountToken(owner) || (!token.empty() && owner != token)) continue;
        const std::string bak = folder + name, live = folder + owner + ".db";
        if (!models::IsDatabaseExist(folder, owner)) {
            // The restore was cut between its two renames: the old file is the database.
            changed = true;
            if (auto back = MoveDatabase(bak, live); !back) {
                helpers::PrintErrorf("Restore: %s cannot be put back: %s", name, back.error());
                done.push_back(
                    {owner, Kind::Failed, "the database from before the restore cannot be put back"});
                continue;
            }
            helpers::PrintInfof("Restore: the database %s was put back from %s", owner + ".db", name);
            done.push_back({owner, Kind::PutBack, {}});
            continue;
        }
        // Without a key source the live file cannot be judged, so both files stay and no entry is
        // added to the result.
        if (!key_of) {
            helpers::PrintInfof("Restore: %s stays beside the live database %s until the next start", name,
                                owner + ".db");
            continue;
        }
        // The restore placed the new file and was killed before it ended.
        FileCheck check;
        if (auto key = key_of(owner); !key)
            check = {FileState::Unchecked, key.error()};
        else
            check = ExamineDatabaseFile(live, *key);
        // Nothing is moved without a verdict. Both files remain, so a later run with the right key
        // can still decide.
        if (check.state == FileState::Unchecked) {
            helpers::PrintErrorf(
                "Restore: the restored database %s could not be checked (%s); it and %s stay "
                "as they are",
                owner + ".db", check.reason, name);
            done.push_back({owner, Kind::LeftAlone, check.reason});
            continue;
        }
        changed = true;
        // The file that gives way is kept under a name of its own.
        const bool sound = check.state == FileState::Sound;
        const std::string& gives_way = sound ? bak : live;
        // The name is built from the live path in both cases and does not end in ".db.bak", so a
        // later run does not take the file set aside for another unfinished restore.
        const std::string aside = AsideName(live, sound ? "before-restore" : "broken");
        if (auto moved = MoveDatabase(gives_way, aside); !moved) {
            helpers::PrintErrorf("Restore: %s cannot be moved aside: %s", BaseName(gives_way), moved.error());
            // A sound live file may be worked in; its ".bak" waits for the next start.
            if (!sound) done.push_back({owner, Kind::Failed, "the broken file cannot be moved aside"});
            continue;
        }
        if (sound) {
            helpers::PrintInfof(
                "Restore: the restored database %s checks; the one from before the restore "
                "is kept as %s",
                owner + ".db", BaseName(aside));
            done.push_back({owner, Kind::Finished, BaseName(aside)});
            continue;
        }
        helpers::PrintErrorf(
            "Restore: the restored database %s is broken (%s): it is kept as %s and %s is "
            "put back",
            owner + ".db", check.reason, BaseName(aside), name);
        // The live name is free now, as the broken file has just been moved away. If this fails,
        // the ".bak" is not deleted, and a run that finds no live database tries again to put it
        // back.
        if (auto back = MoveDatabase(bak, live); !back) {
            helpers::PrintErrorf("Restore: %s cannot be put back: %s", name, back.error());
            done.push_back({owner, Kind::Failed, "the database from before the restore cannot be put back"});
            continue;
        }
        done.push_back({owner, Kind::Replaced, BaseName(aside)});
    }
    for (const auto& name : names) {
        std::string_view base = CutSuffix(name);
        // A side file of a ".bak" is a leftover only once the ".bak" itself is gone, which is
        // looked up now because the first pass may have moved it. "acme.db.bak-wal" is kept as
        // long as "acme.db.bak" exists.
        bool orphan = base != name && base.ends_with(kBak) && !Exists(folder + std::string(base));
        auto copy_of = TempCopyToken(name);
        bool ours = orphan ? token.empty() || base.substr(0, base.size() - kBak.size()) == token
                           : copy_of && (token.empty() || *copy_of == token);
        if (!ours) continue;
        // Failure is expected for names the first pass has already moved, as the listing is older
        // than those moves.
        if (::unlink((folder + name).c_str()) != 0) continue;
        changed = true;
        helpers::PrintInfof("Removed the leftover %s", name);
    }
    // Syncing the folder makes the renames and removals last through a power cut. `changed` is set
    // before a move is tried, since a failed one may already have renamed side files.
    if (changed) (void)SyncPath(folder.empty() ? "." : folder);
    return done;
}

// A missing file is an error, not size 0; callers to whom both mean the same add value_or(0).
std::expected<uint64_t, std::string> FileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected("stat " + path + ": " + ErrnoText(errno));
    return static_cast<uint64_t>(st.st_size);
}

}  // namespace tolva::services::backups
