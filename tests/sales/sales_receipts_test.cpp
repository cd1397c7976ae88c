// Sales receipts: drafts with their payments, the checks over payments, the
// confirmation's entry, deletion, and the reversal when the entry is deleted.
#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "api/db/orm.h"
#include "api/services/sales/sales_receipt_confirm.h"
#include "tests/sales/invoice_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

std::string Str(int64_t v) {
    return std::to_string(v);
}

// The invoice company with a receipt sequence, a cash register and a bank
// account, each on a ledger account of its own.
class ReceiptTest : public InvoiceTest {
  protected:
    // The base setup comes first because the user and customer used here are its work. Codes 1911
    // and 1912 are the ones the expected ledger lines name for the cash register and the bank
    // account.
    void SetUp() override {
        InvoiceTest::SetUp();
        if (HasFatalFailure()) return;
        till_ = Account("Till", "1911", "BSA");
        bank_ = Account("Bank", "1912", "BSA");
        Sql("INSERT INTO cash_registers (name, account_id) VALUES ('Till', " + Str(till_) + ")");
        register_ = SqlInt("SELECT max(id) FROM cash_registers");
        Sql("INSERT INTO bank_accounts (name, account_id) VALUES ('Bank', " + Str(bank_) + ")");
        bank_account_ = SqlInt("SELECT max(id) FROM bank_accounts");
        // The sequence starts at 1 with prefix RCP- and no leading zeros, so the first confirmed
        // receipt of a test is RCP-1 and the counter then stands at 2.
        Sql("INSERT INTO number_sequences (name, number_start, number_end, start_date, end_date, prefix, "
            "leading_zeros, current_number) VALUES ('Receipts', 1, 100000, '" + Day("01-01") + "', '" +
            Day("12-31") + "', 'RCP-', 0, 1)");
        receipt_sequence_ = SqlInt("SELECT max(id) FROM number_sequences");
        // Confirmation takes its number from the sequence set on the confirming user; without this
        // link it is refused.
        Sql("UPDATE users SET receipt_sequence_id = " + Str(receipt_sequence_) + " WHERE id = " + Str(admin_id_));
    }

    json Cash(double amount) {
        // The payment is dated a day before the receipt that Receipt builds, which lets a test see
        // whose date a stored payment carries.
        return {{"contact_id", customer_}, {"cash_register_id", register_}, {"amount", amount}, {"date", Day("03-09")}};
    }
    json Bank(double amount, double extwt) {
        json p = {{"contact_id", customer_}, {"bank_account_id", bank_account_}, {"amount", amount},
                  {"date", Day("03-09")}};
        // The amount excludes the withheld part, and both count towards the receipt: Bank(100, 12)
        // settles 112. With nothing withheld the two fields are left out of the body.
        if (extwt != 0) p.update({{"extwt_id", 1}, {"extwt_amount", extwt}});
        return p;
    }
    json Receipt(const std::vector<json>& rows, const std::vector<json>& payments) {
        // The number may not be empty even on a draft, so a placeholder goes in; confirmation
        // replaces it with the sequence number.
        return {{"number", "draft"}, {"customer_id", customer_}, {"date", Day("03-10")},
                {"rows", rows}, {"payments", payments}};
    }
    // POST /salesreceipt (with its query); the new id, 0 when refused.
    int64_t Store(const json& body, const std::string& query = "") {
        auto a = Post("/salesreceipt" + query, body);
        EXPECT_EQ(a.api_status(), 0) << a.body;
        // A confirming save answers an empty result with no id in it, so the id is read as that of
        // the newest row. This holds while nothing else stores receipts at the same time.
        return a.api_status() == 0 ? SqlInt("SELECT max(id) FROM sales_receipts") : 0;
    }
    int64_t Paid(const std::vector<json>& rows, const std::vector<json>& payments) {
        return Store(Receipt(rows, payments), "?confirm=1");
    }
    std::vector<Line> ReceiptLines(int64_t receipt) {
        auto r = database().read([&](db::Conn& c) {
            return db::query<Line>(c,
                                   "SELECT a.code, l.debit, l.credit FROM journal_entry_accounts l "
                                   "JOIN accounts a ON a.id = l.account_id JOIN journal_entries e "
                                   "ON e.id = l.journal_entry_id WHERE e.sales_receipt_id = ? AND e.deleted IS NULL",
                                   receipt);
        });
        EXPECT_TRUE(r) << (r ? "" : r.error());
        auto lines = r ? *r : std::vector<Line>{};
        // Callers sort their expected lines as well, so the comparison doesn't depend on the order
        // in which the lines were posted.
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    json AssetRow(double price) {
        // The row starts as an item row, so the item has to be cleared for it to count as a
        // fixed-asset row. It is untaxed with quantity 1, so its price is also the sum to pay:
        // AssetRow(300) goes with Cash(300).
        json row = Row(price, 1, tax0_);
        row["item_id"] = 0;
        row["fixed_asset_id"] = asset_;
        row["account_id"] = stock_account_;  // a fixed-asset row may name any account
        return row;
    }
    // The default condition 1 is true for every row in SQLite, so soft-deleted rows are counted
    // too unless the caller filters them out.
    int64_t Count(const std::string& table, const std::string& where = "1") {
        return SqlInt("SELECT count(*) FROM " + table + " WHERE " + where);
    }

    int64_t till_ = 0, bank_ = 0, register_ = 0, bank_account_ = 0, receipt_sequence_ = 0;
};

// Where a case breaks two rules at once, the message expected is that of the rule checked first:
// an empty number together with customer 0 must answer for the number. Reordering the service's
// checks therefore fails here even when each check still works.
TEST_F(ReceiptTest, ValidationInItsOrder) {
    json good = Receipt({Row(100, 1, tax12_)}, {Cash(112)});
    // Each edit works on its own copy of an acceptable body, so the faults of one case don't reach
    // the next.
    auto with = [&](const std::function<void(json&)>& edit) {
        json b = good;
        edit(b);
        return b;
    };
    struct Case {
        json body;
        std::string message;
    };
    // The one row of 100 is taxed at 12%, so the unedited body totals 112 and is paid exactly;
    // that makes a payment of 120 an excess.
    const std::vector<Case> cases = {
        {with([](json& b) { b["number"] = ""; b["customer_id"] = 0; }), "Sales receipt number is mandatory"},
        {with([](json& b) { b["customer_id"] = 0; b["date"] = ""; }), "Customer is mandatory"},
        {with([](json& b) { b["customer_id"] = 999999; }), "Invalid customer"},
        {with([](json& b) { b["date"] = ""; b["rows"] = json::array(); }), "Sales receipt date is mandatory"},
        {with([](json& b) { b["rows"] = json::array(); }), "Missing sales receipt rows"},
        {with([](json& b) { b["rows"][0]["description"] = ""; b["rows"][0]["price"] = 0; }),
         "Sales receipt description is mandatory"},
        {with([](json& b) { b["rows"][0]["price"] = 0; b["rows"][0]["quantity"] = 0; }),
         "Sales receipt price is mandatory"},
        {with([](json& b) { b["rows"][0]["quantity"] = 0; }), "Sales receipt quantity is mandatory"},
        {with([](json& b) { b["rows"][0]["account_id"] = 0; }), "AccountID is mandatory"},
        {with([&](json& b) { b["rows"][0]["account_id"] = cash_; }), "Account type is invalid"},
        {with([](json& b) { b["rows"][0]["item_id"] = 0; }), "Item is mandatory"},
        {with([](json& b) { b["rows"][0]["item_id"] = 999999; }), "Invalid item"},
        {with([](json& b) { b["rows"][0]["item_id"] = 0; b["rows"][0]["fixed_asset_id"] = 999999; }),
         "Invalid fixed asset"},
        {with([](json& b) { b["rows"][0]["tax_id"] = 0; }), "Tax is mandatory"},
        {with([](json& b) { b["rows"][0]["tax_id"] = 999999; }), "Invalid tax"},
        {with([](json& b) { b["rows"][0]["discount"] = -1; }), "Row #1: Discount can't be negative"},
        {with([](json& b) { b["rows"][0]["discount"] = 1; b["rows"][0]["discount_percentage"] = 1; }),
         "Only one discount parameter is allowed"},
        {with([](json& b) { b["warehouse_id"] = 999999; }), "Warehouse does not exist"},
        {with([](json& b) { b["payments"][0]["amount"] = 120; }), "Payments total exceeds document total"},
        {with([](json& b) { b["payments"][0]["id"] = 999999; }),
         "Payment #999999 is not a draft payment of this sales receipt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(Post("/salesreceipt", c.body).error_reason(), c.message);
    }
    // No refusal may leave a receipt or payment behind, so both tables must still be empty after
    // the whole loop.
    EXPECT_EQ(Count("sales_receipts"), 0);
    EXPECT_EQ(Count("payments"), 0);
    // A fixed-asset row may post to a balance-sheet account.
    EXPECT_GT(Store(Receipt({AssetRow(100)}, {Cash(100)})), 0);
}

// The document totals 112 in each case of the table. A draft may be paid short but not over, while
// a confirming save needs an exact match with withheld amounts included: 100 + 12 passes, 100
// alone is refused, and 100 + 12.01 is over by a cent.
TEST_F(ReceiptTest, PaymentChecksStoreNothingWhenRefused) {
    struct Case {
        const char* name;
        std::string query;
        std::vector<json> payments;
        std::string message;  // empty: stored
    };
    const std::vector<Case> cases = {
        {"over the total", "", {Cash(120)}, "Payments total exceeds document total"},
        {"short on confirm", "?confirm=1", {Cash(100)}, "Payments and sales receipt total do not match"},
        {"short as a draft", "", {Cash(100)}, ""},
        {"withholding completes it", "?confirm=1", {Bank(100, 12)}, ""},
        {"one cent over", "", {Cash(100), Bank(12.01, 0)}, "Payments total exceeds document total"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Counts are taken anew for each case because the accepted ones leave their rows in the
        // tables.
        const int64_t before = Count("sales_receipts"), payments = Count("payments");
        auto a = Post("/salesreceipt" + c.query, Receipt({Row(100, 1, tax12_)}, c.payments));
        EXPECT_EQ(a.error_reason(), c.message);
        EXPECT_EQ(Count("sales_receipts"), before + (c.message.empty() ? 1 : 0));
        EXPECT_EQ(Count("payments"), payments + (c.message.empty() ? int64_t(c.payments.size()) : 0));
    }
    // A refund compares with the absolute total.
    EXPECT_EQ(Post("/salesreceipt", Receipt({Row(100, -1, tax12_)}, {Cash(113)})).error_reason(),
              "Payments total exceeds document total");
    // No receipt sequence: the pre-check refuses before anything is stored.
    Sql("UPDATE users SET receipt_sequence_id = 0");
    const int64_t before = Count("sales_receipts");
    EXPECT_EQ(Post("/salesreceipt?confirm=1", Receipt({Row(100, 1, tax12_)}, {Cash(112)})).error_reason(),
              "Number sequence is not set");
    EXPECT_EQ(Count("sales_receipts"), before);
}

TEST_F(ReceiptTest, DraftAnswersAndCalculate) {
    // The second row's tax of 11.9988 rounds to 12.00, giving 111.99; with 112 for the first row
    // the document comes to 223.99.
    json body = Receipt({Row(100, 1, tax12_), Row(99.99, 1, tax12_)}, {Cash(100), Bank(10, 2)});
    auto a = Post("/salesreceipt", body);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    const auto& r = a.result();
    EXPECT_EQ(r["status"], "D");
    EXPECT_EQ(r["username"], "admin");
    EXPECT_NEAR(r["total"].get<double>(), 223.99, 1e-9);
    ASSERT_EQ(r["payments"].size(), 2u);
    for (const auto& p : r["payments"]) {
        EXPECT_EQ(p["status"], "D");
        EXPECT_EQ(p["contact_id"], customer_);
        // The payments were sent without this account; the save fills it from the default account
        // of class SALE.
        EXPECT_EQ(p["payment_account_id"], SqlInt("SELECT account_id FROM default_accounts WHERE class = 'SALE'"));
        EXPECT_EQ(p["date"], Day("03-09"));  // create keeps each payment's date
    }
    const std::string id = Str(r["id"].get<int64_t>());
    auto got = Get("/salesreceipt/" + id).result();
    // Withheld money counts as paid: 100 + 10 + 2 = 112 is settled, and 223.99 - 112 leaves
    // 111.99.
    EXPECT_DOUBLE_EQ(got["unpaid_amount"].get<double>(), 111.99);
    EXPECT_EQ(got["payments"][0]["cashregister"]["name"], "Till");
    EXPECT_EQ(got["payments"][1]["bankaccount"]["name"], "Bank");
    EXPECT_EQ(Get("/salesreceipt?date_start=" + Day("03-01") + "&date_end=" + Day("03-31")).result().size(), 1u);
    EXPECT_EQ(Get("/salesreceipt?date_start=" + Day("04-01") + "&date_end=" + Day("04-30")).result().size(), 0u);
    EXPECT_EQ(Get("/salesreceipt/999999").error_reason(), "Sales receipt not found");
    // calculate stores nothing and answers the amounts unrounded.
    json calc = Receipt({Row(100, 2, tax12_), Row(100, 2, tax12_)}, {});
    // The discount comes off the price with tax: 224 - 24 = 200, which splits into 178.57 net (200
    // / 1.12) and 21.43 tax. Taken off the net price it would leave 176 instead. With 224 for the
    // undiscounted row the total is 424.
    calc["rows"][1]["discount"] = 24;
    auto c = Post("/salesreceipt/calculate", calc);
    ASSERT_EQ(c.api_status(), 0) << c.body;
    const auto& rows = c.result()["rows"];
    EXPECT_DOUBLE_EQ(rows[0]["item_subtotal"].get<double>(), 200);
    EXPECT_DOUBLE_EQ(rows[0]["tax_total"].get<double>(), 24);
    EXPECT_DOUBLE_EQ(rows[1]["item_subtotal"].get<double>(), 178.57);
    EXPECT_DOUBLE_EQ(rows[1]["tax_total"].get<double>(), 21.43);
    EXPECT_NEAR(c.result()["total"].get<double>(), 424, 1e-9);
    // The one receipt is the draft posted at the start of this test.
    EXPECT_EQ(Count("sales_receipts"), 1);
}

// A payment id in the body refers to a stored payment, and the update accepts it if that payment
// is a draft of this very receipt. A payment without an id is added as a new one.
TEST_F(ReceiptTest, UpdateTakesOnlyItsOwnDraftPayments) {
    int64_t id = Store(Receipt({Row(100, 1, tax12_)}, {Cash(50)}));
    int64_t own = SqlInt("SELECT id FROM payments WHERE receipt_id = " + Str(id));
    int64_t other = Store(Receipt({Row(100, 1, tax12_)}, {Cash(20)}));
    int64_t foreign = SqlInt("SELECT id FROM payments WHERE receipt_id = " + Str(other));
    Sql("INSERT INTO payments (contact_id, invoice_id, status, date, amount) VALUES (" + Str(customer_) +
        ", 77, 'D', '" + Day("03-01") + "', 5)");
    int64_t invoice_payment = SqlInt("SELECT max(id) FROM payments");
    const std::string path = "/salesreceipt/" + Str(id);
    // One payment belongs to another receipt, the other to an invoice. Both are drafts, so a check
    // of the status alone would let them through.
    for (int64_t p : {foreign, invoice_payment}) {
        json cash = Cash(10);
        cash["id"] = p;
        EXPECT_EQ(Put(path, Receipt({Row(100, 1, tax12_)}, {cash})).error_reason(),
                  "Payment #" + Str(p) + " is not a draft payment of this sales receipt");
    }
    // Had the update moved the payment before refusing, its link would now point at the first
    // receipt.
    EXPECT_EQ(SqlInt("SELECT receipt_id FROM payments WHERE id = " + Str(foreign)), other);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM payments WHERE id = " + Str(invoice_payment) + " AND invoice_id = 77 "
                     "AND coalesce(receipt_id, 0) = 0"), 1);
    // Its own draft takes the body's values; a new payment is added; both take the receipt's date.
    json mine = Cash(60);
    mine["id"] = own;
    // 60 + 40 stays under the total of 112, so the save passes as a draft that is paid short.
    json body = Receipt({Row(100, 1, tax12_)}, {mine, Bank(40, 0)});
    // The payments in the body still say 03-09, so a match on 03-15 below can come from the
    // receipt's date alone.
    body["date"] = Day("03-15");
    auto a = Put(path, body);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(SqlInt("SELECT amount FROM payments WHERE id = " + Str(own)), 60);
    EXPECT_EQ(Count("payments", "receipt_id = " + Str(id) + " AND date = '" + Day("03-15") + "'"), 2);
    // A confirmed payment of the receipt is not a draft any more.
    Sql("UPDATE payments SET status = 'C' WHERE id = " + Str(own));
    // An amount of 1 would show in the table if the refused update had written anything.
    mine["amount"] = 1;
    EXPECT_EQ(Put(path, Receipt({Row(100, 1, tax12_)}, {mine})).error_reason(),
              "Payment #" + Str(own) + " is not a draft payment of this sales receipt");
    EXPECT_EQ(SqlInt("SELECT amount FROM payments WHERE id = " + Str(own)), 60);
    // Only a draft receipt is updated, before its body is read.
    Sql("UPDATE sales_receipts SET status = 'P' WHERE id = " + Str(id));
    // Validation would refuse the empty number, so getting the state message instead shows that
    // the status is checked first.
    EXPECT_EQ(Put(path, json{{"number", ""}}).error_reason(), "Sales receipt not in draft state");
    EXPECT_EQ(Put("/salesreceipt/999999", body).error_reason(), "Sales receipt not found");
}

TEST_F(ReceiptTest, ConfirmationPostsTheseLines) {
    // The code comes from the default data and is looked up, so its place among the expected lines
    // isn't fixed; they are sorted before comparing.
    const std::string wt = DefaultCode("EXT_WITHHOLDING");
    json stock_row = Row(100, 1, tax12_, stock_item_);
    stock_row["inv_account_id"] = stock_account_;
    struct Case {
        const char* name;
        std::vector<json> rows, payments;
        std::vector<Line> lines;
    };
    // Money received is debited with its tax and split on the credit side: 112 = 100 revenue + 12
    // tax. A withheld 12 gets a debit line of its own, so 100 + 12 balances the same credits. A
    // refund has quantity -1 with a positive payment and turns each line to the other side. The
    // inventory row adds a second balanced pair for its cost, 100 out of 1901 and into 5901.
    const std::vector<Case> cases = {
        {"cash", {Row(100, 1, tax12_)}, {Cash(112)}, {{"1911", 112, 0}, {"2901", 0, 12}, {"4901", 0, 100}}},
        {"bank with withholding",
         {Row(100, 1, tax12_)},
         {Bank(100, 12)},
         {{"1912", 100, 0}, {"2901", 0, 12}, {"4901", 0, 100}, {wt, 12, 0}}},
        {"refund", {Row(100, -1, tax12_)}, {Cash(112)}, {{"1911", 0, 112}, {"2901", 12, 0}, {"4901", 100, 0}}},
        {"money lines merge", {Row(100, 1, tax12_)}, {Cash(100), Cash(12)}, {{"1911", 112, 0}, {"2901", 0, 12}, {"4901", 0, 100}}},
        {"inventory item with its cost",
         {stock_row},
         {Cash(112)},
         {{"1901", 0, 100}, {"1911", 112, 0}, {"2901", 0, 12}, {"4901", 0, 100}, {"5901", 100, 0}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = Post("/salesreceipt?confirm=1", Receipt(c.rows, c.payments));
        ASSERT_EQ(a.api_status(), 0) << a.body;
        EXPECT_EQ(a.result(), "");
        int64_t id = SqlInt("SELECT max(id) FROM sales_receipts");
        auto want = c.lines;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(ReceiptLines(id), want);
        // The counter is raised here and used again for the entry's name below, so these two
        // checks must keep their order.
        EXPECT_EQ(SqlText("SELECT number FROM sales_receipts WHERE id = " + Str(id)), "RCP-" + Str(++n));
        EXPECT_EQ(SqlText("SELECT status FROM sales_receipts WHERE id = " + Str(id)), "P");
        EXPECT_EQ(SqlText("SELECT name FROM journal_entries WHERE sales_receipt_id = " + Str(id)),
                  "Receipt #RCP-" + Str(n));
        EXPECT_EQ(Count("payments", "receipt_id = " + Str(id) + " AND status <> 'C'"), 0);
    }
    // Five confirmations took the numbers 1 to 5, so the counter stands at 6, which the next
    // receipt gets.
    EXPECT_EQ(SqlInt("SELECT current_number FROM number_sequences WHERE id = " + Str(receipt_sequence_)), n + 1);
    // The confirm route names the entry by its label and refuses a second confirmation.
    int64_t id = Store(Receipt({Row(10, 1, tax0_)}, {Cash(10)}));
    const std::string path = "/salesreceipt/confirm/" + Str(id);
    ASSERT_EQ(Put(path, json{{"label", "Counter sale"}}).api_status(), 0);
    EXPECT_EQ(SqlText("SELECT name FROM journal_entries WHERE sales_receipt_id = " + Str(id)), "Counter sale #RCP-6");
    EXPECT_EQ(Put(path, json::object()).error_reason(), "Confirm failed: Sales receipt not in draft state");
    EXPECT_EQ(Put("/salesreceipt/confirm/999999", json::object()).error_reason(), "Sales receipt not found");
    // An update weighs the stored payments it leaves out: it stores the
    // draft, then confirms it.
    id = Store(Receipt({Row(10, 1, tax0_)}, {Cash(5)}));
    const std::string update = "/salesreceipt/" + Str(id);
    // These bodies carry no payment id, so each payment in them is added to the stored 5: 6 makes
    // 11 against a total of 10, 4 makes 9, and 5 makes the exact 10 that confirms.
    EXPECT_EQ(Put(update, Receipt({Row(10, 1, tax0_)}, {Cash(6)})).error_reason(),
              "Payment amount does not equal document total");
    EXPECT_EQ(Put(update + "?confirm=1", Receipt({Row(10, 1, tax0_)}, {Cash(4)})).error_reason(),
              "Payments and sales receipt total do not match");
    // Neither refusal kept its added payment; had one stayed, the last update would not come to
    // 10.
    EXPECT_EQ(Count("payments", "receipt_id = " + Str(id)), 1);
    auto u = Put(update + "?confirm=1", Receipt({Row(10, 1, tax0_)}, {Cash(5)}));
    ASSERT_EQ(u.api_status(), 0) << u.body;
    EXPECT_EQ(SqlText("SELECT number FROM sales_receipts WHERE id = " + Str(id)), "RCP-7");
    EXPECT_EQ(Count("payments", "receipt_id = " + Str(id) + " AND status = 'C'"), 2);
}

TEST_F(ReceiptTest, RefusedConfirmationLeavesTheDraft) {
    // The journal and payment counts span their whole tables, so this check holds as long as
    // nothing in the test gets confirmed. The counter still at 1 shows that a refused confirmation
    // uses up no number, and the asset still at 1000 that its price was not lowered.
    auto unchanged = [&](int64_t id) {
        EXPECT_EQ(SqlText("SELECT status FROM sales_receipts WHERE id = " + Str(id)), "D");
        EXPECT_EQ(SqlText("SELECT number FROM sales_receipts WHERE id = " + Str(id)), "draft");
        EXPECT_EQ(SqlInt("SELECT current_number FROM number_sequences WHERE id = " + Str(receipt_sequence_)), 1);
        EXPECT_EQ(SqlInt("SELECT purchase_price FROM fixed_assets WHERE id = " + Str(asset_)), 1000);
        EXPECT_EQ(Count("journal_entries"), 0);
        EXPECT_EQ(Count("payments", "status <> 'D'"), 0);
    };
    // The trigger stops the confirmation where it marks a payment confirmed, in the middle of its
    // writes, and the trigger's text comes back as the error.
    Sql("CREATE TRIGGER fail_confirm BEFORE UPDATE OF status ON payments WHEN NEW.status = 'C' "
        "BEGIN SELECT RAISE(ABORT, 'stock could not move'); END");
    // The payment matches the total, so the checks made before storing pass. The failure comes
    // after the draft is saved, which is why this refusal leaves a receipt where a failed check
    // leaves none.
    auto a = Post("/salesreceipt?confirm=1", Receipt({AssetRow(300)}, {Cash(300)}));
    EXPECT_EQ(a.error_reason(), "stock could not move");
    ASSERT_EQ(Count("sales_receipts"), 1);  // the draft stays
    unchanged(SqlInt("SELECT id FROM sales_receipts"));
    Sql("DROP TRIGGER fail_confirm");
    struct Case {
        const char* name;
        std::vector<json> payments;
        std::string setting, message;
    };
    const std::vector<Case> cases = {
        {"short", {Cash(100)}, "", "Payments and sales receipt total do not match"},
        {"no withholding account", {Bank(290, 10)}, "DELETE FROM default_accounts WHERE class = 'EXT_WITHHOLDING'",
         "No default extended WT account set"},
        // Validation refuses such a payment; one changed since is refused as
        // the save refuses it.
        {"no means of payment", {Cash(300)}, "UPDATE payments SET cash_register_id = 0",
         "Payment method is mandatory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t id = Store(Receipt({AssetRow(300)}, c.payments));
        // The setting is applied after the draft is stored, so the save accepts the payment and
        // the confirmation meets the changed data. Settings stay in force for later cases: the
        // withholding account is still missing in the last one, which withholds nothing and so
        // doesn't need it.
        if (!c.setting.empty()) Sql(c.setting);
        EXPECT_EQ(Put("/salesreceipt/confirm/" + Str(id), json::object()).error_reason(), c.message);
        unchanged(id);
    }
    // A sale and a return on one revenue account make one line with both sides.
    int64_t id = Store(Receipt({Row(100, 1, tax0_), Row(50, -1, tax0_)}, {Cash(50)}));
    // The payment of 50 equals the net total, so the payments check passes and the entry itself is
    // refused: revenue would get 100 credit for the sale and 50 debit for the return.
    EXPECT_EQ(Put("/salesreceipt/confirm/" + Str(id), json::object()).error_reason(),
              "Journal entry account has both debit and credit values");
    unchanged(id);
    // A user without a receipt sequence gets the sequence lookup's own error.
    Sql("UPDATE users SET receipt_sequence_id = 0");
    id = Store(Receipt({Row(100, 1, tax0_)}, {Cash(100)}));
    // A create with confirm=1 answers the same lack with "Number sequence is not set", because its
    // check runs before anything is stored. This route starts from a stored draft and gets as far
    // as the lookup.
    EXPECT_EQ(Put("/salesreceipt/confirm/" + Str(id), json::object()).error_reason(), "record not found");
    unchanged(id);
}

TEST_F(ReceiptTest, ConfirmationOnTheCallersTransaction) {
    int64_t id = Store(Receipt({Row(100, 1, tax12_)}, {Cash(112)}));
    // The caller's rollback takes the confirmation back with its own writes.
    auto refused = database().write([&](db::Conn& c) -> db::Status {
        // The confirmation writes on the connection it is given, so its changes belong to the
        // surrounding write. It succeeds here, and the error returned after it is what makes that
        // write roll back.
        if (auto ok = services::ConfirmSalesReceiptIn(c, id, admin_id_); !ok) return ok;
        return std::unexpected(std::string("payment refused"));
    });
    EXPECT_EQ(refused.error().text, "payment refused");
    EXPECT_EQ(SqlText("SELECT status FROM sales_receipts WHERE id = " + Str(id)), "D");
    EXPECT_EQ(Count("journal_entries"), 0);
    auto done = database().write([&](db::Conn& c) { return services::ConfirmSalesReceiptIn(c, id, admin_id_); });
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(SqlText("SELECT status FROM sales_receipts WHERE id = " + Str(id)), "P");
    // The number is RCP-1 and not RCP-2 because the rollback also gave back the number taken by
    // the first attempt.
    EXPECT_EQ(SqlText("SELECT name FROM journal_entries WHERE sales_receipt_id = " + Str(id)), "Receipt #RCP-1");
    auto again = database().write([&](db::Conn& c) { return services::ConfirmSalesReceiptIn(c, id, admin_id_); });
    EXPECT_EQ(again.error().text, "Confirm failed: Sales receipt not in draft state");
}

TEST_F(ReceiptTest, FixedAssetPricesAndDeletion) {
    // Two rows on one asset lower its price by their sum; deleting gives it back.
    int64_t id = Paid({AssetRow(300), AssetRow(200)}, {Cash(500)});
    // The price starts at 1000, so rows of 300 and 200 leave 500.
    EXPECT_EQ(SqlInt("SELECT purchase_price FROM fixed_assets WHERE id = " + Str(asset_)), 500);
    auto a = Del("/salesreceipt/" + Str(id));
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result(), "");
    EXPECT_EQ(SqlInt("SELECT purchase_price FROM fixed_assets WHERE id = " + Str(asset_)), 1000);
    // These records have no server_id, so the deletion removes the rows outright, together with
    // the receipt's rows, payments and ledger entry.
    for (const char* table : {"sales_receipts", "sales_receipt_rows", "payments", "journal_entries",
                              "journal_entry_accounts"})
        EXPECT_EQ(Count(table), 0) << table;
    // A draft goes without touching the asset; a synchronised one is soft-deleted with its payments.
    id = Store(Receipt({AssetRow(300)}, {Cash(300)}));
    Sql("UPDATE sales_receipts SET server_id = 9");
    Sql("UPDATE payments SET server_id = 8");
    ASSERT_EQ(Del("/salesreceipt/" + Str(id)).api_status(), 0);
    EXPECT_EQ(SqlInt("SELECT purchase_price FROM fixed_assets WHERE id = " + Str(asset_)), 1000);
    EXPECT_EQ(Count("sales_receipts", "deleted IS NOT NULL"), 1);
    EXPECT_EQ(Count("payments", "deleted IS NOT NULL"), 1);
    // The soft-deleted receipt is still a row in its table, yet the route answers as it does for
    // an id that was never given.
    EXPECT_EQ(Get("/salesreceipt/" + Str(id)).error_reason(), "Sales receipt not found");
    EXPECT_EQ(Del("/salesreceipt/999999").error_reason(), "Sales receipt not found");
}

TEST_F(ReceiptTest, DeletingItsEntryTakesTheReceiptBack) {
    int64_t id = Paid({AssetRow(300)}, {Cash(300)});
    auto entry = [&] { return SqlInt("SELECT id FROM journal_entries WHERE sales_receipt_id = " + Str(id)); };
    // A failure during the reversal keeps everything.
    Sql("CREATE TRIGGER fail_reversal BEFORE UPDATE OF status ON sales_receipts "
        "BEGIN SELECT RAISE(ABORT, 'stock could not move back'); END");
    // Taking the receipt back to draft fails on the trigger, and the deletion of the entry has to
    // fail with it. Otherwise the receipt would stay posted with no entry behind it.
    EXPECT_EQ(Del("/journalentries/" + Str(entry())).error_reason(), "stock could not move back");
    EXPECT_EQ(SqlText("SELECT status FROM sales_receipts WHERE id = " + Str(id)), "P");
    EXPECT_EQ(SqlInt("SELECT purchase_price FROM fixed_assets WHERE id = " + Str(asset_)), 700);
    EXPECT_EQ(Count("journal_entries"), 1);
    Sql("DROP TRIGGER fail_reversal");
    ASSERT_EQ(Del("/journalentries/" + Str(entry())).api_status(), 0);
    EXPECT_EQ(SqlText("SELECT status FROM sales_receipts WHERE id = " + Str(id)), "D");
    // The old number stays on the draft but is not used again: the next confirmation overwrites
    // it.
    EXPECT_EQ(SqlText("SELECT number FROM sales_receipts WHERE id = " + Str(id)), "RCP-1");
    EXPECT_EQ(SqlInt("SELECT purchase_price FROM fixed_assets WHERE id = " + Str(asset_)), 1000);
    EXPECT_EQ(Count("journal_entries"), 0);
    EXPECT_EQ(Count("payments", "status = 'C'"), 1);  // its payments keep their status
    // Confirmed again it takes the next number; a draft entry carrying the link simply goes.
    ASSERT_EQ(Put("/salesreceipt/confirm/" + Str(id), json::object()).api_status(), 0);
    EXPECT_EQ(SqlText("SELECT number FROM sales_receipts WHERE id = " + Str(id)), "RCP-2");
    Sql("INSERT INTO journal_entries (date, status, sales_receipt_id) VALUES ('" + Day("03-10") + "', 'D', " +
        Str(id) + ")");
    // The newest entry is the draft inserted just above. It was never posted, so deleting it
    // leaves the receipt confirmed and the asset at 700, which is 1000 less the row's 300.
    ASSERT_EQ(Del("/journalentries/" + Str(SqlInt("SELECT max(id) FROM journal_entries"))).api_status(), 0);
    EXPECT_EQ(SqlText("SELECT status FROM sales_receipts WHERE id = " + Str(id)), "P");
    EXPECT_EQ(SqlInt("SELECT purchase_price FROM fixed_assets WHERE id = " + Str(asset_)), 700);
}

TEST_F(ReceiptTest, ConcurrentConfirmationsNeverShareANumber) {
    // Eight clients with 20 rounds of two requests send 320 confirmations for 160 receipts, two
    // for each receipt.
    constexpr int kClients = 8, kEach = 20;
    std::vector<int64_t> ids;
    for (int i = 0; i < kClients * kEach; ++i) {
        // Stored directly: the drafts are the setting, the confirmations the test.
        Sql("INSERT INTO sales_receipts (number, customer_id, date, status, total, subtotal) VALUES ('draft', " +
            Str(customer_) + ", '" + Day("03-10") + "', 'D', 112, 100)");
        ids.push_back(SqlInt("SELECT max(id) FROM sales_receipts"));
        Sql("INSERT INTO sales_receipt_rows (sales_receipt_id, item_id, account_id, description, price, quantity, "
            "tax_id, item_subtotal, tax_total, item_total) VALUES (" + Str(ids.back()) + ", " + Str(product_) +
            ", " + Str(revenue_) + ", 'Row', 100, 1, " + Str(tax12_) + ", 100, 12, 112)");
        Sql("INSERT INTO payments (receipt_id, contact_id, status, date, cash_register_id, amount) VALUES (" +
            Str(ids.back()) + ", " + Str(customer_) + ", 'D', '" + Day("03-10") + "', " + Str(register_) + ", 112)");
    }
    std::vector<std::thread> clients;
    std::atomic<int> failures{0};
    for (int t = 0; t < kClients; ++t)
        clients.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Each receipt is confirmed by two clients at once; one of them must lose.
                int64_t id = ids[(t / 2) * kEach * 2 + i * 2 + (t % 2)];
                auto a = api().put("/salesreceipt/confirm/" + Str(id), "{}", admin_token_);
                auto b = api().put("/salesreceipt/confirm/" + Str(ids[(t / 2) * kEach * 2 + i * 2 + 1 - t % 2]),
                                   "{}", admin_token_);
                if (a.api_status() != 0) ++failures;
                if (b.api_status() != 0) ++failures;
            }
        });
    // The checks below read the counter and the tables, so each client has to be finished first.
    for (auto& c : clients) c.join();
    const int n = kClients * kEach;
    EXPECT_EQ(failures.load(), n);  // every second confirmation of a receipt is refused
    EXPECT_EQ(SqlInt("SELECT count(DISTINCT number) FROM sales_receipts WHERE status = 'P'"), n);
    EXPECT_EQ(Count("journal_entries", "status = 'C'"), n);
    // Both sums are rounded to whole cents before subtracting, so tiny floating-point differences
    // from adding many lines don't count as an imbalance.
    EXPECT_EQ(SqlInt("SELECT round(sum(debit) * 100) - round(sum(credit) * 100) FROM journal_entry_accounts"), 0);
    // A counter at 161 means that the 160 refused confirmations used up no numbers and left no
    // gaps.
    EXPECT_EQ(SqlInt("SELECT current_number FROM number_sequences WHERE id = " + Str(receipt_sequence_)), n + 1);
}

// Confirming one payment of a draft receipt through the payments service
// confirms the whole receipt, in that one transaction.
TEST_F(ReceiptTest, ConfirmingItsPaymentConfirmsTheReceipt) {
    // 62 + 50 = 112 covers the total that a confirmation demands; neither payment does so alone.
    int64_t id = Store(Receipt({Row(100, 1, tax12_)}, {Cash(62), Cash(50)}));
    ASSERT_NE(id, 0);
    const int64_t payment = SqlInt("SELECT min(id) FROM payments WHERE receipt_id = " + Str(id));
    auto a = Put("/payments/confirm/" + Str(payment), json::object());
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(SqlText("SELECT status FROM sales_receipts WHERE id = " + Str(id)), "P");
    EXPECT_EQ(Count("payments", "receipt_id = " + Str(id) + " AND status = 'C'"), 2);
    EXPECT_EQ(Count("journal_entries", "sales_receipt_id = " + Str(id)), 1);
    // Counting the entries without a filter as well shows that the payment got no entry of its own
    // beside the receipt's.
    EXPECT_EQ(Count("journal_entries"), 1);
    // A second confirmation of the other payment finds the receipt paid.
    const int64_t other = SqlInt("SELECT max(id) FROM payments WHERE receipt_id = " + Str(id));
    // This payment was confirmed along with the receipt by the first call. Accepting it again
    // could post the same sale twice, so the count of entries is checked after the refusal.
    EXPECT_NE(Put("/payments/confirm/" + Str(other), json::object()).api_status(), 0);
    EXPECT_EQ(Count("journal_entries"), 1);
}
}  // namespace
}  // namespace tolva::test
