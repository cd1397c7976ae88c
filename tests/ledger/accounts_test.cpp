// The chart of accounts through the API: the tree, the flat search, the
// validation rules, archive or removal on delete, protected accounts.
#include "api/services/ledger/accounts.h"

#include <functional>
#include <string>
#include <vector>

#include "api/db/orm.h"
#include "tests/ledger/ledger_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

// Codes of a list level, in order.
std::vector<std::string> Codes(const json& level) {
    std::vector<std::string> out;
    // The "accounts" of a leaf is null, not an empty array, so a level that is no array gives an
    // empty list. Each element must carry "code": reading a missing key from a const json is
    // undefined.
    if (level.is_array())
        for (const auto& a : level) out.push_back(a["code"]);
    return out;
}

// Searches depth first, an account before its sub-accounts, and answers null when the code is
// nowhere in the level. The pointer refers into the level passed in, so it is good only as long as
// that json lives.
const json* FindCode(const json& level, const std::string& code) {
    if (!level.is_array()) return nullptr;
    for (const auto& a : level) {
        if (a["code"] == code) return &a;
        // Each node must have the key "accounts", even when it is null. The recursion ends at a
        // leaf because null is no array.
        if (const json* sub = FindCode(a["accounts"], code)) return sub;
    }
    return nullptr;
}

class ChartOfAccountsTest : public LedgerTest {};

TEST_F(ChartOfAccountsTest, ChartIsATreeOfTheFourTypes) {
    // An empty chart answers an empty array, not null.
    EXPECT_EQ(Get("/accounts").result(), json::array());

    // This is the first line in its table, so it gets id 1, which the update below sends as
    // incstate_id. The table name needs quotes because IS is an SQL keyword.
    Sql("INSERT INTO \"is\" (name, type, sorting) VALUES ('Sales', 'REVENUES', 1)");
    // The type is sent in lower case and must be accepted. The accounts are also made out of code
    // order (3000, 1000, 2000, 4000), so that a tree in order of insertion would fail the checks
    // below.
    int64_t revenue = CreateAccount("Revenue", "3000", "isr");
    int64_t assets = CreateAccount("Assets", "1000", "BSL");
    CreateAccount("Liabilities", "2000", "BSR");
    CreateAccount("Expenses", "4000", "ISE");
    // A sub-account takes its parent's type whatever it was sent with.
    int64_t cash = CreateAccount("Cash", "1200", "ISE", assets);
    // No type is sent for Bank and Till. They get it from the parent, so an empty type is allowed
    // only because a parent is named.
    CreateAccount("Bank", "1100", "", assets);
    CreateAccount("Till", "1210", "", cash);
    auto put = Call("PUT", "/accounts/" + std::to_string(revenue),
                    json{{"name", "Revenue"}, {"code", "3000"}, {"type", "ISR"}, {"incstate_id", 1}}.dump());
    ASSERT_EQ(put.api_status(), 0) << put.body;

    auto top = put.result();  // update answers the tree
    // The order is by code: 1000 was created second and 3000 first. The indexes used below, top[0]
    // for Assets and top[2] for Revenue, depend on it.
    EXPECT_EQ(Codes(top), (std::vector<std::string>{"1000", "2000", "3000", "4000"}));
    EXPECT_EQ(top[2]["type"], "ISR");
    EXPECT_EQ(top[2]["incstate"]["name"], "Sales");
    // Cash (1200) was created before Bank (1100), so this shows that sub-accounts are sorted by
    // code as well. Till (1210) must not appear here, as it belongs one level down.
    EXPECT_EQ(Codes(top[0]["accounts"]), (std::vector<std::string>{"1100", "1200"}));
    const json* cash_node = FindCode(top, "1200");
    ASSERT_NE(cash_node, nullptr);
    // Cash was sent as ISE beneath a BSL parent, and BSL is what was stored.
    EXPECT_EQ((*cash_node)["type"], "BSL");
    EXPECT_EQ(Codes((*cash_node)["accounts"]), (std::vector<std::string>{"1210"}));
    EXPECT_TRUE((*FindCode(top, "1210"))["accounts"].is_null());  // a leaf
    // The key is left out for an unprotected account, not sent as 0.
    EXPECT_FALSE((*FindCode(top, "1210")).contains("protected"));

    // get names the parent in short form.
    auto got = Get("/accounts/" + std::to_string(cash));
    // The whole object is compared, so a field added to the short form of the parent breaks this
    // check.
    EXPECT_EQ(got.result()["parentAccount"],
              (json{{"id", assets}, {"name", "Assets"}, {"parentID", 0}, {"code", "1000"}, {"type", "BSL"}}));
    EXPECT_EQ(Get("/accounts/999").error_reason(), "Account not found");

    // An account moved beneath a parent made after its own sub-accounts.
    int64_t holder = CreateAccount("Holder", "1900", "BSL");
    // Holder was created eighth, after Cash (fifth) and Till (seventh). A tree built in one pass
    // by id, expecting parents before their children, would lose the moved branch. The type is
    // left out, since the parent supplies it.
    auto moved = Call("PUT", "/accounts/" + std::to_string(cash),
                      json{{"name", "Cash"}, {"code", "1200"}, {"parentID", holder}}.dump());
    ASSERT_EQ(moved.api_status(), 0) << moved.body;
    const json* holder_node = FindCode(moved.result(), "1900");
    ASSERT_NE(holder_node, nullptr);
    EXPECT_EQ(Codes((*holder_node)["accounts"]), (std::vector<std::string>{"1200"}));
    // Only Cash was updated. Till follows it because its own parent link still names Cash.
    EXPECT_EQ(Codes((*holder_node)["accounts"][0]["accounts"]), (std::vector<std::string>{"1210"}));
}

TEST_F(ChartOfAccountsTest, FlatSearchJoinsWordsWithAndAndFiltersTypes) {
    int64_t assets = CreateAccount("Assets", "1000", "BSL");
    CreateAccount("Bank and Cash", "1010", "BSL", assets);
    CreateAccount("Cash", "1020", "BSL", assets);
    CreateAccount("BANK fees", "4100", "ISE");
    CreateAccount("Sales", "3000", "ISR");
    CreateAccount("Services", "3100", "ISR");
    CreateAccount("Cash bank 100%", "4200", "ISE");

    struct Case {
        std::string query;
        std::vector<std::string> codes;
    };
    // Every list is in code order, not creation order: 3100 comes before 4100 although it was made
    // later. For "10" the match may be in the code, as in 3100 and 4100, or in the name, as in
    // "Cash bank 100%" for 4200. For "bank cash" the words may stand in either order, so 4200
    // matches, while "BANK fees" lacks the second word and "Cash" the first.
    const Case cases[] = {
        {"q=bank%20cash", {"1010", "4200"}},                         // both words, any case
        {"q=cash", {"1010", "1020", "4200"}},                        // sub-accounts found flat
        {"q=10", {"1000", "1010", "1020", "3100", "4100", "4200"}},  // codes too
        {"q=bank%20%20cash", {"1010", "4200"}},                      // an empty word matches all
        {"type=ISR,ISE", {"3000", "3100", "4100", "4200"}},
        {"q=bank&type=ISE", {"4100", "4200"}},
        {"q=nothing", {}},
    };
    for (const auto& c : cases) {
        auto a = Get("/accounts?" + c.query);
        // A refused search stops the test here, as its result would say nothing about the codes.
        ASSERT_EQ(a.api_status(), 0) << c.query;
        EXPECT_EQ(Codes(a.result()), c.codes) << c.query;
        // A search result has no nesting even for an account that has sub-accounts: Assets (1000)
        // is found by "10" and its "accounts" is still null.
        for (const auto& acc : a.result()) EXPECT_TRUE(acc["accounts"].is_null()) << c.query;
    }
}

// Each request breaks one rule and must be refused with the exact text of that rule, leaving the
// table as it was. The texts are part of what is tested, so rewording one in the service means
// changing it here.
TEST_F(ChartOfAccountsTest, ValidationRefusals) {
    // Three levels, Assets over Bank over Branch, let the update cases try a parent that is the
    // account itself, its child and its grandchild.
    int64_t assets = CreateAccount("Assets", "1000", "BSL");
    int64_t bank = CreateAccount("Bank", "1100", "BSL", assets);
    int64_t branch = CreateAccount("Branch", "1110", "BSL", bank);
    // Written by SQL to get a stored parent whose type is none of the four. An account beneath it
    // would have to take that type, so it is the parent that is refused.
    Sql("INSERT INTO accounts (name, code, type) VALUES ('Odd', '9000', 'XX')");
    int64_t odd = SqlInt("SELECT id FROM accounts WHERE code = '9000'");
    // This gets id 1. The cases that send cashflow_id 1 thus pass the look-up of the statement and
    // fail on the debit or credit, while those that send 7 fail on the look-up.
    Sql("INSERT INTO cash_flow_statements (name, parent_id) VALUES ('Operations', 0)");

    struct Case {
        std::string method, path;
        json body;
        std::string error;
    };
    const std::string A = "/accounts/";
    const std::string invalid = "Parent account is invalid";
    // The bodies are filled in just far enough to reach the rule in question. A case with a
    // parentID sends no type, for instance, because the type is then taken from the parent. Adding
    // a rule that is checked earlier may change which text a case gets.
    const Case cases[] = {
        {"POST", "/accounts", {{"code", "1"}, {"type", "BSL"}}, "Account name is mandatory"},
        {"POST", "/accounts", {{"name", "x"}, {"type", "BSL"}}, "Account code is mandatory"},
        {"POST",
         "/accounts",
         {{"name", "x"}, {"code", "1"}, {"type", "BS"}},
         "Parent account requires type (BS(LR) - balance sheet account | IS - income statement account)"},
        {"POST", "/accounts", {{"name", "x"}, {"code", "1"}, {"parentID", 999}}, invalid},
        {"POST",
         "/accounts",
         {{"name", "x"}, {"code", "1"}, {"parentID", odd}},
         "Parent account type is empty or invalid"},
        {"POST",
         "/accounts",
         {{"name", "x"}, {"code", "1"}, {"type", "BSL"}, {"default_balance", "X"}},
         "Default balance is invalid (must be empty, D - debit, C - credit)"},
        {"POST",
         "/accounts",
         {{"name", "x"}, {"code", "1"}, {"type", "BSL"}, {"incstate_id", 7}},
         "Invalid incoming statement"},
        {"POST",
         "/accounts",
         {{"name", "x"}, {"code", "1"}, {"type", "BSL"}, {"cashflow_id", 7}, {"cashflow_type", "C"}},
         "Invalid cashflow statement"},
        {"POST",
         "/accounts",
         {{"name", "x"}, {"code", "1"}, {"type", "ISR"}, {"cashflow_id", 1}},
         "Missing cashflow debit and/or credit"},
        {"POST",
         "/accounts",
         {{"name", "x"}, {"code", "1"}, {"type", "BSL"}, {"cashflow_id", 1}, {"cashflow_type", "X"}},
         "Missing cashflow debit and/or credit"},
        {"POST", "/accounts", {{"name", 5}}, ""},  // a decoding error: its own text
        // Never beneath itself or one of its own sub-accounts.
        {"PUT", A + std::to_string(bank), {{"name", "Bank"}, {"code", "1100"}, {"parentID", bank}}, invalid},
        {"PUT",
         A + std::to_string(assets),
         {{"name", "Assets"}, {"code", "1000"}, {"parentID", bank}},
         invalid},
        {"PUT",
         A + std::to_string(assets),
         {{"name", "Assets"}, {"code", "1000"}, {"parentID", branch}},
         invalid},
        {"PUT", A + "999", {{"name", "x"}, {"code", "1"}, {"type", "BSL"}}, "record not found"},
    };
    // Taken after the set-up and compared after the loop, so a refused POST that still left a row
    // behind is noticed.
    auto before = SqlInt("SELECT count(*) FROM accounts");
    for (const auto& c : cases) {
        auto a = Call(c.method, c.path, c.body.dump());
        EXPECT_EQ(a.api_status(), 1) << c.body.dump();
        // An empty expected text stands for any text, as long as there is one. It is used where
        // the message comes from the JSON decoding.
        if (c.error.empty()) {
            EXPECT_FALSE(a.error_reason().empty());
        } else {
            EXPECT_EQ(a.error_reason(), c.error) << c.body.dump();
        }
    }
    EXPECT_EQ(SqlInt("SELECT count(*) FROM accounts"), before);
    // The count cannot show a refused PUT that was written all the same. Two of the cases tried to
    // put Assets beneath Bank and Branch, so its parent must still be 0.
    EXPECT_EQ(SqlInt("SELECT parent FROM accounts WHERE id = " + std::to_string(assets)), 0);
}

TEST_F(ChartOfAccountsTest, CashFlowTypeFollowsTheAccountType) {
    Sql("INSERT INTO cash_flow_statements (name, parent_id) VALUES ('Operations', 0)");
    struct Case {
        std::string type;
        int64_t line;
        std::string sent, stored;
    };
    // An ISR account stores C and an ISE account D, whatever was sent: "DC" becomes "C", and "C"
    // becomes "D". A BSL account keeps "DC" as sent. With no cash flow line (0) the type is stored
    // empty, even though "DC" was sent.
    const Case cases[] = {
        {"ISR", 1, "DC", "C"}, {"ISE", 1, "C", "D"}, {"BSL", 1, "DC", "DC"}, {"ISR", 0, "DC", ""}};
    int n = 0;
    for (const auto& c : cases) {
        // The codes run 500, 501, 502, 503. The name "cf" has no digits, so a search for the code
        // finds just the account made in this round, and result()[0] is that one.
        std::string code = "50" + std::to_string(n++);
        auto a = Call("POST", "/accounts",
                      json{{"name", "cf"},
                           {"code", code},
                           {"type", c.type},
                           {"cashflow_id", c.line},
                           {"cashflow_type", c.sent}}
                          .dump());
        ASSERT_EQ(a.api_status(), 0) << a.body;
        auto got = Get("/accounts?q=" + code);
        EXPECT_EQ(got.result()[0]["cashflow_type"], c.stored) << c.type << " " << c.sent;
    }
}

TEST_F(ChartOfAccountsTest, DeleteArchivesAnAccountInUseAndRemovesOneThatIsNot) {
    int64_t assets = CreateAccount("Assets", "1000", "BSL");
    int64_t group = CreateAccount("Group", "1100", "BSL", assets);
    int64_t a1 = CreateAccount("A1", "1110", "BSL", group);
    int64_t a2 = CreateAccount("A2", "1120", "BSL", group);
    int64_t journal = CreateAccount("Journal", "1200", "BSL", assets);
    int64_t contact = CreateAccount("Contact", "1300", "BSL", assets);
    // The journal row makes one account count as used, and the contact below does the same for the
    // other. Each is a reason of its own to archive instead of remove.
    AddJournalRow(journal, "D", 10, 0);  // a draft counts too
    AddContact(0, contact);

    for (int64_t id : {journal, contact}) {
        auto d = Del("/accounts/" + std::to_string(id));
        ASSERT_EQ(d.api_status(), 0) << d.body;
        // When an account is archived the answer is the account itself. A removal answers an empty
        // string, and a caller can tell the two outcomes apart by that.
        EXPECT_EQ(d.result()["is_archived"], 1);
        EXPECT_EQ(d.result()["id"], id);
        // Archived accounts stay in the tree.
        EXPECT_NE(FindCode(Get("/accounts").result(), d.result()["code"]), nullptr);
    }
    // Unarchiving is a GET that writes. The stored row is read as well, because the answer alone
    // would not prove that the change was saved.
    auto un = Get("/accounts/unarchive/" + std::to_string(journal));
    EXPECT_EQ(un.result()["is_archived"], 0);
    EXPECT_EQ(SqlInt("SELECT is_archived FROM accounts WHERE id = " + std::to_string(journal)), 0);
    EXPECT_EQ(Get("/accounts/unarchive/999").error_reason(), "Account is invalid");

    // The sub-accounts of a removed account move up to its parent.
    auto d = Del("/accounts/" + std::to_string(group));
    ASSERT_EQ(d.api_status(), 0) << d.body;
    // Group has sub-accounts but no journal row and no contact. Sub-accounts alone do not count as
    // use, so it is removed and not archived.
    EXPECT_EQ(d.result(), "");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM accounts WHERE id = " + std::to_string(group)), 0);
    for (int64_t id : {a1, a2})
        EXPECT_EQ(SqlInt("SELECT parent FROM accounts WHERE id = " + std::to_string(id)), assets);

    // A top-level account's sub-accounts become top-level, keeping their type.
    ASSERT_EQ(Del("/accounts/" + std::to_string(assets)).result(), "");
    auto top = Get("/accounts").result();
    // A1 and A2 came up to Assets when Group went, and now come up once more. Journal and Contact
    // were directly beneath Assets. Contact (1300) is still archived and is listed all the same.
    EXPECT_EQ(Codes(top), (std::vector<std::string>{"1110", "1120", "1200", "1300"}));
    // The type is stored on each account, so it outlives the parent it was taken from.
    for (const auto& a : top) EXPECT_EQ(a["type"], "BSL");

    // A synchronised account is soft-deleted: gone from every read.
    Sql("UPDATE accounts SET server_id = 77 WHERE id = " + std::to_string(a1));
    ASSERT_EQ(Del("/accounts/" + std::to_string(a1)).result(), "");
    // With a server_id the row stays in the table and only gets its deleted mark. Group, which had
    // none, left no row at all.
    EXPECT_EQ(
        SqlInt("SELECT count(*) FROM accounts WHERE deleted IS NOT NULL AND id = " + std::to_string(a1)), 1);
    EXPECT_EQ(Get("/accounts/" + std::to_string(a1)).error_reason(), "Account not found");
    // Deleting it a second time is refused, with a text other than the one a read gives.
    EXPECT_EQ(Del("/accounts/" + std::to_string(a1)).error_reason(), "Account is invalid");
}

TEST_F(ChartOfAccountsTest, ProtectedAccountsKeepAllButNameCodeAndLine) {
    Sql("INSERT INTO \"is\" (name, type, sorting) VALUES ('Sales', 'REVENUES', 1)");
    int64_t other = CreateAccount("Other", "2000", "BSR");
    // Inserted by SQL because the API does not let a client set the protected mark, as the end of
    // this test shows.
    Sql("INSERT INTO accounts (name, code, type, protected, is_archived, default_balance) "
        "VALUES ('Group', '1000', 'ISR', '1', '0', 'D')");
    int64_t id = SqlInt("SELECT id FROM accounts WHERE code = '1000'");
    auto path = "/accounts/" + std::to_string(id);

    EXPECT_EQ(Del(path).error_reason(), "Protected account can't be deleted.");
    // Each field gets a value that differs from the stored one, so a field that is kept and one
    // that is overwritten cannot be confused. The request succeeds: the fields that may not change
    // are ignored, not refused.
    auto u = Call("PUT", path,
                  json{{"name", "Renamed"},
                       {"code", "1001"},
                       {"type", "BSL"},
                       {"parentID", other},
                       {"default_balance", "C"},
                       {"is_archived", 1},
                       {"incstate_id", 1}}
                      .dump());
    ASSERT_EQ(u.api_status(), 0) << u.body;
    auto got = Get(path).result();
    EXPECT_EQ(got["name"], "Renamed");
    EXPECT_EQ(got["code"], "1001");
    EXPECT_EQ(got["incstate_id"], 1);
    // The stored ISR wins over the BSL that was sent. That is also why the income statement line
    // was accepted in the same request.
    EXPECT_EQ(got["type"], "ISR");
    EXPECT_EQ(got["parentID"], 0);
    EXPECT_EQ(got["default_balance"], "D");
    EXPECT_EQ(got["is_archived"], 0);
    // The request did not mention the mark, and leaving it out must not clear it.
    EXPECT_EQ(got["protected"], 1);

    // A zero line keeps the stored one; an unprotected account is stored unprotected.
    Call("PUT", path, json{{"name", "Renamed"}, {"code", "1001"}, {"type", "ISR"}}.dump());
    // The request above has no incstate_id. For a protected account that means keep the line, so
    // the 1 set earlier is still there.
    EXPECT_EQ(SqlInt("SELECT inc_state_id FROM accounts WHERE id = " + std::to_string(id)), 1);
    // Other is unprotected and asks to become protected. The mark is dropped and 0 is stored.
    Call("PUT", "/accounts/" + std::to_string(other),
         json{{"name", "Other"}, {"code", "2000"}, {"type", "BSR"}, {"protected", 1}}.dump());
    EXPECT_EQ(SqlInt("SELECT protected FROM accounts WHERE id = " + std::to_string(other)), 0);
}

// A balance-sheet account never takes an income-statement line: not when it
// is made, changed, or a protected one renamed.
TEST_F(ChartOfAccountsTest, BalanceSheetAccountsTakeNoIncomeStatementLine) {
    Sql("INSERT INTO \"is\" (name, type, sorting) VALUES ('Sales', 'REVENUES', 1)");
    const std::string refused = "Balance sheet account can't have an income statement line";
    for (const char* type : {"BSL", "BSR"}) {
        auto a = Call("POST", "/accounts",
                      json{{"name", "x"}, {"code", "1"}, {"type", type}, {"incstate_id", 1}}.dump());
        EXPECT_EQ(a.error_reason(), refused) << type;
    }
    int64_t bank = CreateAccount("Bank", "1100", "BSL");
    auto sub = Call("POST", "/accounts",
                    json{{"name", "Sub"}, {"code", "1101"}, {"parentID", bank}, {"incstate_id", 1}}.dump());
    EXPECT_EQ(sub.error_reason(), refused);  // the type comes from the parent
    auto u = Call("PUT", "/accounts/" + std::to_string(bank),
                  json{{"name", "Bank"}, {"code", "1100"}, {"type", "BSL"}, {"incstate_id", 1}}.dump());
    EXPECT_EQ(u.error_reason(), refused);
    // Protected by SQL, with a balance sheet type that an update cannot change.
    Sql("INSERT INTO accounts (name, code, type, protected) VALUES ('Assets', '1000', 'BSL', 1)");
    int64_t group = SqlInt("SELECT id FROM accounts WHERE code = '1000'");
    // The request claims ISR, but the rule must go by the stored BSL. Checking the type as sent
    // would let the line through.
    auto p = Call("PUT", "/accounts/" + std::to_string(group),
                  json{{"name", "Assets"}, {"code", "1000"}, {"type", "ISR"}, {"incstate_id", 1}}.dump());
    EXPECT_EQ(p.error_reason(), refused);
    // Looks at the whole table: none of the refused requests may have left a line behind.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM accounts WHERE inc_state_id > 0"), 0);
    // The counterpart: the same line on an ISR account is accepted, so the refusals above come
    // from the account type alone.
    auto revenue = Call("POST", "/accounts",
                        json{{"name", "Sales"}, {"code", "4000"}, {"type", "ISR"}, {"incstate_id", 1}}.dump());
    EXPECT_EQ(revenue.api_status(), 0) << revenue.body;
}

// Rights are checked in the handlers, a state-changing GET included.
TEST_F(ChartOfAccountsTest, RightsOfTheActions) {
    int64_t id = CreateAccount("Assets", "1000", "BSL");
    std::string path = "/accounts/" + std::to_string(id);
    std::string viewer = TokenFor(AddUser("viewer", 0, R"({"Accounts":"VX"})"), "viewer");
    // Being allowed to view is not enough, although the request is a GET. The handler asks for the
    // right to edit, which the next user has.
    EXPECT_EQ(Call("GET", "/accounts/unarchive/" + std::to_string(id), "", viewer).error_reason(),
              "Access is denied. Please check user rights");

    std::string editor = TokenFor(AddUser("editor", 0, R"({"Accounts":"VXEX"})"), "editor");
    EXPECT_EQ(Call("GET", "/accounts/unarchive/" + std::to_string(id), "", editor).api_status(), 0);
    std::string deleter = TokenFor(AddUser("deleter", 0, R"({"Accounts":"DX"})"), "deleter");
    // This user has neither of the other two rights, so deleting needs only its own. The account
    // is unused, so it is removed and the count below is 0.
    EXPECT_EQ(Call("DELETE", path, "", deleter).api_status(), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM accounts"), 0);
}

// Cycles written into stored data (by an earlier version, say) never hang a
// read, nor hide an account: the account where the walk enters a cycle, and
// one naming itself, stand at the top level with what is under them.
TEST_F(ChartOfAccountsTest, StoredCyclesStillListEveryAccount) {
    int64_t top = CreateAccount("Top", "1000", "BSL");
    int64_t a = CreateAccount("A", "1100", "BSL", top);
    int64_t b = CreateAccount("B", "1110", "BSL", a);
    int64_t c = CreateAccount("C", "1111", "BSL", b);
    // A now names B as its parent while B still names A. The two form a cycle cut off from Top,
    // with C hanging beneath B.
    Sql("UPDATE accounts SET parent = " + std::to_string(b) + " WHERE id = " + std::to_string(a));
    // The row must name its own id before it exists, so the id is worked out as the highest plus
    // one. That holds here because no account has been deleted.
    int64_t next = SqlInt("SELECT max(id) + 1 FROM accounts");
    Sql("INSERT INTO accounts (name, code, type, parent) VALUES ('Self', '1200', 'BSL', " +
        std::to_string(next) + ")");

    auto tree = Get("/accounts");
    ASSERT_EQ(tree.api_status(), 0);
    // B (1110) is the one that surfaces, with A (1100) and C (1111) beneath it: the link from A to
    // B is kept and the one from B to A is not followed. Top is a leaf because A no longer points
    // at it.
    EXPECT_EQ(Codes(tree.result()), (std::vector<std::string>{"1000", "1110", "1200"}));
    EXPECT_TRUE(tree.result()[0]["accounts"].is_null());
    EXPECT_EQ(Codes(tree.result()[1]["accounts"]), (std::vector<std::string>{"1100", "1111"}));
    // The flat search does not depend on parents, so all five come back. Each code contains a 1.
    EXPECT_EQ(Codes(Get("/accounts?q=1").result()),
              (std::vector<std::string>{"1000", "1100", "1110", "1111", "1200"}));

    // The cycle check of an update walks the stored chain and ends: beneath
    // its own sub-account is refused, beneath an account of the cycle is not.
    auto refused = Call("PUT", "/accounts/" + std::to_string(a),
                        json{{"name", "A"}, {"code", "1100"}, {"parentID", c}}.dump());
    // From C the chain goes up to B and then to A, the account being moved, so this is refused.
    EXPECT_EQ(refused.error_reason(), "Parent account is invalid");
    // From C the chain goes B, A, B and so on without meeting Top. The check must stop at an
    // account it has already passed, or this request would not return.
    auto moved = Call("PUT", "/accounts/" + std::to_string(top),
                      json{{"name", "Top"}, {"code", "1000"}, {"parentID", c}}.dump());
    ASSERT_EQ(moved.api_status(), 0) << moved.body;
    size_t listed = 0;
    // A std::function, because the lambda has to call itself by name. It counts the nodes on every
    // level and stops at the null "accounts" of a leaf.
    std::function<void(const json&)> count = [&](const json& level) {
        if (!level.is_array()) return;
        for (const auto& a : level) {
            ++listed;
            count(a["accounts"]);
        }
    };
    count(moved.result());
    // Five accounts are stored: Top, A, B, C and Self. Fewer would mean that one is hidden, more
    // that one is listed twice.
    EXPECT_EQ(listed, 5u);
}

// A use check that cannot read is answered as the storage fault it is: the
// account is neither archived nor removed on the strength of a failed count.
TEST_F(ChartOfAccountsTest, FailedReadsAreAnsweredNotTakenForAnswers) {
    int64_t id = CreateAccount("Assets", "1000", "BSL");
    // Whether an account is in use depends partly on this table. Without it the delete cannot find
    // out, and must not take that for "unused".
    Sql("DROP TABLE contacts");
    auto d = Del("/accounts/" + std::to_string(id));
    EXPECT_EQ(d.api_status(), 1);
    EXPECT_EQ(d.error_reason(), "Database error");
    // Shows both at once: the row still exists and it is not archived.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM accounts WHERE is_archived = '0'"), 1);

    // With both tables renamed, looking up an account and adding up its balance fail in the
    // database itself instead of finding nothing.
    Sql("ALTER TABLE accounts RENAME TO accounts_gone");
    Sql("ALTER TABLE journal_entry_accounts RENAME TO journal_entry_accounts_gone");
    auto r = database().read([&](db::Conn& c) -> db::Result<bool> {
        auto got = services::GetAccountByID(c, id);
        EXPECT_NE(ErrorOf(got), "Account not found");
        EXPECT_FALSE(ErrorOf(got).empty());
        // The kind is what lets a caller tell a failed read from an account that does not exist.
        // The text is not enough for that.
        EXPECT_TRUE(!got && got.error().kind == db::Error::Kind::StorageFault);
        EXPECT_FALSE(services::GetAccountBalanceByAccountID(c, id).has_value());  // not a balance of 0
        // The value only satisfies the return type. The checks are the expectations inside, and
        // the assertion after the call covers the read itself.
        return true;
    });
    ASSERT_TRUE(r) << r.error();
    // A sub-account's parent that cannot be read is not "invalid".
    auto a = Post("/accounts", {{"name", "Cash"}, {"code", "1100"}, {"parentID", id}});
    EXPECT_EQ(a.api_status(), 1);
    EXPECT_EQ(a.error_reason(), "Database error");
}

TEST_F(ChartOfAccountsTest, LookUpsForDocuments) {
    int64_t assets = CreateAccount("Assets", "1000", "BSL");
    int64_t receivable = CreateAccount("Receivable", "1130", "BSL", assets);
    int64_t payable = CreateAccount("Payable", "2130", "BSR");
    // For contact 7 and the receivable account 1130 the codes that count begin with "11307-". Four
    // do: 11307-1, 11307-4, 11307-9-1 and 11307-x. 113071 has no hyphen after the 7, and 11308-6
    // belongs to contact 8.
    for (const char* code : {"11307-1", "11307-4", "11307-9-1", "11307-x", "113071", "11308-6"})
        CreateAccount("Customer", code, "", receivable);
    // Rows marked "D" are drafts and stay out of the balance. Payable has nothing else, and the
    // 999 on Assets would be obvious if it were counted.
    AddJournalRow(payable, "D", 0, 50);
    AddJournalRow(assets, "C", 100, 0);
    AddJournalRow(assets, "C", 0, 30.5);
    AddJournalRow(assets, "D", 999, 0);

    auto r = database().read([&](db::Conn& c) -> db::Result<bool> {
        auto got = services::GetAccountByID(c, receivable);
        EXPECT_TRUE(got && got->Code == "1130");
        auto missing = services::GetAccountByID(c, 999);
        EXPECT_EQ(ErrorOf(missing), "Account not found");

        EXPECT_EQ(services::IsSubAccountsExist(c, assets), true);
        EXPECT_EQ(services::IsSubAccountsExist(c, payable), false);

        // 100 less 30.5, from the two rows marked "C".
        EXPECT_EQ(services::GetAccountBalanceByAccountID(c, assets), 69.5);
        // A balance of 0 here is a real answer, unlike the failed read in the test above, which
        // gives no value.
        EXPECT_EQ(services::GetAccountBalanceByAccountID(c, payable), 0.0);  // drafts only

        auto rec = services::GetAccountByID(c, receivable);
        auto pay = services::GetAccountByID(c, payable);
        // Payable has the code 2130 and no account begins with "21307-", so its count is 0 while
        // the receivable one is 4.
        auto n = services::getContactReceivablePayableAccountsCount(c, 7, *rec, *pay);
        EXPECT_TRUE(n && n->receivable == 4 && n->payable == 0);
        return true;
    });
    ASSERT_TRUE(r) << r.error();
}

}  // namespace
}  // namespace tolva::test
