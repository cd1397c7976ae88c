// Every write that changes a synchronised row, beside the record layer too,
// makes it go up with the next run, and sets its edit time.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "api/services/entity_registry.h"
#include "tests/sync/hooks_fixture.h"

namespace edit_times_test {

using nlohmann::json;
using tolva::services::Sync;

class EditTimesTest : public tolva::test::HooksTest {
  protected:
    void SetUp() override {
        HooksTest::SetUp();
        if (HasFatalFailure()) return;
        admin_id_ = AddUser("admin", 1);
        admin_token_ = TokenFor(admin_id_, "admin");
    }
};

// Each write beside the record layer, on rows the service acknowledged:
// afterwards each changed row carries the write's time and goes up with the
// next read.
TEST_F(EditTimesTest, WritesBesideTheRecordLayerSetTheEditTime) {
    struct Case {
        const char* name;
        std::vector<std::string> setup;
        std::string request;                  // DELETE path
        std::string service, table, changed;  // the row that must go up (a condition)
    };
    const Case cases[] = {
        {"a draft invoice's deletion deletes its payments",
         {"INSERT INTO invoices (id, number, status, server_id, uuid, edited) VALUES (1, 'D-1', 'D', 30, "
          "'v-1', "
          "5)",
          "INSERT INTO payments (id, invoice_id, amount, status, server_id, uuid, edited) "
          "VALUES (1, 1, 10, 'D', 40, 'p-1', 5)"},
         "/invoices/1",
         "Payments",
         "payments",
         "id = 1 AND deleted IS NOT NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& sql : c.setup) Sql(sql);
        AcknowledgeAll();
        Sync before = NewSync();
        ASSERT_TRUE(Up(c.service, before).empty()) << "nothing pending before the write";
        SetNow(kNow + 50);
        auto answer = Del(c.request);
        ASSERT_EQ(answer.api_status(), 0) << answer.body;
        EXPECT_EQ(SqlInt("SELECT count(*) FROM " + c.table + " WHERE " + c.changed +
                         " AND edited = " + std::to_string(kNow + 50)),
                  1);
        Sync after = NewSync();
        json up = Up(c.service, after);
        ASSERT_EQ(up.size(), 1u) << up.dump();
        SetNow(kNow);
    }
}

// A deletion's clearing of the links to its record is the deletion's, which
// every machine makes on receipt: the items lose their group and keep their
// edit time, and none of them goes up.
TEST_F(EditTimesTest, AProductGroupsDeletionUnlinksItsItemsWithoutSendingThem) {
    Sql("INSERT INTO product_groups (id, name, server_id, uuid, edited) VALUES (1, 'Tools', 10, 'g-1', 5)");
    Sql("INSERT INTO items (id, name, product_group_id, server_id, uuid, edited) VALUES (1, 'Hammer', 1, 20, "
        "'i-1', 5)");
    AcknowledgeAll();
    SetNow(kNow + 50);
    auto answer = Del("/productgroup/1");
    ASSERT_EQ(answer.api_status(), 0) << answer.body;
    EXPECT_EQ(SqlInt("SELECT count(*) FROM items WHERE id = 1 AND product_group_id = 0 AND edited = 5"), 1);
    Sync after = NewSync();
    EXPECT_TRUE(Up("Item", after).empty());
    EXPECT_EQ(Up("ProductGroup", after).size(), 1u) << "the deletion goes up";
    SetNow(kNow);
}

}  // namespace edit_times_test
