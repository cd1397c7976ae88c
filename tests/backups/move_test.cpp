// A closed database moved with its account: renamed within a file system,
// copied through the engine across file systems, and gone from where it was
// only once the copy is whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "api/db/database.h"
#include "api/db/orm.h"
#include "api/services/backupmanager/backup_files.h"

namespace tolva::test {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kKey = "move-key-5c21";

// Returns the new folder with a trailing slash, so a file name can be appended directly, or an
// empty string when it cannot be made.
std::string MadeFolder(const std::string& parent) {
    std::string t = parent + "/tolva-move-XXXXXX";
    return ::mkdtemp(t.data()) ? t + "/" : std::string();
}

TEST(MoveClosedDatabase, WithinAndAcrossFileSystems) {
    const std::string from_folder = MadeFolder(fs::temp_directory_path().string());
    ASSERT_FALSE(from_folder.empty());
    struct Case {
        const char* what;
        std::string to_folder;
    };
    const Case cases[] = {
        {"within the file system", MadeFolder(fs::temp_directory_path().string())},
        {"to another file system", fs::is_directory("/dev/shm") ? MadeFolder("/dev/shm") : ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty name also stands for a folder that could not be made, so that case is skipped
        // rather than failed.
        if (c.to_folder.empty()) continue;  // no second file system here
        const std::string from = from_folder + "acme.db", to = c.to_folder + "acme.db";
        {
            // Both cases create the same file name in the same source folder; the second starts
            // fresh because the first move took its file away.
            auto d = db::Database::open(from, kKey);
            ASSERT_TRUE(d) << d.error();
            ASSERT_TRUE((*d)->write([](db::Conn& conn) -> db::Status {
                if (auto r = conn.exec("CREATE TABLE t (x)"); !r) return r;
                return conn.exec("INSERT INTO t VALUES (1), (2), (3)");
            }));
            (*d)->close();
        }
        auto moved = services::backups::MoveClosedDatabase(from, to, kKey);
        ASSERT_TRUE(moved) << moved.error();
        // Checks acme.db, acme.db-wal and acme.db-shm: a side file left behind would be taken for
        // part of a later database of that name.
        for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_FALSE(fs::exists(from + suffix)) << suffix;
        auto conn = db::Connection::open(to, kKey, {.create = false});
        ASSERT_TRUE(conn) << conn.error();
        // 1 + 2 + 3 = 6 shows that every row arrived. A failed query and a missing value both
        // become nullopt, which never equals the expected value.
        EXPECT_EQ(db::query_one<int64_t>(**conn, "SELECT sum(x) FROM t").value_or(std::nullopt), 6);
        EXPECT_EQ(db::query_one<std::string>(**conn, "PRAGMA integrity_check").value_or(std::nullopt), "ok");
        // Lets go of the moved file before its folder is deleted.
        conn->reset();
        fs::remove_all(c.to_folder);
    }
    fs::remove_all(from_folder);
}

}  // namespace
}  // namespace tolva::test
