// Purchase-invoice drafts: the calculation, validation, the number rule, the
// currency rule, update, and the reads (list, single read, drafts, payables).
#include <algorithm>
#include <string>

#include "tests/purchases/purchase_invoice_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;
using PurchaseDraftTest = PurchaseInvoiceTest;

// A negative quantity makes the net, the VAT and the total negative, while the withheld amount
// stays positive: 100 x -2 is -200, 12 % of it is -24, the total is -224, and 2 % of the absolute
// 200 is 4. The total does not take the withholding off.
TEST_F(PurchaseDraftTest, CalculateWithholdsOnTheAbsoluteNetAndRoundTrips) {
    auto body = Invoice("C-1", "2024-06-10", {{.price = 100, .quantity = -2, .ewt = EwtID("WC120")}});
    auto a = Post("/purchaseinvoices/calculate", body);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    const auto& row = a.result()["rows"][0];
    EXPECT_EQ(row["item_subtotal"], -200);
    EXPECT_EQ(row["tax_total"], -24);
    EXPECT_EQ(row["item_total"], -224);
    EXPECT_EQ(row["extwt_amount"], 4);
    EXPECT_EQ(a.result()["subtotal"], -200);
    EXPECT_EQ(a.result()["total"], -224);
    EXPECT_EQ(a.result()["tax_total"], -24);
    // Sends the answer back as a new request: computed fields already in the body must not change
    // the result, or amounts would drift each time a client recalculates.
    auto again = Post("/purchaseinvoices/calculate", a.result());
    EXPECT_EQ(again.result()["rows"], a.result()["rows"]);
    EXPECT_EQ(again.result()["total"], -224);
    // Calculating twice has stored no invoice.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM purchase_invoices"), 0);
}

// Withholding on a half centavo rounds up, as VAT does: the row's net in
// cents times the code's rate, never the binary product (1 % of 100.50 is
// 1.005, held as 1.00499999... and rounded down to 1.00 before). The same
// amounts from the calculation and from create, stored and posted.
TEST_F(PurchaseDraftTest, WithholdingOnAHalfCentavoRoundsUp) {
    // One row to post and the amount that must be withheld from it, which is positive whatever the
    // sign of the quantity.
    struct Case {
        double price, quantity;
        const char* code;
        double withheld;
    };
    // Most nets are chosen so that the rate lands on half a cent: 725 cents at 2 % is 14.5, which
    // becomes 15, and 670 cents at 15 % is 100.5, which becomes 101. The fourth case is the
    // counterpart: 10049 cents at 1 % is 100.49, which becomes 100.
    const Case cases[] = {
        {100.50, 1, "WC158", 1.01},   // 1 %
        {33.50, 3, "WC158", 1.01},    // a net of 100.50 from the quantity
        {100.50, -1, "WC158", 1.01},  // a credit row withholds the same
        {100.49, 1, "WC158", 1.00},   // below the half: down
        {7.25, 1, "WC120", 0.15},     // 2 %
        {2.90, 1, "WC100", 0.15},     // 5 %
        {1.45, 1, "WC010", 0.15},     // 10 %
        {6.70, 1, "WC011", 1.01},     // 15 %
    };
    for (const auto& c : cases) {
        // Names the case in each failure message, since the assertions below are shared by the
        // whole table.
        SCOPED_TRACE(std::to_string(c.price) + " x " + std::to_string(c.quantity) + " " + c.code);
        // The distance from the start of the table is the case's index, giving H-0, H-1 and so on.
        // The numbers must differ because the invoices share a vendor and a date and stay stored.
        auto body = Invoice("H-" + std::to_string(&c - cases), "2024-06-10",
                            {{.price = c.price, .quantity = c.quantity, .ewt = EwtID(c.code)}});
        auto calc = Post("/purchaseinvoices/calculate", body);
        ASSERT_EQ(calc.api_status(), 0) << calc.body;
        // Compared exactly, not within a tolerance, so an amount that was not rounded to the cent
        // fails.
        EXPECT_EQ(calc.result()["rows"][0]["extwt_amount"].get<double>(), c.withheld);
        // Creates from the original body, not from the calculated answer, so the service has to
        // work out the amount again.
        const int64_t id = CreateDraft(body);
        ASSERT_GT(id, 0);
        EXPECT_EQ(SqlReal("SELECT extwt_amount FROM purchase_invoice_rows WHERE purchase_invoice_id = " +
                          std::to_string(id)),
                  c.withheld);
        // Opening the draft is what posts the journal entry read below.
        auto confirmed = Put("/purchaseinvoices/open/" + std::to_string(id), json::object());
        ASSERT_EQ(confirmed.api_status(), 0) << confirmed.body;
        const auto lines = EntryLines(id);
        std::string amount = std::to_string(c.withheld);  // as EntryLines writes it
        amount.erase(amount.find_last_not_of('0') + 1);
        if (amount.back() == '.') amount.pop_back();
        // Withholding is credited on a normal row and debited on a credit row. The amount itself
        // has no sign, so the side carries the direction: 100.50 at 1 % gives a "C" line of 1.01,
        // and quantity -1 gives a "D" line of 1.01.
        const std::string withholding =
            (c.quantity > 0 ? "C" : "D") + std::to_string(withholding_) + ":" + amount;
        // Looks for this one line among all lines of the entry; the others are not compared here.
        EXPECT_NE(std::find(lines.begin(), lines.end(), withholding), lines.end())
            << withholding << " among " << testing::PrintToString(lines);
    }
}

// Row one is 100 with a 2 % code, row two is 50 without one. The subtotal is 150, VAT at 12 % is
// 18 and the total 168; the 2 withheld shows on its row and does not lower the total.
TEST_F(PurchaseDraftTest, CreateStoresADraftWithItsAmounts) {
    auto body =
        Invoice("V-1", "2024-06-10", {{.price = 100, .quantity = 1, .ewt = EwtID("WC120")}, {.price = 50}});
    // Asks for an open invoice; the answer below must still be a draft, as creating ignores the
    // status sent.
    body["status"] = "O";
    body["rows"][1]["extwt_amount"] = 5;  // no code: nothing withheld, whatever is sent
    body["rows"][1]["extwt_code"] = "WC999";
    auto a = Post("/purchaseinvoices", body);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    const auto& r = a.result();
    EXPECT_EQ(r["status"], "D");
    EXPECT_EQ(r["username"], "admin");
    EXPECT_EQ(r["total"], 168);
    EXPECT_EQ(r["subtotal"], 150);
    EXPECT_EQ(r["tax_total"], 18);
    // The body names no currency, so the company's own is filled in.
    EXPECT_EQ(r["currency_id"], SqlInt("SELECT currency_id FROM companies"));
    EXPECT_EQ(r["rows"][0]["extwt_code"], "WC120");
    EXPECT_EQ(r["rows"][0]["extwt_rate"], 2);
    EXPECT_EQ(r["rows"][0]["extwt_amount"], 2);
    EXPECT_FALSE(r["UUID"].get<std::string>().empty());
    int64_t id = r["id"];
    // Finds the second row by its cleared withholding fields. A count of 1 proves that the sent 5
    // and WC999 were dropped and that the first row kept its values.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM purchase_invoice_rows WHERE purchase_invoice_id = " +
                     std::to_string(id) + " AND extwt_amount = 0 AND extwt_id = 0 AND extwt_code = ''"),
              1);
}

// Each case breaks one thing in a body that is otherwise valid and expects the exact message for
// it. A new case must leave the rest of the body valid, or an earlier rule may answer instead.
TEST_F(PurchaseDraftTest, ValidationAnswersTheFirstFailingRule) {
    struct Case {
        std::function<void(json&)> edit;
        std::string message;
    };
    // The id 99999 stands for a record that does not exist, in contrast to 0, which counts as not
    // given and has its own message. The amounts of 2e12 lie outside the limit of 1e12 on either
    // side.
    const Case cases[] = {
        {[](json& b) { b["number"] = ""; }, "Purchase invoice number is mandatory"},
        {[](json& b) { b["vendor_id"] = 0; }, "Vendor is mandatory"},
        {[](json& b) { b["vendor_id"] = 99999; }, "Invalid vendor"},
        {[](json& b) { b["date"] = ""; }, "Purchase invoice date is mandatory"},
        {[](json& b) { b["duedate"] = ""; }, "Purchase invoice due date is mandatory"},
        {[](json& b) { b["rows"] = json::array(); }, "Missing purchase invoice items"},
        {[](json& b) { b["rows"][0]["description"] = ""; }, "Purchase invoice row description is mandatory"},
        {[](json& b) { b["rows"][0]["tax_id"] = 0; }, "Purchase invoice row tax is mandatory"},
        {[](json& b) { b["rows"][0]["account_id"] = 0; }, "Account is mandatory"},
        {[](json& b) { b["rows"][0]["item_id"] = 0; }, "Item is mandatory"},
        {[](json& b) { b["rows"][0]["account_id"] = 99999; }, "Invalid account"},
        {[](json& b) { b["rows"][0]["tax_id"] = 99999; }, "Invalid tax"},
        {[](json& b) { b["rows"][0]["item_id"] = 99999; }, "Invalid item"},
        {[](json& b) { b["rows"][0]["fixed_asset_id"] = 99999; }, "Invalid fixed asset"},
        {[](json& b) { b["rows"][0]["extwt_id"] = 99999; }, "Expanded WH tax not found"},
        {[](json& b) { b["status"] = "X"; }, "Purchase invoice status must be D, O or P"},
        {[](json& b) { b["warehouse_id"] = 5; }, "Warehouse does not exist"},
        {[](json& b) { b["rows"][0]["price"] = 2e12; },
         "Row #1: Price must be a number between -1000000000000 and 1000000000000"},
        {[](json& b) { b["late_fee"] = -2e12; },
         "late_fee must be a number between -1000000000000 and 1000000000000"},
    };
    for (const auto& c : cases) {
        // The inner braces are one RowSpec with its defaults, so the body has a single valid row.
        // It is built anew for each case so that no edit carries over to the next.
        auto body = Invoice("V-2", "2024-06-10", {{}});
        c.edit(body);
        EXPECT_EQ(Post("/purchaseinvoices", body).error_reason(), c.message) << body.dump();
    }
    // A bad date answers the date parser's own error, and nothing is stored.
    auto body = Invoice("V-2", "2024-13-10", {{}});
    EXPECT_EQ(Post("/purchaseinvoices", body).api_status(), 1);
    // The count also covers the bodies refused in the loop: none of them left an invoice behind.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM purchase_invoices"), 0);
}

// The fixture has one vendor, so the cases vary only the date and the state of the earlier
// invoice.
TEST_F(PurchaseDraftTest, OneVendorNumberPerDateAmongLiveInvoices) {
    int64_t first = CreateDraft(Invoice("DUP", "2024-06-10", {{}}));
    ASSERT_GT(first, 0);
    EXPECT_EQ(Post("/purchaseinvoices", Invoice("DUP", "2024-06-10", {{}})).error_reason(),
              "Document with this number already exist");
    // Rows are checked before the number.
    EXPECT_EQ(Post("/purchaseinvoices", Invoice("DUP", "2024-06-10", {})).error_reason(),
              "Missing purchase invoice items");
    // The same number one day later is accepted, because the date is part of the rule.
    EXPECT_GT(CreateDraft(Invoice("DUP", "2024-06-11", {{}})), 0);
    // Updating without changing the number passes; a deleted twin is no twin.
    EXPECT_EQ(
        Put("/purchaseinvoices/" + std::to_string(first), Invoice("DUP", "2024-06-10", {{}})).api_status(),
        0);
    // Deleting the first invoice frees its number and date for the creation that follows.
    ASSERT_EQ(Del("/purchaseinvoices/" + std::to_string(first)).api_status(), 0);
    EXPECT_GT(CreateDraft(Invoice("DUP", "2024-06-10", {{}})), 0);
}

TEST_F(PurchaseDraftTest, UpdateReplacesRowsKeepsStatusAndCurrency) {
    auto body = Invoice("U-1", "2024-06-10", {{.price = 10}, {.price = 20}});
    int64_t id = CreateDraft(body);
    ASSERT_GT(id, 0);
    // Currency and uuid are read before the update so that they can be compared with the stored
    // values after it.
    int64_t currency = SqlInt("SELECT currency_id FROM purchase_invoices WHERE id = " + std::to_string(id));
    std::string uuid = SqlText("SELECT uuid FROM purchase_invoices WHERE id = " + std::to_string(id));
    auto changed = Invoice("U-1", "2024-06-10", {{.price = 30}});
    // An update can't move the invoice out of draft: P is sent and D must come back.
    changed["status"] = "P";
    changed["duedate"] = "2024-06-01";  // before the invoice date: allowed
    auto a = Put("/purchaseinvoices/" + std::to_string(id), changed);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["status"], "D");
    // The single new row gives 30 plus 12 % VAT of 3.6. Had the old rows of 10 and 20 been kept,
    // both this total and the row count below would be higher.
    EXPECT_EQ(a.result()["total"], 33.6);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM purchase_invoice_rows WHERE purchase_invoice_id = " +
                     std::to_string(id)),
              1);
    EXPECT_EQ(SqlInt("SELECT currency_id FROM purchase_invoices WHERE id = " + std::to_string(id)), currency);
    EXPECT_EQ(SqlText("SELECT uuid FROM purchase_invoices WHERE id = " + std::to_string(id)), uuid);
    EXPECT_EQ(Put("/purchaseinvoices/999999", changed).error_reason(), "Purchase invoice not found");
    // The update that passed above is refused once the invoice is open, so this step has to come
    // after the successful one.
    ASSERT_EQ(Put("/purchaseinvoices/open/" + std::to_string(id), json::object()).api_status(), 0);
    EXPECT_EQ(Put("/purchaseinvoices/" + std::to_string(id), changed).error_reason(),
              "Purchase invoice is not in draft state");
}

// The body's figures answer before the stored invoice is looked at.
TEST_F(PurchaseDraftTest, FiguresAnswerBeforeTheStoredInvoice) {
    int64_t id = CreateDraft(Invoice("F-1", "2024-06-10", {{}}));
    ASSERT_GT(id, 0);
    // An open invoice would refuse the update for its state, and the unknown id below would answer
    // that it is not found. Getting the message about the figure in both cases proves the order of
    // the checks.
    ASSERT_EQ(Put("/purchaseinvoices/open/" + std::to_string(id), json::object()).api_status(), 0);
    auto bad = Invoice("F-1", "2024-06-10", {{}});
    bad["late_fee"] = -2e12;
    const std::string figures = "late_fee must be a number between -1000000000000 and 1000000000000";
    EXPECT_EQ(Put("/purchaseinvoices/" + std::to_string(id), bad).error_reason(), figures);
    EXPECT_EQ(Put("/purchaseinvoices/999999", bad).error_reason(), figures);
}

TEST_F(PurchaseDraftTest, CurrencyRule) {
    // Without a company currency nothing is stored.
    Sql("UPDATE companies SET currency_id = 0");
    EXPECT_EQ(Post("/purchaseinvoices", Invoice("K-1", "2024-06-10", {{}})).error_reason(),
              "Default currency is undefined in configuration/comapny data");
    // Gives the company a currency again, so that the next refusal is about the id 999 named in
    // the body and not about a missing default.
    Sql("UPDATE companies SET currency_id = 1");
    auto named = Invoice("K-1", "2024-06-10", {{}});
    named["currency_id"] = 999;
    EXPECT_EQ(Post("/purchaseinvoices", named).error_reason(), "Currency not found");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM purchase_invoices"), 0);
    // A user whose role admits purchase invoices but who may not add or edit
    // currencies cannot take the company's currency.
    std::string name = "buyer";
    std::string token =
        TokenFor(AddUser(name, 0, R"({"PurchaseInvoice":"VXAXEXDX"})", {"accountingadmin"}), name);
    // Posts with the buyer's token, as the Post helper acts as the administrator. The body names
    // no currency, so the company's would have to be filled in for this user.
    auto a = api().post("/purchaseinvoices", Invoice("K-2", "2024-06-10", {{}}).dump(), token);
    EXPECT_EQ(a.error_reason(), "Currency validation fails");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM purchase_invoices"), 0);
}

// With the clock at June 15 the default period runs from June 1 to June 15. The three dates are
// its first day, a day inside it, and May 31, the last day before it.
TEST_F(PurchaseDraftTest, ListFiltersByPeriodStatusNumberAndVendor) {
    int64_t a = CreateDraft(Invoice("L-100", "2024-06-01", {{}}));
    int64_t b = CreateDraft(Invoice("L-200", "2024-06-14", {{}}));
    int64_t old = CreateDraft(Invoice("L-300", "2024-05-31", {{}}));
    // A refused draft has id 0, which makes the product 0, so one check covers all three.
    ASSERT_GT(a * b * old, 0);
    ASSERT_EQ(Put("/purchaseinvoices/open/" + std::to_string(b), json::object()).api_status(), 0);
    // Keeps the order of the answer, so the comparisons below check sorting as well as filtering.
    auto ids = [&](const std::string& query) {
        std::vector<int64_t> out;
        auto r = Get("/purchaseinvoices" + query);
        EXPECT_EQ(r.api_status(), 0) << r.body;
        for (const auto& inv : r.result()) out.push_back(inv["id"]);
        return out;
    };
    EXPECT_EQ(ids(""), (std::vector<int64_t>{b, a}));  // this month to today, newest first
    // The period takes in all three invoices, so it is the status that leaves only the opened one.
    EXPECT_EQ(ids("?date_start=2024-05-01&date_end=2024-06-30&status=O"), std::vector<int64_t>{b});
    EXPECT_EQ(ids("?q=L-1"), std::vector<int64_t>{a});
    EXPECT_EQ(ids("?q=L_1"), std::vector<int64_t>{});  // wildcards are plain characters
    // %25 is the URL form of a percent sign, which would match every number if it were taken as a
    // wildcard.
    EXPECT_EQ(ids("?q=%25"), std::vector<int64_t>{});
    // A vendor id of 0 means no vendor filter, while an unknown id gives an empty list.
    EXPECT_EQ(ids("?vendor_id=0"), (std::vector<int64_t>{b, a}));
    EXPECT_EQ(ids("?vendor_id=999"), std::vector<int64_t>{});
    EXPECT_EQ(ids("?vendor_id=" + std::to_string(vendor_)), (std::vector<int64_t>{b, a}));
    // The drafts are not limited to the current month: the May invoice is listed, and the opened
    // one is not.
    EXPECT_EQ(ids("/unapproved"), (std::vector<int64_t>{a, old}));
    // 2024 has a February 29 but no 30, so the date is refused instead of being moved into March.
    EXPECT_EQ(Get("/purchaseinvoices?date_start=2024-02-30").api_status(), 1);
    // Joined records travel with each invoice.
    auto one = Get("/purchaseinvoices").result()[0];
    EXPECT_EQ(one["vendor"]["name"], "Vendor Ltd");
    EXPECT_EQ(one["rows"][0]["tax"]["code"], "VAT12");
    EXPECT_EQ(one["rows"][0]["account"]["code"], "6990");
    // The first invoice in the list is the opened one, whose opening posted a single entry.
    EXPECT_EQ(one["journal_entries"].size(), 1u);
    EXPECT_EQ(Get("/purchaseinvoices/999999").error_reason(), "Purchase invoice not found");
}

TEST_F(PurchaseDraftTest, PayablesAtADateAndTheUnpaidAmountOfTheSingleRead) {
    // Total 1000 (net 1000 at 0 % VAT) withholding 20, due 2024-06-05.
    int64_t vat0 = SqlInt("SELECT id FROM taxes WHERE code = 'VAT0'");
    // At 0 % VAT the total equals the net, and 2 % of 1000 is 20, so 980 is owed to the vendor
    // before payments.
    auto body = Invoice("P-1", "2024-06-01", {{.price = 1000, .ewt = EwtID("WC120"), .tax = vat0}});
    body["duedate"] = "2024-06-05";
    int64_t id = CreateDraft(body);
    ASSERT_GT(id, 0);
    ASSERT_EQ(Put("/purchaseinvoices/open/" + std::to_string(id), json::object()).api_status(), 0);
    AddPayment(id, 500, "2024-06-10", true);

    auto report = [&](const std::string& query) { return Get("/purchaseinvoices/payables" + query); };
    auto at9 = report("?date=2024-06-09");
    ASSERT_EQ(at9.result().size(), 1u) << at9.body;
    // The day before the payment, 1000 less the 20 withheld is still owed, and June 9 is four days
    // past the due date of June 5.
    EXPECT_EQ(at9.result()[0]["unpaid_amount"], 980);
    EXPECT_EQ(at9.result()[0]["days_exceeded"], 4);
    // A payment counts from its own date on: 980 less 500 leaves 480.
    EXPECT_EQ(report("?date=2024-06-10").result()[0]["unpaid_amount"], 480);
    // On the due date itself nothing is overdue, so the invoice is listed with 0 days, and the
    // filter for exceeded ones drops it. One day later it passes that filter with 1 day.
    EXPECT_EQ(report("?date=2024-06-05").result()[0]["days_exceeded"], 0);
    EXPECT_EQ(report("?date=2024-06-05&exceeded=E").result().size(), 0u);
    EXPECT_EQ(report("?date=2024-06-06&exceeded=E").result()[0]["days_exceeded"], 1);
    EXPECT_EQ(report("?date=2024-05-31").result().size(), 0u);  // dated after the report
    EXPECT_EQ(report("?date=2024-06-09&vendor_id=999").result().size(), 0u);
    // A vendor id that is not a number is treated as no filter, not as an error or an unknown
    // vendor.
    EXPECT_EQ(report("?date=2024-06-09&vendor_id=abc").result().size(), 1u);

    // The single read counts every payment, whatever its date.
    auto one = Get("/purchaseinvoices/" + std::to_string(id));
    ASSERT_EQ(one.api_status(), 0) << one.body;
    EXPECT_EQ(one.result()["unpaid_amount"], 480);
    EXPECT_EQ(one.result()["payments"][0]["total_amount"], 500);
}

}  // namespace
}  // namespace tolva::test
