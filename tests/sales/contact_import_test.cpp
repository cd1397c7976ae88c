// The import of customers and vendors through the real API, on workbooks
// written by the test: row judging and numbering, the contacts' own
// accounts, and uploads that are refused whole. The cases it shares with the
// item import (the size limit, a write that fails) are in import_cases_test.cpp.
#include "api/helpers/nlohmann_json.h"
//
#include <gtest/gtest.h>

#include <set>

#include "tests/sales/sales_fixture.h"
#include "tests/support/import_counts.h"
#include "tests/support/real_values.h"
#include "tests/support/xlsx_files.h"

namespace tolva::test {
namespace {

using json = nlohmann::json;

class ContactImportTest : public SalesTest {
  protected:
    // A header and `n` good rows named "Row <i>".
    std::string Rows(int n) {
        std::vector<SheetRow> rows = {kHeader};
        for (int i = 1; i <= n; ++i) rows.push_back({"Row " + std::to_string(i)});
        return Workbook(rows);
    }
    const SheetRow kHeader = {"Name",    "First", "Last",  "RegNo",   "VatNo",  "Phone", "Email",
                              "Address", "City",  "State", "Country", "Postal", "TIN"};
};

TEST_F(ContactImportTest, RowsAreJudgedAndNamedByTheirNumberInTheSheet) {
    const std::vector<SheetRow> rows = {
        kHeader,
        {"Acme", "", "", "R-1", "V-1", "555 1234", "acme@example.ee", "Street 1", "Tallinn", "Harju", "EE",
         "10111", "T-1"},
        {"", "Ana"},
        {"", "", "Tamm"},
        {},                           // row 5: empty, passed over
        {"", "", "", "", "", "555"},  // row 6: names nobody, counted nowhere
        {"Beta", "", "", "", "", "", "", "", "", "", "ee"},
        {"", "Mari", "Maasikas", "", "", "", "", "", "", "", "XX"},
        {"", "Mari", "Maasikas"},
    };
    const std::string book = Workbook(rows);
    auto a = Upload("/vendors/import", book);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(CountsOf(a.result()), Counts(6, 2, 0, 4));
    EXPECT_EQ(a.result()["skipped_rows"],
              json({"Row #3: Missing last name", "Row #4: Missing first name",
                    "Row #7: Country code ee is unknown", "Row #8: Country code XX is unknown"}));
    EXPECT_EQ(a.result()["error_message"], "");

    // Every column lands in its field; the route makes them vendors.
    auto vendors = Get("/vendors").result();
    ASSERT_EQ(vendors.size(), 2u);
    const json& acme = vendors[0];
    const std::pair<const char*, const char*> fields[] = {{"name", "Acme"},
                                                          {"regno", "R-1"},
                                                          {"vatno", "V-1"},
                                                          {"phone", "555 1234"},
                                                          {"email", "acme@example.ee"},
                                                          {"address", "Street 1"},
                                                          {"city", "Tallinn"},
                                                          {"state", "Harju"},
                                                          {"postalcode", "10111"},
                                                          {"tin", "T-1"},
                                                          {"label", "Acme"}};
    for (const auto& [key, value] : fields) EXPECT_EQ(acme[key], value) << key;
    EXPECT_EQ(acme["country"]["code"], "EE");
    EXPECT_EQ(acme["is_vendor"], 1);
    EXPECT_EQ(acme["is_customer"], 0);
    EXPECT_EQ(vendors[1]["label"], "Mari Maasikas");
    EXPECT_EQ(Get("/customers").result(), json::array());

    // The same file through the customers' route gives customers.
    ASSERT_EQ(Upload("/customers/import", book).result()["records_success"], 2);
    EXPECT_EQ(Get("/customers").result().size(), 2u);
}

// Names, addresses and phones as companies write them: each stored whole,
// in the contact and in the names of its own accounts, and read back equal.
TEST_F(ContactImportTest, RealValuesAreStoredWhole) {
    const std::vector<RealValue> values = {
        {0, "name", "San Miguel Food and Beverage, Inc."},
        {0, "name", "Rizal Commercial Banking Corporation"},
        {0, "name", "Lõuna-Eesti Metsa- ja Puidutööstuse Osaühing"},
        {5, "phone", "+63 2 8888 0000 loc. 1234"},
        {6, "email", "accounts.payable@sanmiguel-foods.com.ph"},
        {7, "address", "Unit 2304, 23rd Floor, Tower One and Exchange Plaza, Ayala Triangle"},
        {7, "address", "Pärnu mnt 139c, Kesklinna linnaosa, Tallinn 11317, Harju maakond"},
        {8, "city", "City of San Jose del Monte"},
        {9, "state", "Bangsamoro Autonomous Region in Muslim Mindanao"},
    };
    auto rows = RowsWith<SheetRow>(values, [](size_t i) { return SheetRow{"Contact " + std::to_string(i)}; });
    rows.insert(rows.begin(), kHeader);
    auto a = Upload("/customers/import?createaccounts=1&labelReceivable=Receivable&labelPayable=Payable",
                    Workbook(rows));
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(CountsOf(a.result()), Counts(9, 9, 0, 0)) << a.body;

    const json list = Get("/customers").result();
    ExpectEachOnce(list, values);
    for (const auto& k : list)
        EXPECT_EQ(k["account_payable"]["name"], k["name"].get<std::string>() + " Payable");
}

// Names at their bound are never refused for what the import composes from
// them: the label of three names at length and the names of the contact's
// own accounts (its name and a label at length) are stored whole. A name
// beyond its bound is refused before anything is stored.
TEST_F(ContactImportTest, ComposedTextsOfNamesAtTheirBoundAreStoredWhole) {
    const std::string name(255, 'n'), first(255, 'f'), last(255, 'l'), label(255, 'r');
    auto a = Upload("/customers/import?createaccounts=1&labelReceivable=" + label + "&labelPayable=AP",
                    Workbook({kHeader, {"Good"}, {name, first, last}, {std::string(256, 'x')}}));
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(CountsOf(a.result()), Counts(3, 0, 0, 1));
    EXPECT_EQ(a.result()["skipped_rows"],
              json({"Row #4: name in column A is too long (at most 255 characters)"}));
    EXPECT_EQ(SqlInt("SELECT count(*) FROM contacts"), 0);

    auto b = Upload("/customers/import?createaccounts=1&labelReceivable=" + label + "&labelPayable=AP",
                    Workbook({kHeader, {"Good"}, {name, first, last}}));
    ASSERT_EQ(b.api_status(), 0) << b.body;
    EXPECT_EQ(CountsOf(b.result()), Counts(2, 2, 0, 0)) << b.body;
    const json list = Get("/customers").result();
    ASSERT_EQ(list.size(), 2u);
    const json& k = list[0]["name"] == name ? list[0] : list[1];
    EXPECT_EQ(k["name"], name);
    EXPECT_EQ(k["label"], name + " | " + first + " " + last);
    EXPECT_EQ(k["account_receivable"]["name"], name + " " + label);
    EXPECT_EQ(k["account_payable"]["name"], name + " AP");
}

TEST_F(ContactImportTest, OwnAccountsAreNumberedAcrossChunksAndFiles) {
    const std::string rec = DefaultCode("INVOICE"), pay = DefaultCode("PURCHASE_INVOICE");
    auto a = Upload("/customers/import?createaccounts=1&labelReceivable=AR&labelPayable=AP", Rows(120));
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(CountsOf(a.result()), Counts(120, 120, 0, 0));

    std::set<std::string> codes;
    auto list = Get("/customers");
    ASSERT_EQ(list.api_status(), 0) << list.body.substr(0, 500);
    for (const auto& k : list.result()) {
        int n = std::stoi(k["name"].get<std::string>().substr(4));
        EXPECT_EQ(k["account_receivable"]["code"], rec + "0-" + std::to_string(n));
        EXPECT_EQ(k["account_payable"]["code"], pay + "0-" + std::to_string(n));
        EXPECT_EQ(k["account_receivable"]["name"], k["name"].get<std::string>() + " AR");
        EXPECT_EQ(k["account_receivable_label"], "AR");
        EXPECT_EQ(k["account_payable_label"], "AP");
        codes.insert(k["account_receivable"]["code"]);
    }
    EXPECT_EQ(codes.size(), 120u);

    // A contact made in between and a second file number on.
    auto between = Post("/customers?addaccount=1", {{"name", "Between"}}).result();
    EXPECT_EQ(
        Get("/accounts/" + std::to_string(between["account_receivable_id"].get<int64_t>())).result()["code"],
        rec + "0-121");
    ASSERT_EQ(Upload("/vendors/import?createaccounts=1", Rows(2)).api_status(), 0);
    EXPECT_EQ(SqlText("SELECT max(code) FROM accounts WHERE code LIKE '" + rec + "0-12%'"), rec + "0-123");
    // Without createaccounts=1 no account is made.
    int64_t accounts = SqlInt("SELECT count(*) FROM accounts");
    ASSERT_EQ(Upload("/vendors/import?createaccounts=true", Rows(2)).api_status(), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM accounts"), accounts);
}

TEST_F(ContactImportTest, UploadsThatAreNoUsableWorkbookAreRefusedWhole) {
    const std::string good = Rows(2);
    const auto cases = UnusableWorkbooks(good, "Name\nAcme\n");
    for (const auto& c : cases)
        EXPECT_EQ(Upload("/customers/import?createaccounts=1", c.bytes).error_reason(), c.message) << c.what;
    auto missing = api().upload("/customers/import", {{"other", good, "contacts.xlsx", ""}}, admin_token_);
    EXPECT_EQ(missing.error_reason(), "No file selected for import");
    EXPECT_EQ(api().post("/customers/import", "{}", admin_token_).error_reason(),
              "No file selected for import");

    // A missing default account refuses the file before anything is stored.
    Sql("DELETE FROM default_accounts WHERE class = 'PURCHASE_INVOICE'");
    EXPECT_EQ(Upload("/customers/import?createaccounts=1", good).error_reason(),
              "Default account payable not found");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM contacts"), 0);
    EXPECT_EQ(Upload("/customers/import", good).result()["records_success"], 2);
}

}  // namespace
}  // namespace tolva::test
