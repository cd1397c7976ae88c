// The item catalogue through the API: type rules, unique codes, paging, the
// list of a user without the right to view, deletion and the picker.
#include <string>

#include "api/db/orm.h"
#include "tests/sales/sales_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

// Every test starts from an empty items table and three account ids looked up afresh. Requests go
// through the API with Post, Put, Get and Del, while Sql and SqlInt work on the tables directly,
// to seed rows in bulk or to check what a request really stored. Body gives a request that is
// accepted as it stands, tests change single fields of it, and Create posts it and hands back the
// new id for later paths and queries.
class ItemsTest : public SalesTest {
  protected:
    void SetUp() override {
        SalesTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so without this check
        // the queries below would run on a half-built fixture.
        if (HasFatalFailure()) return;
        Sql("DELETE FROM items");  // start from an empty catalogue
        revenue_ = SqlInt("SELECT id FROM accounts WHERE type = 'ISR' ORDER BY id LIMIT 1");
        expense_ = SqlInt("SELECT id FROM accounts WHERE type = 'ISE' ORDER BY id LIMIT 1");
        asset_ = SqlInt("SELECT id FROM accounts WHERE type = 'BSL' ORDER BY id LIMIT 1");
        // The product is 0 as soon as one id is 0, so one check covers all three accounts.
        ASSERT_GT(revenue_ * expense_ * asset_, 0);
    }
    // Complete for types P and S. With type "I" the caller must add inventory_account_id, or the
    // request is refused.
    json Body(const std::string& name, const std::string& type = "P") const {
        return {{"name", name}, {"type", type}, {"sales_account_id", revenue_}, {"purchase_account_id", expense_}};
    }
    // A refusal is recorded as a non-fatal failure and gives 0, so the test runs on and the id is
    // never read from an error answer.
    int64_t Create(const json& body) {
        auto a = Post("/items", body);
        EXPECT_EQ(a.api_status(), 0) << a.body;
        return a.api_status() == 0 ? a.result()["id"].get<int64_t>() : 0;
    }
    // The tests use revenue_ and expense_ as valid sales and purchase accounts. asset_ is refused
    // in both of those places but accepted as an inventory account.
    int64_t revenue_ = 0, expense_ = 0, asset_ = 0;
};

TEST_F(ItemsTest, FieldRulesAnswerTheirTexts) {
    struct Case {
        // Printed when the case fails, to tell apart cases that expect the same text.
        const char* what;
        json patch;
        const char* text;
    };
    const Case cases[] = {
        {"no name", {{"name", ""}}, "Item name is mandatory"},
        {"lower-case type", {{"type", "p"}}, "Item type must be P - product, S - service, I - inventory item"},
        {"two letters", {{"type", "PS"}}, "Item type must be P - product, S - service, I - inventory item"},
        {"no sales account", {{"sales_account_id", 0}}, "Sales account is mandatory"},
        {"unknown sales account", {{"sales_account_id", 999999}}, "Sales account is invalid"},
        {"balance-sheet sales account", {{"sales_account_id", asset_}},
         "Sales account can be only revenue or expence account"},
        {"no purchase account", {{"purchase_account_id", 0}}, "Purchase account is mandatory"},
        {"unknown purchase account", {{"purchase_account_id", 999999}}, "Purchase account is invalid"},
        {"balance-sheet purchase account", {{"purchase_account_id", asset_}},
         "Purchase account can be only revenue or expence account"},
        {"inventory item without its account", {{"type", "I"}}, "Inventory account is mandatory"},
        {"unknown inventory account", {{"type", "I"}, {"inventory_account_id", 999999}},
         "Inventory account is invalid"},
        {"negative inventory account", {{"type", "I"}, {"inventory_account_id", -4}},
         "Inventory account is invalid"},
        {"price beyond an amount", {{"price", 1e13}}, "price must be a number between -1000000000000 and 1000000000000"},
        {"purchase price beyond an amount", {{"purchase_price", -1e13}},
         "purchase_price must be a number between -1000000000000 and 1000000000000"},
    };
    for (const auto& c : cases) {
        json body = Body("Widget");
        // update() overwrites keys that exist and adds the others, so each case breaks one rule of
        // a valid body. {"type": "I"} replaces "P" and keeps both accounts, which leaves the
        // missing inventory account as the only reason to refuse.
        body.update(c.patch);
        EXPECT_EQ(Post("/items", body).error_reason(), c.text) << c.what;
    }
    // Refused requests must leave no row behind.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM items"), 0);

    // An inventory item keeps its account of any type; a product drops one.
    json stock = Body("Stock", "I");
    stock["inventory_account_id"] = asset_;
    auto a = Post("/items", stock);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["inventory_account_id"], asset_);
    EXPECT_EQ(a.result()["inventory_account"]["id"], asset_);
    EXPECT_EQ(a.result()["sales_account"]["id"], revenue_);
    json product = Body("Product");
    product["inventory_account_id"] = asset_;
    auto p = Post("/items", product);
    ASSERT_EQ(p.api_status(), 0) << p.body;
    EXPECT_EQ(p.result()["inventory_account_id"], 0);
    // The row is read as well, since the answer alone would not show what was stored.
    EXPECT_EQ(SqlInt("SELECT inventory_account_id FROM items WHERE name = 'Product'"), 0);
}

TEST_F(ItemsTest, CodesAreUniqueWhenGiven) {
    Create(Body("One"));
    Create(Body("Two"));  // two empty codes
    json a1 = Body("A");
    a1["sku"] = "A1";
    int64_t id = Create(a1);
    a1["name"] = "B";
    EXPECT_EQ(Post("/items", a1).error_reason(), "Item with code A1 already exist");
    a1["name"] = "A renamed";
    // The item keeps its own code A1 here, so the uniqueness check has to leave out the row being
    // saved.
    auto saved = Put("/items/" + std::to_string(id), a1);
    EXPECT_EQ(saved.api_status(), 0) << saved.body;
    EXPECT_EQ(Get("/items/" + std::to_string(id)).result()["name"], "A renamed");
    // A code is a value, never a pattern.
    json like = Body("C");
    like["sku"] = "A%";
    // Matched as a pattern, "A%" would hit the stored A1 and be refused as a duplicate.
    EXPECT_EQ(Post("/items", like).api_status(), 0);
}

TEST_F(ItemsTest, ListPagesAHundredAndFilters) {
    // Inserts 250 rows in one statement. Zero-padded names make name order equal number order, and
    // i % 2 puts 125 items in group 1 and 125 in group 0.
    Sql("INSERT INTO items (name, sku, type, product_group_id, vatrate_id, sales_account_id, purchase_account_id) "
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
        "SELECT printf('Thing %03d', i), 'T' || i, 'P', i % 2, 1, " +
        std::to_string(revenue_) + ", " + std::to_string(expense_) + " FROM n");
    auto first = Get("/items");
    // 250 items at 100 a page make two full pages and a third of 50.
    EXPECT_EQ(first.json["total_pages"], 3);
    ASSERT_EQ(first.result().size(), 100u);
    EXPECT_EQ(first.result()[0]["name"], "Thing 001");
    EXPECT_EQ(first.result()[0]["sales_account"]["id"], revenue_);
    EXPECT_EQ(first.result()[0]["vatrate"]["id"], 1);
    EXPECT_EQ(first.result()[0]["vatrate"]["totalrate"], 12);
    auto third = Get("/items?page=3");
    ASSERT_EQ(third.result().size(), 50u);
    EXPECT_EQ(third.result()[0]["name"], "Thing 201");
    for (const char* bad : {"0", "-2", "x", "99999999999999999999999"}) {
        auto a = Get(std::string("/items?page=") + bad);
        EXPECT_EQ(a.api_status(), 0) << bad;
        // For the number too large for an integer only a successful answer is required; which rows
        // it lists is left open.
        if (std::string(bad) != "99999999999999999999999") {
            EXPECT_EQ(a.result()[0]["name"], "Thing 001") << bad;
        }
    }
    EXPECT_EQ(Get("/items?productGroupID=1").json["total_pages"], 2);
    // Group 0 means no filter: the 125 items of group 0 alone would fill 2 pages, not 3.
    EXPECT_EQ(Get("/items?productGroupID=0").json["total_pages"], 3);
    // Matches Thing 001 to Thing 009.
    EXPECT_EQ(Get("/items?q=Thing%2000").result().size(), 9u);
    auto none = Get("/items?q=%25_");  // % and _ match only themselves
    EXPECT_EQ(none.json["total_pages"], 1);
    EXPECT_EQ(none.result().size(), 0u);
    // The value decodes to "1 OR 1=1" and must match nothing. Reading just its leading 1 would
    // give 2 pages, and running it as part of the condition would give 3.
    EXPECT_EQ(Get("/items?productGroupID=1%20OR%201%3D1").json["total_pages"], 1);
    EXPECT_EQ(Get("/items?productGroupID=1%20OR%201%3D1").result().size(), 0u);

    // Without the right to view, the route check answers before the list:
    // no role admits the /items family.
    const std::string token = TokenFor(AddUser("clerk", 0, R"({"Item":"AXEX"})", {"accountingadmin"}), "clerk");
    EXPECT_EQ(api().get("/items", token).error_reason(), "Unauthorized access");
    EXPECT_EQ(api().get("/items/1", token).error_reason(), "Unauthorized access");
}

// The counts of the list and the code look-up of every stored item are
// answered from an index alone: in a large catalogue a visit to each row
// costs seconds.
TEST_F(ItemsTest, CountsAndCodeLookupsReadOnlyAnIndex) {
    // Each condition is paired with its number of placeholders; the two must agree. The empty
    // condition counts the whole table.
    const std::pair<const char*, size_t> counts[] = {{"", 0}, {"sku = ? AND id <> ?", 2}, {"product_group_id = ?", 1}};
    for (const auto& [where, values] : counts) {
        const std::string sql = "EXPLAIN QUERY PLAN " + db::count_text("\"items\"", where, true);
        std::string plan;
        // Column 3 of SQLite's query plan rows holds the readable description of the step.
        auto read = database().read([&](db::Conn& c) {
            return db::query_each(
                c, sql, [&](const db::Statement& r) { plan += r.text(3) + "; "; }, db::Values(values, int64_t{1}));
        });
        ASSERT_TRUE(read) << read.error();
        // SQLite writes COVERING INDEX only when the index holds all the columns the query needs.
        // A plain USING INDEX would still visit the table's rows.
        EXPECT_NE(plan.find("COVERING INDEX idx_items_"), std::string::npos) << sql << ": " << plan;
    }
}

TEST_F(ItemsTest, DeletionRemovesTheItemsStockMovements) {
    int64_t gone = Create(Body("Gone"));
    int64_t other = Create(Body("Other"));
    EXPECT_EQ(Del("/items/999999").error_reason(), "record not found");
    const std::string cols = "INSERT INTO stock_movements (date, item_id, warehouse_id, price, quantity, "
                             "quantity_out, covered, server_id) VALUES ";
    Sql(cols + "('2024-01-01', " + std::to_string(gone) + ", 1, 2, 10, 4, 0, 0)");
    // The last value, server_id, is what separates this row from the one before: 7 here, 0 there.
    Sql(cols + "('2024-01-02', " + std::to_string(gone) + ", 1, 2, -4, 0, 1, 7)");  // synchronised
    Sql(cols + "('2024-01-01', " + std::to_string(other) + ", 1, 3, 5, 0, 0, 0)");
    EXPECT_EQ(Del("/items/" + std::to_string(gone)).api_status(), 0);
    // Counted without a filter on deleted, so the item's row must be gone and not merely marked.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM items"), 1);
    // The unsynchronised movement is gone for good, the synchronised one is
    // soft-deleted; the other item's stock stays.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM stock_movements WHERE item_id = " + std::to_string(gone)), 1);
    // Counted over all items, so this also fails if the other item's movement gets marked.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM stock_movements WHERE deleted IS NOT NULL"), 1);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM stock_movements WHERE deleted IS NULL AND item_id = " +
                     std::to_string(other)),
              1);
}

TEST_F(ItemsTest, PickerListsAHundredItemsThenEveryFixedAsset) {
    Sql("INSERT INTO items (name, sku, type, sales_account_id, purchase_account_id) "
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120) "
        "SELECT printf('Part %03d', i), 'P' || i, CASE i % 3 WHEN 0 THEN 'P' WHEN 1 THEN 'S' ELSE 'I' END, " +
        std::to_string(revenue_) + ", " + std::to_string(expense_) + " FROM n");
    Sql("INSERT INTO fixed_assets (name, code, fixed_assets_account_id) "
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 130) "
        "SELECT 'Part truck ' || i, 'FA' || i, " + std::to_string(asset_) + " FROM n");
    auto all = Get("/item");
    // 100 of the 120 items plus all 130 fixed assets: the limit applies to the items alone.
    ASSERT_EQ(all.result().size(), 230u);
    EXPECT_EQ(all.result()[0]["name"], "Part 001");
    EXPECT_EQ(all.result()[0]["type"], "SERVICE");
    EXPECT_EQ(all.result()[1]["type"], "STOCK ITEM");
    EXPECT_EQ(all.result()[2]["type"], "PRODUCT");
    EXPECT_EQ(all.result()[2]["code"], "P3");
    EXPECT_EQ(all.result()[99]["name"], "Part 100");
    EXPECT_EQ(all.result()[100]["type"], "FIXED ASSET");
    EXPECT_EQ(all.result()[100]["code"], "FA1");
    EXPECT_EQ(all.result()[100]["item"]["fixed_assets_account"]["id"], asset_);
    auto trucks = Get("/item?q=truck%2012");
    ASSERT_EQ(trucks.result().size(), 11u);  // 12, 120..129
    // P110 to P119 lie beyond the first hundred items, so the search has to filter before the
    // limit cuts the list.
    EXPECT_EQ(Get("/item?q=P11").result().size(), 11u);  // by code: P11, P110..P119
    // As a wildcard, % would match every entry; taken literally it matches none.
    EXPECT_EQ(Get("/item?q=%25").result().size(), 0u);
}

}  // namespace
}  // namespace tolva::test
