// Opening balances: the record and its one confirmed entry, stored together
// or not at all.
#include "tests/ledger/journal_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

// Each test builds a request body with ob and r, posts it to /openingbalance and then counts what
// the database holds. A refusal therefore has to show both its error text and unchanged tables.
class OpeningBalanceTest : public JournalFixture {
  protected:
    void SetUp() override {
        // The base comes first: it prepares the company and chart_, which AddYear and the tests
        // build on.
        JournalFixture::SetUp();
        // 2024 is the only year added here. The dates that should succeed lie inside it, and the
        // 2025 case depends on falling outside it.
        AddYear("2024-01-01", "2024-12-31");
    }
    // An empty name leaves the key out altogether, so the service has to make up its own name from
    // the date.
    static json ob(const std::string& date, json rows, const std::string& name = "") {
        json b = {{"date", date}, {"accounts", std::move(rows)}};
        if (!name.empty()) b["name"] = name;
        return b;
    }
    static json r(int64_t account, double debit, double credit) {
        return {{"account_id", account}, {"debit", debit}, {"credit", credit}};
    }
    // Packs two counts into one number, so that one comparison covers both tables: 1001 is one
    // balance with one entry, 1000 a balance without its entry, 0 neither. The digits stay
    // readable while there are fewer than 1000 entries.
    int64_t Stored() {
        return SqlInt("SELECT count(*) FROM opening_balances") * 1000 +
               SqlInt("SELECT count(*) FROM journal_entries");
    }
};

TEST_F(OpeningBalanceTest, RefusalsStoreNothing) {
    int64_t cash = chart_.cash, bank = chart_.bank, capital = chart_.capital;
    struct Case {
        const char* what;
        json body;
        std::string error;
    };
    // The order of the checks shows in the expected texts. Account 99 is named although a group
    // account stands in the row before it, so unknown accounts are looked for in all rows first.
    // In the cents case 99.994 rounds to 99.99 against 100.00.
    const Case cases[] = {
        {"no date", ob("", json::array({r(cash, 1, 0), r(capital, 0, 1)})),
         "Open balance date can't be empty"},
        {"first unknown account named",
         ob("2024-01-01", json::array({r(12, 1, 0), r(cash, 0, 1), r(13, 1, 0)})),
         "Account with id 12 is invalid"},
        {"unknown account after a group",
         ob("2024-01-01", json::array({r(chart_.assets, 1, 0), r(99, 0, 1)})),
         "Account with id 99 is invalid"},
        {"group account", ob("2024-01-01", json::array({r(chart_.assets, 1, 0), r(capital, 0, 1)})),
         "Only child accounts are allowed to use"},
        {"equal sides", ob("2024-01-01", json::array({r(cash, 50, 50), r(capital, 0, 0)})),
         "Debit and credit can't be equal on same account"},
        {"both sides", ob("2024-01-01", json::array({r(cash, 50, 20), r(capital, 0, 30)})),
         "Debit and credit can't be both greater than 0 on same account"},
        {"sums differ in cents", ob("2024-01-01", json::array({r(cash, 100, 0), r(capital, 0, 99.994)})),
         "Total debit and total credit to not match"},
        {"one row left for the entry", ob("2024-01-01", json::array({r(cash, 0, 0), r(bank, 0, 0)})),
         "Journal entry must have minimum two accounts included"},
        {"no active year: rolled back after the insert",
         ob("2025-01-01", json::array({r(cash, 10, 0), r(capital, 0, 10)})),
         "No active accounting year found"},
    };
    for (const auto& c : cases) EXPECT_EQ(Post("/openingbalance", c.body).error_reason(), c.error) << c.what;
    // Month 13 is tested apart from the table because only the date has to appear in the message,
    // not a fixed text.
    auto bad = Post("/openingbalance", ob("2024-13-01", json::array({r(cash, 1, 0), r(capital, 0, 1)})));
    EXPECT_NE(bad.error_reason().find("2024-13-01"), std::string::npos) << bad.error_reason();
    // One count after all the refusals is enough, since anything left behind by one of them would
    // still be there.
    EXPECT_EQ(Stored(), 0);
}

TEST_F(OpeningBalanceTest, StoresOneConfirmedEntryWithRoundedSums) {
    // 0.1 + 0.2 against 0.3: the sums are compared in cents, as the gate does.
    auto a = Post("/openingbalance",
                  ob("2024-01-01", json::array({r(chart_.cash, 0.1, 0), r(chart_.sales, 0, 0),
                                                r(chart_.bank, 0.2, 0), r(chart_.capital, 0, 0.3)})));
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result(), "");
    // One balance and one entry: 1 * 1000 + 1.
    EXPECT_EQ(Stored(), 1001);

    auto entries = Get("/journalentries?date_start=2024-01-01&date_end=2024-01-01");
    // Stops the test here if the list is empty, as its first element is read next.
    ASSERT_EQ(entries.result().size(), 1u);
    const json& e = entries.result()[0];
    EXPECT_EQ(e["status"], "C");
    EXPECT_EQ(e["name"], "Opening balance 2024-01-01");
    EXPECT_EQ(e["username"], "");
    int64_t ob_id = SqlInt("SELECT id FROM opening_balances");
    EXPECT_EQ(e["opening_balance_id"], ob_id);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM opening_balances WHERE name = 'Opening balance 2024-01-01' AND "
                     "balance_date = '2024-01-01' AND length(uuid) = 27"),
              1);
    // The row without an amount is left out; every row keeps Sorting 0.
    ASSERT_EQ(e["accounts"].size(), 3u);
    std::vector<std::string> codes;
    for (const auto& row : e["accounts"]) {
        codes.push_back(row["code"]);
        EXPECT_EQ(row["sorting"], 0);
    }
    // The codes come back in the order posted, cash, bank, capital, with the zero sales row gone
    // from between them.
    EXPECT_EQ(codes, (std::vector<std::string>{"1010", "1020", "3010"}));

    // The entry is the balance's: it cannot be unconfirmed, and deleting it
    // removes the balance with it.
    std::string id = std::to_string(int64_t(e["id"]));
    // Has to run before the delete below, which takes the entry away.
    EXPECT_EQ(Put("/journalentries/unconfirm/" + id, json::object()).error_reason(),
              "This transaction cannot be unconfirmed");
    EXPECT_EQ(Del("/journalentries/" + id).api_status(), 0);
    EXPECT_EQ(Stored(), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entry_accounts"), 0);

    // A named balance keeps its name for itself and its entry.
    auto named =
        Post("/openingbalance",
             ob("2024-02-01", json::array({r(chart_.cash, 5, 0), r(chart_.capital, 0, 5)}), "Start"));
    ASSERT_EQ(named.api_status(), 0) << named.body;
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entries WHERE name = 'Start'"), 1);
}

TEST_F(OpeningBalanceTest, NeedsTheRightToAdd) {
    // The role admits the clerk to the route, but the rights text gives V alone, so it is the
    // missing A that refuses the post.
    int64_t clerk = AddUser("clerk", 0, R"({"OpeningBalance":"VX"})", {"accountingadmin"});
    auto a = api().post("/openingbalance",
                        ob("2024-01-01", json::array({r(chart_.cash, 1, 0), r(chart_.capital, 0, 1)})).dump(),
                        TokenFor(clerk, "clerk"));
    EXPECT_EQ(a.error_reason(), "Access is denied. Please check user rights");
    EXPECT_EQ(Stored(), 0);
}

}  // namespace
}  // namespace tolva::test
