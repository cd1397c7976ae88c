// What the imports of customers and of items share, one table of cases: a
// header alone counts nothing, a file holds at most 3000 rows, a write that
// fails late stores nothing of the file and says why, a cell too long to
// store keeps the whole file out, and rows are named by their sheet rows.
#include "api/helpers/nlohmann_json.h"
//
#include <gtest/gtest.h>

#include <functional>

#include "tests/sales/sales_fixture.h"
#include "tests/support/import_counts.h"

namespace tolva::test {
namespace {

using json = nlohmann::json;

struct ImportCase {
    const char* path;
    const char* table;
    SheetRow header;
    std::function<SheetRow(const std::string& name)> row;  // a good row of that name
    SheetRow refused;                                      // a row the import skips
    const char* refusal;                                   // what it says of it as row 2
    const char* query;                                     // of the failing chunk's upload
    int accounts_per_row;                                  // accounts that upload makes per row stored
    size_t long_cell;                                      // a column of short text
    const char* too_long;                                  // what is said of it beyond its bound
};

class ImportCasesTest : public SalesTest {
  protected:
    void SetUp() override {
        SalesTest::SetUp();
        if (HasFatalFailure()) return;
        Sql("DELETE FROM items");  // start from an empty catalogue
        sales_ = SqlText("SELECT code FROM accounts WHERE type = 'ISR' ORDER BY id LIMIT 1");
        purchase_ = SqlText("SELECT code FROM accounts WHERE type = 'ISE' ORDER BY id LIMIT 1");
        ASSERT_FALSE(sales_.empty() || purchase_.empty());
    }

    std::vector<ImportCase> Cases() const {
        const std::string sales = sales_, purchase = purchase_;
        auto item = [sales, purchase](const std::string& name, const std::string& type) -> SheetRow {
            return {name,
                    "C" + name.substr(name.find(' ') + 1),
                    "Maker",
                    type,
                    "About " + name,
                    "2",
                    "3",
                    "12",
                    sales,
                    purchase,
                    "",
                    "",
                    ""};
        };
        return {
            {"/customers/import",
             "contacts",
             {"Name", "First", "Last", "RegNo", "VatNo", "Phone", "Email", "Address", "City", "State",
              "Country", "Postal", "TIN"},
             [](const std::string& name) -> SheetRow { return {name}; },
             {"", "Only"},
             "Row #2: Missing last name",
             "?createaccounts=1",
             2,
             0,
             "name in column A is too long (at most 255 characters)"},
            {"/items/import",
             "items",
             {"Name", "Code", "Maker", "Type", "Description", "Buy", "Sell", "VAT", "Sales", "Purchase",
              "Stock", "Unit", "Group"},
             [item](const std::string& name) { return item(name, "P"); },
             item("Bad 0", "X"),
             "Row #2: Item type must be P - product, S - service, I - inventory item",
             "",
             0,
             2,
             "manufacturer in column C is too long (at most 255 characters)"},
        };
    }

    // The header and `n` good rows named "Row <i>".
    std::vector<SheetRow> Rows(const ImportCase& c, int n) {
        std::vector<SheetRow> rows = {c.header};
        for (int i = 1; i <= n; ++i) rows.push_back(c.row("Row " + std::to_string(i)));
        return rows;
    }
    int64_t Count(const ImportCase& c) { return SqlInt(std::string("SELECT count(*) FROM ") + c.table); }

    std::string sales_, purchase_;
};

TEST_F(ImportCasesTest, HeaderOnlyCountsNothing) {
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.path);
        auto a = Upload(c.path, Workbook({c.header}));
        ASSERT_EQ(a.api_status(), 0) << a.body;
        EXPECT_EQ(a.result(), json({{"records_total", 0},
                                    {"records_success", 0},
                                    {"records_fail", 0},
                                    {"records_skipped", 0},
                                    {"skipped_rows", nullptr},
                                    {"error_message", ""}}));
    }
}

TEST_F(ImportCasesTest, AtMost3000Rows) {
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.path);
        auto refused = Upload(c.path, Workbook(Rows(c, 3001)));
        EXPECT_EQ(refused.error_reason(), "Max import size is 3000 rows");
        EXPECT_EQ(Count(c), 0);
        auto a = Upload(c.path, Workbook(Rows(c, 3000)));
        ASSERT_EQ(a.api_status(), 0) << a.body;
        EXPECT_EQ(CountsOf(a.result()), Counts(3000, 3000, 0, 0));
        EXPECT_EQ(Count(c), 3000);
    }
    EXPECT_EQ(SqlInt("SELECT count(DISTINCT sku) FROM items"), 3000);
}

// The insert of row 60 fails: nothing of the file stays (neither the rows
// before it nor the accounts made for them), and the answer says why.
TEST_F(ImportCasesTest, AFailingWriteStoresNothingOfTheFileAndSaysSo) {
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.path);
        Sql(std::string("CREATE TRIGGER fail_row_60 BEFORE INSERT ON ") + c.table +
            " WHEN NEW.name = 'Row 60' BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
        auto rows = Rows(c, 120);
        rows.insert(rows.begin() + 1, c.refused);
        const int64_t accounts = SqlInt("SELECT count(*) FROM accounts");

        auto a = Upload(c.path + std::string(c.query), Workbook(rows));
        ASSERT_EQ(a.api_status(), 0) << a.body;
        EXPECT_EQ(CountsOf(a.result()), Counts(121, 0, 120, 1));
        EXPECT_EQ(a.result()["skipped_rows"], json({c.refusal}));
        EXPECT_NE(a.result()["error_message"].get<std::string>().find("injected failure"), std::string::npos)
            << a.body;
        EXPECT_EQ(Count(c), 0);
        EXPECT_EQ(SqlInt("SELECT count(*) FROM accounts"), accounts);
        Sql("DROP TRIGGER fail_row_60");
    }
}

// Header on row 1, data from row 2 and a blank row 3: the refused row 4 is
// "Row #4".
TEST_F(ImportCasesTest, ARefusedRowIsNamedByItsSheetRow) {
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.path);
        auto a = Upload(c.path, Workbook({c.header, c.row("Row 1"), {}, c.refused}));
        ASSERT_EQ(a.api_status(), 0) << a.body;
        std::string expected = c.refusal;
        expected.replace(0, std::string("Row #2").size(), "Row #4");
        EXPECT_EQ(a.result()["skipped_rows"], json({expected})) << a.body;
    }
}

// One character beyond the bound in sheet row 77 (the second chunk): found
// while the rows are judged, named by its row and column, and nothing of the
// file is stored, so that the corrected file stores every row once.
TEST_F(ImportCasesTest, ACellTooLongToStoreKeepsTheFileOutAndTheCorrectedFileStoresEachRowOnce) {
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.path);
        const std::string path = c.path + std::string(c.query);
        const int64_t accounts = SqlInt("SELECT count(*) FROM accounts");
        auto rows = Rows(c, 120);
        const SheetRow good = rows[76];
        rows[76][c.long_cell] = std::string(256, 'x');
        auto a = Upload(path, Workbook(rows));
        ASSERT_EQ(a.api_status(), 0) << a.body;
        EXPECT_EQ(CountsOf(a.result()), Counts(120, 0, 0, 1));
        EXPECT_EQ(a.result()["skipped_rows"], json({std::string("Row #77: ") + c.too_long}));
        EXPECT_EQ(a.result()["error_message"], "");
        EXPECT_EQ(Count(c), 0);
        EXPECT_EQ(SqlInt("SELECT count(*) FROM accounts"), accounts);

        rows[76] = good;
        auto b = Upload(path, Workbook(rows));
        ASSERT_EQ(b.api_status(), 0) << b.body;
        EXPECT_EQ(CountsOf(b.result()), Counts(120, 120, 0, 0));
        EXPECT_EQ(SqlInt(std::string("SELECT count(DISTINCT name) FROM ") + c.table), 120);
        EXPECT_EQ(Count(c), 120);
        EXPECT_EQ(SqlInt("SELECT count(*) FROM accounts"), accounts + 120 * c.accounts_per_row);
    }
}

}  // namespace
}  // namespace tolva::test
