// Received pages of the trees and the links of a run, at the hooks: where a
// received deletion puts the rows under it, how a circle of parents is
// broken (and mended when one of its records moves on), records never held
// here that wait for each other, a circle stored before the file opens, and
// a link to a record deleted here between two pages of one run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "api/services/sync/revisions.h"
#include "tests/sync/hooks_fixture.h"

namespace tree_links_test {

using nlohmann::json;
using tolva::services::Sync;

class TreeLinksTest : public tolva::test::HooksTest {
  protected:
    static json Account(int64_t server, const std::string& code, int64_t parent, int64_t edited) {
        return {{"id", server},        {"UUID", "acc-" + code}, {"code", code},    {"type", "BSL"},
                {"name", "A " + code}, {"parentID", parent},    {"Edited", edited}};
    }
    static json Deletion(int64_t server, const std::string& code, int64_t parent, int64_t edited) {
        json d = Account(server, code, parent, edited);
        d["is_deleted"] = 1;
        d["Deleted"] = "2025-06-01T00:00:00Z";
        return d;
    }
    // Accounts held by this machine and the service: (id, code, parent id, server id).
    void Hold(std::initializer_list<std::tuple<int64_t, std::string, int64_t, int64_t>> rows) {
        for (const auto& [id, code, parent, server] : rows)
            Sql("INSERT INTO accounts (id, code, name, type, parent, uuid, server_id) VALUES (" +
                std::to_string(id) + ", '" + code + "', 'A " + code + "', 'BSL', " + std::to_string(parent) +
                ", 'acc-" + code + "', " + std::to_string(server) + ")");
        AcknowledgeAll();
    }
    int64_t ParentOf(const std::string& code) {
        return SqlInt("SELECT parent FROM accounts WHERE code = '" + code + "'");
    }
    int64_t Pending() { return SqlInt("SELECT count(*) FROM accounts WHERE revision > acked_revision"); }
};

// R > M > K and X here; the service deleted M after taking another
// machine's move of it under X. K goes where the deletion's record says,
// whichever machine deleted M: this one (K moved up under its own copy's R
// at once, then under X when the deletion comes back) or another.
TEST_F(TreeLinksTest, ADeletionPlacesItsSubRowsUnderTheParentItsRecordCarries) {
    for (const bool here : {false, true}) {
        SCOPED_TRACE(here ? "deleted here" : "deleted elsewhere");
        const std::string p = here ? "81" : "82";
        const int64_t base = here ? 9100 : 9200;
        Hold({{base, p + "R", 0, base + 500},
              {base + 1, p + "X", 0, base + 501},
              {base + 2, p + "M", base, base + 502},
              {base + 3, p + "K", base + 2, base + 503}});
        if (here) {
            Sql("UPDATE accounts SET deleted = '2025-06-01T00:00:00Z' WHERE id = " +
                std::to_string(base + 2));
            EXPECT_EQ(ParentOf(p + "K"), base);
            EXPECT_EQ(Pending(), 1) << "only the deletion goes up";
        }
        Sync sync = NewSync();
        EXPECT_TRUE(Down("Accounts", sync, json::array({Deletion(base + 502, p + "M", base + 501, 50)})));
        EXPECT_EQ(ParentOf(p + "K"), base + 1);
        EXPECT_EQ(ParentOf(p + "M"), base + 1) << "the deleted row says where its record put it";
        EXPECT_EQ(Pending(), 0);
        // X deleted too, under R by its record: K follows it up.
        EXPECT_TRUE(Down("Accounts", sync, json::array({Deletion(base + 501, p + "X", base + 500, 51)})));
        EXPECT_EQ(ParentOf(p + "K"), base);
        EXPECT_EQ(Pending(), 0);
    }
}

// X and Y at the top: a page moves Y under X, a later one X under Y. The
// newer record stands at the top, as no change of its own; when Y's record
// moves it back to the top, X follows its own record again, under Y.
TEST_F(TreeLinksTest, ACircleOfTwoPagesIsBrokenAtItsNewestRecord) {
    Hold({{9300, "83X", 0, 9800}, {9301, "83Y", 0, 9801}, {9302, "83Z", 0, 9802}});
    Sync sync = NewSync();
    EXPECT_TRUE(Down("Accounts", sync, json::array({Account(9801, "83Y", 9800, 60)})));
    EXPECT_TRUE(Down("Accounts", sync, json::array({Account(9800, "83X", 9801, 61)})));
    EXPECT_EQ(ParentOf("83X"), 0);
    EXPECT_EQ(ParentOf("83Y"), 9300);
    EXPECT_EQ(Pending(), 0);
    // Both in one page, the older last: the same.
    EXPECT_TRUE(Down("Accounts", sync,
                     json::array({Account(9800, "83X", 9801, 61), Account(9801, "83Y", 9800, 60)})));
    EXPECT_EQ(ParentOf("83X"), 0);
    EXPECT_EQ(ParentOf("83Y"), 9300);
    // Y moves on: nothing closes the circle, and X is shown where its record says.
    EXPECT_TRUE(Down("Accounts", sync, json::array({Account(9801, "83Y", 9802, 62)})));
    EXPECT_EQ(ParentOf("83Y"), 9302);
    EXPECT_EQ(ParentOf("83X"), 9301);
    EXPECT_EQ(Pending(), 0);
    // A move made here is the row's own, whatever its record said.
    Sql("UPDATE accounts SET parent = 9302 WHERE id = 9300");
    EXPECT_TRUE(Down("Accounts", sync, json::array({Account(9802, "83Z", 0, 63)})));
    EXPECT_EQ(ParentOf("83X"), 9302);
    EXPECT_EQ(Pending(), 1);
}

// A circle stored before (by an earlier version) is broken when the file
// opens; so is one of the cash-flow lines.
TEST_F(TreeLinksTest, ACircleStoredBeforeIsBrokenWhenTheFileOpens) {
    Hold({{9400, "84A", 9402, 9900}, {9401, "84B", 9400, 9901}, {9402, "84C", 9401, 9902}});
    Sql("INSERT INTO cash_flow_statements (id, name, parent_id, uuid, server_id) VALUES "
        "(9400, 'Loop 1', 9401, 'cf-a', 9950), (9401, 'Loop 2', 9400, 'cf-b', 9951)");
    AcknowledgeAll();
    auto opened =
        database().write([](tolva::db::Conn& c) { return tolva::services::syncrec::EnsureRevisions(c); });
    ASSERT_TRUE(opened) << opened.error();
    // No edit time known: the largest UUID stands at the top.
    EXPECT_EQ(ParentOf("84C"), 0);
    EXPECT_EQ(ParentOf("84B"), 9400);
    EXPECT_EQ(ParentOf("84A"), 9402);
    EXPECT_EQ(SqlInt("SELECT parent_id FROM cash_flow_statements WHERE id = 9401"), 0);
    EXPECT_EQ(SqlInt("SELECT parent_id FROM cash_flow_statements WHERE id = 9400"), 9401);
    EXPECT_EQ(Pending(), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM cash_flow_statements WHERE revision > acked_revision"), 0);
}

// Records this machine never held that name each other as parent (the
// circles that other machines' moves made and broke): each is placed as those
// machines show it, whatever the order of the page, with the rows under them.
// X and Y; P under R under Q under P; S under itself; a deleted D and its parent E, which
// names D; L1 and L2, L1 also naming a cash-flow line not here: L1 waits for
// it, and L2 stands at the top meanwhile.
TEST_F(TreeLinksTest, RecordsNeverHeldHereThatWaitForEachOtherAreACircle) {
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "the page reversed" : "the page as made");
        const std::string p = reversed ? "87" : "85";
        const int64_t b = reversed ? 9860 : 9810;
        const auto code = [&](const std::string& c) {
            return SqlInt("SELECT id FROM accounts WHERE code = '" + p + c + "'");
        };
        const auto parent = [&](const std::string& c) { return ParentOf(p + c); };
        json l1 = Account(b + 40, p + "L1", b + 41, 67);
        l1["cashflow_id"] = b + 49;
        const json l2 = Account(b + 41, p + "L2", b + 40, 68);
        json page = json::array({Account(b + 1, p + "X", b + 2, 61), Account(b + 2, p + "Y", b + 1, 60),
                                 Account(b + 3, p + "K", b + 2, 55), Account(b + 11, p + "P", b + 13, 62),
                                 Account(b + 12, p + "Q", b + 11, 63), Account(b + 13, p + "R", b + 12, 61),
                                 Account(b + 21, p + "S", b + 21, 64), Deletion(b + 31, p + "D", b + 32, 65),
                                 Account(b + 32, p + "E", b + 31, 66), l1, l2});
        if (reversed) std::reverse(page.begin(), page.end());
        Sync sync = NewSync();
        EXPECT_FALSE(Down("Accounts", sync, page)) << "L1 waits for its line";
        EXPECT_EQ(parent("X"), 0);
        EXPECT_EQ(parent("Y"), code("X"));
        EXPECT_EQ(parent("K"), code("Y"));
        EXPECT_EQ(parent("Q"), 0) << "the newest of the three";
        EXPECT_EQ(parent("R"), code("Q"));
        EXPECT_EQ(parent("P"), code("R")) << "under its own record's parent";
        EXPECT_EQ(parent("S"), 0);
        EXPECT_EQ(SqlInt("SELECT count(*) FROM accounts WHERE code = '" + p + "D' AND deleted IS NOT NULL"),
                  1);
        EXPECT_EQ(parent("E"), 0);
        EXPECT_EQ(SqlInt("SELECT count(*) FROM accounts WHERE code = '" + p + "L1'"), 0);
        EXPECT_EQ(parent("L2"), 0);
        // Each row keeps its own record's parent: what a later move or deletion starts from.
        EXPECT_EQ(SqlInt("SELECT parent FROM sync_tree_parents WHERE id = " + std::to_string(code("X"))),
                  code("Y"));
        EXPECT_EQ(Pending(), 0);
        // The line comes, and with it L1: the circle of L1 and L2 is broken as any other.
        Sql("INSERT INTO cash_flow_statements (name, parent_id, uuid, server_id) VALUES ('Line', 0, 'cf-" +
            p + "', " + std::to_string(b + 49) + ")");
        AcknowledgeAll();
        EXPECT_TRUE(Down("Accounts", sync, json::array({l1, l2})));
        EXPECT_EQ(parent("L2"), 0);
        EXPECT_EQ(parent("L1"), code("L2"));
        EXPECT_EQ(SqlInt("SELECT parent FROM sync_tree_parents WHERE id = " + std::to_string(code("L2"))),
                  code("L1"));
        EXPECT_EQ(Pending(), 0);
    }
}

// A page names a department; the user deletes it here before the next page
// of the same run, which names it again: that employee is stored without it,
// as every other machine stores it once the deletion reaches it.
TEST_F(TreeLinksTest, ALinkIsCheckedAgainstADeletionMadeHereBetweenTwoPages) {
    Sql("INSERT INTO departments (id, name, uuid, server_id) VALUES (9500, 'Works', 'dep-1', 9600)");
    AcknowledgeAll();
    Sync sync = NewSync();
    auto employee = [](int64_t server, const std::string& name, int64_t edited) {
        return json{{"id", server},         {"UUID", "emp-" + name}, {"firstname", name},
                    {"lastname", "Santos"}, {"department_id", 9600}, {"Edited", edited}};
    };
    EXPECT_TRUE(Down("Staff", sync, json::array({employee(9700, "Ana", 70)})));
    EXPECT_EQ(SqlInt("SELECT department_id FROM staffs WHERE uuid = 'emp-Ana'"), 9500);
    Sql("UPDATE departments SET deleted = '2025-06-01T00:00:00Z' WHERE id = 9500");
    EXPECT_EQ(SqlInt("SELECT department_id FROM staffs WHERE uuid = 'emp-Ana'"), 0);
    EXPECT_TRUE(Down("Staff", sync, json::array({employee(9701, "Ben", 71), employee(9702, "Cy", 72)})));
    EXPECT_EQ(SqlInt("SELECT count(*) FROM staffs WHERE uuid IN ('emp-Ben', 'emp-Cy') AND department_id = 0"),
              2);
}

}  // namespace tree_links_test
