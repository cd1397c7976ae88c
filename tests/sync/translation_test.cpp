// The rewriting of received pages and the run's translation tables.
#include <gtest/gtest.h>

#include "tests/sync/hooks_fixture.h"

namespace translation_test {

using nlohmann::json;
using tolva::services::Sync;

class TranslationTest : public tolva::test::HooksTest {};

TEST_F(TranslationTest, PagesThatAreNoListOrOfNoServiceAreRefused) {
    Sync sync = NewSync();
    EXPECT_FALSE(sync.parseServerResult("Department", json::object(), ex_));
    EXPECT_FALSE(sync.parseServerResult("NoSuchService", json::array(), ex_));
    auto empty = sync.parseServerResult("Department", json::array(), ex_);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, json::array());
}

// A record without "id" has no server id to match; a UUID match wins over a
// local id that was sent; huge or fractional local ids are not believed.
TEST_F(TranslationTest, RecordsWithoutIdsOrWithOddLocalIds) {
    Sql("INSERT INTO departments (id, name, uuid, server_id) VALUES (1, 'A', 'u-1', 0), (2, 'B', 'u-2', 0)");
    Sync sync = NewSync();
    ex_.SentRows[2] = {0, "u-2", 0};
    json page = json::array({{{"name", "No id"}, {"Edited", 5}},
                             {{"id", 9}, {"UUID", "u-1"}, {"local_id", 2}},
                             {{"id", 10}, {"local_id", 2.0}},
                             {{"id", 11}, {"local_id", 18446744073709551615ull}}});
    auto rewritten = sync.parseServerResult("Department", page, ex_);
    ASSERT_TRUE(rewritten) << rewritten.error();
    const json& out = *rewritten;
    EXPECT_TRUE(out[0]["ServerID"].is_null());
    EXPECT_EQ(out[0]["id"], 0);
    EXPECT_EQ(out[0]["Added"], kNow - 1);
    EXPECT_EQ(out[1]["id"], 1);
    EXPECT_EQ(out[2]["id"], 0);
    EXPECT_EQ(out[3]["id"], 0);
}

// A table is built once per run and direction; a service that does not exist
// gives no table and every lookup misses.
TEST_F(TranslationTest, TablesAreBuiltOnceAndCoverSoftDeletedRows) {
    Sql("INSERT INTO departments (id, name, server_id, deleted) VALUES (1, 'A', 101, "
        "'2025-01-01T00:00:00Z')");
    Sql("INSERT INTO staffs (id, first_name, department_id, server_id, edited) VALUES (7, 'Ann', 1, 207, 5)");
    Sync sync = NewSync();
    json up = Up("Staff", sync);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0]["department_id"], 101);
    ASSERT_TRUE(sync.DependenciesMap.contains("DepartmentLS"));
    // Rows added later in the run are not in the table already built.
    Sql("UPDATE departments SET server_id = 111 WHERE id = 1");
    up = Up("Staff", sync);
    EXPECT_EQ(up[0]["department_id"], 101);
    sync.DependenciesMap.clear();
    up = Up("Staff", sync);
    EXPECT_EQ(up[0]["department_id"], 111);
}

}  // namespace translation_test
