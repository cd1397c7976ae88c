// Default accounts through the API: classes, leaf-only rows saved together,
// the lowest id of a class wins, the "missing_defaultaccounts" notification.
#include "api/services/ledger/default_accounts.h"

#include <string>
#include <vector>

#include "api/helpers/notifications.h"
#include "tests/ledger/ledger_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

// The order counts: the first test compares this list as a JSON array with the answer of
// /defaultaccounts/classes, and arrays are equal only when their elements match place by place.
// The notification test walks the same list to fill the classes.
const std::vector<std::string> kClasses = {
    "INVOICE", "PURCHASE_INVOICE", "SALE", "SETTLEMENT", "PROFITLOSS", "EXT_WITHHOLDING", "BANK_SERVICE_FEE"};

// Takes a new snapshot on each call, so it shows the state after the last request or check rather
// than one remembered from before.
bool Missing() {
    return helpers::NotificationsSnapshot().contains("missing_defaultaccounts");
}

// The two accounts under group_ make it a parent, which the leaf-only rule refuses, while leaf_
// and other_ stay usable. The base SetUp has to run first, because the accounts are created
// through the API with the administrator's token it makes.
class DefaultAccountsTest : public LedgerTest {
  protected:
    void SetUp() override {
        LedgerTest::SetUp();
        group_ = CreateAccount("Group", "1000", "BSL");
        leaf_ = CreateAccount("Leaf", "1100", "BSL", group_);
        other_ = CreateAccount("Other", "1200", "BSL", group_);
    }
    // A save body: one new row per (class, account id).
    static std::string Rows(const std::vector<std::pair<std::string, int64_t>>& rows) {
        // Starting from an explicit array keeps an empty argument as [] in the body instead of
        // null.
        json list = json::array();
        for (const auto& [cls, id] : rows) list.push_back({{"class", cls}, {"account_id", id}});
        return json{{"accounts", list}}.dump();
    }
    int64_t group_ = 0, leaf_ = 0, other_ = 0;
};

TEST_F(DefaultAccountsTest, ClassesAndTheRowOfOneClass) {
    EXPECT_EQ(Get("/defaultaccounts/classes").result(), json(kClasses));
    // Three outcomes are kept apart here: SALES reaches the service and is refused as a class,
    // sale and SALE2 end in a plain 404, and SALE is a valid class that merely has no row yet.
    EXPECT_EQ(Get("/defaultaccounts/class/SALES").error_reason(), "Class is invalid");
    EXPECT_EQ(Get("/defaultaccounts/class/sale").status, 404);
    EXPECT_EQ(Get("/defaultaccounts/class/SALE2").status, 404);
    EXPECT_EQ(Get("/defaultaccounts/class/SALE").error_reason(), "Default account not found");
    EXPECT_EQ(Get("/defaultaccounts").result(), json::array());

    ASSERT_EQ(
        Call("POST", "/defaultaccounts", Rows({{"PURCHASE_INVOICE", leaf_}, {"BANK_SERVICE_FEE", other_}}))
            .api_status(),
        0);
    auto p = Get("/defaultaccounts/class/PURCHASE_INVOICE");
    EXPECT_EQ(p.result()["class"], "PURCHASE_INVOICE");
    EXPECT_EQ(p.result()["account"]["code"], "1100");
    EXPECT_EQ(Get("/defaultaccounts/class/BANK_SERVICE_FEE").result()["account"]["id"], other_);
    auto all = Get("/defaultaccounts").result();
    ASSERT_EQ(all.size(), 2u);
    // Rows come back in the order they were saved, so the second one is BANK_SERVICE_FEE with the
    // account named Other.
    EXPECT_EQ(all[1]["account"]["name"], "Other");
}

TEST_F(DefaultAccountsTest, RowsAreValidatedFirstAndSavedTogether) {
    struct Case {
        json row;
        std::string error;
    };
    // An unknown class answers the same text as an empty one. The last two cases use a valid
    // class, so the account is what fails: 0 counts as not given, and group_ is refused because it
    // has children.
    const Case cases[] = {
        {{{"class", ""}, {"account_id", 2}}, "Class in mandatory"},
        {{{"class", "SALES"}, {"account_id", 2}}, "Class in mandatory"},
        {{{"class", "SALE"}, {"account_id", 0}}, "AccountID is mandatory"},
        {{{"class", "SALE"}, {"account_id", group_}}, "Only child accounts are allowed to use"},
    };
    for (const auto& c : cases) {
        // The failing row comes third: nothing of the request is stored.
        json body = {{"accounts", json::array({{{"class", "INVOICE"}, {"account_id", leaf_}},
                                               {{"class", "SALE"}, {"account_id", other_}},
                                               c.row})}};
        auto a = Call("POST", "/defaultaccounts", body.dump());
        EXPECT_EQ(a.error_reason(), c.error) << c.row.dump();
        EXPECT_EQ(SqlInt("SELECT count(*) FROM default_accounts"), 0) << c.row.dump();
    }
    // A number in place of the list must give some error; its wording is left open.
    EXPECT_FALSE(Call("POST", "/defaultaccounts", "{\"accounts\":5}").error_reason().empty());

    // An existing row is rewritten by its id; the nested account is not used.
    auto saved = Call("POST", "/defaultaccounts", Rows({{"SALE", leaf_}}));
    ASSERT_EQ(saved.api_status(), 0) << saved.body;
    int64_t id = saved.result()[0]["id"];
    // The nested account names group_, which would be refused if it were read. The answer below
    // carries other_, so account_id alone decides.
    json body = {
        {"accounts",
         json::array(
             {{{"id", id}, {"class", "SALE"}, {"account_id", other_}, {"account", {{"id", group_}}}}})}};
    auto re = Call("POST", "/defaultaccounts", body.dump());
    ASSERT_EQ(re.api_status(), 0) << re.body;
    EXPECT_EQ(re.result().size(), 1u);
    EXPECT_EQ(re.result()[0]["account_id"], other_);
    EXPECT_EQ(re.result()[0]["account"]["id"], 0);  // answered without the joined account
}

TEST_F(DefaultAccountsTest, TheLowestIdOfAClassWins) {
    // other_ is saved first and so gets the lower row id, although its account was created after
    // leaf_. The expected other_ therefore shows that the id of the default row decides, not the
    // id of the account.
    ASSERT_EQ(Call("POST", "/defaultaccounts", Rows({{"INVOICE", other_}, {"INVOICE", leaf_}})).api_status(),
              0);
    EXPECT_EQ(Get("/defaultaccounts/class/INVOICE").result()["account"]["id"], other_);

    // The lambda returns true whatever the lookups give: the expectations inside judge them, and r
    // only tells whether the read itself worked.
    auto r = database().read([&](db::Conn& c) -> db::Result<bool> {
        auto got = services::GetDefaultAccountByClass(c, "INVOICE");
        EXPECT_TRUE(got && got->ID == other_);
        EXPECT_EQ(ErrorOf(services::GetDefaultAccountByClass(c, "SALE")), "Default account not found");
        return true;
    });
    ASSERT_TRUE(r);

    // A row whose account is gone gives an empty account.
    Sql("DELETE FROM accounts WHERE id = " + std::to_string(other_));
    auto gone =
        database().read([&](db::Conn& c) { return services::GetDefaultAccountByClass(c, "INVOICE"); });
    ASSERT_TRUE(gone);
    // The lookup succeeds although the account is gone, so success alone does not prove that an
    // account was found; the ID has to be looked at too.
    EXPECT_EQ(gone->ID, 0);
}

TEST_F(DefaultAccountsTest, MissingDefaultAccountsNotification) {
    // Every class but SETTLEMENT: still missing, since the class starts at 0.
    std::vector<std::pair<std::string, int64_t>> rows;
    for (const auto& cls : kClasses)
        if (cls != "SETTLEMENT") rows.emplace_back(cls, leaf_);
    ASSERT_EQ(Call("POST", "/defaultaccounts", Rows(rows)).api_status(), 0);
    ASSERT_TRUE(Missing());
    auto n = helpers::NotificationsSnapshot().at("missing_defaultaccounts");
    EXPECT_EQ(n.Type, "ERROR");
    EXPECT_EQ(n.Service, "defaultaccounts");
    EXPECT_EQ(n.Caption, "Default accounts");
    EXPECT_EQ(n.Message, "One or more default accounts have not been set");

    // Saving the last class clears the notification without a separate check, so the save itself
    // looks at the state again.
    ASSERT_EQ(Call("POST", "/defaultaccounts", Rows({{"SETTLEMENT", other_}})).api_status(), 0);
    EXPECT_FALSE(Missing());

    // The check as the login runs it.
    Sql("UPDATE default_accounts SET account_id = 0 WHERE class = 'SALE'");
    // The SQL update goes past the service, so the check must be called by hand. The SALE row
    // still exists, but an account_id of 0 counts as not set.
    services::DefaultAccounts::CheckStatus(database());
    EXPECT_TRUE(Missing());
}

}  // namespace
}  // namespace tolva::test
