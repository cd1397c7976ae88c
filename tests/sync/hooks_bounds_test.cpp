// A received record is stored whole whatever the length of its texts (the
// service holds the company's books as every machine wrote them): a record
// and the rows of a document, new or written over a stored row, and the
// marks move on as for any clean page.
#include <gtest/gtest.h>

#include <string>

#include "tests/sync/hooks_fixture.h"

namespace hooks_bounds_test {

using nlohmann::json;
using tolva::services::Sync;

class HooksBoundsTest : public tolva::test::HooksTest {};

TEST_F(HooksBoundsTest, ReceivedTextsAreStoredWholeWhateverTheirLength) {
    Sql("INSERT INTO departments (id, name, uuid, server_id, added, edited) VALUES (1, 'Old', 'u-1', 101, 3, "
        "4)");
    Sync sync = NewSync();
    AcknowledgeAll();  // the local rows went up before
    const std::string megabyte(1 << 20, 'x');
    // Characters beyond any bound of a name: 300 of them, two bytes each.
    std::string long_name;
    for (int i = 0; i < 300; ++i) long_name += "\xc3\xb5";
    json page = json::array({
        {{"id", 101}, {"name", megabyte}, {"UUID", "u-1"}, {"Edited", 60}},
        {{"id", 102}, {"name", long_name}, {"description", megabyte}, {"UUID", "u-2"}, {"Edited", 61}},
    });
    EXPECT_TRUE(Down("Department", sync, page));
    EXPECT_TRUE(ex_.Refused.empty());
    EXPECT_EQ(SqlInt("SELECT length(name) FROM departments WHERE id = 1"), 1 << 20);
    EXPECT_EQ(Row("departments", "uuid = 'u-2'")["name"], long_name);
    EXPECT_EQ(SqlInt("SELECT length(description) FROM departments WHERE uuid = 'u-2'"), 1 << 20);
    EXPECT_EQ(Row("departments", "uuid = 'u-2'")["sync_time"], 61);

    // A document's rows too.
    json invoice = {{"id", 606},
                    {"UUID", "i-6"},
                    {"number", std::string(300, '7')},
                    {"Edited", 70},
                    {"rows", json::array({{{"description", megabyte}}})}};
    EXPECT_TRUE(Down("Invoice", sync, json::array({invoice})));
    EXPECT_EQ(SqlInt("SELECT length(number) FROM invoices WHERE uuid = 'i-6'"), 300);
    EXPECT_EQ(SqlInt("SELECT length(description) FROM invoice_rows"), 1 << 20);
}

}  // namespace hooks_bounds_test
