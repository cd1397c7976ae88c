// The real program ends itself (SIGKILL) at a chosen step of a run
// (TOLVA_SYNC_KILL_AT), then is started again and runs until done: whatever
// the step, each record is stored once on the service and on every machine,
// nothing is lost, and the marks let later changes through.
#include <string>
#include <vector>

#include "tests/support/program_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

enum class What {
    Warehouse,    // a new record of a table with UUID
    Stocktaking,  // a new record of a table without UUID
    Deletion,     // the deletion of a record on the service
    TreeUp,       // a new account under a new parent, sent up
    TreeDown,     // received: a child stamped before its parent's rename
};

struct KillCase {
    What what;
    const char* point;  // TOLVA_SYNC_KILL_AT
    const char* name;
};

std::string Name(const testing::TestParamInfo<KillCase>& info) {
    return info.param.name;
}

// Every object of the answer (searched through nested lists) whose key holds the value.
void FindAll(const json& j, const std::string& key, const std::string& value, std::vector<json>& out) {
    if (j.is_object()) {
        if (auto it = j.find(key); it != j.end() && it->is_string() && *it == value) out.push_back(j);
        for (const auto& [k, v] : j.items()) FindAll(v, key, value, out);
    } else if (j.is_array()) {
        for (const auto& v : j) FindAll(v, key, value, out);
    }
}

class SyncKillPointsE2E : public ProgramTest, public testing::WithParamInterface<KillCase> {
  protected:
    std::vector<json> OnProgram(const std::string& path, const std::string& key, const std::string& value) {
        auto a = Call("GET", path);
        EXPECT_EQ(a.api_status(), 0) << a.body.substr(0, 300);
        std::vector<json> out;
        FindAll(a.result(), key, value, out);
        return out;
    }
    int64_t OnA(const std::string& sql) { return SqlInt(A(), sql); }
    // The program killed at the case's step of its next run, started again
    // and run until every exchange is done, then A's run.
    void KillThenFinish() {
        ASSERT_NO_FATAL_FAILURE(Kill());
        ASSERT_NO_FATAL_FAILURE(StartProgram({std::string("TOLVA_SYNC_KILL_AT=") + GetParam().point}));
        ASSERT_NO_FATAL_FAILURE(LoginUntilKilled());
        ASSERT_NO_FATAL_FAILURE(StartProgram());
        // A row whose fate the kill hid is settled by the first run, sent by the second.
        ASSERT_TRUE(LoginAndRun());
        ASSERT_TRUE(LoginAndRun());
        ASSERT_TRUE(Run(A()));
    }
};

TEST_P(SyncKillPointsE2E, EveryRecordOnceEverywhereAfterTheKill) {
    const KillCase& c = GetParam();
    if (c.what == What::TreeDown) {
        // The program has the chart; then A makes a parent, a child under it
        // and renames the parent, each in its own run: the child is stamped
        // before the parent's last change, so it comes first in the answer and
        // waits for a pass after the parent's.
        ASSERT_NO_FATAL_FAILURE(StartProgram());
        ASSERT_TRUE(LoginAndRun());
        ASSERT_NO_FATAL_FAILURE(Kill());
        ASSERT_EQ(
            A().Post("/accounts", {{"name", "Kill parent"}, {"code", "1981"}, {"type", "BSL"}}).api_status(),
            0);
        const int64_t p = OnA("SELECT id FROM accounts WHERE code = '1981'");
        ASSERT_TRUE(Run(A()));
        ASSERT_EQ(A().Post("/accounts",
                           {{"name", "Kill child"}, {"code", "1982"}, {"type", "BSL"}, {"parentID", p}})
                      .api_status(),
                  0);
        ASSERT_TRUE(Run(A()));
        ASSERT_EQ(A().Put("/accounts/" + std::to_string(p),
                          {{"name", "Kill parent renamed"}, {"code", "1981"}, {"type", "BSL"}})
                      .api_status(),
                  0);
        ASSERT_TRUE(Run(A()));
        ASSERT_NO_FATAL_FAILURE(StartProgram({std::string("TOLVA_SYNC_KILL_AT=") + c.point}));
        ASSERT_NO_FATAL_FAILURE(LoginUntilKilled());
        ASSERT_NO_FATAL_FAILURE(StartProgram());
        ASSERT_TRUE(LoginAndRun());
        ASSERT_TRUE(LoginAndRun());
        auto parents = OnProgram("/accounts", "code", "1981");
        auto children = OnProgram("/accounts", "code", "1982");
        ASSERT_EQ(parents.size(), 1u);
        ASSERT_EQ(children.size(), 1u) << "the child waiting behind its parent was lost";
        EXPECT_EQ(parents[0].value("name", ""), "Kill parent renamed");
        EXPECT_EQ(children[0].value("parentID", int64_t{-1}), parents[0].value("id", int64_t{0}));
        return;
    }

    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_TRUE(LoginAndRun());
    // Linked rows the case's record needs, on the service already.
    auto w = Call("POST", "/warehouses", {{"name", "Kill store"}});
    ASSERT_EQ(w.api_status(), 0) << w.body;
    const int64_t store = w.result().value("id", int64_t{0});
    auto parent = Call("POST", "/accounts", {{"name", "Kill up parent"}, {"code", "1983"}, {"type", "BSL"}});
    ASSERT_EQ(parent.api_status(), 0) << parent.body;
    ASSERT_TRUE(LoginAndRun());
    const int64_t warehouses = StoredOnService("Warehouses"), stocktakings = StoredOnService("Stocktaking"),
                  accounts = StoredOnService("Accounts");

    switch (c.what) {
        case What::Warehouse:
            ASSERT_EQ(Call("POST", "/warehouses", {{"name", "Kill new"}}).api_status(), 0);
            break;
        case What::Stocktaking: {
            auto s = Call("POST", "/stocktaking",
                          {{"date", "2024-05-01"},
                           {"number", "KILL-1"},
                           {"warehouse_id", store},
                           {"rows", json::array()}});
            ASSERT_EQ(s.api_status(), 0) << s.body;
            break;
        }
        case What::Deletion:
            ASSERT_EQ(Call("DELETE", "/warehouses/" + std::to_string(store)).api_status(), 0);
            break;
        case What::TreeUp: {
            // A new parent and a new child: the child waits for its parent's
            // server id and goes up in a second exchange of the same run.
            auto top = OnProgram("/accounts", "code", "1983");
            ASSERT_EQ(top.size(), 1u);
            auto mid = Call("POST", "/accounts",
                            {{"name", "Kill up mid"},
                             {"code", "1984"},
                             {"type", "BSL"},
                             {"parentID", top[0].value("id", int64_t{0})}});
            ASSERT_EQ(mid.api_status(), 0) << mid.body;
            auto leaf = OnProgram("/accounts", "code", "1984");
            ASSERT_EQ(leaf.size(), 1u);
            ASSERT_EQ(Call("POST", "/accounts",
                           {{"name", "Kill up leaf"},
                            {"code", "1985"},
                            {"type", "BSL"},
                            {"parentID", leaf[0].value("id", int64_t{0})}})
                          .api_status(),
                      0);
            break;
        }
        case What::TreeDown:
            break;
    }
    ASSERT_NO_FATAL_FAILURE(KillThenFinish());

    switch (c.what) {
        case What::Warehouse:
            EXPECT_EQ(StoredOnService("Warehouses"), warehouses + 1);
            EXPECT_EQ(OnA("SELECT count(*) FROM warehouses WHERE name = 'Kill new' AND deleted IS NULL"), 1);
            EXPECT_EQ(OnProgram("/warehouses", "name", "Kill new").size(), 1u);
            break;
        case What::Stocktaking:
            EXPECT_EQ(StoredOnService("Stocktaking"), stocktakings + 1);
            EXPECT_EQ(OnA("SELECT count(*) FROM stocktakings WHERE number = 'KILL-1' AND deleted IS NULL"),
                      1);
            EXPECT_EQ(OnProgram("/stocktaking?date_start=2024-05-01&date_end=2024-05-31", "number", "KILL-1")
                          .size(),
                      1u);
            break;
        case What::Deletion:
            EXPECT_EQ(StoredOnService("Warehouses"), warehouses - 1);
            EXPECT_EQ(OnA("SELECT count(*) FROM warehouses WHERE name = 'Kill store' AND deleted IS NULL"),
                      0);
            EXPECT_EQ(OnProgram("/warehouses", "name", "Kill store").size(), 0u);
            break;
        case What::TreeUp: {
            EXPECT_EQ(StoredOnService("Accounts"), accounts + 2);
            const int64_t mid = OnA("SELECT coalesce(max(id), 0) FROM accounts WHERE code = '1984'");
            EXPECT_EQ(OnA("SELECT count(*) FROM accounts WHERE code IN ('1984', '1985') AND deleted IS NULL"),
                      2);
            EXPECT_EQ(OnA("SELECT coalesce(max(parent), 0) FROM accounts WHERE code = '1985'"), mid);
            EXPECT_EQ(OnProgram("/accounts", "code", "1985").size(), 1u);
            break;
        }
        case What::TreeDown:
            break;
    }
    // The marks let a later change through: A renames the linked warehouse.
    if (c.what != What::Deletion) {
        const int64_t on_a = OnA("SELECT id FROM warehouses WHERE name = 'Kill store'");
        ASSERT_EQ(
            A().Put("/warehouses/" + std::to_string(on_a), {{"name", "Kill store renamed"}}).api_status(), 0);
        ASSERT_TRUE(Run(A()));
        ASSERT_TRUE(LoginAndRun());
        EXPECT_EQ(OnProgram("/warehouses", "name", "Kill store renamed").size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SyncKillPointsE2E,
    testing::Values(KillCase{What::Warehouse, "sent-marks:Warehouses", "UuidSentMarks"},
                    KillCase{What::Warehouse, "request:Warehouses", "UuidRequest"},
                    KillCase{What::Warehouse, "answer:Warehouses", "UuidAnswer"},
                    KillCase{What::Warehouse, "page:Warehouses", "UuidPage"},
                    KillCase{What::Warehouse, "exchange:Warehouses", "UuidExchange"},
                    KillCase{What::Stocktaking, "sent-marks:Stocktaking", "StocktakingSentMarks"},
                    KillCase{What::Stocktaking, "request:Stocktaking", "StocktakingRequest"},
                    KillCase{What::Stocktaking, "answer:Stocktaking", "StocktakingAnswer"},
                    KillCase{What::Stocktaking, "page:Stocktaking", "StocktakingPage"},
                    KillCase{What::Stocktaking, "exchange:Stocktaking", "StocktakingExchange"},
                    KillCase{What::Deletion, "sent-marks:Warehouses", "TombstoneSentMarks"},
                    KillCase{What::Deletion, "answer:Warehouses", "TombstoneAnswer"},
                    KillCase{What::Deletion, "page:Warehouses", "TombstonePage"},
                    KillCase{What::TreeUp, "answer:Accounts", "TreeUpAnswer"},
                    KillCase{What::TreeUp, "tree-pass:Accounts", "TreeUpFirstPass"},
                    KillCase{What::TreeUp, "answer:Accounts:2", "TreeUpSecondAnswer"},
                    KillCase{What::TreeDown, "tree-pass:Accounts", "TreeDownFirstPass"}),
    Name);

}  // namespace
}  // namespace tolva::test
