// The hooks of the two trees: received records wait for their parents over
// passes; a record no pass can place is not stored and holds the marks.
#include <gtest/gtest.h>

#include <string>

#include "tests/sync/hooks_fixture.h"

namespace hooks_trees_test {

using nlohmann::json;
using tolva::services::Sync;

class HooksTreesTest : public tolva::test::HooksTest {
  protected:
    static json Account(int64_t server, const std::string& code, int64_t parent, int64_t edited) {
        return {{"id", server},        {"UUID", "acc-" + code}, {"code", code},
                {"name", "A " + code}, {"parentID", parent},    {"Edited", edited}};
    }
};

// Grandchild, child and root arrive in that order: three passes store them
// root first, each parent translated to its new local id.
TEST_F(HooksTreesTest, AThreeLevelTreeIsStoredInPasses) {
    Sql("INSERT INTO accounts (id, code, server_id, sync_time) VALUES (40, '9000', 940, 5)");
    Sync sync = NewSync();
    json page = json::array(
        {Account(503, "1110", 502, 72), Account(502, "1100", 501, 71), Account(501, "1000", 0, 70)});
    EXPECT_TRUE(Down("Accounts", sync, page));
    EXPECT_TRUE(ex_.Clean);
    EXPECT_TRUE(sync.DependenciesMap.empty());
    json root = Row("accounts", "code = '1000'"), child = Row("accounts", "code = '1100'"),
         grandchild = Row("accounts", "code = '1110'");
    EXPECT_EQ(root["parent"], 0);
    EXPECT_EQ(child["parent"], root["id"]);
    EXPECT_EQ(grandchild["parent"], child["id"]);
    EXPECT_EQ(grandchild["server_id"], 503);
    // The last pass closes with its own newest mark.
    EXPECT_EQ(SqlInt("SELECT max(sync_time) FROM accounts"), 72);
    EXPECT_EQ(Row("accounts", "id = 40")["sync_time"], 5);
    // A later service of the run finds the accounts just stored.
    EXPECT_TRUE(Down(
        "DefaultAccounts", sync,
        json::array({{{"id", 901}, {"UUID", "d-1"}, {"class", "x"}, {"account_id", 502}, {"Edited", 3}}})));
    EXPECT_EQ(Row("default_accounts", "uuid = 'd-1'")["account_id"], child["id"]);
}

// An account that cannot be stored is refused alone; its sibling is placed
// under their parent in the next pass, and the marks stay below it.
TEST_F(HooksTreesTest, AnAccountThatCannotBeStoredIsRefusedAlone) {
    Sql("CREATE TRIGGER hooks_trees_refuse BEFORE INSERT ON accounts WHEN NEW.code = 'BAD' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    Sync sync = NewSync();
    json page = json::array(
        {Account(512, "BAD", 511, 91), Account(513, "5200", 511, 92), Account(511, "5000", 0, 90)});
    EXPECT_FALSE(Down("Accounts", sync, page));
    EXPECT_EQ(SqlInt("SELECT count(*) FROM accounts WHERE code IN ('5000', '5200')"), 2);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM accounts WHERE code = 'BAD'"), 0);
    EXPECT_LT(SqlInt("SELECT max(sync_time) FROM accounts"), 91);
    ASSERT_EQ(ex_.Refused.size(), 1u);
    EXPECT_NE(ex_.Refused[0].record.find("server id 512"), std::string::npos) << ex_.Refused[0].record;
}

// An account whose parent is neither here nor on the page is not stored; the
// others are, the write answers false and the marks stay below its edit.
TEST_F(HooksTreesTest, AnAccountWithoutItsParentIsLeftUnplaced) {
    Sql("INSERT INTO accounts (id, code, server_id, parent, deleted) "
        "VALUES (41, '8000', 941, 77, '2025-01-01T00:00:00Z')");
    Sync sync = NewSync();
    json page = json::array({Account(601, "2000", 0, 80),
                             Account(602, "2100", 999, 81),
                             Account(603, "2200", 601, 82),
                             // A deletion waits for the parent it names (its rows
                             // move there), like any record; only that one is looked up.
                             {{"id", 941},
                              {"UUID", "x"},
                              {"parentID", 603},
                              {"incstate_id", 12345},
                              {"is_deleted", 1},
                              {"Edited", 83}}});
    EXPECT_FALSE(Down("Accounts", sync, page));
    EXPECT_FALSE(ex_.Clean);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM accounts WHERE code = '2100'"), 0);
    EXPECT_EQ(Row("accounts", "code = '2200'")["parent"], Row("accounts", "code = '2000'")["id"]);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM accounts WHERE id = 41 AND revision > acked_revision"), 0)
        << "its deletion is acknowledged";
    EXPECT_EQ(Row("accounts", "id = 41")["parent"], Row("accounts", "code = '2200'")["id"]);
    EXPECT_LT(SqlInt("SELECT max(sync_time) FROM accounts"), 81);
}

// One page holds a child of P, P's deletion and another child of P: both
// children end under P's parent, where the deletion moved the first, and
// neither is pending (the move is the deletion's, never sent).
TEST_F(HooksTreesTest, AChildAfterItsParentsDeletionInThePageMovesUpAsTheOneBefore) {
    Sql("INSERT INTO accounts (id, code, uuid, server_id) VALUES (50, '9100', 'acc-9100', 950)");
    Sql("INSERT INTO accounts (id, code, uuid, server_id, parent) VALUES (51, '9110', 'acc-9110', 951, 50)");
    Sync sync = NewSync();
    AcknowledgeAll();
    json page = json::array({Account(961, "9111", 951, 90),
                             {{"id", 951}, {"UUID", "acc-9110"}, {"is_deleted", 1}, {"Edited", 91}},
                             Account(962, "9112", 951, 92)});
    EXPECT_TRUE(Down("Accounts", sync, page));
    EXPECT_EQ(SqlInt("SELECT count(*) FROM accounts WHERE id = 51 AND deleted IS NOT NULL"), 1);
    for (const char* code : {"9111", "9112"}) {
        SCOPED_TRACE(code);
        json child = Row("accounts", std::string("code = '") + code + "'");
        EXPECT_EQ(child["parent"], 50);
        EXPECT_EQ(child["revision"], child["acked_revision"]);
    }
}

TEST_F(HooksTreesTest, AReferenceToAMissingStatementLineWaitsLikeAMissingParent) {
    Sql("INSERT INTO \"is\" (id, name, server_id) VALUES (3, 'Revenue', 303)");
    Sync sync = NewSync();
    json known = Account(701, "3000", 0, 90), unknown = Account(702, "3100", 0, 91);
    known["incstate_id"] = 303;
    unknown["incstate_id"] = 304;
    EXPECT_FALSE(Down("Accounts", sync, json::array({known, unknown})));
    EXPECT_EQ(Row("accounts", "code = '3000'")["inc_state_id"], 3);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM accounts WHERE code = '3100'"), 0);
}

TEST_F(HooksTreesTest, CashFlowLinesGoUpWithoutIdAndComeDownUnderTheirSection) {
    Sql("INSERT INTO cash_flow_statements (id, name, parent_id, server_id, edited) VALUES (1, 'Ops', 0, 0, "
        "5)");
    Sql("INSERT INTO cash_flow_statements (id, name, parent_id, server_id, edited) VALUES (2, 'Cash', 1, 0, "
        "5)");
    Sync sync = NewSync();
    json up = Up("CashFlowStatements", sync);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_FALSE(up[0].contains("id")) << up[0];
    EXPECT_EQ(up[0]["local_id"], 1);
    EXPECT_TRUE(ex_.HeldOnSelf.contains(2)) << "its section has no server id yet";
    EXPECT_TRUE(sync.DependenciesMap.empty()) << "the write that follows builds its maps afresh";

    json page =
        json::array({{{"id", 802}, {"name", "Sub"}, {"parent_id", 801}, {"UUID", "cf-2"}, {"Edited", 60}},
                     {{"id", 801}, {"name", "Top"}, {"parent_id", 0}, {"UUID", "cf-1"}, {"Edited", 61}}});
    EXPECT_TRUE(Down("CashFlowStatements", sync, page));
    EXPECT_EQ(Row("cash_flow_statements", "name = 'Sub'")["parent_id"],
              Row("cash_flow_statements", "name = 'Top'")["id"]);
}

}  // namespace hooks_trees_test
