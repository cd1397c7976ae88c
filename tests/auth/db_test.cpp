// The company database handle, the database folder and the schema installation.
#include "api/models/db.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "api/db/orm.h"
#include "api/helpers/log.h"
#include "api/services/provisioning/install.h"
#include "tests/auth/accounts_fixture.h"
#include "tests/support/test_api.h"

namespace tolva::test {

// A test entity for the installation's mechanism: its table is not one of the system's.
struct Legacy {
    int64_t ID = 0;
    // The hand-made table in the mechanics test declares this column as an integer. The
    // installation has to turn it into varchar(10) and keep the value, so 20240102 comes back as
    // text.
    std::string Date;
    std::string Note;
    // The hand-made table lacks this column, so the migration has to add it. A row that was there
    // before then reads 0.
    int64_t Amount = 0;
};
// Comes first in the mechanics test's order. In its failing half a view holds this entity's table
// name, so the very first migration fails.
struct Other {
    int64_t ID = 0;
    std::string Text;
};

}  // namespace tolva::test

// An explicit specialisation has to be declared in a namespace that encloses the template's own,
// so tolva::test is closed above and reopened below. It must also stand before the first use of
// db::migrate<Legacy>.
template <>
struct tolva::db::Table<tolva::test::Legacy> {
    using C = tolva::test::Legacy;
    static constexpr std::string_view name = "legacy_docs";
    // The test compares column names and types word for word with the installed table, so a change
    // here also changes the string expected there.
    static constexpr auto fields = std::tuple{
        field("id", &C::ID, "integer primary key autoincrement"), field("date", &C::Date, "varchar(10)"),
        field("note", &C::Note, "varchar(50)"), field("amount", &C::Amount, "integer")};
};
template <>
struct tolva::db::Table<tolva::test::Other> {
    using C = tolva::test::Other;
    static constexpr std::string_view name = "other_docs";
    static constexpr auto fields =
        std::tuple{field("id", &C::ID, "integer primary key autoincrement"), field("text", &C::Text)};
};

namespace tolva::test {
namespace {

// Every test gets a TestApi of its own and starts with no global database handle. Databases that a
// test opens through Open() stay open for the whole test, because handles_ shares their ownership.
class DbTest : public ::testing::Test {
  protected:
    // The variable is cleared before TestApi is built, because a DATABASE_LOCATION inherited from
    // the shell can win over the .env file and move the databases out of base().
    void SetUp() override {
        ::unsetenv("DATABASE_LOCATION");
        models::CloseTolvaDB();
        api_ = std::make_unique<TestApi>();
    }
    void TearDown() override {
        // The global handle outlives a test unless it is closed here. It is let go while the
        // TestApi still exists.
        models::CloseTolvaDB();
        api_.reset();
        ::unsetenv("DATABASE_LOCATION");
    }
    const std::string& base() const { return api_->base(); }
    std::string Log() {
        // The text is read back from the file, so lines still waiting to be written must be
        // flushed first or a search for them could miss.
        helpers::FlushLog();
        std::ifstream in(helpers::LogFilePath());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::shared_ptr<db::Database> Open(const std::string& token) {
        auto h = std::make_shared<models::DB>();
        auto r = h->Init(token);
        // EXPECT and not ASSERT: the ASSERT macros return without a value and compile only in void
        // functions.
        EXPECT_TRUE(r.has_value()) << r.error();
        handles_.push_back(h);
        return h->Database;
    }
    // Every table's SQL and every row of the given tables, as text.
    std::string Snapshot(db::Database& d, std::vector<std::string> tables) {
        auto r = d.read([&](db::Conn& c) -> db::Result<std::string> {
            std::string out;
            // The SQL of every schema object is part of the text, in schema order, so comparing
            // two snapshots also shows a changed or added table, not just changed rows.
            auto st = c.prepare("SELECT type, name, sql FROM sqlite_master ORDER BY rowid");
            if (!st) return std::unexpected(st.error());
            // step() answers in two layers: the loop's condition ends it on an error, the break at
            // the end of the rows.
            while (auto row = st->step()) {
                if (!*row) break;
                out += st->text(0) + " " + st->text(1) + " " + st->text(2) + "\n";
            }
            for (const auto& t : tables) {
                // The rows are sorted by id to make two snapshots comparable, so each table named
                // by the caller needs an id column.
                auto rows = c.prepare("SELECT * FROM " + db::quote_ident(t) + " ORDER BY id");
                if (!rows) return std::unexpected(rows.error());
                while (auto row = rows->step()) {
                    if (!*row) break;
                    for (int i = 0; i < rows->column_count(); ++i) out += rows->text(i) + "|";
                    out += "\n";
                }
            }
            return out;
        });
        EXPECT_TRUE(r.has_value()) << r.error();
        return r.value_or("");
    }
    std::string TableSql(db::Database& d, const std::string& table) {
        auto r = d.read([&](db::Conn& c) {
            return db::query_one<std::string>(
                c, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", table);
        });
        EXPECT_TRUE(r && *r) << table;
        // The outer layer is the outcome of the read, the inner one says whether a row was found.
        // A missing table therefore fails the expectation above and yields an empty string.
        return r && *r ? **r : "";
    }
    // Lists tables only, in schema order; views are left out, which the failing installation below
    // relies on.
    std::vector<std::string> Tables(db::Database& d) {
        auto r = d.read([&](db::Conn& c) -> db::Result<std::vector<std::string>> {
            std::vector<std::string> out;
            // sqlite_sequence, kept by SQLite for AUTOINCREMENT, is none of ours.
            auto st = c.prepare(
                "SELECT name FROM sqlite_master WHERE type = 'table' AND substr(name, 1, 7) <> 'sqlite_' "
                "ORDER BY rowid");
            if (!st) return std::unexpected(st.error());
            while (auto row = st->step()) {
                if (!*row) break;
                out.push_back(st->text(0));
            }
            return out;
        });
        return r.value_or(std::vector<std::string>{});
    }

    std::unique_ptr<TestApi> api_;
    std::vector<std::shared_ptr<models::DB>> handles_;
};

TEST_F(DbTest, DatabaseFolderFollowsTheEnvFile) {
    struct Case {
        const char* name;
        std::optional<std::string> env;  // content of .env; nullopt: no file
        const char* outside;             // DATABASE_LOCATION set in the environment beforehand
        std::string folder;              // expected GetLocationPath
    };
    const std::string books = base() + "books/";
    const Case cases[] = {
        {"with separator", "DATABASE_LOCATION=" + books + "\n", nullptr, books},
        {"without separator", "DATABASE_LOCATION=" + base() + "books\n", nullptr, base() + "books"},
        {"empty value", "DATABASE_LOCATION=\n", nullptr, base()},
        {"key absent", "OTHER=1\n", nullptr, base()},
        {"no .env, key set outside", std::nullopt, "/elsewhere/", base()},
        {"set outside wins over the file", "DATABASE_LOCATION=/ignored/\n", books.c_str(), books},
    };
    std::filesystem::create_directories(books);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unsetenv("DATABASE_LOCATION");
        // With no .env this value is ignored and base() is expected; with one, it wins over the
        // file's value. It has to be set before the handle looks up its folder.
        if (c.outside) ::setenv("DATABASE_LOCATION", c.outside, 1);
        std::filesystem::remove(base() + ".env");
        if (c.env) std::ofstream(base() + ".env") << *c.env;
        models::DB h;
        // An error becomes "?", which equals none of the expected folders, so it shows as a
        // mismatch.
        EXPECT_EQ(h.GetLocationPath().value_or("?"), c.folder);
        // Several cases share base(), so each uses a new token. Otherwise a file left by an
        // earlier case would satisfy the existence checks.
        std::string token = "t" + std::to_string(++n);
        ASSERT_TRUE(h.Init(token).has_value());
        // Folder and token are joined as they stand. In the second case "books" and "t2" give
        // bookst2.db beside the books folder, not a file inside it.
        EXPECT_TRUE(Exists(c.folder + token + ".db"));
        EXPECT_TRUE(models::IsDatabaseExist(c.folder, token));
        h.Close();
    }
}

TEST_F(DbTest, InitOpensOnceAndRefusesTokensThatAreNoFileNames) {
    models::DB h;
    ASSERT_TRUE(h.Init("first").has_value());
    auto* opened = h.Database.get();
    // Init on an open handle reports success yet keeps the first database and token. To change
    // databases, a caller must close the handle or take a new one.
    ASSERT_TRUE(h.Init("second").has_value());
    EXPECT_EQ(h.Database.get(), opened);
    EXPECT_EQ(h.Token, "first");
    EXPECT_FALSE(Exists(base() + "second.db"));
    h.Close();

    for (const char* bad : {"../up", "a/b", "", "x.y"}) {
        // Each token needs an unopened handle, since an open one would answer with success as
        // above.
        models::DB b;
        EXPECT_FALSE(b.Init(bad).has_value()) << bad;
        EXPECT_EQ(b.Database, nullptr);
    }
    EXPECT_NE(Log().find("Init DB failed: "), std::string::npos);
}

TEST_F(DbTest, IsDatabaseExistCountsUnexaminablePathsAsExisting) {
    std::ofstream(base() + "plain") << "x";
    std::ofstream(base() + "here.db") << "x";
    EXPECT_TRUE(models::IsDatabaseExist(base(), "here"));
    EXPECT_FALSE(models::IsDatabaseExist(base(), "absent"));
    // A missing parent folder is a definite absence and gives false, unlike the parent below that
    // is a plain file.
    EXPECT_FALSE(models::IsDatabaseExist(base() + "nofolder/", "absent"));
    EXPECT_TRUE(models::IsDatabaseExist(base() + "plain/", "x"));  // not a folder: cannot be examined
}

TEST_F(DbTest, RequestKeepsTheHandleItStartedWith) {
    auto first = std::make_shared<models::DB>();
    models::SetTolvaDB(first);
    api::Request req;
    // The first call ties the request to the global handle of that moment. Later calls return the
    // same one, even after the global handle is replaced or set to null.
    EXPECT_EQ(models::RequestDB(req), first);
    auto second = std::make_shared<models::DB>();
    models::SetTolvaDB(second);
    EXPECT_EQ(models::RequestDB(req), first);
    models::SetTolvaDB(nullptr);
    EXPECT_EQ(models::RequestDB(req), first);
    api::Request fresh;
    EXPECT_EQ(models::RequestDB(fresh), nullptr);
}

TEST_F(DbTest, InstallServicesOnAFreshDatabaseIsIdempotent) {
    auto d = Open("fresh");
    ASSERT_TRUE(services::InstallServices(*d).has_value());
    // One table per entity built so far, in the fixed order, the two
    // journal totals tables the statements read, the number of employees
    // the employee list reads, the counter of synchronised revisions, the
    // versions sent whose answer is still awaited, the deletions received,
    // the received records that waited, the flag of derived writes, the
    // documents received and not checked yet, and the own parents of the
    // trees' rows.
    std::vector<std::string> built;
    for (const auto& e : services::MigrationOrder())
        if (e.migrate) built.push_back(std::string(e.type));
    auto tables = Tables(*d);
    // The ten are seven sync_ tables, two journal totals tables and staff_counts. A new table
    // outside the migration order raises this number.
    EXPECT_EQ(tables.size(), built.size() + 10);
    EXPECT_NE(std::find(tables.begin(), tables.end(), "sync_revision"), tables.end());
    EXPECT_NE(std::find(tables.begin(), tables.end(), "sync_tree_parents"), tables.end());
    EXPECT_NE(std::find(tables.begin(), tables.end(), "sync_deriving"), tables.end());
    EXPECT_NE(std::find(tables.begin(), tables.end(), "sync_unchecked"), tables.end());
    EXPECT_NE(std::find(tables.begin(), tables.end(), "sync_sent_versions"), tables.end());
    EXPECT_NE(std::find(tables.begin(), tables.end(), "sync_gone"), tables.end());
    EXPECT_NE(std::find(tables.begin(), tables.end(), "sync_waiting"), tables.end());
    EXPECT_NE(std::find(tables.begin(), tables.end(), "journal_day_totals"), tables.end());
    EXPECT_NE(std::find(tables.begin(), tables.end(), "staff_counts"), tables.end());
    EXPECT_NE(std::find(tables.begin(), tables.end(), "companies"), tables.end());
    EXPECT_NE(Log().find("Data migration SUCCESS"), std::string::npos);
    // Every id-keyed table hands out ids that are never given again.
    for (const auto& table : tables) {
        auto sql = TableSql(*d, table);
        // Tables without an integer id key are passed over. The search matches the exact quoting
        // and small letters.
        if (sql.find("\"id\" integer primary key") == std::string::npos) continue;
        EXPECT_NE(sql.find("\"id\" integer primary key autoincrement"), std::string::npos) << sql;
    }
    // The second installation needs rows it could damage; on empty tables the comparison would
    // prove little.
    ASSERT_TRUE(d->write([](db::Conn& c) -> db::Status {
                     return c.exec("INSERT INTO companies (name, country) VALUES ('A', 'PH'), ('B', 'EE')");
                 }).has_value());
    auto before = Snapshot(*d, {"companies"});
    ASSERT_TRUE(services::InstallServices(*d).has_value());
    EXPECT_EQ(Snapshot(*d, {"companies"}), before);
}

TEST_F(DbTest, InstallServicesAddsMissingColumnsAndKeepsRows) {
    auto d = Open("old");
    ASSERT_TRUE(
        d->write([](db::Conn& c) -> db::Status {
             // The old layout has three columns, a shorter country type and an id without
             // AUTOINCREMENT. The rows get ids 1 and 2, which fixes their order in the result.
             return c.exec(
                 "CREATE TABLE companies (id integer primary key, name varchar(30), country varchar(2));"
                 "INSERT INTO companies (name, country) VALUES ('Old Co', 'PH'), ('Older Co', 'EE');");
         }).has_value());
    ASSERT_TRUE(services::InstallServices(*d).has_value());
    auto rows = d->read([](db::Conn& c) -> db::Result<std::string> {
        // "deleted IS NULL" prints 1 for a null, which plain text could not tell from an empty
        // value. The first row reads: name, PH, empty regno, currency 0, limitation 0.0, empty
        // uuid, 1.
        auto st = c.prepare(
            "SELECT name, country, regno, currency_id, benefit_limitation, uuid, deleted IS NULL FROM "
            "companies "
            "ORDER BY id");
        if (!st) return std::unexpected(st.error());
        std::string out;
        while (auto row = st->step()) {
            if (!*row) break;
            for (int i = 0; i < st->column_count(); ++i) out += st->text(i) + "|";
            out += "\n";
        }
        return out;
    });
    ASSERT_TRUE(rows.has_value()) << rows.error();
    // country brought to its declared varchar(20) by the rebuild, values kept;
    // the id key given AUTOINCREMENT on the way.
    EXPECT_EQ(*rows, "Old Co|PH||0|0.0||1|\nOlder Co|EE||0|0.0||1|\n");
    // The search is case-sensitive: the rebuilt table carries the keyword in capitals, while the
    // fresh tables above have it in small letters.
    EXPECT_NE(TableSql(*d, "companies").find("AUTOINCREMENT"), std::string::npos);
}

TEST_F(DbTest, InstallationOrderFailureAndColumnOperations) {
    using services::ColumnOpKind;
    auto d = Open("mech");
    ASSERT_TRUE(
        d->write([](db::Conn& c) -> db::Status {
             // This table differs from Legacy in four ways: date is an integer, country is extra,
             // note has another type and amount is missing.
             return c.exec(
                 "CREATE TABLE legacy_docs (id integer primary key, date integer, country text, note text);"
                 "INSERT INTO legacy_docs (date, country, note) VALUES (20240102, 'PH', 'kept');");
         }).has_value());
    // The installation follows this order. The entry with null functions stands for an entity that
    // is not built and must be skipped without an error.
    const services::EntityMigration order[] = {
        {"Other", "Other docs", &db::migrate<Other>, &db::alter_column<Other>},
        {"Missing", "Missing", nullptr, nullptr},
        {"Legacy", "Legacy", &db::migrate<Legacy>, &db::alter_column<Legacy>},
    };
    const services::ColumnOperation ops[] = {
        {ColumnOpKind::Alter, "Legacy", "legacy_docs", "date"},
        {ColumnOpKind::Drop, "Legacy", "legacy_docs", "country"},
        {ColumnOpKind::Alter, "Missing", "missing", "date"},     // entity not built: passed over
        {ColumnOpKind::Drop, "Other", "other_docs", "country"},  // no such column: nothing to do
    };
    ASSERT_TRUE(services::InstallServices(*d, order, ops).has_value());
    // legacy_docs was created first by hand yet is listed last, because its rebuild enters it into
    // the schema anew, after other_docs.
    EXPECT_EQ(Tables(*d), (std::vector<std::string>{"other_docs", "legacy_docs"}));
    auto cols = d->read([](db::Conn& c) -> db::Result<std::string> {
        auto st = c.prepare("PRAGMA table_info(legacy_docs)");
        if (!st) return std::unexpected(st.error());
        std::string out;
        while (auto row = st->step()) {
            if (!*row) break;
            out += st->text(1) + " " + st->text(2) + ",";
        }
        auto data = c.prepare("SELECT date, note, amount FROM legacy_docs");
        if (!data) return std::unexpected(data.error());
        while (auto row = data->step()) {
            if (!*row) break;
            out += data->text(0) + "|" + data->text(1) + "|" + data->text(2);
        }
        return out;
    });
    ASSERT_TRUE(cols.has_value()) << cols.error();
    // country is gone, date and note have their declared types, and the old row keeps 20240102 and
    // "kept" with 0 in the added amount.
    EXPECT_EQ(*cols, "id integer,date varchar(10),note varchar(50),amount integer,20240102|kept|0");

    // A failing type ends the installation: later types and the operations do not run.
    auto f = Open("fail");
    // SQLite keeps tables and views in one namespace, so the view blocks the table that Other
    // needs.
    ASSERT_TRUE(f->write([](db::Conn& c) -> db::Status {
                     return c.exec(
                         "CREATE TABLE base_t (id integer primary key, text text);"
                         "CREATE VIEW other_docs AS SELECT id FROM base_t;");
                 }).has_value());
    auto failed = services::InstallServices(*f, order, ops);
    ASSERT_FALSE(failed.has_value());
    EXPECT_FALSE(failed.error().text.empty());
    // The log line begins with the entry's second text, "Other docs", not with its type name
    // "Other".
    EXPECT_NE(Log().find("Other docs migration: " + failed.error().text), std::string::npos);
    // No legacy_docs here shows that the run stopped before the third entry.
    EXPECT_EQ(Tables(*f), std::vector<std::string>{"base_t"});
}

}  // namespace
}  // namespace tolva::test
