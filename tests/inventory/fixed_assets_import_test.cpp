// The import of fixed assets from a workbook: units by name and accounts by
// code, decimal commas, the reasons rows are skipped, the row cap and the
// uploads that are refused whole.
#include <string>

#include "tests/inventory/fixed_assets_fixture.h"
#include "tests/support/import_counts.h"
#include "tests/support/name_cases.h"
#include "tests/support/xlsx_files.h"

namespace tolva::test {
namespace fixed_assets_import {

using nlohmann::json;

const AssetRow kHeader = {"Name",          "Code",    "Unit",           "Purchase date",
                          "Starting date", "Type",    "Purchase price", "Starting price",
                          "Rate",          "Expense", "Assets",         "Amortisation"};

// A valid row; `patch` replaces cells by column index (0 is A).
AssetRow Row(const std::string& name, std::vector<std::pair<size_t, AssetCell>> patch = {}) {
    AssetRow r = {name,   "FA-" + name, "pcs", "2023-01-10", "2023-01-15", "Y",
                  "1200", "1200",       "20",  "6910",       "1392",       "1391"};
    for (auto& [at, cell] : patch) r[at] = std::move(cell);
    return r;
}

TEST_F(FixedAssetsTest, ImportStoresGoodRowsAndNamesEachSkippedRow) {
    const std::vector<AssetRow> rows = {
        kHeader,
        Row("Desk", {{6, "1234,50"}, {2, ""}}),               // row 2: decimal comma, no unit
        Row("Chair", {{2, "box"}}),                           // row 3: unknown unit
        Row("", {{1, "no name"}}),                            // row 4: passed over, not counted
        Row("Lamp", {{9, ""}}),                               // row 5: empty expense code
        Row("Shelf", {{2, "PCS"}}),                           // row 6: unit names in any letter case
        Row("Safe", {{10, "9999"}}),                          // row 7: unknown fixed-assets code
        Row("Phone", {{11, "6910"}}),                         // row 8: ISE amortisation account
        Row("Rack", {{8, "20%"}}),                            // row 9: rate not a whole number
        Row("Bench", {{4, AssetCell(44941, "m/d/yyyy")}}),    // row 10: a date shown as 1/15/2023
        Row("Sofa", {{7, "1,234.50"}, {8, "+5"}}),            // row 11: no number; a signed rate
        Row("Van", {{7, "1e14"}}),                            // row 12: beyond the amount limit
        Row("Clock", {{4, AssetCell(44941, "yyyy-mm-dd")}}),  // row 13: a date shown as 2023-01-15
    };
    auto a = Upload(Workbook(rows));
    ASSERT_EQ(a.api_status(), 0) << a.body;
    const json& r = a.result();
    EXPECT_EQ(r["records_total"], 11);
    EXPECT_EQ(r["records_success"], 4);
    EXPECT_EQ(r["records_skipped"], 7);
    EXPECT_EQ(r["records_fail"], 0);
    EXPECT_EQ(r["error_message"], "");
    EXPECT_EQ(
        r["skipped_rows"],
        json({"Row #3: Unit box is undefined", "Row #5: Account  is undefined",
              "Row #7: Account 9999 is undefined", "Row #8: Amortization account is not activa account",
              "Row #9: Asset amortization percentage is 0%",
              "Row #10: parsing time \"1/15/2023\" as \"2006-01-02\": cannot parse \"1/15/2023\" as \"2006\"",
              "Row #12: starting_price must be a number between -1000000000000 and 1000000000000"}));

    auto list = Get("/fixedassets");
    ASSERT_EQ(list.result().size(), 4u) << list.body;
    const json& desk = list.result()[0];
    EXPECT_EQ(desk["name"], "Desk");
    EXPECT_EQ(desk["code"], "FA-Desk");
    EXPECT_EQ(desk["purchase_price"], 1234.5);
    EXPECT_EQ(desk["starting_price"], 1200);
    EXPECT_EQ(desk["unit_id"], 0);
    EXPECT_EQ(desk["amortization_type"], "Y");
    EXPECT_EQ(desk["expense_account_id"], expense_);
    EXPECT_EQ(desk["fixed_assets_account_id"], asset_);
    EXPECT_EQ(desk["amortization_account_id"], amortised_);
    EXPECT_EQ(desk["UUID"].get<std::string>().size(), 27u);
    EXPECT_EQ(list.result()[1]["name"], "Shelf");
    EXPECT_EQ(list.result()[1]["unit"]["name"], "pcs");
    EXPECT_EQ(list.result()[2]["name"], "Sofa");
    EXPECT_EQ(list.result()[2]["unit"]["name"], "pcs");
    EXPECT_EQ(list.result()[2]["starting_price"], 0);
    EXPECT_EQ(list.result()[2]["amortization"], 5);
    EXPECT_EQ(list.result()[3]["name"], "Clock");
    EXPECT_EQ(list.result()[3]["starting_date"], "2023-01-15");
}

// Units named in capitals, or in another Unicode form, are found in every
// alphabet.
TEST_F(FixedAssetsTest, ImportFindsUnitsInAnyCase) {
    std::vector<AssetRow> rows = {kHeader};
    std::vector<int64_t> units;
    int n = 0;
    for (const auto& c : NameCases()) {
        Sql("INSERT INTO units (name) VALUES ('" + c.stored + "')");
        units.push_back(SqlInt("SELECT max(id) FROM units"));
        rows.push_back(Row("Asset" + std::to_string(++n), {{2, c.typed}}));
    }
    auto a = Upload(Workbook(rows));
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["records_success"], NameCases().size()) << a.body;
    for (size_t i = 0; i < units.size(); ++i)
        EXPECT_EQ(
            SqlInt("SELECT unit_id FROM fixed_assets WHERE name = 'Asset" + std::to_string(i + 1) + "'"),
            units[i])
            << NameCases()[i].typed;
}

// A code one character beyond its bound is found with the other bad rows
// and keeps the whole file out: the corrected file then stores each asset once.
TEST_F(FixedAssetsTest, ACellTooLongToStoreKeepsTheFileOut) {
    std::vector<AssetRow> rows = {kHeader, Row("Desk"), Row("Chair", {{1, std::string(256, 'c')}}),
                                  Row("Lamp", {{2, "box"}})};
    auto a = Upload(Workbook(rows));
    ASSERT_EQ(a.api_status(), 0) << a.body;
    const json& r = a.result();
    EXPECT_EQ(CountsOf(r), Counts(3, 0, 0, 2));
    EXPECT_EQ(r["skipped_rows"], json({"Row #3: code in column B is too long (at most 255 characters)",
                                       "Row #4: Unit box is undefined"}));
    EXPECT_EQ(SqlInt("SELECT count(*) FROM fixed_assets"), 0);

    rows[2] = Row("Chair");
    EXPECT_EQ(Upload(Workbook(rows)).result()["records_success"], 2);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM fixed_assets"), 2);
}

TEST_F(FixedAssetsTest, ImportTakesAtMost3000Rows) {
    auto rows = [&](int n) {
        std::vector<AssetRow> out{kHeader};
        for (int i = 0; i < n; ++i) out.push_back(Row("Asset " + std::to_string(i)));
        return out;
    };
    // A row without a name counts toward the cap.
    std::vector<AssetRow> over = rows(3000);
    over.push_back(Row("", {{1, "code only"}}));
    EXPECT_EQ(Upload(Workbook(over)).error_reason(), "Max import size is 3000 rows");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM fixed_assets"), 0);

    over.pop_back();
    auto a = Upload(Workbook(over));
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["records_success"], 3000);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM fixed_assets"), 3000);
}

// A write that fails at the 71st stored row stores nothing of the file and
// says why; the same file stores each row once after.
TEST_F(FixedAssetsTest, AWriteThatFailsLateStoresNothingOfTheFile) {
    std::vector<AssetRow> rows{kHeader, Row("Bad", {{8, "0"}})};
    for (int i = 0; i < 120; ++i) rows.push_back(Row("Asset " + std::to_string(i)));
    Sql("CREATE TRIGGER refuse_asset BEFORE INSERT ON fixed_assets WHEN NEW.name = 'Asset 70' "
        "BEGIN SELECT RAISE(ABORT, 'the disk is full'); END");
    auto a = Upload(Workbook(rows));
    Sql("DROP TRIGGER refuse_asset");
    ASSERT_EQ(a.api_status(), 0) << a.body;
    const json& r = a.result();
    EXPECT_EQ(CountsOf(r), Counts(121, 0, 120, 1));
    EXPECT_NE(r["error_message"].get<std::string>().find("the disk is full"), std::string::npos) << r;
    EXPECT_EQ(SqlInt("SELECT count(*) FROM fixed_assets"), 0);

    auto b = Upload(Workbook(rows));
    ASSERT_EQ(b.api_status(), 0) << b.body;
    EXPECT_EQ(b.result()["records_success"], 120);
    EXPECT_EQ(SqlInt("SELECT count(DISTINCT name) FROM fixed_assets"), 120);
}

// Header on row 1, data from row 2 and a blank row 3: the refused row 4 is
// "Row #4".
TEST_F(FixedAssetsTest, ARefusedRowIsNamedByItsSheetRow) {
    auto a = Upload(Workbook({kHeader, Row("Desk"), {}, Row("Chair", {{2, "box"}})}));
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["skipped_rows"], json({"Row #4: Unit box is undefined"})) << a.body;
}

TEST_F(FixedAssetsTest, UploadsThatAreNoUsableWorkbookAreRefusedWhole) {
    const std::string good = Workbook({kHeader, Row("Desk")});
    const auto cases = UnusableWorkbooks(good, "Name\nDesk\n");
    for (const auto& c : cases) EXPECT_EQ(Upload(c.bytes).error_reason(), c.message) << c.what;
    auto missing = api().upload("/fixedassets/import", {{"other", good, "assets.xlsx", ""}}, admin_token_);
    EXPECT_EQ(missing.error_reason(), "No file selected for import");
    EXPECT_EQ(api().post("/fixedassets/import", "{}", admin_token_).error_reason(),
              "No file selected for import");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM fixed_assets"), 0);
    EXPECT_EQ(Upload(good).result()["records_success"], 1);
}

}  // namespace fixed_assets_import
}  // namespace tolva::test
