// Taxes through the API: the validation rules in their order, the type rule
// and its code lists, the joined accounts and total rate, deletion with its
// in-use refusals and the "missing_taxes" notification, and the
// tax-to-account maps the postings read.
#include "api/services/ledger/taxes.h"

#include <string>
#include <vector>

#include "api/db/orm.h"
#include "api/helpers/notifications.h"
#include "api/services/provisioning/base.h"
#include "tests/ledger/ledger_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

// Shared ground for the tax tests: two group accounts with one leaf under each, two stand-alone
// accounts of types ISR and ISE that the account rule refuses, and five VAT codes. The codes X, Y
// and a1 must stay uncreated, because the rule cases expect them to be reported as unknown.
class TaxesTest : public LedgerTest {
  protected:
    void SetUp() override {
        LedgerTest::SetUp();
        // An ASSERT that fails in the base SetUp leaves that function alone, so without this check
        // the accounts would be created on a half-built fixture.
        if (HasFatalFailure()) return;
        // Groups come before their leaves because the group's id is passed as the parent. Having a
        // child is what later gets liabilities_ and assets_ refused with "Only child accounts are
        // allowed to use".
        liabilities_ = CreateAccount("Liabilities", "2000", "BSR");
        payable_ = CreateAccount("Taxes payable", "2130", "BSR", liabilities_);
        assets_ = CreateAccount("Assets", "1000", "BSL");
        prepaid_ = CreateAccount("Prepaid taxes", "1150", "BSL", assets_);
        revenue_ = CreateAccount("Sales", "4000", "ISR");
        expense_ = CreateAccount("Costs", "5000", "ISE");
        for (const char* code : {"1", "2", "4", "5", "A1"})
            ASSERT_EQ(Post("/vatcodes", {{"code", code}, {"description", "Line"}}).api_status(), 0);
    }
    // A body that passes the rules as it stands, so a test can change one key and know which rule
    // answered. The code lists and the other two rates are left out, which makes the total rate
    // 12.
    json Tax(const std::string& name, const std::string& type = "VAT") const {
        return {{"name", name},
                {"type", type},
                {"staterate", 12},
                {"sales_account_id", payable_},
                {"purchase_account_id", prepaid_}};
    }
    // Returns 0 when the request fails instead of reading an id from an error answer. ASSERT
    // macros need a void function, so a failure is recorded here and the calling test runs on.
    int64_t Create(const json& body) {
        auto a = Post("/taxes", body);
        EXPECT_EQ(a.api_status(), 0) << a.body;
        return a.api_status() == 0 ? a.result()["id"].get<int64_t>() : 0;
    }
    int64_t liabilities_ = 0, payable_ = 0, assets_ = 0, prepaid_ = 0, revenue_ = 0, expense_ = 0;
};

// Takes a fresh snapshot on each call, so the answer holds for that moment: call it after the
// request whose effect is being checked.
bool Notified(const std::string& id) {
    return helpers::NotificationsSnapshot().contains(id);
}

TEST_F(TaxesTest, RulesInTheirOrder) {
    Sql("UPDATE accounts SET deleted = '2024-01-01T00:00:00Z' WHERE code = '4000'");
    // The id has to be saved before revenue_ is overwritten. The replacement under code 4001 is
    // live, so the case using revenue_ reaches the account type rule instead of stopping at "Sales
    // account is invalid" as the deleted one does.
    int64_t gone = revenue_;
    revenue_ = CreateAccount("Sales", "4001", "ISR");
    struct Case {
        std::string key;
        json value;
        std::string error;
    };
    // Each entry replaces one key of a valid body. In "1, X ,2,Y,X" the trimmed codes are 1, X, 2,
    // Y and X; 1 and 2 exist, so the message names X, Y, X. In "4,,5" both codes exist and the gap
    // between the commas is the empty code, which leaves nothing after the colon.
    const Case cases[] = {
        {"name", "", "Tax name is mandatory"},
        {"type", "", "Tax type is mandatory"},
        {"type", "GST", "Tax type is invalid (must be VAT, CIT, PIT, ET, DST or PT)"},
        {"sales_account_id", 0, "SalesAccountID is mandatory"},
        {"sales_account_id", 999, "Sales account is invalid"},
        {"sales_account_id", gone, "Sales account is invalid"},  // soft-deleted
        {"sales_account_id", revenue_, "Sales account can be only credit or debit account"},
        {"sales_account_id", liabilities_, "Only child accounts are allowed to use"},
        {"purchase_account_id", 0, "PurchaseAccountID is mandatory"},
        {"purchase_account_id", 999, "Purchase account is invalid"},
        {"purchase_account_id", expense_, "Purchase account can be only credit or debit account"},
        {"purchase_account_id", assets_, "Only child accounts are allowed to use"},
        // Code lists: blanks ignored, unknown codes in list order with repeats,
        // letter case counting, a trailing comma naming the empty code.
        {"vatcode_sale", "1, X ,2,Y,X", "Sale VAT codes are invalid: X, Y, X"},
        {"vatcode_purchase", "1,", "Purchase VAT codes are invalid: "},
        {"vatcode_sale_tax", "a1", "Sale VAT codes are invalid: a1"},
        {"vatcode_purchase_tax", "4,,5", "Purchase VAT codes are invalid: "},
        {"staterate", 1e13, "Tax rate is invalid"},
        {"cityrate", -2e12, "Tax rate is invalid"},
    };
    for (const auto& c : cases) {
        // Built anew in each round, so the bad value of one case can't carry over into the next.
        json body = Tax("VAT 12");
        body[c.key] = c.value;
        auto a = Post("/taxes", body);
        EXPECT_EQ(a.error_reason(), c.error) << c.key << " = " << c.value.dump();
    }
    // A rate of the wrong JSON type is refused while the body is decoded, with the decoder's
    // wording and not that of a tax rule.
    json text_rate = Tax("VAT 12");
    text_rate["staterate"] = "12";
    EXPECT_EQ(Post("/taxes", text_rate).error_reason(),
              "json: cannot unmarshal string into field staterate of type float64");
    // A number beyond a double never reaches the rules.
    std::string huge = Tax("VAT 12").dump();
    // dump() writes no blanks, so the searched text is found, and 14 is its exact length: 11 for
    // the quoted key, 1 for the colon, 2 for the number. The body goes out as raw text through
    // Call because a json number can't hold 1e400.
    huge.replace(huge.find("\"staterate\":12"), 14, "\"staterate\":1e400");
    EXPECT_EQ(Call("POST", "/taxes", huge).error_reason(), "invalid character in JSON input");
    // A rule that fails is answered before the later ones.
    auto both = Tax("");
    // Now both the name and the sales account are bad, and the answer must name just the first.
    both["sales_account_id"] = 0;
    EXPECT_EQ(Post("/taxes", both).error_reason(), "Tax name is mandatory");
    // None of the refused requests above may have left a row behind.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM taxes"), 0);

    // Every list valid, blanks stored as sent; an archived leaf account serves.
    Sql("UPDATE accounts SET is_archived = 1 WHERE code = '2130'");
    // The sales account of this body is payable_, code 2130, which was archived just above; unlike
    // deletion, archiving doesn't stop an account from being used.
    json ok = Tax("VAT 12");
    ok["vatcode_sale"] = "1 ,2";
    ok["vatcode_purchase"] = "";
    ok["vatcode_sale_tax"] = "A1";
    ok["vatcode_purchase_tax"] = " 5";
    auto a = Post("/taxes", ok);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["vatcode_sale"], "1 ,2");
    EXPECT_EQ(a.result()["vatcode_purchase_tax"], " 5");
    EXPECT_EQ(a.result()["UUID"].get<std::string>().size(), 27u);
}

// A code list far beyond its bound is refused by its field and the bound,
// not by repeating the list.
TEST_F(TaxesTest, ACodeListBeyondItsBoundIsNotRepeated) {
    for (const char* key : {"vatcode_sale", "vatcode_purchase", "vatcode_sale_tax", "vatcode_purchase_tax"}) {
        json body = Tax("VAT 12");
        // 1 << 20 is 1,048,576 characters, so an answer that repeated the list would be far over
        // the 100 characters allowed below.
        body[key] = std::string(1 << 20, 'Z');
        auto reason = Post("/taxes", body).error_reason();
        // The key and a blank must open the message. None of the four keys holds a digit, so the
        // digit looked for next has to come from the rest of the text, where the bound is given.
        // The substr calls keep the output short if a check fails.
        EXPECT_TRUE(reason.starts_with(std::string(key) + " ")) << reason.substr(0, 100);
        EXPECT_NE(reason.find_first_of("0123456789"), std::string::npos) << reason.substr(0, 100);
        EXPECT_LT(reason.size(), 100u) << reason.substr(0, 100);
    }
    EXPECT_EQ(SqlInt("SELECT count(*) FROM taxes"), 0);
}

TEST_F(TaxesTest, TypeRuleTotalRateAndJoinedAccounts) {
    struct Case {
        std::string type;
        bool keeps_net_lists;
    };
    // "vat" is accepted as a type yet loses its two net lists: the validity check ignores letter
    // case, while the rule that keeps the lists wants exactly "VAT".
    const Case cases[] = {{"VAT", true}, {"vat", false}, {"PT", false}, {"dst", false}};
    for (const auto& c : cases) {
        json body = Tax("Tax " + c.type, c.type);
        // Four different codes, so lists swapped between fields would show up.
        body["vatcode_sale"] = "1";
        body["vatcode_purchase"] = "2";
        body["vatcode_sale_tax"] = "4";
        body["vatcode_purchase_tax"] = "5";
        auto a = Post("/taxes", body);
        ASSERT_EQ(a.api_status(), 0) << a.body;
        EXPECT_EQ(a.result()["type"], c.type);  // stored as sent
        EXPECT_EQ(a.result()["vatcode_sale"], c.keeps_net_lists ? "1" : "") << c.type;
        EXPECT_EQ(a.result()["vatcode_purchase"], c.keeps_net_lists ? "2" : "") << c.type;
        EXPECT_EQ(a.result()["vatcode_sale_tax"], "4") << c.type;
        EXPECT_EQ(a.result()["vatcode_purchase_tax"], "5") << c.type;
    }

    // The type list matches the stored text in upper case only.
    auto vat = Get("/taxes/vat");
    ASSERT_EQ(vat.api_status(), 0) << vat.body;
    // Two stored taxes are of this type if case is ignored, "VAT" and "vat", but one is listed.
    // For the same reason /taxes/dst is empty below although a "dst" tax exists.
    ASSERT_EQ(vat.result().size(), 1u);
    EXPECT_EQ(vat.result()[0]["name"], "Tax VAT");
    EXPECT_EQ(vat.result()[0]["sales_account"]["code"], "2130");
    EXPECT_EQ(Get("/taxes/pt").result().size(), 1u);
    EXPECT_EQ(Get("/taxes/dst").result(), json::array());
    EXPECT_EQ(Get("/taxes/cit").result(), json::array());
    // An unknown type in lower case reaches the handler and gets its message, whereas the
    // upper-case path gets a 404.
    EXPECT_EQ(Get("/taxes/abc").error_reason(), "Tax type is invalid");
    EXPECT_EQ(Get("/taxes/VAT").status, 404);

    // Answers carry the sum of the three rates; the column keeps what was sent.
    json rates = Tax("Split");
    // 10 + 1.5 + 0.25 = 11.75, a value a double holds exactly, so plain equality works. The 99
    // sent as totalrate is stored but doesn't show in the answers.
    rates["staterate"] = 10;
    rates["countyrate"] = 1.5;
    rates["cityrate"] = 0.25;
    rates["totalrate"] = 99;
    auto created = Post("/taxes", rates);
    ASSERT_EQ(created.api_status(), 0) << created.body;
    EXPECT_EQ(created.result()["totalrate"], 11.75);
    int64_t id = created.result()["id"];
    std::string path = "/taxes/" + std::to_string(id);
    EXPECT_EQ(SqlInt("SELECT totalrate FROM taxes WHERE id = " + std::to_string(id)), 99);
    auto got = Get(path);
    EXPECT_EQ(got.result()["totalrate"], 11.75);
    EXPECT_EQ(got.result()["sales_account"]["name"], "Taxes payable");
    EXPECT_EQ(got.result()["purchase_account"]["name"], "Prepaid taxes");
    auto all = Get("/taxes");
    // The taxes from the loop above are in the list too, so the new one is found by id; the
    // counter fails the test if it is absent or appears twice.
    int listed = 0;
    for (const auto& t : all.result())
        if (t["id"] == id) {
            ++listed;
            EXPECT_EQ(t["totalrate"], 11.75);
            EXPECT_EQ(t["purchase_account"]["code"], "1150");
        }
    EXPECT_EQ(listed, 1) << all.body;
    EXPECT_EQ(Get("/taxes/999").error_reason(), "Tax not found");

    // Update: the path names the tax, nested accounts are never written, the
    // type rule applies again.
    rates["id"] = 12345;
    // Accepted as a type but not equal to "VAT", so the sale list sent with it is emptied on
    // update just as on creation.
    rates["type"] = "Vat";
    rates["vatcode_sale"] = "1";
    // If the nested object were written, the sales account would no longer read back as 2130.
    rates["sales_account"] = {{"id", 999}, {"name", "ignored"}};
    auto u = Put(path, rates);
    ASSERT_EQ(u.api_status(), 0) << u.body;
    EXPECT_EQ(u.result()["id"], id);
    EXPECT_EQ(u.result()["vatcode_sale"], "");
    EXPECT_EQ(u.result()["UUID"], created.result()["UUID"]);
    EXPECT_EQ(Get(path).result()["sales_account"]["code"], "2130");
    rates["sales_account_id"] = revenue_;
    EXPECT_EQ(Put(path, rates).error_reason(), "Sales account can be only credit or debit account");
    // The body is valid, so the unknown id is the sole reason left for a refusal.
    EXPECT_EQ(Put("/taxes/999", Tax("X")).error_reason(), "record not found");
}

TEST_F(TaxesTest, DeletionInUseAndMissingTaxes) {
    // The test makes the tables that can name a tax itself, with just the columns it fills; IF NOT
    // EXISTS lets it run where the schema already has them.
    for (const char* sql :
         {"CREATE TABLE IF NOT EXISTS invoice_rows (id integer primary key, tax_id integer)",
          "CREATE TABLE IF NOT EXISTS purchase_invoice_rows (id integer primary key, tax_id integer)",
          "CREATE TABLE IF NOT EXISTS sales_receipt_rows (id integer primary key, tax_id integer)",
          "CREATE TABLE IF NOT EXISTS expense_report_rows (id integer primary key, tax_id integer)",
          "CREATE TABLE IF NOT EXISTS items (id integer primary key, vatrate_id integer, deleted datetime)"})
        Sql(sql);
    // The setup-status checks after a login start with this one.
    services::CheckStatuses(database());
    // No tax exists yet at this point, so the check has to raise the notification.
    EXPECT_TRUE(Notified("missing_taxes"));
    int64_t id = Create(Tax("VAT 12"));
    std::string path = "/taxes/" + std::to_string(id), sid = std::to_string(id);
    EXPECT_FALSE(Notified("missing_taxes"));

    // The first use that hits answers: rows of the three documents, then items.
    Sql("INSERT INTO invoice_rows (tax_id) VALUES (" + sid + ")");
    Sql("INSERT INTO purchase_invoice_rows (tax_id) VALUES (" + sid + ")");
    Sql("INSERT INTO sales_receipt_rows (tax_id) VALUES (" + sid + ")");
    Sql("INSERT INTO items (vatrate_id) VALUES (" + sid + ")");
    // This table isn't in the list below: its row stays in place to the end and must not block the
    // deletion.
    Sql("INSERT INTO expense_report_rows (tax_id) VALUES (" + sid + ")");
    // The order matters, as it is the order in which the uses are reported.
    const std::pair<const char*, const char*> uses[] = {
        {"invoice_rows", "Tax is used in invoice rows"},
        {"purchase_invoice_rows", "Tax is used in purchase invoice rows"},
        {"sales_receipt_rows", "Tax is used in sales receipt rows"},
        {"items", "Tax is used in items"},
    };
    // All four uses exist at the start. Each round expects the message of the first one left and
    // then clears that table, so the next round meets the next use. A check made out of order
    // would answer with the wrong message.
    for (const auto& [table, message] : uses) {
        EXPECT_EQ(Del(path).error_reason(), message);
        if (std::string(table) == "items")
            Sql("UPDATE items SET deleted = '2024-01-01T00:00:00Z'");  // a deleted item names nothing
        else
            Sql(std::string("DELETE FROM ") + table);
    }
    EXPECT_EQ(SqlInt("SELECT count(*) FROM taxes"), 1);

    // Only expense-report rows name it: the last tax goes and the notification rises.
    EXPECT_EQ(Del("/taxes/999").error_reason(), "record not found");
    auto d = Del(path);
    ASSERT_EQ(d.api_status(), 0) << d.body;
    EXPECT_EQ(d.result(), "");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM taxes"), 0);
    // Has to be an ASSERT, since at() on the next line throws when the entry is absent.
    ASSERT_TRUE(Notified("missing_taxes"));
    auto n = helpers::NotificationsSnapshot().at("missing_taxes");
    EXPECT_EQ(n.Type, "ERROR");
    EXPECT_EQ(n.Service, "taxes");
    EXPECT_EQ(n.Caption, "Missing taxes");
    EXPECT_EQ(n.Message, "There is no taxes available");
    EXPECT_TRUE(n.Data.text.empty());

    // Creating one withdraws it; a synchronised tax is soft-deleted.
    id = Create(Tax("VAT 0"));
    EXPECT_FALSE(Notified("missing_taxes"));
    // A server_id marks the tax as synchronised, so the delete request sets its deleted column and
    // keeps the row. Such a row no longer counts as an available tax: the list is empty and the
    // notification is back.
    Sql("UPDATE taxes SET server_id = 7");
    ASSERT_EQ(Del("/taxes/" + std::to_string(id)).api_status(), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM taxes WHERE deleted IS NOT NULL"), 1);
    EXPECT_EQ(Get("/taxes").result(), json::array());
    EXPECT_TRUE(Notified("missing_taxes"));
}

// Unlike the test above, this one creates none of the tables that could name a tax. Deletion must
// succeed and not fail on a table that isn't there.
TEST_F(TaxesTest, WithoutTheTablesOfLaterChaptersNothingNamesATax) {
    int64_t id = Create(Tax("VAT 12"));
    auto d = Del("/taxes/" + std::to_string(id));
    EXPECT_EQ(d.api_status(), 0) << d.body;
}

TEST_F(TaxesTest, RightsAreCheckedInTheHandlers) {
    int64_t id = Create(Tax("VAT 12"));
    std::string path = "/taxes/" + std::to_string(id);
    // The accounting role passes the route check; the rights text decides.
    std::string viewer = TokenFor(AddUser("viewer", 0, R"({"Tax":"VX"})", {"accountingadmin"}), "viewer");
    // One text is expected for all three refused writes, so it doesn't tell which right was
    // lacking.
    const std::string denied = "Access is denied. Please check user rights";
    EXPECT_EQ(Call("POST", "/taxes", Tax("Other").dump(), viewer).error_reason(), denied);
    EXPECT_EQ(Call("PUT", path, Tax("Renamed").dump(), viewer).error_reason(), denied);
    EXPECT_EQ(Call("DELETE", path, "", viewer).error_reason(), denied);
    EXPECT_EQ(Call("GET", path, "", viewer).api_status(), 0);
    // The count shows that the refused POST added nothing and the refused DELETE removed nothing;
    // the name checked next shows that the refused PUT changed nothing.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM taxes"), 1);
    EXPECT_EQ(Get(path).result()["name"], "VAT 12");

    std::string editor =
        TokenFor(AddUser("editor", 0, R"({"Tax":"VXAXEXDX"})", {"accountingadmin"}), "editor");
    // The same role with a longer rights text now passes. The update comes first because the
    // deletion takes the tax away.
    EXPECT_EQ(Call("PUT", path, Tax("Renamed").dump(), editor).api_status(), 0);
    EXPECT_EQ(Call("DELETE", path, "", editor).api_status(), 0);
}

TEST_F(TaxesTest, AccountMapsOfThePostings) {
    int64_t first = Create(Tax("VAT 12"));
    json other = Tax("VAT 0");
    // The accounts are swapped against the first tax, so a map filled from the wrong column can't
    // match what is expected.
    other["sales_account_id"] = prepaid_;
    other["purchase_account_id"] = payable_;
    int64_t second = Create(other);
    int64_t gone = Create(Tax("Gone"));
    Sql("UPDATE taxes SET deleted = '2024-01-01T00:00:00Z' WHERE id = " + std::to_string(gone));
    auto maps =
        database().read([&](db::Conn& c) -> db::Result<std::pair<std::unordered_map<int64_t, int64_t>,
                                                                 std::unordered_map<int64_t, int64_t>>> {
            // Both maps are read in one callback on the same connection.
            return std::pair{services::GetTaxesSalesAccountMap(c), services::GetTaxesPurchaseAccountMap(c)};
        });
    ASSERT_TRUE(maps);
    // Whole maps are compared, which also proves that the soft-deleted tax is in neither of them.
    EXPECT_EQ(maps->first, (std::unordered_map<int64_t, int64_t>{{first, payable_}, {second, prepaid_}}));
    EXPECT_EQ(maps->second, (std::unordered_map<int64_t, int64_t>{{first, prepaid_}, {second, payable_}}));

    auto tax = database().read([&](db::Conn& c) { return services::GetTaxByID(c, second); });
    ASSERT_TRUE(tax) << tax.error();
    // Changes the loaded struct alone. GetTaxRate then sets TotalRate from the rates: 12 + 1 + 0 =
    // 13.
    tax->CountyRate = 1;
    tax->GetTaxRate();
    EXPECT_EQ(tax->TotalRate, 13);
    // The row is still in the table, but a deleted tax is reported like one that never existed.
    auto missing = database().read([&](db::Conn& c) { return services::GetTaxByID(c, gone); });
    EXPECT_EQ(ErrorOf(missing), "Tax not found");
}

}  // namespace
}  // namespace tolva::test
