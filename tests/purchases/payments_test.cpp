// Payments: the validation rules, the checks over a document's payments, the
// batch of one document, confirmation and posting, the lists, and deleting a
// payment's entry from the journal.
#include <thread>

#include "api/db/orm.h"
#include "api/services/purchases/payment_checks.h"
#include "tests/purchases/purchase_invoice_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

// Adds to the purchase invoice fixture what a payment needs: a bank account with a ledger account
// of its own, the first live cash register and the ledger accounts for receivables and bank fees.
// Its helpers write documents, build payment bodies and turn journal lines into short strings that
// tests compare.
class PaymentsTest : public PurchaseInvoiceTest {
  protected:
    void SetUp() override {
        // The base runs first because it opens the company whose tables are read and written here.
        PurchaseInvoiceTest::SetUp();
        if (HasFatalFailure()) return;
        // A new ledger account for the bank keeps its lines apart from those of the default
        // accounts.
        Sql("INSERT INTO accounts (name, code, type) VALUES ('Bank', '1010', 'ASSET')");
        bank_account_ = SqlInt("SELECT max(id) FROM accounts");
        Sql("INSERT INTO bank_accounts (name, account_id) VALUES ('Main', " + std::to_string(bank_account_) +
            ")");
        bank_ = SqlInt("SELECT max(id) FROM bank_accounts");
        cash_ = SqlInt("SELECT id FROM cash_registers WHERE deleted IS NULL ORDER BY id LIMIT 1");
        cash_account_ = SqlInt("SELECT account_id FROM cash_registers WHERE id = " + std::to_string(cash_));
        receivable_ = SqlInt("SELECT account_id FROM default_accounts WHERE class = 'INVOICE'");
        fee_ = SqlInt("SELECT account_id FROM default_accounts WHERE class = 'BANK_SERVICE_FEE'");
        // An id of 0 in a payment body means that nothing is named. Going on with a missing
        // default would make later tests fail on some other rule, so the setup stops here.
        ASSERT_GT(cash_, 0);
        ASSERT_GT(receivable_, 0);
        ASSERT_GT(fee_, 0);
    }

    // A sales invoice written directly, in a status, with a total.
    int64_t SalesInvoice(const std::string& status, double total, const std::string& number = "S-1") {
        // The row goes straight into the table, so an invoice can have any status and total, even
        // a negative one, and has no journal entry of its own. The fixture's vendor serves as its
        // customer, which lets one contact be used for payments in both directions.
        Sql("INSERT INTO invoices (number, customer_id, date, status, total, uuid) VALUES ('" + number +
            "', " + std::to_string(vendor_) + ", '2024-06-01', '" + status + "', " + std::to_string(total) +
            ", 'i')");
        return SqlInt("SELECT max(id) FROM invoices");
    }
    // An open purchase invoice through its routes.
    int64_t OpenPurchase(const std::string& number, std::initializer_list<RowSpec> rows) {
        // Unlike the sales invoice, this one passes through the API, so its total is calculated
        // from the rows: a price of 100 gives 112 with VAT.
        int64_t id = CreateDraft(Invoice(number, "2024-06-10", rows));
        EXPECT_EQ(Put("/purchaseinvoices/open/" + std::to_string(id), json::object()).api_status(), 0);
        return id;
    }
    // An incoming bank payment of the sales invoice.
    json Body(int64_t invoice, double amount) const {
        // Holds no counter account. That is enough for a draft and for confirming a document's
        // drafts together, but confirming a single payment needs payment_account_id set to a real
        // account.
        return {{"contact_id", vendor_},  {"date", "2024-06-15"}, {"bank_account_id", bank_},
                {"amount", amount},       {"type", "I"},          {"invoice_id", invoice},
                {"payment_account_id", 0}};
    }
    // Returns 0 when the save is refused, so a caller that relies on the draft should check for an
    // id above 0.
    int64_t Draft(const json& body) {
        auto a = Post("/payments", body);
        EXPECT_EQ(a.api_status(), 0) << a.body;
        return a.api_status() == 0 ? a.result().value("id", int64_t{0}) : 0;
    }
    // The lines of the entry of a payment, "D<account>:<amount>" in order.
    std::vector<std::string> PaymentLines(int64_t payment) {
        // Marked entries are left out, and lines come in the order of entry and sorting, so a test
        // can check the order of posting along with the amounts.
        std::vector<std::string> out;
        auto r = database().read([&](db::Conn& c) {
            return db::query<std::tuple<int64_t, double, double>>(
                c,
                "SELECT r.account_id, r.debit, r.credit FROM journal_entries e JOIN journal_entry_accounts r "
                "ON r.journal_entry_id = e.id WHERE e.payment_id = ? AND e.deleted IS NULL ORDER BY e.id, "
                "r.sorting",
                payment);
        });
        EXPECT_TRUE(r);
        for (const auto& [account, debit, credit] : *r) {
            char buf[64];
            // A line has its amount on one side: a debit other than 0 makes it a D line, anything
            // else is shown as C with its credit.
            if (debit != 0)
                std::snprintf(buf, sizeof buf, "D%lld:%.2f", (long long)account, debit);
            else
                std::snprintf(buf, sizeof buf, "C%lld:%.2f", (long long)account, credit);
            out.push_back(buf);
        }
        return out;
    }
    // Writes an expected line in the same format as PaymentLines, for example D12:100.00, so the
    // lines can be compared as text. Both round to two decimals.
    std::string L(char side, int64_t account, double amount) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%c%lld:%.2f", side, (long long)account, amount);
        return buf;
    }
    // The table name goes into the SQL as it is, so it must be a table that has id and status
    // columns.
    std::string Status(const std::string& table, int64_t id) {
        return SqlText("SELECT status FROM " + table + " WHERE id = " + std::to_string(id));
    }

    // bank_ is the bank account record that a request names; bank_account_ is the ledger account
    // behind it, which shows up in journal lines. Mixing them up gives wrong ids without any type
    // error.
    int64_t bank_account_ = 0, bank_ = 0, cash_ = 0, cash_account_ = 0, receivable_ = 0, fee_ = 0;
};

// Each case starts from a payment that is valid but for its counter account and breaks it with one
// edit. The rules answer with the first failure, so the cases that break several at once fix their
// order.
TEST_F(PaymentsTest, ValidationRulesInOrder) {
    const int64_t open = SalesInvoice("O", 100, "S-O");
    // A draft invoice, to show that a payment finds an invoice by status as well as by id: naming
    // it answers as if it did not exist.
    const int64_t draft = SalesInvoice("D", 100, "S-D");
    const int64_t purchase = OpenPurchase("P-1", {{.price = 100}});
    const int64_t ewt = EwtID("WC120");
    using Edit = std::function<void(json&)>;
    // An empty message accepts any text, "amount" asks for that word in the text, and any other
    // message must match in full. The first edit throws the whole body away, so contact, date and
    // means are all missing and the contact answers. Receipt 5 does not exist, yet beside an
    // invoice it is refused for the combination, so the combinations are checked before the
    // receipt is looked up.
    const std::pair<Edit, std::string> cases[] = {
        {[](json& b) {
             b = json{{"amount", 1}};
         },
         "Contact is mandatory"},
        {[](json& b) { b["contact_id"] = 999999; }, "Customer or vendor does not exist"},
        {[](json& b) { b["employee_id"] = 999999; }, "Employee does not exist"},
        {[](json& b) { b["date"] = ""; }, "Date is mandatory"},
        {[](json& b) { b["date"] = "2024-13-45"; }, ""},  // the date parser's own text
        {[](json& b) { b["bank_account_id"] = 0; }, "Payment method is mandatory"},
        {[](json& b) { b["cash_register_id"] = 999999; }, "Cash register does not exist"},
        {[](json& b) { b["bank_account_id"] = 999999; }, "Bank account does not exist"},
        {[](json& b) { b["settlement_id"] = 999999; }, "Settlement does not exist"},
        {[](json& b) { b["payment_account_id"] = 999999; }, "Payment account does not exist"},
        {[](json& b) { b["amount"] = 0; }, "Amount is mandatory"},
        {[&](json& b) { b["extwt_id"] = ewt; }, "Missing the tax amount"},
        {[](json& b) { b["service_fee"] = -1; }, "Service fee can't be negative"},
        {[&](json& b) { b["cash_register_id"] = cash_, b["service_fee"] = 0.01; },
         "Cash payment cannot have service fee"},
        {[](json& b) { b["invoice_id"] = 0; }, "Missing invoice ID or receipt ID or purchase invoice ID"},
        {[&](json& b) { b["receipt_id"] = 5, b["purchase_invoice_id"] = purchase; },
         "Invoice ID and receipt ID and purchase ID are all in request"},
        {[](json& b) { b["receipt_id"] = 5; }, "Invoice ID and receipt ID are both in request"},
        {[&](json& b) { b["invoice_id"] = 0, b["receipt_id"] = 5, b["purchase_invoice_id"] = purchase; },
         "Purchase invoice ID and receipt ID are both in request"},
        {[&](json& b) { b["purchase_invoice_id"] = purchase; },
         "Purchase invoice ID and invoice ID are both in request"},
        {[&](json& b) { b["invoice_id"] = draft; }, "Invoice does not exist"},
        {[](json& b) { b["type"] = "O"; }, "Invoice does not exist"},  // outgoing on a total above 0
        {[](json& b) { b["amount"] = 100.01; }, "Payment amount exceeds document unpaid amount"},
        {[](json& b) { b["invoice_id"] = 0, b["receipt_id"] = 5; }, "Receipt does not exist"},
        {[&](json& b) { b["invoice_id"] = 0, b["purchase_invoice_id"] = purchase; },
         "Purchase invoice does not exist"},  // incoming on a purchase total above 0
        {[](json& b) { b["extwt_id"] = 999999, b["extwt_amount"] = 1, b["amount"] = 50; },
         "Extended withholding tax does not exist"},
        {[](json& b) { b["amount"] = std::numeric_limits<double>::max(); }, "amount"},
    };
    for (const auto& [edit, message] : cases) {
        // Built anew for each case, so one edit cannot carry over to the next.
        json body = Body(open, 100);
        edit(body);
        SCOPED_TRACE(body.dump());
        auto a = Post("/payments", body);
        // Each case has to be refused. A stored payment would also use up part of the invoice's
        // 100 and change the later answers.
        ASSERT_EQ(a.api_status(), 1) << a.body;
        if (message.empty())
            EXPECT_FALSE(a.error_reason().empty());
        else if (message == "amount")
            EXPECT_NE(a.error_reason().find("amount"), std::string::npos) << a.error_reason();
        else
            EXPECT_EQ(a.error_reason(), message);
    }
    // A settlement account refuses a fee (the rule after the cash register's).
    Sql("INSERT INTO settlements (name, account_id) VALUES ('Card', " + std::to_string(bank_account_) + ")");
    // An amount of 10 stays well below the invoice's 100, so the fee is what gets refused.
    json body = Body(open, 10);
    body["settlement_id"] = SqlInt("SELECT max(id) FROM settlements");
    body["service_fee"] = 1;
    EXPECT_EQ(Post("/payments", body).error_reason(), "Settlement cannot have service fee");
    // Nothing was stored by any of the refused requests so far.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM payments"), 0);

    // With a counter account, a payment may name an invoice and a purchase
    // invoice: each is checked.
    body = Body(open, 10);
    // With a counter account the two documents are accepted together, and the request goes on to
    // the checks of each document.
    body["payment_account_id"] = receivable_;
    body["purchase_invoice_id"] = purchase;
    // Outgoing suits the purchase invoice but not a sales invoice with a total above 0, so the
    // refusal comes from the invoice.
    body["type"] = "O";
    EXPECT_EQ(Post("/payments", body).error_reason(), "Invoice does not exist");
    body = Body(open, 10);
    body["payment_account_id"] = receivable_;
    // The same payment as incoming and without the purchase invoice is stored.
    EXPECT_GT(Draft(body), 0);
}

// A record a draft names and that is deleted since (a received deletion
// leaves it marked) is named alike by a new save, by the draft's
// confirmation and first in the draft's deleted links; an id no record ever
// had keeps the rule's own answer.
TEST_F(PaymentsTest, ASaveNamesADeletedRecordAsTheConfirmationDoes) {
    const int64_t open = SalesInvoice("O", 100, "S-O");
    struct Case {
        std::string key, table, insert, named, missing;
    };
    // Each case has the body's field, the table behind it, the row to insert, the message once
    // that row is marked deleted and the message for an id that was not there.
    const Case cases[] = {
        {"employee_id", "staffs", "INSERT INTO staffs (first_name, last_name) VALUES ('Ann', 'Cruz')",
         "Employee \"Ann Cruz\" was deleted", "Employee does not exist"},
        {"cash_register_id", "cash_registers",
         "INSERT INTO cash_registers (name, account_id) VALUES ('Till', " + std::to_string(bank_account_) + ")",
         "Cash register \"Till\" was deleted", "Cash register does not exist"},
        {"bank_account_id", "bank_accounts",
         "INSERT INTO bank_accounts (name, account_id) VALUES ('Metro', " + std::to_string(bank_account_) + ")",
         "Bank account \"Metro\" was deleted", "Bank account does not exist"},
        {"settlement_id", "settlements",
         "INSERT INTO settlements (name, account_id) VALUES ('Card', " + std::to_string(bank_account_) + ")",
         "Settlement \"Card\" was deleted", "Settlement does not exist"},
        {"payment_account_id", "accounts", "INSERT INTO accounts (name, code, type) VALUES ('Fees', '4099', 'ISR')",
         "Payment account \"Fees\" was deleted", "Payment account does not exist"},
    };
    // The five drafts of 10 take 50 of the invoice's 100 together, so the unpaid amount does not
    // get in the way of the messages looked for.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        Sql(c.insert);
        const int64_t target = SqlInt("SELECT max(id) FROM " + c.table);
        json body = Body(open, 10);
        // The body names the bank account by default. It is cleared where a register or a
        // settlement account is tested, so the payment is left with a single means.
        if (c.key.ends_with("register_id") || c.key == "settlement_id") body["bank_account_id"] = 0;
        body[c.key] = target;
        // The draft is saved while the record is still live; the same body is refused once the
        // record is marked.
        const int64_t draft = Draft(body);
        ASSERT_GT(draft, 0);
        // The row is marked and not removed, because its name is still needed for the message.
        Sql("UPDATE " + c.table + " SET deleted = '2024-06-20T00:00:00Z' WHERE id = " + std::to_string(target));
        EXPECT_EQ(Post("/payments", body).error_reason(), c.named);
        EXPECT_EQ(Post("/payments?confirm=1", body).error_reason(), c.named);
        EXPECT_EQ(Put("/payments/confirm/" + std::to_string(draft), json::object()).error_reason(), c.named);
        // A draft without deleted links may leave the field out, hence the empty array as the
        // fallback.
        const json shown = Get("/payments/" + std::to_string(draft)).result().value("deleted_links", json::array());
        ASSERT_EQ(shown.size(), 1u) << shown.dump();
        EXPECT_EQ(shown[0].value("text", ""), c.named);
        // The target has the highest id in its table, so an id 1000 above it belongs to no record,
        // live or marked.
        body[c.key] = target + 1000;
        EXPECT_EQ(Post("/payments", body).error_reason(), c.missing);
    }
}

// What is left to pay is the total's absolute value less the other payments of the document,
// drafts and withheld tax included. The amounts sit one cent on either side of that limit.
TEST_F(PaymentsTest, UnpaidAmountCountsOtherPaymentsAndTheStoredTotal) {
    const int64_t inv = SalesInvoice("O", 100);
    Draft(Body(inv, 35));
    auto withheld = Body(inv, 20);
    // The 20 paid and the 5 withheld both count, so with the first 35 the invoice has 60 of its
    // 100 covered.
    withheld["extwt_id"] = EwtID("WC120");
    withheld["extwt_amount"] = 5;
    Draft(withheld);  // 60 counted, drafts included
    EXPECT_EQ(Post("/payments", Body(inv, 40.01)).error_reason(),
              "Payment amount exceeds document unpaid amount");
    // Exactly the 40 left, which brings the invoice to 100.
    const int64_t last = Draft(Body(inv, 40));
    // Changing a payment does not count its own stored amount.
    EXPECT_EQ(Put("/payments/" + std::to_string(last), Body(inv, 40)).api_status(), 0);
    // The payment's own 40 is set aside and the other 60 leave room for 40, so 40.01 is one cent
    // too much.
    EXPECT_EQ(Put("/payments/" + std::to_string(last), Body(inv, 40.01)).error_reason(),
              "Payment amount exceeds document unpaid amount");

    // An outgoing refund on a credit invoice: against the total's absolute value.
    const int64_t credit = SalesInvoice("O", -100, "S-2");
    auto refund = Body(credit, 70);
    // Money going out fits a sales invoice with a negative total, the reverse of a normal one.
    refund["type"] = "O";
    Draft(refund);
    // After 70 of the 100 there is room for 30; 30.01 goes over it and 30 fits.
    refund["amount"] = 30.01;
    EXPECT_EQ(Post("/payments", refund).error_reason(), "Payment amount exceeds document unpaid amount");
    refund["amount"] = 30;
    Draft(refund);

    // A purchase invoice of 112 withholding 2 owes its vendor 110.
    const int64_t purchase = OpenPurchase("P-2", {{.price = 100, .ewt = EwtID("WC120")}});
    // 100 plus 12 of VAT makes 112, and WC120 withholds 2 percent of the 100. That leaves 110, so
    // 110.01 is refused and 110 is stored.
    json out = {{"contact_id", vendor_}, {"date", "2024-06-15"}, {"bank_account_id", bank_},
                {"amount", 110.01},      {"type", "O"},          {"purchase_invoice_id", purchase}};
    EXPECT_EQ(Post("/payments", out).error_reason(), "Payment amount exceeds document unpaid amount");
    out["amount"] = 110;
    EXPECT_GT(Draft(out), 0);
}

// These functions work on plain payment values, so the test needs neither a company nor a
// database.
TEST(PaymentChecks, SumsToTheCent) {
    // The order of the arguments is amount, withheld tax, fee: pay(40, 0, 1) is 40 with a fee of
    // 1.
    auto pay = [](double amount, double ewt = 0, double fee = 0) {
        services::Payments p;
        p.Amount = amount;
        p.ExtWtAmount = ewt;
        p.ServiceFee = fee;
        return p;
    };
    using services::isDocumentOverpaid, services::isDocumentPaidFully, services::isFinalDocumentPayment;
    // The name reads the other way round: a true result means that the payments do not go over the
    // total, and the error is set when they do. 100.004 comes to 10000 cents, the same as the
    // total.
    EXPECT_TRUE(isDocumentOverpaid({pay(100.004)}, 100));
    EXPECT_TRUE(isDocumentOverpaid({pay(100.004)}, -100));
    // 60 and 40.01 come to 10001 cents against 10000, so one cent is enough to be refused.
    EXPECT_EQ(isDocumentOverpaid({pay(60), pay(40.01)}, 100).error(),
              "Payments total exceeds document total");
    EXPECT_EQ(isDocumentOverpaid({pay(100.01)}, -100).error(), "Payments total exceeds document total");
    EXPECT_TRUE(isDocumentPaidFully({pay(60), pay(40)}, -100));
    // 58 paid, 40 paid and 2 withheld make 100, so withheld tax settles a document just as money
    // does.
    EXPECT_TRUE(isDocumentPaidFully({pay(58), pay(40, 2)}, 100));
    EXPECT_EQ(isDocumentPaidFully({pay(60), pay(39.99)}, 100).error(), "Document is not paid for in full");
    // The final payment: to the cent, withholding counted, fee not subtracted.
    EXPECT_TRUE(isFinalDocumentPayment({pay(60)}, 100, pay(40, 0, 1)));
    // Added as doubles these three come to slightly more than 0.6, so a direct comparison would
    // miss the final payment. In cents it is 10 + 20 + 30 = 60.
    EXPECT_TRUE(isFinalDocumentPayment({pay(0.1), pay(0.2)}, 0.6, pay(0.3)));
    // 60, 38 and 2 withheld meet the absolute value of -100.
    EXPECT_TRUE(isFinalDocumentPayment({pay(60)}, -100, pay(38, 2)));
    EXPECT_FALSE(isFinalDocumentPayment({pay(60)}, 100, pay(39.99)));
    // The sum has to meet the total exactly: 100.01 is not a final payment, and neither is the
    // 99.99 above.
    EXPECT_FALSE(isFinalDocumentPayment({}, 100, pay(100.01)));
}

// Confirms payments one at a time through the save with confirm=1, compares their journal lines in
// order, and then checks that a confirmed payment can no longer be confirmed, changed or deleted.
TEST_F(PaymentsTest, ConfirmPostsOnePayment) {
    // At 200 the invoice stays open through the whole test: the payments against it come to 102,
    // 10, 5 and 1.
    const int64_t inv = SalesInvoice("O", 200);
    const int64_t purchase = OpenPurchase("P-3", {{.price = 100}});  // 112
    // 100 received and 2 withheld settle 102 of the receivable, so the two debits balance one
    // credit of 102.
    auto in = Body(inv, 100);
    in["extwt_id"] = EwtID("WC120");
    in["extwt_amount"] = 2;
    in["payment_account_id"] = receivable_;
    // The fee is paid on top: the bank gives 105, of which 5 goes to the fee account and 100 to
    // the payable.
    json out = {{"contact_id", vendor_},
                {"date", "2024-06-15"},
                {"bank_account_id", bank_},
                {"amount", 100},
                {"service_fee", 5},
                {"type", "O"},
                {"purchase_invoice_id", purchase},
                {"payment_account_id", payable_}};
    // An incoming payment keeps its fee of 3 out of the journal: 10 is debited to the bank and 10
    // credited to the receivable.
    auto fee_in = Body(inv, 10);
    fee_in["service_fee"] = 3;
    fee_in["payment_account_id"] = receivable_;
    struct Case {
        std::string name;
        json body;
        std::vector<std::string> lines;
    };
    // The expected lines are in the order of posting, with the bank's line first in each case.
    const Case cases[] = {
        {"incoming with withholding",
         in,
         {L('D', bank_account_, 100), L('D', withholding_, 2), L('C', receivable_, 102)}},
        {"outgoing with a fee", out, {L('C', bank_account_, 105), L('D', fee_, 5), L('D', payable_, 100)}},
        {"incoming fee not posted", fee_in, {L('D', bank_account_, 10), L('C', receivable_, 10)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = Post("/payments?confirm=1", c.body);
        ASSERT_EQ(a.api_status(), 0) << a.body;
        const int64_t id = a.result()["id"];
        EXPECT_EQ(a.result()["status"], "C");
        EXPECT_EQ(PaymentLines(id), c.lines);
        // The confirmation that came with the save has already posted the entry, so another one
        // must not post it again.
        EXPECT_EQ(Put("/payments/confirm/" + std::to_string(id), json::object()).error_reason(),
                  "Payment already confirmed");
        EXPECT_EQ(Put("/payments/" + std::to_string(id), c.body).error_reason(),
                  "Confirmed payments cannot be changed");
        EXPECT_EQ(Del("/payments/" + std::to_string(id)).error_reason(),
                  "Confirmed payments cannot be deleted");
    }
    // One entry for each case. The filter on payment_id leaves out the entry made when the
    // purchase invoice was opened.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entries WHERE payment_id > 0"), 3);
    EXPECT_EQ(SqlText("SELECT name FROM journal_entries WHERE purchase_invoice_id = " +
                      std::to_string(purchase) + " AND payment_id > 0"),
              "Purchase Invoice #P-3 payment");

    // Without a counter account the gate refuses and the draft stays.
    const int64_t bare = Draft(Body(inv, 5));
    // The body sends 0 as its counter account, and the refusal names that id.
    EXPECT_EQ(Put("/payments/confirm/" + std::to_string(bare), json::object()).error_reason(),
              "Unknown account ID #0");
    EXPECT_EQ(Status("payments", bare), "D");
    // A missing fee account refuses an incoming payment with a fee too.
    Sql("DELETE FROM default_accounts WHERE class = 'BANK_SERVICE_FEE'");
    // A small amount, so that the invoice's unpaid rest cannot be the reason for the refusal that
    // follows.
    fee_in["amount"] = 1;
    const int64_t fee_draft = Draft(fee_in);
    // An incoming fee is not posted, yet its account is looked up all the same, so the default
    // account must exist for any payment with a fee.
    EXPECT_EQ(Put("/payments/confirm/" + std::to_string(fee_draft), json::object()).error_reason(),
              "Default account not found");
    // Still the three entries from the cases: the two refused confirmations posted nothing.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entries WHERE payment_id > 0"), 3);
}

// A save with confirm=1 stores the draft, then confirms it on its own: a
// refused confirmation is answered and the stored draft stays as saved.
TEST_F(PaymentsTest, ASaveWhoseConfirmationFailsKeepsItsDraft) {
    const int64_t inv = SalesInvoice("O", 100);
    // Saved before the cases so that the second one has a draft to update.
    const int64_t edited = Draft(Body(inv, 5));
    struct Case {
        std::string name, path;
        bool creates;
        double amount;
    };
    // The amounts 6 and 7 differ from each other and from the 5 stored at first, so the row a case
    // wrote can be found by its amount.
    const Case cases[] = {
        {"create", "/payments?confirm=1", true, 6},
        {"update", "/payments/" + std::to_string(edited) + "?confirm=1", false, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t before = SqlInt("SELECT count(*) FROM payments");
        // Without a counter account the posting gate refuses.
        auto a = c.creates ? Post(c.path, Body(inv, c.amount)) : Put(c.path, Body(inv, c.amount));
        EXPECT_EQ(a.error_reason(), "Unknown account ID #0");
        // For the update, finding a row with the amount 7 shows that the edit was stored although
        // the confirmation failed.
        const int64_t id = SqlInt("SELECT max(id) FROM payments WHERE amount = " + std::to_string(c.amount));
        ASSERT_GT(id, 0) << "the draft was not kept";
        EXPECT_EQ(Status("payments", id), "D");
        // A create adds one row, and the update changes the existing draft without adding another.
        EXPECT_EQ(SqlInt("SELECT count(*) FROM payments"), before + (c.creates ? 1 : 0));
    }
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entries WHERE payment_id > 0"), 0);
}

// An incoming cash payment takes its receipt number from the sequence set on the user who confirms
// it, and the journal entry's name is built from that number.
TEST_F(PaymentsTest, ReceiptNumbersAndLabels) {
    const int64_t seq = SqlInt("SELECT id FROM number_sequences WHERE deleted IS NULL ORDER BY id LIMIT 1");
    ASSERT_GT(seq, 0);
    // The requests are sent as the administrator, so the sequence has to be set on that user.
    Sql("UPDATE users SET receipt_sequence_id = " + std::to_string(seq) +
        " WHERE id = " + std::to_string(admin_id_));
    const int64_t before =
        SqlInt("SELECT current_number FROM number_sequences WHERE id = " + std::to_string(seq));
    // Names no document, just a counter account, so the entry cannot take its name from an
    // invoice.
    json in = {{"contact_id", vendor_}, {"date", "2024-06-15"}, {"cash_register_id", cash_},
               {"amount", 10},          {"type", "I"},          {"payment_account_id", receivable_}};
    auto a = Post("/payments?confirm=1", in);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    const std::string number = a.result()["reference_no"];
    EXPECT_FALSE(number.empty());
    EXPECT_EQ(SqlText("SELECT name FROM journal_entries WHERE payment_id = " +
                      std::to_string(int64_t(a.result()["id"]))),
              "Payment #" + number);
    // One confirmation moves the sequence on by one number.
    EXPECT_EQ(SqlInt("SELECT current_number FROM number_sequences WHERE id = " + std::to_string(seq)),
              before + 1);
    // The same payment going out gets no receipt number, so the entry's name ends at its "#".
    in["type"] = "O";
    a = Post("/payments?confirm=1", in);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["reference_no"], "");
    EXPECT_EQ(SqlText("SELECT name FROM journal_entries WHERE payment_id = " +
                      std::to_string(int64_t(a.result()["id"]))),
              "Payment #");
    // A label's first "#" takes the invoice's number.
    const int64_t inv = SalesInvoice("O", 50, "S-77");
    // Saved as a draft and confirmed in a second request, because the label is sent with the
    // confirmation.
    auto body = Body(inv, 50);
    body["payment_account_id"] = receivable_;
    const int64_t id = Draft(body);
    ASSERT_EQ(Put("/payments/confirm/" + std::to_string(id), json{{"label", "Paid # in full"}}).api_status(),
              0);
    EXPECT_EQ(SqlText("SELECT name FROM journal_entries WHERE payment_id = " + std::to_string(id)),
              "Paid #S-77 in full");
}

// A document turns from open to paid in the same step that confirms the payment completing its
// total, and stays open until then.
TEST_F(PaymentsTest, FinalPaymentSettlesTheDocument) {
    const int64_t inv = SalesInvoice("O", 100);
    auto body = Body(inv, 60);
    body["payment_account_id"] = receivable_;
    ASSERT_EQ(Post("/payments?confirm=1", body).api_status(), 0);
    // 60 of 100 are paid.
    EXPECT_EQ(Status("invoices", inv), "O");
    body["amount"] = 40;
    body["service_fee"] = 1;  // the fee is on top: the invoice is still paid in full
    ASSERT_EQ(Post("/payments?confirm=1", body).api_status(), 0);
    EXPECT_EQ(Status("invoices", inv), "P");

    // A purchase invoice of 112 withholding 2 is paid by 110.
    const int64_t purchase = OpenPurchase("P-4", {{.price = 100, .ewt = EwtID("WC120")}});
    // The payment of 100 leaves 10 of the 110 owed, so the invoice stays open; the next one of 10
    // settles it. Measured against 112 it would still be 2 short.
    json out = {{"contact_id", vendor_},
                {"date", "2024-06-15"},
                {"bank_account_id", bank_},
                {"amount", 100},
                {"type", "O"},
                {"purchase_invoice_id", purchase},
                {"payment_account_id", payable_}};
    ASSERT_EQ(Post("/payments?confirm=1", out).api_status(), 0);
    EXPECT_EQ(Status("purchase_invoices", purchase), "O");
    out["amount"] = 10;
    ASSERT_EQ(Post("/payments?confirm=1", out).api_status(), 0);
    EXPECT_EQ(Status("purchase_invoices", purchase), "P");
}

// Confirms the drafts of one document in one request. The drafts need no counter account of their
// own here: the lines are posted against the receivable for a sales invoice and the payable for a
// purchase invoice.
TEST_F(PaymentsTest, ConfirmTheDraftsOfADocument) {
    const int64_t inv = SalesInvoice("O", 100, "S-9");
    // Two drafts of 50 make up the total of 100.
    const int64_t a = Draft(Body(inv, 50));
    const int64_t b = Draft(Body(inv, 50));
    auto r = Put("/payments/confirm/invoice/" + std::to_string(inv), json::object());
    ASSERT_EQ(r.api_status(), 0) << r.body;
    ASSERT_EQ(r.result().size(), 2u);
    // The answer already shows the invoice as paid, so it is read after the whole batch has been
    // confirmed.
    EXPECT_EQ(r.result()[0]["invoice"]["status"], "P");
    // The document's side is posted first and the bank second, the reverse of a payment confirmed
    // on its own.
    EXPECT_EQ(PaymentLines(a),
              (std::vector<std::string>{L('C', receivable_, 50), L('D', bank_account_, 50)}));
    EXPECT_EQ(PaymentLines(b), PaymentLines(a));
    // The three statuses are joined into one string: both payments confirmed, the invoice paid.
    EXPECT_EQ(Status("payments", a) + Status("payments", b) + Status("invoices", inv), "CCP");
    EXPECT_EQ(SqlText("SELECT name FROM journal_entries WHERE payment_id = " + std::to_string(a)),
              "Invoice #S-9 payment");
    // The first batch has paid the invoice, so a repeated request is refused by its status and
    // cannot post twice.
    EXPECT_EQ(Put("/payments/confirm/invoice/" + std::to_string(inv), json::object()).error_reason(),
              "Invoice is not in open status");

    // A missing withholding account mid-way leaves everything as it was.
    const int64_t inv2 = SalesInvoice("O", 100, "S-10");
    // This draft has no withheld tax and could be posted by itself, which makes it the one to look
    // at when the batch fails.
    const int64_t c1 = Draft(Body(inv2, 50));
    auto w = Body(inv2, 48);
    // 48 and 2 withheld complete the 100, so the missing account is the reason for the refusal and
    // not an unpaid rest.
    w["extwt_id"] = EwtID("WC120");
    w["extwt_amount"] = 2;
    Draft(w);
    Sql("DELETE FROM default_accounts WHERE class = 'EXT_WITHHOLDING'");
    EXPECT_EQ(Put("/payments/confirm/invoice/" + std::to_string(inv2), json::object()).error_reason(),
              "Default account not found");
    // The first draft is still a draft and the invoice still open, so the batch is stored as a
    // whole or not at all.
    EXPECT_EQ(Status("payments", c1) + Status("invoices", inv2), "DO");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entries WHERE invoice_id = " + std::to_string(inv2)), 0);

    // A credit purchase invoice refunded by an incoming payment; the money
    // line merges with a line of its account on its side.
    const int64_t credit = OpenPurchase(
        "P-5", {{.price = 50,
                 .quantity = -1,
                 .tax = SqlInt("SELECT id FROM taxes WHERE code <> 'VAT12' ORDER BY id LIMIT 1")}});
    // Read from the table because the rate of the tax picked above is not fixed by the test.
    const double total = SqlReal("SELECT total FROM purchase_invoices WHERE id = " + std::to_string(credit));
    // The payment below uses -total as its amount, which has to be above 0.
    ASSERT_LT(total, 0);
    // Incoming money on a purchase invoice fits a total below 0: the vendor pays back.
    json in = {{"contact_id", vendor_}, {"date", "2024-06-15"}, {"bank_account_id", bank_},
               {"amount", -total},      {"type", "I"},          {"purchase_invoice_id", credit}};
    const int64_t refund = Draft(in);
    r = Put("/payments/confirm/purchaseinvoice/" + std::to_string(credit), json::object());
    ASSERT_EQ(r.api_status(), 0) << r.body;
    EXPECT_EQ(r.result()[0]["purchase_invoice"]["status"], "P");
    // The signs turn with the direction: the payable is credited and the bank debited, both with
    // the positive amount.
    EXPECT_EQ(PaymentLines(refund),
              (std::vector<std::string>{L('C', payable_, -total), L('D', bank_account_, -total)}));
}

// Saves several payments of one invoice in a single request. The sum is checked against the stored
// total and the stored confirmed payments, not against what the client claims, and a refused
// request changes nothing.
TEST_F(PaymentsTest, PaymentsOfADocumentTogether) {
    const int64_t inv = SalesInvoice("O", 100);
    const int64_t other = SalesInvoice("O", 100, "S-2");
    // Confirmed on its own, so it needs the counter account; it fixes 30 of the invoice's 100.
    auto confirmed = Body(inv, 30);
    confirmed["payment_account_id"] = receivable_;
    const int64_t kept = SqlInt("SELECT 0") + int64_t(Post("/payments?confirm=1", confirmed).result()["id"]);
    // Together with the confirmed 30 this draft covers the invoice in full.
    const int64_t draft = Draft(Body(inv, 70));
    // Belongs to the other invoice, to be slipped into this invoice's batch.
    const int64_t foreign = Draft(Body(other, 10));
    // client_total can be set apart from the invoice's real total, to show that it does not raise
    // the limit.
    auto batch = [&](json payments, double client_total = 100) {
        return Post("/payments/multiple",
                    json{{"invoice_id", inv}, {"document_total", client_total}, {"payments", payments}});
    };
    // One member of the batch: an id of 0 asks for a new payment, any other id names a stored one.
    auto p = [&](int64_t id, double amount, const std::string& status = "D") {
        json b = Body(inv, amount);
        b["id"] = id;
        b["status"] = status;
        return b;
    };
    // The stored confirmed 30 counts: 70 and a new 0.01 is one cent over,
    // whatever total the client sends.
    EXPECT_EQ(batch({p(draft, 70), p(0, 0.01)}, 1000).error_reason(),
              "Payments total exceeds document total");
    EXPECT_EQ(batch({p(foreign, 10)}).error_reason(), "Payment does not belong to this document");
    // The confirmed payment, the draft and the one of the other invoice: neither refused batch
    // stored its new or changed members.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM payments"), 3);
    // The confirmed one as sent is not stored again; the draft is changed; a
    // new one is added; all of the invoice's payments answer.
    auto a = batch({p(kept, 99, "C"), p(draft, 40), p(0, 30)});
    ASSERT_EQ(a.api_status(), 0) << a.body;
    // 30 confirmed, 40 changed and 30 new make exactly 100.
    ASSERT_EQ(a.result().size(), 3u);
    // The 99 sent for the confirmed payment is ignored and its stored 30 is counted. With 99 the
    // batch would come to 169 and be refused.
    EXPECT_DOUBLE_EQ(SqlReal("SELECT amount FROM payments WHERE id = " + std::to_string(kept)), 30);
    EXPECT_DOUBLE_EQ(SqlReal("SELECT amount FROM payments WHERE id = " + std::to_string(draft)), 40);
    // The members were sent with a counter account of 0, so the batch filled in the receivable
    // itself.
    EXPECT_EQ(SqlInt("SELECT payment_account_id FROM payments WHERE id = " + std::to_string(draft)),
              receivable_);
    // The payment of the other invoice keeps its amount after the refused and the accepted batch.
    EXPECT_DOUBLE_EQ(SqlReal("SELECT amount FROM payments WHERE id = " + std::to_string(foreign)), 10);
}

TEST_F(PaymentsTest, DeleteGetAndLists) {
    const int64_t inv = SalesInvoice("O", 100);
    const int64_t id = Draft(Body(inv, 30));
    auto g = Get("/payments/" + std::to_string(id));
    ASSERT_EQ(g.api_status(), 0) << g.body;
    // Without withheld tax the total is the amount itself.
    EXPECT_EQ(g.result()["total_amount"], 30);
    EXPECT_EQ(g.result()["bankaccount"]["name"], "Main");
    EXPECT_EQ(g.result()["invoice"]["number"], "S-1");
    EXPECT_EQ(g.result()["contact"]["label"], "Vendor Ltd");

    // Dated one day after the first and written by SQL with no means of payment, to show that the
    // lists accept such a row.
    Sql("INSERT INTO payments (contact_id, invoice_id, status, date, amount, type) VALUES (" +
        std::to_string(vendor_) + ", " + std::to_string(inv) + ", 'D', '2024-06-16', 5, 'I')");
    // The period: the first of the month to today by default, both ends included.
    EXPECT_EQ(Get("/payments").result().size(), 1u);
    // By default the list ends before the second payment, so its end is moved to the 16th to take
    // it in.
    EXPECT_EQ(Get("/payments?date_end=2024-06-16").result().size(), 2u);
    // The answers, not the envelopes: their time stamps may fall in two seconds.
    EXPECT_EQ(Get("/payments/received?date_end=2024-06-16").result(),
              Get("/payments?date_end=2024-06-16").result());
    // Start and end on the same day still find the payment of that day.
    EXPECT_EQ(Get("/payments?date_start=2024-06-16&date_end=2024-06-16").result().size(), 1u);
    EXPECT_EQ(Get("/payments?date_start=junk").api_status(), 1);

    // Open documents: the invoice with 35 of 100 paid is incoming, 65 unpaid.
    auto in = Get("/payments/incoming");
    ASSERT_EQ(in.api_status(), 0) << in.body;
    ASSERT_EQ(in.result().size(), 1u);
    // The unpaid amount sits inside the joined invoice and not beside it.
    EXPECT_FALSE(in.result()[0].contains("unpaid_amount"));
    // 100 less the drafts of 30 and 5, so payments not yet confirmed count here too.
    EXPECT_EQ(in.result()[0]["invoice"]["unpaid_amount"], 65);
    EXPECT_EQ(in.result()[0]["default_account"]["id"], receivable_);
    // A row of the incoming list carries its own kind of document; the other key is left out, not
    // sent empty.
    EXPECT_FALSE(in.result()[0].contains("purchase_invoice"));
    const int64_t purchase = OpenPurchase("P-6", {{.price = 100}});
    // Both payments are counted, whatever their last argument: 112 less 30 and 20 leaves the 62
    // below.
    AddPayment(purchase, 30, "2024-06-15", false);
    AddPayment(purchase, 20, "2024-06-15", true);
    auto out = Get("/payments/outgoing");
    ASSERT_EQ(out.result().size(), 1u) << out.body;
    EXPECT_EQ(out.result()[0]["purchase_invoice"]["unpaid_amount"], 62);
    // The list needs this default account, and without it the whole request is refused instead of
    // answering rows with a gap.
    Sql("DELETE FROM default_accounts WHERE class = 'SALE'");
    EXPECT_EQ(Get("/payments/outgoing").error_reason(), "Default account not found");

    EXPECT_EQ(Del("/payments/" + std::to_string(id)).api_status(), 0);
    // The draft had no server id, so its row is removed and not marked.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM payments WHERE id = " + std::to_string(id)), 0);
}

// The list joins each payment's bank account, cash register and settlement
// account as the record reads them, not as its table row: the same members
// as the record's own GET (of which the records they name in turn are left
// empty), and none of the row's synchronisation bookkeeping, whose values
// differ from machine to machine. A means deleted since is still named.
TEST_F(PaymentsTest, TheListJoinsTheMeansAsTheirRecordsReadThem) {
    // Created through its route with a payment method and a currency, so its own GET has something
    // to join.
    auto settlement = Post(
        "/settlements",
        {{"name", "Clearing"}, {"account_id", bank_account_}, {"paymentmethod_id", 1}, {"currency_id", 1}});
    ASSERT_EQ(settlement.api_status(), 0) << settlement.body;
    const int64_t settled = settlement.result()["id"];
    // The fixture's bank account has neither of these. Without them the ids expected above 0
    // further down would be 0.
    Sql("UPDATE bank_accounts SET paymentmethod_id = 1, currency_id = 1 WHERE id = " + std::to_string(bank_));
    // As a row that went up and came back acknowledged.
    for (const char* t : {"bank_accounts", "cash_registers", "settlements"})
        Sql(std::string("UPDATE ") + t +
            " SET server_id = 70 + id, sent_revision = revision, acked_revision = revision");
    // One payment names all three means at once, so a single list answer serves the three
    // comparisons.
    Sql("INSERT INTO payments (contact_id, status, date, amount, type, bank_account_id, cash_register_id, "
        "settlement_id) VALUES (" +
        std::to_string(vendor_) + ", 'D', '2024-06-15', 5, 'I', " + std::to_string(bank_) + ", " +
        std::to_string(cash_) + ", " + std::to_string(settled) + ")");
    auto list = Get("/payments?date_start=2024-06-01&date_end=2024-06-30");
    ASSERT_EQ(list.api_status(), 0) << list.body;
    ASSERT_EQ(list.result().size(), 1u) << list.body;
    const json& payment = list.result()[0];
    struct Means {
        const char* key;
        std::string own;  // the record's own GET
    };
    const Means means[] = {{"bankaccount", "/bankaccounts/" + std::to_string(bank_)},
                           {"cashregister", "/cashregisters/" + std::to_string(cash_)},
                           {"settlement", "/settlements/" + std::to_string(settled)}};
    // Each means is read twice, as joined in the list and by its own route, and the two are
    // compared member by member.
    for (const auto& m : means) {
        SCOPED_TRACE(m.key);
        auto own = Get(m.own);
        ASSERT_EQ(own.api_status(), 0) << own.body;
        const json& joined = payment[m.key];
        ASSERT_TRUE(joined.is_object()) << payment;
        std::vector<std::string> keys, own_keys;
        for (const auto& [k, v] : joined.items()) keys.push_back(k);
        for (const auto& [k, v] : own.result().items()) own_keys.push_back(k);
        // Iterating a JSON object gives its keys in sorted order, so comparing the two vectors
        // checks the set of members and not the order in which they were written.
        EXPECT_EQ(keys, own_keys);
        for (const auto& [k, v] : own.result().items()) {
            if (k == "paymentmethod" || k == "account" || k == "currency") {
                // The key is there in both answers, but the list stops one level down and leaves
                // the nested record blank, while the record's own GET fills it.
                EXPECT_EQ(joined[k]["id"], 0) << k;  // not joined in turn
                EXPECT_GT(v["id"], 0) << k;
            } else {
                EXPECT_EQ(joined[k], v) << k;
            }
        }
        // The server id was set to 70 plus the row's id, so a record with id 1 shows 71; a value
        // taken from another record would not match.
        EXPECT_EQ(joined["ServerID"].get<int64_t>(), 70 + joined["id"].get<int64_t>());
        // The table's own column names. If the join returned the raw row, these would appear, and
        // the server id would be there under two names.
        for (const char* internal : {"revision", "sent_revision", "acked_revision", "added", "edited",
                                     "server_id", "sync_time", "uuid"})
            EXPECT_FALSE(joined.contains(internal)) << internal;
    }

    // Deleted since: still named, marked deleted.
    Sql("UPDATE settlements SET deleted = '2024-06-15T10:00:00Z' WHERE id = " + std::to_string(settled));
    auto after = Get("/payments?date_start=2024-06-01&date_end=2024-06-30");
    ASSERT_EQ(after.api_status(), 0) << after.body;
    ASSERT_EQ(after.result().size(), 1u);
    const json& named = after.result()[0]["settlement"];
    EXPECT_EQ(named["name"], "Clearing");
    // The record's own GET would not find it now, but a payment made with it has to go on showing
    // its name.
    EXPECT_EQ(named["is_deleted"], 1);
    EXPECT_EQ(named["Deleted"], "2024-06-15T10:00:00Z");
}

// Payments whose sums in doubles miss the document's total (0.7 + 0.1 < 0.8,
// 0.7 + 0.2 < 0.9) settle it to the cent, and a payment's total is exact.
TEST_F(PaymentsTest, ListsSumInCents) {
    const int64_t inv = SalesInvoice("O", 0.8);
    // Kept as text so that the SQL gets the literals 0.7 and 0.1 as written. Both payments are
    // confirmed.
    for (const char* amount : {"0.7", "0.1"})
        Sql("INSERT INTO payments (contact_id, invoice_id, status, date, amount, type) VALUES (" +
            std::to_string(vendor_) + ", " + std::to_string(inv) + ", 'C', '2024-06-15', " + amount +
            ", 'I')");
    auto in = Get("/payments/incoming");
    ASSERT_EQ(in.api_status(), 0) << in.body;
    // 70 and 10 make 80 cents and leave nothing to pay. In doubles a tiny rest would remain and
    // keep the invoice in the list.
    EXPECT_EQ(in.result(), json::array());

    // 0.1 paid and 0.2 withheld: added as doubles they give slightly more than 0.3, which the
    // exact comparison below would catch.
    Sql("INSERT INTO payments (contact_id, invoice_id, status, date, amount, extwt_amount, type) VALUES (" +
        std::to_string(vendor_) + ", " + std::to_string(inv) + ", 'D', '2024-06-16', 0.1, 0.2, 'I')");
    auto one = Get("/payments/" + std::to_string(SqlInt("SELECT max(id) FROM payments")));
    ASSERT_EQ(one.api_status(), 0) << one.body;
    EXPECT_EQ(one.result()["total_amount"], 0.3);

    // 12 percent of 0.80 is 0.096, rounded to 0.10, so the total is 0.90.
    const int64_t purchase = OpenPurchase("P-7", {{.price = 0.8}});  // 0.80 + 0.10 VAT
    for (double amount : {0.7, 0.2}) AddPayment(purchase, amount, "2024-06-15", true);
    auto payables = Get("/purchaseinvoices/payables?date=2024-06-30");
    ASSERT_EQ(payables.result().size(), 1u) << payables.body;
    EXPECT_EQ(payables.result()[0]["total"], 0.9);
    // The payables list still names the settled invoice, with 0 unpaid, while the outgoing list
    // leaves it out.
    EXPECT_EQ(payables.result()[0]["unpaid_amount"], 0);
    EXPECT_EQ(Get("/payments/outgoing").result(), json::array());
}

// Deleting the journal entry is the way back from a confirmed payment, which can be neither
// changed nor deleted directly.
TEST_F(PaymentsTest, DeletingThePaymentsEntryTakesItBack) {
    // A payment alone goes back to draft; a payment of an invoice also takes
    // the paid invoice back to open.
    json alone = {{"contact_id", vendor_}, {"date", "2024-06-15"}, {"bank_account_id", bank_},
                  {"amount", 10},          {"type", "I"},          {"payment_account_id", receivable_}};
    auto a = Post("/payments?confirm=1", alone);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    const int64_t p1 = a.result()["id"];
    // Its total equals the single payment, so the confirmation marks it paid and there is a status
    // to take back.
    const int64_t inv = SalesInvoice("O", 10);
    auto body = Body(inv, 10);
    body["payment_account_id"] = receivable_;
    a = Post("/payments?confirm=1", body);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    const int64_t p2 = a.result()["id"];
    ASSERT_EQ(Status("invoices", inv), "P");
    for (int64_t p : {p1, p2}) {
        const int64_t entry =
            SqlInt("SELECT id FROM journal_entries WHERE payment_id = " + std::to_string(p));
        // Deleted through the journal's route and not by SQL, because the route is what resets the
        // payment and the invoice.
        auto d = Del("/journalentries/" + std::to_string(entry));
        ASSERT_EQ(d.api_status(), 0) << d.body;
        EXPECT_EQ(Status("payments", p), "D");
    }
    EXPECT_EQ(Status("invoices", inv), "O");
    // Both entries are gone, and the sales invoice was written without one, so no live entry is
    // left.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entries WHERE deleted IS NULL"), 0);
}

TEST_F(PaymentsTest, APaymentOfAReceiptConfirmsTheReceipt) {
    // The receipt's confirmation answers; this payment posts nothing itself.
    Sql("INSERT INTO payments (contact_id, receipt_id, status, date, amount, type, bank_account_id, "
        "payment_account_id) VALUES (" +
        std::to_string(vendor_) + ", 424242, 'D', '2024-06-15', 5, 'I', " + std::to_string(bank_) + ", " +
        std::to_string(receivable_) + ")");
    // The payment was inserted by SQL, since a save refuses a receipt that does not exist.
    const int64_t id = SqlInt("SELECT max(id) FROM payments");
    // This message comes from confirming the receipt, which shows that the request was passed on
    // there and did not post the payment by itself.
    EXPECT_EQ(Put("/payments/confirm/" + std::to_string(id), json::object()).error_reason(),
              "Sales receipt not found");
    EXPECT_EQ(Status("payments", id), "D");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entries"), 0);
}

// Six requests race to confirm the same draft. One may win; a check of the status made apart from
// the change would let several through and post the entry more than once.
TEST_F(PaymentsTest, ConcurrentConfirmationsPostOnce) {
    const int64_t inv = SalesInvoice("O", 100);
    // The payment is complete, counter account included, so a request that loses does so because
    // of the race and not for a missing field.
    auto body = Body(inv, 100);
    body["payment_account_id"] = receivable_;
    const int64_t id = Draft(body);
    std::vector<std::thread> threads;
    // Raised from several threads at once, so it has to be atomic.
    std::atomic<int> ok{0};
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&] {
            if (api().put("/payments/confirm/" + std::to_string(id), "{}", admin_token_).api_status() == 0)
                ++ok;
        });
    // All threads are joined before the count is read, and before the variables they hold by
    // reference go out of scope.
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 1);
    // Counted in the journal as well, since one successful answer alone would not rule out a
    // second entry.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entries WHERE payment_id = " + std::to_string(id)), 1);
}

}  // namespace
}  // namespace tolva::test
