// The import of items through the real API, on workbooks written by the
// test: how rows are judged and numbered, the references found by rate,
// code and name, and uploads that are refused whole. The cases it shares
// with the customer import (the size limit, a write that fails) are in
// import_cases_test.cpp.
#include "api/helpers/nlohmann_json.h"
//
#include <gtest/gtest.h>

#include "tests/sales/sales_fixture.h"
#include "tests/support/import_counts.h"
#include "tests/support/name_cases.h"
#include "tests/support/real_values.h"
#include "tests/support/xlsx_files.h"

namespace tolva::test {
namespace {

using json = nlohmann::json;

class ItemImportTest : public SalesTest {
  protected:
    void SetUp() override {
        SalesTest::SetUp();
        if (HasFatalFailure()) return;
        Sql("DELETE FROM items");  // start from an empty catalogue
        // A tax whose rates add up to 12.5, a group, and the account codes.
        Sql("INSERT INTO taxes (name, code, type, staterate, countyrate, cityrate, totalrate, "
            "sales_account_id, purchase_account_id) VALUES ('Split', 'S125', 'VAT', 10, 2.5, 0, 12.5, 65, "
            "65)");
        split_tax_ = SqlInt("SELECT id FROM taxes WHERE code = 'S125'");
        Sql("INSERT INTO product_groups (name, description, warehouse_id) VALUES ('Tools', '', 0)");
        sales_ = SqlText("SELECT code FROM accounts WHERE type = 'ISR' ORDER BY id LIMIT 1");
        purchase_ = SqlText("SELECT code FROM accounts WHERE type = 'ISE' ORDER BY id LIMIT 1");
        asset_ = SqlText("SELECT code FROM accounts WHERE type = 'BSL' AND code <> '' ORDER BY id LIMIT 1");
        ASSERT_FALSE(sales_.empty() || purchase_.empty() || asset_.empty());
    }

    // A good row of a product: name, code, type, VAT, unit, group.
    SheetRow Item(const std::string& name, const std::string& code = "", const std::string& type = "P",
                  const std::string& vat = "12", const std::string& unit = "",
                  const std::string& group = "") {
        return {name,      code, "Maker", type, "About " + name, "2", "3", vat, sales_,
                purchase_, "",   unit,    group};
    }
    // A header and `n` good rows named "Row <i>" with the code "C<i>".
    std::string Rows(int n) {
        std::vector<SheetRow> rows = {kHeader};
        for (int i = 1; i <= n; ++i)
            rows.push_back(Item("Row " + std::to_string(i), "C" + std::to_string(i)));
        return Workbook(rows);
    }
    Answer Import(const std::string& book) { return Upload("/items/import", book); }

    const SheetRow kHeader = {"Name", "Code",  "Maker",    "Type",  "Description", "Buy",  "Sell",
                              "VAT",  "Sales", "Purchase", "Stock", "Unit",        "Group"};
    int64_t split_tax_ = 0;
    std::string sales_, purchase_, asset_;
};

TEST_F(ItemImportTest, RowsAreJudgedAndNamedByTheirNumberInTheSheet) {
    Sql("INSERT INTO items (name, sku, type, sales_account_id, purchase_account_id) VALUES ('Old', 'OLD', "
        "'P', "
        "14, 17)");
    SheetRow stock = Item("Stock", "ST", "I");
    stock[10] = asset_;  // an inventory account of any type
    SheetRow service_k = Item("Service", "", "S");
    service_k[10] = "nope";  // read for type I only
    SheetRow stock_k = Item("Stock nope", "", "I");
    stock_k[10] = "nope";
    SheetRow no_purchase = Item("No purchase");
    no_purchase[9] = "nope";
    SheetRow bsl_sales = Item("BSL sales");
    bsl_sales[8] = asset_;
    SheetRow huge_price = Item("Huge price");
    huge_price[6] = "10000000000000";
    SheetRow text_prices = Item("Text prices");
    text_prices[5] = "cheap";
    text_prices[6] = "1,50";
    const std::vector<SheetRow> rows = {
        kHeader,
        Item("Hammer", "H1", "P", "12,5", "PCS", "tools"),  // row 2
        {},                                                 // row 3: empty, passed over
        Item("Nail", "H1"),                                 // 4: double in the file
        {"", "X9", "Maker"},                                // 5: no name, counted nowhere
        Item("Again", "OLD"),                               // 6: in the catalogue
        Item("Seven", "D7", "P", "7"),                      // 7: no tax of 7%
        Item("Seven again", "D7"),                          // 8: D7 was not accepted: imported
        Item("Boxed", "", "P", "12", "box"),                // 9
        Item("Grouped", "", "P", "12", "", "Garden"),       // 10
        no_purchase,                                        // 11
        stock_k,                                            // 12
        service_k,                                          // 13: imported
        stock,                                              // 14: imported
        Item("Lower", "", "i"),                             // 15
        bsl_sales,                                          // 16
        text_prices,                                        // 17: imported
        Item("No VAT", "", "S", ""),                        // 18: finds the 0% tax
        huge_price,                                         // 19
    };
    auto a = Import(Workbook(rows));
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(CountsOf(a.result()), Counts(16, 6, 0, 10));
    EXPECT_EQ(a.result()["skipped_rows"],
              json({"Row #4: Code H1 is double in import file", "Row #6: Code OLD already exist",
                    "Row #7: VAT 7.000000% is undefined", "Row #9: Unit box is undefined",
                    "Row #10: Product group Garden is undefined", "Row #11: Account nope is undefined",
                    "Row #12: Account nope is undefined",
                    "Row #15: Item type must be P - product, S - service, I - inventory item",
                    "Row #16: Sales account can be only revenue or expence account",
                    "Row #19: price must be a number between -1000000000000 and 1000000000000"}));
    EXPECT_EQ(a.result()["error_message"], "");

    // Every column lands in its field, the references by rate, code and name.
    const json hammer =
        Get("/items/" + std::to_string(SqlInt("SELECT id FROM items WHERE sku = 'H1'"))).result();
    EXPECT_EQ(hammer["name"], "Hammer");
    EXPECT_EQ(hammer["manufacturer"], "Maker");
    EXPECT_EQ(hammer["description"], "About Hammer");
    EXPECT_EQ(hammer["type"], "P");
    EXPECT_EQ(hammer["purchase_price"], 2);
    EXPECT_EQ(hammer["price"], 3);
    EXPECT_EQ(hammer["vatrate_id"], split_tax_);
    EXPECT_EQ(hammer["unit"]["name"], "pcs");
    EXPECT_EQ(hammer["productgroup"]["name"], "Tools");
    EXPECT_EQ(hammer["sales_account"]["code"], sales_);
    EXPECT_EQ(hammer["purchase_account"]["code"], purchase_);
    EXPECT_EQ(hammer["inventory_account_id"], 0);
    EXPECT_EQ(SqlText("SELECT group_concat(name, '|') FROM (SELECT name FROM items ORDER BY id)"),
              "Old|Hammer|Seven again|Service|Stock|Text prices|No VAT");
    EXPECT_EQ(SqlInt("SELECT inventory_account_id FROM items WHERE name = 'Service'"), 0);
    EXPECT_EQ(SqlText("SELECT a.code FROM items i JOIN accounts a ON a.id = i.inventory_account_id "
                      "WHERE i.name = 'Stock'"),
              asset_);
    EXPECT_EQ(SqlText("SELECT purchase_price || ' ' || price FROM items WHERE name = 'Text prices'"),
              "0.0 1.5");
    EXPECT_EQ(
        SqlText("SELECT t.code FROM items i JOIN taxes t ON t.id = i.vatrate_id WHERE i.name = 'No VAT'"),
        "VAT0");
}

TEST_F(ItemImportTest, AnEmptyRateWithoutAZeroTaxIsNamedAsZero) {
    Sql("DELETE FROM taxes WHERE totalrate = 0");
    auto a = Import(Workbook({kHeader, Item("Free", "", "S", "")}));
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["skipped_rows"], json({"Row #2: VAT 0.000000% is undefined"}));
}

TEST_F(ItemImportTest, CodesStayUniqueAcrossChunks) {
    // Row 100 (second chunk) repeats the code of row 10 (first chunk).
    std::vector<SheetRow> rows = {kHeader};
    for (int i = 1; i <= 120; ++i) rows.push_back(Item("Row " + std::to_string(i), "C" + std::to_string(i)));
    rows[100][1] = "C10";
    auto a = Import(Workbook(rows));
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(CountsOf(a.result()), Counts(120, 119, 0, 1));
    EXPECT_EQ(a.result()["skipped_rows"], json({"Row #101: Code C10 is double in import file"}));
    EXPECT_EQ(SqlInt("SELECT count(*) FROM items WHERE sku = 'C10'"), 1);
    // A second import of the same file finds every code in the catalogue.
    auto again = Import(Workbook(rows));
    EXPECT_EQ(CountsOf(again.result()), Counts(120, 0, 0, 120));
    EXPECT_EQ(again.result()["skipped_rows"][0], "Row #2: Code C1 already exist");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM items"), 119);
}

// Item names and makers as catalogues write them: stored whole, read back equal.
TEST_F(ItemImportTest, RealValuesAreStoredWhole) {
    const std::vector<RealValue> values = {
        {0, "name", "Lucky Me! Pancit Canton Chilimansi 80g"},
        {0, "name", "Nescafé Classic Instant Coffee 200g Jar"},
        {0, "name", "Kalev Vana Tallinn Šokolaadikommid 150 g"},
        {0, "name", "Toyota Genuine Brake Pad Set, Front Axle"},
        {2, "manufacturer", "Nestlé Philippines, Incorporated"},
    };
    auto rows = RowsWith<SheetRow>(values, [&](size_t i) { return Item("Item " + std::to_string(i)); });
    rows.insert(rows.begin(), kHeader);
    auto a = Import(Workbook(rows));
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(CountsOf(a.result()), Counts(5, 5, 0, 0)) << a.body;
    ExpectEachOnce(Get("/items").result(), values);
}

// Units and product groups named in capitals, or in another Unicode form,
// are found in every alphabet.
TEST_F(ItemImportTest, UnitsAndGroupsAreFoundInAnyCase) {
    std::vector<SheetRow> rows = {kHeader};
    std::vector<std::pair<int64_t, int64_t>> want;  // unit, group of each row
    int n = 0;
    for (const auto& c : NameCases()) {
        Sql("INSERT INTO units (name) VALUES ('" + c.stored + "')");
        const int64_t unit = SqlInt("SELECT max(id) FROM units");
        Sql("INSERT INTO product_groups (name, description, warehouse_id) VALUES ('" + c.stored +
            "', '', 0)");
        want.emplace_back(unit, SqlInt("SELECT max(id) FROM product_groups"));
        const std::string i = std::to_string(++n);
        rows.push_back(Item("Item " + i, "N" + i, "P", "12", c.typed, c.typed));
    }
    auto a = Import(Workbook(rows));
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["records_success"], NameCases().size()) << a.body;
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(NameCases()[i].typed);
        const std::string code = "'N" + std::to_string(i + 1) + "'";
        EXPECT_EQ(SqlInt("SELECT unit_id FROM items WHERE sku = " + code), want[i].first);
        EXPECT_EQ(SqlInt("SELECT product_group_id FROM items WHERE sku = " + code), want[i].second);
    }
}

// A unit or group named by two records (twins received from other machines)
// is never resolved by their order: the row is skipped naming them. Blanks
// around a name and runs inside it find the one record.
TEST_F(ItemImportTest, TwinUnitsAndGroupsAreNamedNotChosen) {
    Sql("INSERT INTO units (name) VALUES ('BOX'), ('Box'), ('Metre')");
    const int64_t box = SqlInt("SELECT id FROM units WHERE name = 'BOX'");
    const int64_t metre = SqlInt("SELECT id FROM units WHERE name = 'Metre'");
    Sql("INSERT INTO product_groups (name, description, warehouse_id) VALUES ('Hard  Ware', '', 0), "
        "('hardware', '', 0), ('HARD WARE', '', 0)");
    const int64_t group = SqlInt("SELECT id FROM product_groups WHERE name = 'Hard  Ware'");
    auto a = Import(Workbook({kHeader, Item("Crate", "T1", "P", "12", "box", ""),
                              Item("Nails", "T2", "P", "12", "\xC2\xA0metre\t", "hard ware"),
                              Item("Rope", "T3", "P", "12", "Metre", "")}));
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["records_success"], 1) << a.body;
    EXPECT_EQ(
        a.result()["skipped_rows"],
        json::array({"Row #2: Unit \"box\" matches 2 records: \"BOX\" (id " + std::to_string(box) +
                         "), \"Box\" (id " + std::to_string(box + 1) + ")",
                     "Row #3: Product group \"hard ware\" matches 2 records: \"Hard  Ware\" (id " +
                         std::to_string(group) + "), \"HARD WARE\" (id " + std::to_string(group + 2) + ")"}))
        << a.body;
    EXPECT_EQ(SqlInt("SELECT count(*) FROM items"), 1);
    EXPECT_EQ(SqlInt("SELECT unit_id FROM items WHERE sku = 'T3'"), metre);
}

TEST_F(ItemImportTest, UploadsThatAreNoUsableWorkbookAreRefusedWhole) {
    const std::string good = Rows(2);
    const auto cases = UnusableWorkbooks(good, "Name\nHammer\n");
    for (const auto& c : cases) EXPECT_EQ(Import(c.bytes).error_reason(), c.message) << c.what;
    EXPECT_EQ(api().upload("/items/import", {{"other", good, "items.xlsx", ""}}, admin_token_).error_reason(),
              "No file selected for import");
    // Without the right to add items nothing is read.
    const std::string clerk = TokenFor(AddUser("clerk", 0, R"({"Item":"VXEX"})"), "clerk");
    EXPECT_EQ(Upload("/items/import", "not a workbook", clerk).error_reason(), "Unauthorized access");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM items"), 0);
    EXPECT_EQ(Import(good).result()["records_success"], 2);
}

}  // namespace
}  // namespace tolva::test
