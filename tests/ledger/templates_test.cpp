// Journal entry templates: whole amounts, leaf rows, replaced rows.
#include "tests/ledger/journal_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

// The amounts are json and not integers so that a test can send 12.5 or 12.0. The helper also
// serves as the expected value: rows in answers are compared whole, so an added or missing key
// would fail.
json tplRow(int64_t account, json debit, json credit) {
    return {{"account_id", account}, {"debit", std::move(debit)}, {"credit", std::move(credit)}};
}

TEST_F(JournalFixture, TemplatesTakeWholeAmountsOnLeafAccounts) {
    struct Case {
        const char* what;
        json body;
        std::string error;
    };
    int64_t cash = chart_.cash, capital = chart_.capital;
    // The names are labels for failure output. Apart from the one-row case, each entry keeps two
    // rows and spoils one thing, so the message can be traced to it.
    const Case cases[] = {
        {"no name",
         {{"name", ""}, {"accounts", {tplRow(cash, 1, 0), tplRow(capital, 0, 1)}}},
         "Template name is mandatory"},
        {"one row",
         {{"name", "T"}, {"accounts", {tplRow(cash, 1, 0)}}},
         "Template must have minimum two accounts included"},
        {"no account",
         {{"name", "T"}, {"accounts", {tplRow(cash, 1, 0), tplRow(0, 0, 1)}}},
         "AccountID is mandatory"},
        {"unknown account",
         {{"name", "T"}, {"accounts", {tplRow(777, 1, 0), tplRow(cash, 0, 1)}}},
         "Unknown account ID #777"},
        {"both sides",
         {{"name", "T"}, {"accounts", {tplRow(cash, 1, 1), tplRow(capital, 0, 1)}}},
         "Account must have only debit or credit"},
        {"no side",
         {{"name", "T"}, {"accounts", {tplRow(cash, 0, 0), tplRow(capital, 0, 1)}}},
         "Account must have at least debit or credit"},
        {"group account",
         {{"name", "T"}, {"accounts", {tplRow(cash, 5, 0), tplRow(chart_.equity, 0, 5)}}},
         "Only child accounts are allowed to use"},
    };
    for (const auto& c : cases) EXPECT_EQ(Post("/journalentrytpl", c.body).error_reason(), c.error) << c.what;

    // A fraction is a decoding error; so is a whole number written as a fraction.
    for (json amount : {json(12.5), json(12.0)}) {
        // json(12.0) is written as "12.0", so it is refused although its value is whole: the
        // decoder goes by how the number is written.
        auto a = Post("/journalentrytpl",
                      {{"name", "T"}, {"accounts", {tplRow(cash, amount, 0), tplRow(capital, 0, 1)}}});
        EXPECT_EQ(a.api_status(), 1);
        EXPECT_NE(a.error_reason().find("json: cannot unmarshal number"), std::string::npos)
            << a.error_reason();
    }
    // Neither the rule failures nor the decoding errors may leave a template behind.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entry_tpls"), 0);

    // Templates need not balance; negative amounts pass.
    auto a =
        Post("/journalentrytpl",
             {{"name", "Rent"},
              {"accounts", {tplRow(cash, 100, 0), tplRow(capital, 0, 50), tplRow(chart_.sales, -3, 0)}}});
    // The debits come to 100 - 3 = 97 against a credit of 50, and the template is still accepted.
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["accounts"][0], tplRow(cash, 100, 0));
    EXPECT_GT(a.result()["Added"].get<int64_t>(), 0);
    std::string id = std::to_string(int64_t(a.result()["id"]));

    // Sends two rows where three were stored.
    auto u = Put("/journalentrytpl/" + id,
                 {{"name", "Rent 2"}, {"accounts", {tplRow(cash, 7, 0), tplRow(capital, 0, 7)}}});
    ASSERT_EQ(u.api_status(), 0) << u.body;
    // Counts the whole table, which is fair because this is the sole template. Rows added to the
    // old ones would give 5, so 2 shows they were replaced.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entry_tpl_accounts"), 2);
    // The update didn't send Added, so the stored value has to survive it.
    EXPECT_EQ(u.result()["Added"], a.result()["Added"]);
    auto got = Get("/journalentrytpl/" + id);
    EXPECT_EQ(got.result()["name"], "Rent 2");
    EXPECT_EQ(got.result()["accounts"][1], tplRow(capital, 0, 7));
    auto list = Get("/journalentrytpl");
    ASSERT_EQ(list.result().size(), 1u);
    EXPECT_EQ(list.result()[0]["accounts"].size(), 2u);

    EXPECT_EQ(Del("/journalentrytpl/" + id).api_status(), 0);
    // Deleting a template that is already gone succeeds as well, so a repeated request does no
    // harm; reading it is what reports that it isn't found.
    EXPECT_EQ(Del("/journalentrytpl/" + id).api_status(), 0);
    // The account rows must go with their template, or they would be left without an owner.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entry_tpl_accounts"), 0);
    EXPECT_EQ(Get("/journalentrytpl/" + id).error_reason(), "Journal entry template not found");
}

}  // namespace
}  // namespace tolva::test
