// A received record with a text beyond its column's bound is refused alone:
// nothing of it is written (a new row is not made, a stored row keeps its
// text), the rest of the page is stored and the marks move on as for a clean
// page, so that the record comes again only when it changes on the server.
#include <gtest/gtest.h>

#include <string>

#include "tests/sync/hooks_fixture.h"

namespace hooks_bounds_test {

using nlohmann::json;
using tolva::services::Sync;

class HooksBoundsTest : public tolva::test::HooksTest {};

TEST_F(HooksBoundsTest, AnOverlongReceivedTextRefusesItsRecordOnly) {
    Sql("INSERT INTO departments (id, name, uuid, server_id, added, edited) VALUES (1, 'Old', 'u-1', 101, 3, "
        "4)");
    Sync sync = NewSync();
    ex_.Watermark = kNow - 1;  // the local row went up before
    const std::string megabyte(1 << 20, 'x');
    json page = json::array({
        {{"id", 101}, {"name", megabyte}, {"UUID", "u-1"}, {"Edited", 60}},
        {{"id", 102}, {"name", "Sales"}, {"UUID", "u-2"}, {"Edited", 61}},
        {{"id", 103}, {"name", "Huge"}, {"description", megabyte}, {"UUID", "u-3"}, {"Edited", 62}},
        {{"id", 104}, {"name", "Support"}, {"UUID", "u-4"}, {"Edited", 63}},
    });
    EXPECT_TRUE(Down("Department", sync, page));
    EXPECT_EQ(Row("departments", "id = 1")["name"], "Old");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM departments WHERE uuid = 'u-3'"), 0);
    EXPECT_EQ(Row("departments", "uuid = 'u-2'")["name"], "Sales");
    EXPECT_EQ(Row("departments", "uuid = 'u-4'")["name"], "Support");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM departments"), 3);
    EXPECT_EQ(SqlInt("SELECT max(length(name)) + max(length(description)) FROM departments"), 7);
    EXPECT_EQ(Row("departments", "uuid = 'u-4'")["sync_time"], 63);
}

}  // namespace hooks_bounds_test
