// The chart of accounts is one tree on every machine, through the routes and
// three machines, whatever order the moves, the deletions and the runs come
// in: a deleted middle account's sub-accounts end under the same parent
// everywhere, two machines' moves never leave a circle (nor keep its accounts
// or cash-flow lines from a machine that never held them), an account
// deleted on two machines shows one deletion time, every account is listed
// and the trial balances agree; and nothing of it goes up (the service keeps
// each account as its own machine last sent it).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "api/app.h"
#include "api/helpers/clock.h"
#include "api/models/token.h"
#include "tests/support/sync_fixture.h"

namespace {

using nlohmann::json;
using tolva::test::Answer;
using tolva::test::Machine;
using tolva::test::SyncTest;

class SyncAccountTreeE2E : public SyncTest {
  protected:
    // C adds the account (its first run takes what the service holds) and
    // gets a token of the administrator.
    void StartC() {
        StartMachine(c_);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(Run(c_));
        c_.admin_id = SqlInt(c_, "SELECT id FROM users WHERE username = 'admin' AND deleted IS NULL");
        tolva::api::AppScope bound(c_.api->app());
        const json claims = {{"user", "admin"},
                             {"userID", c_.admin_id},
                             {"userKey", SqlText(c_, "SELECT token_key FROM users WHERE id = " +
                                                         std::to_string(c_.admin_id))},
                             {"account", kAccount},
                             {"exp", tolva::helpers::UnixNow() + 3600}};
        auto t = tolva::models::SignJWT(claims);
        ASSERT_TRUE(t) << t.error();
        c_.token = *t;
    }
    Machine& M(char name) { return name == 'A' ? A() : name == 'B' ? B() : c_; }

    int64_t Id(Machine& m, const std::string& code) {
        return SqlInt(
            m, "SELECT coalesce(max(id), 0) FROM accounts WHERE code = '" + code + "' AND deleted IS NULL");
    }
    // A new balance-sheet account on A, under `parent` (a code) or at the top.
    void Add(const std::string& code, const std::string& parent = "") {
        json body{{"name", "Account " + code}, {"code", code}, {"type", "BSL"}};
        if (!parent.empty()) body["parentID"] = Id(A(), parent);
        auto a = A().Post("/accounts", body);
        ASSERT_EQ(a.api_status(), 0) << a.body;
    }
    // Moves the account under `parent` (a code; "" the top level) through its route.
    Answer Move(Machine& m, const std::string& code, const std::string& parent) {
        return m.Put("/accounts/" + std::to_string(Id(m, code)),
                     {{"name", "Account " + code},
                      {"code", code},
                      {"type", "BSL"},
                      {"parentID", parent.empty() ? 0 : Id(m, parent)}});
    }
    // A confirmed entry on the machine (A unless named): `amount` from `credit` to `debit`.
    void Post(const std::string& debit, const std::string& credit, double amount) {
        Post(A(), debit, credit, amount);
    }
    void Post(Machine& m, const std::string& debit, const std::string& credit, double amount) {
        auto draft = m.Post("/journalentries",
                            {{"date", Today()},
                             {"name", "Moved " + debit},
                             {"accounts",
                              {{{"account_id", Id(m, debit)}, {"debit", amount}, {"credit", 0}},
                               {{"account_id", Id(m, credit)}, {"debit", 0}, {"credit", amount}}}}});
        ASSERT_EQ(draft.api_status(), 0) << draft.body;
        auto confirmed =
            m.Put("/journalentries/confirm/" + std::to_string(draft.result().value("id", int64_t{0})),
                  json::object());
        ASSERT_EQ(confirmed.api_status(), 0) << confirmed.body;
    }
    void Runs(const std::string& machines) {
        for (char m : machines) ASSERT_TRUE(Run(M(m))) << m;
    }
    // Every machine runs until nothing is left to send.
    void Everyone() {
        NextSecond();
        Runs("ABCABC");
    }

    // The code of the account's parent as the machine stores it ("" at the top).
    std::string ParentOf(Machine& m, const std::string& code) {
        return SqlText(
            m,
            "SELECT coalesce((SELECT p.code FROM accounts p WHERE p.id = a.parent), '') FROM accounts a "
            "WHERE a.code = '" +
                code + "' AND a.deleted IS NULL");
    }
    // GET /accounts as "code(sub-accounts ...)": every live account is in it once.
    std::string Chart(Machine& m) {
        auto list = m.Get("/accounts");
        EXPECT_EQ(list.api_status(), 0) << list.body;
        std::string out;
        int64_t listed = 0;
        std::function<void(const json&)> walk = [&](const json& level) {
            if (!level.is_array()) return;
            for (const auto& a : level) {
                ++listed;
                out += a.value("code", "?");
                if (a["accounts"].is_array() && !a["accounts"].empty()) {
                    out += "(";
                    walk(a["accounts"]);
                    out += ")";
                }
                out += " ";
            }
        };
        walk(list.result());
        EXPECT_EQ(listed, SqlInt(m, "SELECT count(*) FROM accounts WHERE deleted IS NULL"))
            << m.name << ": every account listed once";
        return out;
    }
    // Today's trial balance, its accounts named by code and their deletion time.
    std::string TrialBalance(Machine& m) {
        auto tb = m.Get("/trialbalance?date_start=" + Today() + "&date_end=" + Today());
        EXPECT_EQ(tb.api_status(), 0) << tb.body;
        json out = tb.result();
        for (const char* list : {"trial_balances", "re_trial_balances"})
            for (auto& line : out[list]) {
                const json& account = line["account"];
                std::string named = account.value("code", "?");
                if (auto d = account.find("Deleted"); d != account.end() && d->is_string())
                    named += " deleted " + d->get<std::string>();
                line["account"] = named;
            }
        return out.dump();
    }
    // The parent the service holds for the account (its record as last sent).
    int64_t ParentOnService(const std::string& uuid) {
        sqlite3* db = nullptr;
        const std::string file = root_ + "/data/sync/" + kAccount + ".sqlite";
        int64_t parent = -1;
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT body FROM records WHERE service = 'Accounts' AND uuid = ?", -1,
                                   &st, nullptr) == SQLITE_OK &&
                sqlite3_bind_text(st, 1, uuid.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
                const json body = json::parse(text ? text : "", nullptr, false);
                if (body.is_object()) parent = body.value("parentID", int64_t{-1});
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return parent;
    }
    std::string Uuid(const std::string& code) {
        return SqlText(A(), "SELECT uuid FROM accounts WHERE code = '" + code + "'");
    }
    int64_t ServerId(const std::string& code) {
        return SqlInt(A(), "SELECT server_id FROM accounts WHERE code = '" + code + "'");
    }

    // One tree, the same on every machine, with `code` under `parent`.
    void ExpectOneTree(const std::string& code, const std::string& parent) {
        const std::string chart = Chart(A()), balances = TrialBalance(A());
        for (Machine* m : {&A(), &B(), &c_}) {
            SCOPED_TRACE(m->name);
            EXPECT_EQ(ParentOf(*m, code), parent);
            EXPECT_EQ(Chart(*m), chart);
            EXPECT_EQ(TrialBalance(*m), balances);
            EXPECT_EQ(SqlInt(*m, "SELECT count(*) FROM accounts WHERE revision > acked_revision"), 0);
        }
        EXPECT_EQ(Differences(), "");
        EXPECT_TRUE(Content(A()) == Content(c_)) << "C holds what A holds";
    }
};

// R > M > K and X, held by all: B moves M under X (m), A deletes M (d), and
// the machines run (A, B, C) in the order given. K ends under the parent
// that the deletion's record carries on the service: X when the move went up
// before the deletion, else R; K itself never goes up.
TEST_F(SyncAccountTreeE2E, ADeletedMiddleAccountsSubAccountsEndUnderOneParent) {
    StartC();
    if (HasFatalFailure()) return;
    struct Case {
        const char* name;
        std::string steps, parent;
    };
    const Case cases[] = {
        {"the move went up, then the deletion", "mBdABC", "X"},
        {"the move unsent when A deletes", "mdABC", "R"},
        {"the move made after the deletion went up", "dAmBC", "R"},
        {"both made before any run, B first", "mdBAC", "X"},
        {"C holds the move when the deletion comes", "mBCdACB", "X"},
        {"both made before any run, A first", "dmABCA", "R"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = std::to_string(91 + n++);
        const std::string R = p + "00", M = p + "10", K = p + "11", X = p + "20", Z = p + "30";
        for (const auto& [code, parent] :
             std::vector<std::pair<std::string, std::string>>{{R, ""}, {M, R}, {K, M}, {X, ""}, {Z, ""}})
            Add(code, parent);
        Post(K, Z, 70);
        if (HasFatalFailure()) return;
        Everyone();
        if (HasFatalFailure()) return;
        const std::string k = Uuid(K);
        const int64_t m_on_service = ServerId(M);
        ASSERT_EQ(ParentOnService(k), m_on_service);
        for (char step : c.steps) {
            if (step == 'm') {
                auto moved = Move(B(), M, X);
                ASSERT_EQ(moved.api_status(), 0) << moved.body;
            } else if (step == 'd') {
                auto deleted = A().Del("/accounts/" + std::to_string(Id(A(), M)));
                ASSERT_EQ(deleted.api_status(), 0) << deleted.body;
                EXPECT_EQ(ParentOf(A(), K), R) << "moved up at once, under A's own copy's parent";
            } else {
                Runs(std::string(1, step));
            }
            if (HasFatalFailure()) return;
        }
        Everyone();
        if (HasFatalFailure()) return;
        ExpectOneTree(K, c.parent == "X" ? X : R);
        EXPECT_EQ(ParentOnService(k), m_on_service) << "K never went up";
        for (Machine* m : {&A(), &B(), &c_})
            EXPECT_EQ(
                SqlInt(*m, "SELECT count(*) FROM accounts WHERE code = '" + M + "' AND deleted IS NULL"), 0)
                << m->name;
    }
}

// Roots X and Y (Y with a sub-account): A moves Y under X (a), B moves X
// under Y (b). Whatever the order of the runs, every machine breaks the
// circle alike: the account whose record the service took last stands at the
// top; neither move is undone on the service.
TEST_F(SyncAccountTreeE2E, TwoMachinesMovesNeverLeaveACircle) {
    StartC();
    if (HasFatalFailure()) return;
    struct Case {
        const char* name;
        std::string steps, top;  // top: "X" or "Y"
    };
    const Case cases[] = {
        {"both moved before any run, A runs first", "abABC", "X"},
        {"both moved before any run, B runs first", "abBAC", "Y"},
        {"A's move went up before B moved", "aAbBC", "X"},
        {"C holds A's move before B's comes", "aACbBCA", "X"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = std::to_string(81 + n++);
        const std::string X = p + "10", Y = p + "20", Y1 = p + "21", Z = p + "30";
        for (const auto& [code, parent] :
             std::vector<std::pair<std::string, std::string>>{{X, ""}, {Y, ""}, {Y1, Y}, {Z, ""}})
            Add(code, parent);
        Post(X, Z, 70);
        if (HasFatalFailure()) return;
        Everyone();
        if (HasFatalFailure()) return;
        for (char step : c.steps) {
            if (step == 'a' || step == 'b') {
                auto moved = step == 'a' ? Move(A(), Y, X) : Move(B(), X, Y);
                ASSERT_EQ(moved.api_status(), 0) << moved.body;
            } else {
                Runs(std::string(1, step));
                EXPECT_EQ(SqlInt(M(step), "SELECT count(*) FROM accounts WHERE revision > acked_revision"), 0)
                    << step << ": a circle broken is no change of its own";
            }
            if (HasFatalFailure()) return;
        }
        Everyone();
        if (HasFatalFailure()) return;
        const bool x_top = c.top == "X";
        ExpectOneTree(x_top ? Y : X, x_top ? X : Y);
        EXPECT_EQ(ParentOf(A(), x_top ? X : Y), "");
        EXPECT_EQ(ParentOf(A(), Y1), Y);
        EXPECT_EQ(ParentOnService(Uuid(Y)), ServerId(X)) << "A's move stays on the service";
        EXPECT_EQ(ParentOnService(Uuid(X)), ServerId(Y)) << "B's move stays on the service";
    }
}

// A machine added after the deletions (it never held the deleted accounts)
// places their sub-accounts as the others do: R > M > K > L and X; B moves M
// under X and runs, A deletes M and K and runs, then C is added.
TEST_F(SyncAccountTreeE2E, AMachineAddedLaterShowsTheSameTree) {
    for (const auto& [code, parent] : std::vector<std::pair<std::string, std::string>>{
             {"7500", ""}, {"7510", "7500"}, {"7511", "7510"}, {"7512", "7511"}, {"7520", ""}, {"7530", ""}})
        Add(code, parent);
    Post("7512", "7530", 70);
    if (HasFatalFailure()) return;
    Settle();
    ASSERT_EQ(Move(B(), "7510", "7520").api_status(), 0);
    ASSERT_TRUE(Run(B()));
    for (const std::string code : {"7511", "7510"}) {
        auto deleted = A().Del("/accounts/" + std::to_string(Id(A(), code)));
        ASSERT_EQ(deleted.api_status(), 0) << deleted.body;
    }
    ASSERT_TRUE(Run(A()));
    StartC();
    if (HasFatalFailure()) return;
    Everyone();
    if (HasFatalFailure()) return;
    ExpectOneTree("7512", "7520");
}

// Roots X and Y (Y with a sub-account, entries on both): A moves Y under X,
// B moves X under Y, and both run, breaking the circle alike (X, whose record
// the service took last, at the top). A machine that holds none of them
// receives two records naming each other as parent: it shows the same tree,
// with every account and entry, whether it is added after the moves or was
// added before the accounts were made and runs only now (after a deletion of
// Y too).
TEST_F(SyncAccountTreeE2E, ACircleReachesAMachineThatNeverHeldItsAccounts) {
    struct Set {
        std::string X, Y, K, Z;
    };
    auto make = [&](const std::string& p) {
        const Set set{p + "10", p + "20", p + "21", p + "30"};
        for (const auto& [code, parent] : std::vector<std::pair<std::string, std::string>>{
                 {set.X, ""}, {set.Y, ""}, {set.K, set.Y}, {set.Z, ""}})
            Add(code, parent);
        Post(set.X, set.Z, 70);
        Post(set.K, set.Z, 30);
        if (HasFatalFailure()) return set;
        Runs("AB");
        if (HasFatalFailure()) return set;
        EXPECT_EQ(Move(A(), set.Y, set.X).api_status(), 0);
        EXPECT_EQ(Move(B(), set.X, set.Y).api_status(), 0);
        Runs("ABAB");
        return set;
    };
    // K under `parent`, X at the top, on every machine.
    auto expect = [&](const Set& set, const std::string& parent) {
        ExpectOneTree(set.K, parent);
        EXPECT_EQ(ParentOf(c_, set.X), "");
        for (const std::string& code : {set.X, set.K})
            EXPECT_EQ(SqlInt(c_,
                             "SELECT count(*) FROM journal_entry_accounts l JOIN accounts a ON a.id = "
                             "l.account_id WHERE a.code = '" +
                                 code + "'"),
                      1)
                << code << ": its entry reached C";
    };
    {
        SCOPED_TRACE("C added after the moves");
        const Set late = make("61");
        if (HasFatalFailure()) return;
        StartC();
        if (HasFatalFailure()) return;
        Everyone();
        if (HasFatalFailure()) return;
        expect(late, late.Y);
        EXPECT_EQ(ParentOf(c_, late.Y), late.X);
    }
    {
        SCOPED_TRACE("C runs first after the moves");
        const Set idle = make("62");
        if (HasFatalFailure()) return;
        Everyone();
        if (HasFatalFailure()) return;
        expect(idle, idle.Y);
        EXPECT_EQ(ParentOf(c_, idle.Y), idle.X);
    }
    {
        // Y's deletion names X, whose record names Y: K moves up under X.
        SCOPED_TRACE("C runs first after the moves and a deletion of Y");
        const Set gone = make("63");
        if (HasFatalFailure()) return;
        auto deleted = A().Del("/accounts/" + std::to_string(Id(A(), gone.Y)));
        ASSERT_EQ(deleted.api_status(), 0) << deleted.body;
        Runs("AB");
        if (HasFatalFailure()) return;
        Everyone();
        if (HasFatalFailure()) return;
        expect(gone, gone.X);
        for (Machine* m : {&A(), &B(), &c_})
            EXPECT_EQ(SqlInt(*m, "SELECT count(*) FROM accounts WHERE code = '" + gone.Y +
                                     "' AND deleted IS NOT NULL"),
                      1)
                << m->name;
    }
}

// The cash-flow lines' copies on the service form a circle: A moves one
// section under another, B that one under the first. A machine added later
// holds every line and shows the statement as the others do.
TEST_F(SyncAccountTreeE2E, ACircleOfCashFlowLinesReachesAMachineAddedLater) {
    const std::string first = SqlText(
                          A(), "SELECT uuid FROM cash_flow_statements WHERE parent_id = 0 ORDER BY id"),
                      second =
                          SqlText(A(),
                                  "SELECT uuid FROM cash_flow_statements WHERE parent_id = 0 ORDER BY id "
                                  "LIMIT 1 OFFSET 1");
    ASSERT_GT(SqlInt(A(),
                     "SELECT count(*) FROM cash_flow_statements WHERE parent_id IN (SELECT id FROM "
                     "cash_flow_statements WHERE uuid IN ('" +
                         first + "', '" + second + "'))"),
              0);
    // A section moved under another on one machine (the lines have no route that moves them).
    auto under = [&](Machine& m, const std::string& line, const std::string& parent) {
        Sql(m,
            "UPDATE cash_flow_statements SET parent_id = (SELECT id FROM cash_flow_statements WHERE uuid = "
            "'" +
                parent + "') WHERE uuid = '" + line + "'");
    };
    under(A(), first, second);
    ASSERT_TRUE(Run(A()));
    under(B(), second, first);
    Runs("BAB");
    StartC();
    if (HasFatalFailure()) return;
    Everyone();
    if (HasFatalFailure()) return;
    const std::string lines = "SELECT count(*) FROM cash_flow_statements WHERE deleted IS NULL";
    // The statement's sections with their lines, by name (the order of the
    // rows, by local id, is each machine's own).
    const auto statement = [&](Machine& m) {
        auto cf = m.Get("/cashflowstatements?date_start=" + Today() + "&date_end=" + Today());
        EXPECT_EQ(cf.api_status(), 0) << cf.body;
        std::vector<std::string> sections;
        for (const auto& section : cf.result()) {
            std::vector<std::string> lines;
            for (const auto& line : section["statements"]) lines.push_back(line.value("name", "?"));
            std::sort(lines.begin(), lines.end());
            std::string text = section.value("name", "?") + " (";
            for (const auto& line : lines) text += line + "; ";
            sections.push_back(text + ")");
        }
        std::sort(sections.begin(), sections.end());
        std::string out;
        for (const auto& section : sections) out += section + "\n";
        return out;
    };
    const std::string shown = statement(A());
    for (Machine* m : {&B(), &c_}) {
        SCOPED_TRACE(m->name);
        EXPECT_EQ(SqlInt(*m, lines), SqlInt(A(), lines));
        EXPECT_EQ(statement(*m), shown);
        EXPECT_EQ(SqlInt(*m, "SELECT count(*) FROM cash_flow_statements WHERE revision > acked_revision"), 0);
    }
    EXPECT_EQ(Differences(), "");
    EXPECT_TRUE(Content(A()) == Content(c_)) << "C holds what A holds";
}

// A and B delete the same account M (R > M > K) before either hears of the
// other's deletion, a second apart; C posted an entry on M meanwhile. The
// service keeps the deletion that reached it first: every machine shows its
// time, in the accounts and in the trial balance's mark, and K under R.
TEST_F(SyncAccountTreeE2E, AnAccountDeletedOnTwoMachinesShowsOneTimeEverywhere) {
    StartC();
    if (HasFatalFailure()) return;
    struct Case {
        const char* name;
        std::string runs;  // the first of them sends its deletion first
    };
    const Case cases[] = {{"A's deletion goes up first", "AB"}, {"B's deletion goes up first", "BA"}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = std::to_string(66 + n++);
        const std::string R = p + "00", M = p + "10", K = p + "11", Z = p + "30";
        for (const auto& [code, parent] :
             std::vector<std::pair<std::string, std::string>>{{R, ""}, {M, R}, {K, M}, {Z, ""}})
            Add(code, parent);
        if (HasFatalFailure()) return;
        Everyone();
        if (HasFatalFailure()) return;
        Post(c_, M, Z, 40);
        if (HasFatalFailure()) return;
        std::string at[2];
        for (int i = 0; i < 2; ++i) {
            if (i > 0) NextSecond();
            Machine& m = i == 0 ? A() : B();
            auto deleted = m.Del("/accounts/" + std::to_string(Id(m, M)));
            ASSERT_EQ(deleted.api_status(), 0) << deleted.body;
            at[i] = SqlText(m, "SELECT deleted FROM accounts WHERE code = '" + M + "'");
        }
        ASSERT_NE(at[0], at[1]);
        Runs(c.runs);
        if (HasFatalFailure()) return;
        Everyone();
        if (HasFatalFailure()) return;
        const std::string& first = c.runs[0] == 'A' ? at[0] : at[1];
        for (Machine* m : {&A(), &B(), &c_})
            EXPECT_EQ(SqlText(*m, "SELECT deleted FROM accounts WHERE code = '" + M + "'"), first) << m->name;
        EXPECT_NE(TrialBalance(A()).find(M + " deleted " + first), std::string::npos) << TrialBalance(A());
        ExpectOneTree(K, R);
    }
}

// On one machine a move under the account's own sub-account is refused.
TEST_F(SyncAccountTreeE2E, AMoveUnderItsOwnSubAccountIsRefused) {
    Add("7100");
    Add("7110", "7100");
    Add("7111", "7110");
    if (HasFatalFailure()) return;
    for (const std::string under : {"7100", "7110", "7111"}) {
        auto refused = Move(A(), "7100", under);
        EXPECT_EQ(refused.error_reason(), "Parent account is invalid") << under;
    }
    EXPECT_EQ(ParentOf(A(), "7100"), "");
    EXPECT_EQ(ParentOf(A(), "7111"), "7110");
}

}  // namespace
