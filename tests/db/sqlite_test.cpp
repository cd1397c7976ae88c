// The connection's statement cache: keyed by the SQL text, never by where the
// text lives; borrowed statements are not shared; the cache stays bounded. And
// how the engine and every connection are set up.
#include <sqlite3.h>

#include <future>

#include "tests/db/entities.h"

namespace dbtest {
namespace {

class CachedStatementTest : public DbTest {
  protected:
    void SetUp() override {
        DbTest::SetUp();
        auto r = db->write([](Conn& c) {
            return c.exec("CREATE TABLE t (x integer); INSERT INTO t VALUES (1), (2), (3);");
        });
        ASSERT_TRUE(r) << r.error();
    }
    // The first column of the first row of a cached statement.
    static Result<int64_t> first(Conn& c, std::string_view sql) {
        auto st = c.cached(sql);
        if (!st) return std::unexpected(st.error());
        auto row = (*st)->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return std::unexpected(std::string("no row"));
        return (*st)->int64(0);
    }
};

TEST_F(CachedStatementTest, KeyedByTextNotByTheStringHoldingIt) {
    auto r = db->read([](Conn& c) -> Result<std::vector<int64_t>> {
        std::vector<int64_t> out;
        // One string object holding different texts in turn: each text runs itself.
        std::string sql;
        for (int x : {1, 2, 3, 2}) {
            sql = "SELECT x FROM t WHERE x = " + std::to_string(x);
            auto v = first(c, sql);
            if (!v) return std::unexpected(v.error());
            out.push_back(*v);
        }
        // The same text from another string is the same statement.
        std::string copy = "SELECT x FROM t WHERE x = 2";
        auto v = first(c, copy);
        if (!v) return std::unexpected(v.error());
        out.push_back(*v);
        out.push_back(static_cast<int64_t>(c.cached_count()));
        return out;
    });
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (std::vector<int64_t>{1, 2, 3, 2, 2, 3}));
}

TEST_F(CachedStatementTest, BorrowedStatementIsNotHandedOutTwiceAndTheCacheIsBounded) {
    auto r = db->read([](Conn& c) -> Status {
        const std::string sql = "SELECT x FROM t ORDER BY x";
        auto outer = c.cached(sql);
        if (!outer) return std::unexpected(outer.error());
        if (auto row = (*outer)->step(); !row || !*row) return std::unexpected(std::string("outer step"));
        // A nested use of the same text gets a statement of its own and leaves
        // the outer one where it was.
        {
            auto inner = c.cached(sql);
            if (!inner) return std::unexpected(inner.error());
            int n = 0;
            for (;;) {
                auto row = (*inner)->step();
                if (!row) return std::unexpected(row.error());
                if (!*row) break;
                ++n;
            }
            EXPECT_EQ(n, 3);
        }
        if (auto row = (*outer)->step(); !row || !*row) return std::unexpected(std::string("outer step 2"));
        EXPECT_EQ((*outer)->int64(0), 2);
        return {};
    });
    ASSERT_TRUE(r) << r.error();

    auto bounded = db->read([](Conn& c) -> Result<size_t> {
        for (size_t i = 0; i < Connection::kCacheLimit + 40; ++i) {
            auto v = first(c, "SELECT x + " + std::to_string(i) + " FROM t");
            if (!v) return std::unexpected(v.error());
            if (*v != static_cast<int64_t>(1 + i)) return std::unexpected("wrong answer at " + std::to_string(i));
        }
        return c.cached_count();
    });
    ASSERT_TRUE(bounded) << bounded.error();
    EXPECT_LE(*bounded, Connection::kCacheLimit);
}

TEST_F(DbTest, TheEngineKeepsNoMemoryStatistics) {
    // Counting them takes one process-wide lock on every allocation of every
    // connection. The fixture's handle has opened and used connections.
    ASSERT_TRUE(db->write([](Conn& c) { return c.exec("CREATE TABLE m (x integer); INSERT INTO m VALUES (1);"); }));
    sqlite3_int64 used = -1, highest = -1;
    ASSERT_EQ(sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &used, &highest, 0), SQLITE_OK);
    EXPECT_EQ(used, 0);
    EXPECT_EQ(highest, 0);
    EXPECT_TRUE(ConfigureEngine()) << "asking again answers as the first time";
}

TEST_F(DbTest, EveryConnectionKeepsCommitsThroughAPowerLoss) {
    // Two connections at once, the second opened while the first is busy.
    auto levels = db->read([&](Conn& c) -> Result<std::vector<int64_t>> {
        auto other = std::async(std::launch::async, [&] {
            return db->write([](Conn& w) { return query_one<int64_t>(w, "PRAGMA synchronous"); });
        }).get();
        auto mine = query_one<int64_t>(c, "PRAGMA synchronous");
        if (!other || !mine) return std::unexpected(std::string("PRAGMA synchronous failed"));
        return std::vector<int64_t>{**mine, **other};
    });
    ASSERT_TRUE(levels) << levels.error();
    EXPECT_EQ(*levels, (std::vector<int64_t>{2, 2}));  // FULL
}

}  // namespace
}  // namespace dbtest
