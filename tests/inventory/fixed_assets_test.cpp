// The fixed-asset register through the API: the field rules in their
// order, the answers of each route, the prefix search and deletion.
#include <string>

#include "tests/inventory/fixed_assets_fixture.h"

namespace tolva::test {
namespace fixed_assets_routes {

using nlohmann::json;

// Each case spoils a valid body, so the expected text can come only from the patched fields. Where
// two fields are bad, as in the first case, the answer shows which rule is checked earlier: the
// name before the code.
TEST_F(FixedAssetsTest, FieldRulesAnswerTheFirstFailureAndStoreNothing) {
    struct Case {
        const char* what;
        json patch;
        std::string text;  // "" : accepted
    };
    // The texts are compared whole, down to the trailing space after "is invalid." in the account
    // messages. In "2023-1-5" the year and its dash are read first, so the message quotes only the
    // rest, "1-5", against the two-digit month "01".
    const Case cases[] = {
        {"no name and no code", {{"name", ""}, {"code", ""}}, "Asset name is mandatory"},
        {"no code", {{"code", ""}}, "Asset code is mandatory"},
        {"no purchase date", {{"purchase_date", ""}}, "Asset purchase date is empty"},
        {"purchase date without zeros",
         {{"purchase_date", "2023-1-5"}},
         "parsing time \"2023-1-5\" as \"2006-01-02\": cannot parse \"1-5\" as \"01\""},
        {"no starting date", {{"starting_date", ""}}, "Asset starting date is empty"},
        {"starting date of another form",
         {{"starting_date", "1/15/2023"}},
         "parsing time \"1/15/2023\" as \"2006-01-02\": cannot parse \"1/15/2023\" as \"2006\""},
        {"price beyond the limit",
         {{"starting_price", 1e13}},
         "starting_price must be a number between -1000000000000 and 1000000000000"},
        {"rate 0", {{"amortization", 0}}, "Asset amortization percentage is 0%"},
        {"rate 101", {{"amortization", 101}}, "Asset amortization percentage is greater than 100%"},
        {"rate -100 (would divide by zero)",
         {{"amortization", -100}},
         "Asset amortization percentage is -100%"},
        {"lower-case type",
         {{"amortization_type", "y"}},
         "Asset amortization type is invalid (M - monthly, Q - quarterly, Y - yearly)"},
        {"no expense account", {{"expense_account_id", 0}}, "Asset expense account is mandatory"},
        {"unknown expense account", {{"expense_account_id", 999999}}, "Expense account id is invalid. "},
        {"no amortisation account",
         {{"amortization_account_id", 0}},
         "Asset amortization account is mandatory"},
        {"unknown amortisation account",
         {{"amortization_account_id", 999999}},
         "Amortization account id is invalid. "},
        {"BSR amortisation account",
         {{"amortization_account_id", revenue_}},
         "Amortization account is not activa account"},
        {"ISE amortisation account",
         {{"amortization_account_id", expense_}},
         "Amortization account is not activa account"},
        {"no fixed-assets account", {{"fixed_assets_account_id", 0}}, "Fixed assets account is mandatory"},
        {"unknown fixed-assets account",
         {{"fixed_assets_account_id", 999999}},
         "Fixed assets account id is invalid. "},
        {"BSR fixed-assets account",
         {{"fixed_assets_account_id", revenue_}},
         "Fixed assets account is not activa account"},
    };
    for (const auto& c : cases) {
        // A fresh body for each case keeps one patch from leaking into the next; update replaces
        // the named keys and leaves the others valid.
        json body = Body();
        body.update(c.patch);
        EXPECT_EQ(Post("/fixedassets", body).error_reason(), c.text) << c.what;
    }
    // One count after the loop is enough, since a row stored by any refused post would still be
    // there.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM fixed_assets"), 0);

    // Accepted at the edges: rate 100 and a negative rate, any type of
    // expense account, no unit, a negative price.
    const json accepted[] = {
        {{"amortization", 100}},
        {{"amortization", -5}},
        {{"expense_account_id", revenue_}},
        {{"unit_id", 0}, {"purchase_price", -10}},
    };
    for (const auto& patch : accepted) {
        json body = Body();
        body.update(patch);
        // Create answers 0 for a refusal, so a positive id means the asset was accepted. All four
        // bodies share one name and code, so the test also relies on duplicates being allowed.
        EXPECT_GT(Create(body), 0) << patch.dump();
    }
    EXPECT_EQ(SqlInt("SELECT count(*) FROM fixed_assets"), 4);

    // An account removed meanwhile no longer serves.
    Sql("UPDATE accounts SET deleted = '2024-01-01T00:00:00Z' WHERE id = " + std::to_string(asset_));
    // The account row still exists with its deletion time set, yet the answer is the same as for
    // an id that was never there.
    EXPECT_EQ(Post("/fixedassets", Body()).error_reason(), "Fixed assets account id is invalid. ");
}

TEST_F(FixedAssetsTest, RoutesAnswerTheAssetWithItsReferences) {
    auto created = Post("/fixedassets", Body());
    ASSERT_EQ(created.api_status(), 0) << created.body;
    const json& c = created.result();
    const int64_t id = c["id"];
    EXPECT_EQ(c["name"], "Laptop");
    EXPECT_EQ(c["starting_date"], "2023-01-15");
    EXPECT_EQ(c["expense_account"]["code"], "6910");
    EXPECT_EQ(c["amortization_account"]["code"], "1391");
    EXPECT_EQ(c["fixed_assets_account"]["code"], "1392");
    EXPECT_EQ(c["unit"]["id"], 0);  // a new asset is answered without its unit
    EXPECT_EQ(c["UUID"].get<std::string>().size(), 27u);

    auto got = Get("/fixedassets/" + std::to_string(id));
    ASSERT_EQ(got.api_status(), 0) << got.body;
    EXPECT_EQ(got.result()["unit"]["name"], "pcs");
    EXPECT_EQ(got.result()["fixed_assets_account"]["name"], "Equipment");
    EXPECT_EQ(Get("/fixedassets/999999").error_reason(), "Fixed asset not found");

    // The path's id wins over the body's; the stored row changes.
    json changed = Body("Laptop Pro");
    changed["id"] = 999;
    changed["amortization_type"] = "Q";
    auto put = Put("/fixedassets/" + std::to_string(id), changed);
    ASSERT_EQ(put.api_status(), 0) << put.body;
    EXPECT_EQ(put.result()["id"], id);
    EXPECT_EQ(put.result()["name"], "Laptop Pro");
    EXPECT_EQ(
        SqlInt("SELECT count(*) FROM fixed_assets WHERE name = 'Laptop Pro' AND amortization_type = 'Q'"), 1);
    // Only the rate differs from the body accepted just above, so the refusal shows that an update
    // applies the field rules too.
    json bad = changed;
    bad["amortization"] = 0;
    EXPECT_EQ(Put("/fixedassets/" + std::to_string(id), bad).error_reason(),
              "Asset amortization percentage is 0%");
    // The body is valid here, so it is the missing row that refuses. The text differs from the one
    // GET gives for the same id.
    EXPECT_EQ(Put("/fixedassets/999999", changed).error_reason(), "record not found");
    EXPECT_EQ(Post("/fixedassets", json::array()).api_status(), 1);  // not a record
}

// The four assets separate the ways to match: "Laptop" by its name, "Printer" by its code LAP-002,
// while "Old laptop" holds the word but does not begin with it and must stay out.
TEST_F(FixedAssetsTest, ListFindsNameOrCodePrefixesAndDeletionFollowsSynchronisation) {
    const int64_t laptop = Create(Body("Laptop", "A-1"));
    const int64_t coded = Create(Body("Printer", "LAP-002"));
    const int64_t old = Create(Body("Old laptop", "B-1"));
    const int64_t percent = Create(Body("50% share", "S-1"));
    ASSERT_GT(laptop * coded * old * percent, 0);
    // Ids are kept in the order of the answer, so the comparisons below also fix that order: the
    // asset created first comes first.
    auto ids = [&](const std::string& q) {
        auto a = Get("/fixedassets" + q);
        EXPECT_EQ(a.api_status(), 0) << a.body;
        std::vector<int64_t> out;
        for (const auto& row : a.result()) out.push_back(row["id"]);
        return out;
    };
    EXPECT_EQ(ids("?q=Lap"), (std::vector<int64_t>{laptop, coded}));
    EXPECT_EQ(ids("?q=lap"), (std::vector<int64_t>{laptop, coded}));
    // %25 is the URL form of a percent sign. Passed unescaped into a LIKE pattern it would match
    // all four assets; here no name or code begins with it.
    EXPECT_EQ(ids("?q=%25"), std::vector<int64_t>{});  // a wildcard matches only itself
    // The decoded search is "50%", which is how "50% share" begins.
    EXPECT_EQ(ids("?q=50%25"), std::vector<int64_t>{percent});
    // An empty search filters nothing, so all four assets come back.
    EXPECT_EQ(ids("?q=").size(), 4u);
    auto all = Get("/fixedassets");
    EXPECT_EQ(all.result()[0]["unit"]["name"], "pcs");
    EXPECT_EQ(all.result()[0]["amortization_account"]["code"], "1391");

    // A synchronised asset stays as a soft-deleted row; another goes for good.
    Sql("UPDATE fixed_assets SET server_id = 7 WHERE id = " + std::to_string(old));
    for (int64_t id : {laptop, old}) {
        auto d = Del("/fixedassets/" + std::to_string(id));
        EXPECT_EQ(d.api_status(), 0) << d.body;
        EXPECT_EQ(d.result(), "");
    }
    // The query does not filter on the deleted column, so a row that was only marked would still
    // be counted; 0 means it is gone.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM fixed_assets WHERE id = " + std::to_string(laptop)), 0);
    EXPECT_EQ(
        SqlInt("SELECT count(*) FROM fixed_assets WHERE deleted IS NOT NULL AND id = " + std::to_string(old)),
        1);
    // The printer and the 50% share remain: the marked row is hidden from the list although it is
    // still in the table.
    EXPECT_EQ(ids("").size(), 2u);
    EXPECT_EQ(Get("/fixedassets/" + std::to_string(old)).error_reason(), "Fixed asset not found");
    // Deleting a marked row again is answered just like deleting an id that never existed.
    EXPECT_EQ(Del("/fixedassets/" + std::to_string(old)).error_reason(), "record not found");
    EXPECT_EQ(Del("/fixedassets/999999").error_reason(), "record not found");
}

}  // namespace fixed_assets_routes
}  // namespace tolva::test
