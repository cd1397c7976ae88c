// What the books hold stays named, payable and in stock when its records are
// deleted on another machine. B confirms a purchase of 10 Box into warehouse
// WX from vendor V and an invoice to customer X selling 2 Box on revenue
// account R; A, which has not seen them, deletes X, V, the item, WX, R and
// the bank account BDO through its routes; both run. On B the documents,
// debts, statement and reports name each deleted record and say it was
// deleted, the stock stays in the stock reports (on A too) as the stock
// ledger holds it, and the invoice and the purchase are paid in the deleted
// contacts' names; a payment naming a deleted record for new work is refused
// by name.
#include <ctime>
#include <string>

#include "tests/support/sync_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

std::string IdText(int64_t v) {
    return std::to_string(v);
}

// Adds to the two-machine fixture a lookup that finds on B a record made on A, and one date shared
// by the documents and the report ranges. Ids are kept apart per machine: those prefixed a_ in the
// test go only into calls on A, the others only into calls on B.
class SyncDeletedNamedE2E : public SyncTest {
  protected:
    // B's id of A's record, by its name.
    int64_t OnB(const std::string& table, const std::string& name) {
        // The name is pasted into the SQL literal as it stands, so it must hold no single quote,
        // and it must be unique in its table because the query sets no order. Customers and
        // vendors are both looked up in contacts.
        return SqlInt(B(), "SELECT id FROM " + table + " WHERE name = '" + name + "'");
    }

    // Set once when the fixture object is built, so the documents and the report ranges keep the
    // same day even if midnight passes while the test runs.
    const std::string today_ = Today();
};

TEST_F(SyncDeletedNamedE2E, RecordsDeletedElsewhereStayNamedPayableAndInStock) {
    OpenNumberSequence();
    const int64_t expense = SqlInt(A(), "SELECT id FROM accounts WHERE type = 'ISE' ORDER BY id LIMIT 1");
    // This one ledger account stands behind both bank accounts and the cash register. It is not
    // among the deleted records, so a refusal that names BDO or Till is about that record and not
    // about its ledger account.
    const int64_t bank_ledger = SqlInt(A(), "SELECT id FROM accounts WHERE type = 'BSR' ORDER BY id LIMIT 1");
    ASSERT_GT(expense, 0);
    ASSERT_GT(bank_ledger, 0);
    const int64_t a_customer = Create(A(), "/customers", {{"name", "Acme"}});
    const int64_t a_vendor = Create(A(), "/vendors", {{"name", "Seller"}});
    // A new account is answered with the whole chart.
    ASSERT_EQ(A().Post("/accounts", {{"name", "Box sales"}, {"code", "4991"}, {"type", "ISR"}}).api_status(),
              0);
    // The id is read back by the account's code because the response is not the single new record.
    const int64_t a_revenue = SqlInt(A(), "SELECT id FROM accounts WHERE code = '4991'");
    const int64_t a_item = Create(A(), "/items",
                                  {{"name", "Box"},
                                   {"type", "I"},
                                   {"sales_account_id", a_revenue},
                                   {"purchase_account_id", expense},
                                   {"inventory_account_id", expense}});
    Create(A(), "/warehouses", {{"name", "Main"}});
    const int64_t a_wx = Create(A(), "/warehouses", {{"name", "WX"}});
    // BDO is deleted later and BPI is kept. Apart from the name they are created alike, so the
    // payment refused through BDO and the one accepted through BPI differ only in the bank
    // account.
    const int64_t a_bdo =
        Create(A(), "/bankaccounts",
               {{"name", "BDO"}, {"account_id", bank_ledger}, {"paymentmethod_id", 1}, {"currency_id", 1}});
    Create(A(), "/bankaccounts",
           {{"name", "BPI"}, {"account_id", bank_ledger}, {"paymentmethod_id", 1}, {"currency_id", 1}});
    const int64_t a_till =
        Create(A(), "/cashregisters",
               {{"name", "Till"}, {"account_id", bank_ledger}, {"paymentmethod_id", 1}, {"currency_id", 1}});
    Settle();
    // A fatal assertion inside a called helper returns from that helper only, so the test has to
    // stop here itself. Going on would look up records on B that may not have arrived.
    if (HasFatalFailure()) return;

    // These lookups have to follow Settle(), since B holds A's records only after the exchange.
    const int64_t customer = OnB("contacts", "Acme"), vendor = OnB("contacts", "Seller");
    const int64_t item = OnB("items", "Box"), wx = OnB("warehouses", "WX"),
                  revenue = OnB("accounts", "Box sales");
    const int64_t bdo = OnB("bank_accounts", "BDO"), bpi = OnB("bank_accounts", "BPI");
    const int64_t till = OnB("cash_registers", "Till");
    const int64_t tax = SqlInt(B(), "SELECT id FROM taxes ORDER BY id LIMIT 1");
    const int64_t b_expense = SqlInt(B(), "SELECT id FROM accounts WHERE type = 'ISE' ORDER BY id LIMIT 1");
    ASSERT_GT(item, 0);
    ASSERT_GT(wx, 0);
    ASSERT_GT(revenue, 0);
    ASSERT_GT(bpi, 0);

    // B buys 10 Box at 5.00 into WX and sells 2 of them, both confirmed.
    auto row = [&](double price, double quantity, int64_t account) {
        // The outer braces are the array's element list and the next pair is its single element.
        // That element holds only pairs starting with a string, so nlohmann::json builds an object
        // from it: the result is an array of one row.
        return json::array({{{"description", "Box"},
                             {"price", price},
                             {"quantity", quantity},
                             {"tax_id", tax},
                             {"item_id", item},
                             {"account_id", account}}});
    };
    const int64_t purchase = Create(B(), "/purchaseinvoices",
                                    {{"number", "V-1"},
                                     {"vendor_id", vendor},
                                     {"date", today_},
                                     {"duedate", today_},
                                     {"warehouse_id", wx},
                                     {"rows", row(5, 10, b_expense)}});
    // The purchase is confirmed before the invoice is made, so the sale has stock to draw on: 10
    // come in at 5.00, then 2 go out, which leaves the 8 the stock reports are checked for.
    auto opened = B().Put("/purchaseinvoices/open/" + IdText(purchase), json::object());
    ASSERT_EQ(opened.api_status(), 0) << opened.body;
    const int64_t invoice = Create(B(), "/invoices",
                                   {{"number", "draft"},
                                    {"customer_id", customer},
                                    {"date", today_},
                                    {"duedate", today_},
                                    {"warehouse_id", wx},
                                    {"rows", row(20, 2, revenue)}});
    opened = B().Put("/invoices/open/" + IdText(invoice), json::object());
    ASSERT_EQ(opened.api_status(), 0) << opened.body;
    // SqlInt gives whole numbers, so the total is read in cents and divided back: 12.34 is read as
    // 1234 and becomes 12.34 again. It is read from the document and not worked out here because
    // the row carries whichever tax comes first in the table.
    const double invoice_total =
        SqlInt(B(),
               "SELECT CAST(round(total * 100) AS INTEGER) FROM invoices WHERE id = " + IdText(invoice)) /
        100.0;
    const double purchase_total =
        SqlInt(B(), "SELECT CAST(round(total * 100) AS INTEGER) FROM purchase_invoices WHERE id = " +
                        IdText(purchase)) /
        100.0;

    // A, which holds none of it, deletes the records; then both run.
    for (const std::string& path :
         {"/customers/" + IdText(a_customer), "/vendors/" + IdText(a_vendor), "/items/" + IdText(a_item),
          "/warehouses/" + IdText(a_wx), "/accounts/" + IdText(a_revenue), "/bankaccounts/" + IdText(a_bdo),
          "/cashregisters/" + IdText(a_till)}) {
        // The paths carry A's own ids; B's ids for the same records need not be equal.
        auto gone = A().Del(path);
        ASSERT_EQ(gone.api_status(), 0) << path << ": " << gone.body;
    }
    // The order matters: A's run sends the deletions, B's run receives them, and A's second run is
    // the first that can bring it B's documents, as B has not run since it made them.
    ASSERT_TRUE(Run(A()));
    ASSERT_TRUE(Run(B()));
    ASSERT_TRUE(Run(A()));
    // Only the first element spells out its pair type. The compiler takes the list's element type
    // from it, and the bare braces after it are converted to that type. The check itself makes
    // sure that each deletion has landed on B, since everything below depends on it. The rows are
    // still in their tables, marked by a deletion time.
    for (const auto& [table, id] : {std::pair<std::string, int64_t>{"contacts", customer},
                                    {"contacts", vendor},
                                    {"items", item},
                                    {"warehouses", wx},
                                    {"accounts", revenue},
                                    {"bank_accounts", bdo},
                                    {"cash_registers", till}})
        ASSERT_EQ(SqlInt(B(), "SELECT count(*) FROM " + table + " WHERE id = " + IdText(id) +
                                  " AND deleted IS NOT NULL"),
                  1)
            << table << ": the deletion reached B";

    // A deleted record is shown whole, its deletion time (`Deleted`) set and `is_deleted` 1.
    auto deletedNamed = [](const json& rec, const std::string& name) {
        EXPECT_EQ(rec.value("name", ""), name) << rec.dump();
        // The key is tested before it is read because operator[] on a const json must not be given
        // a missing key.
        EXPECT_TRUE(rec.contains("Deleted") && rec["Deleted"].is_string()) << rec.dump();
        EXPECT_EQ(rec.value("is_deleted", 0), 1) << rec.dump();
    };
    {
        SCOPED_TRACE("the invoice's read");
        auto read = B().Get("/invoices/" + IdText(invoice));
        ASSERT_EQ(read.api_status(), 0) << read.body;
        const json& inv = read.result();
        // The link still holds B's id of the customer; the deletion did not clear it. The default
        // is an int64_t because value() returns the type of its default, and a plain 0 would
        // narrow the id to int.
        EXPECT_EQ(inv.value("customer_id", int64_t{0}), customer);
        deletedNamed(inv["customer"], "Acme");
        deletedNamed(inv["warehouse"], "WX");
        deletedNamed(inv["rows"][0]["item"], "Box");
        deletedNamed(inv["rows"][0]["account"], "Box sales");
        EXPECT_FALSE(inv.contains("deleted_links")) << "a confirmed invoice lists no deleted links";
    }
    {
        SCOPED_TRACE("the debts and the invoice list");
        auto debts = B().Get("/invoices/debts?customer_id=" + IdText(customer));
        ASSERT_EQ(debts.api_status(), 0) << debts.body;
        // A fatal check, because the lines below index element 0.
        ASSERT_EQ(debts.result().size(), 1u) << debts.body;
        deletedNamed(debts.result()[0]["customer"], "Acme");
        // Nothing has been paid yet, so the whole total is open. This block and the statement
        // below have to run before the payments at the end of the test.
        EXPECT_EQ(debts.result()[0].value("unpaid_amount", 0.0), invoice_total);
        auto list = B().Get("/invoices?date_start=" + today_ + "&date_end=" + today_);
        ASSERT_EQ(list.api_status(), 0) << list.body;
        ASSERT_EQ(list.result().size(), 1u) << list.body;
        deletedNamed(list.result()[0]["customer"], "Acme");
        deletedNamed(list.result()[0]["rows"][0]["item"], "Box");
    }
    {
        SCOPED_TRACE("the account statement");
        auto st = B().Get("/invoices/accountstatement/" + today_ + "/" + IdText(customer));
        ASSERT_EQ(st.api_status(), 0) << st.body;
        ASSERT_EQ(st.result().size(), 1u) << st.body;
        EXPECT_EQ(st.result()[0].value("balance", 0.0), invoice_total);
    }
    {
        SCOPED_TRACE("the purchase invoice's read and the payables");
        auto read = B().Get("/purchaseinvoices/" + IdText(purchase));
        ASSERT_EQ(read.api_status(), 0) << read.body;
        deletedNamed(read.result()["vendor"], "Seller");
        deletedNamed(read.result()["warehouse"], "WX");
        deletedNamed(read.result()["rows"][0]["item"], "Box");
        auto payables = B().Get("/purchaseinvoices/payables?vendor_id=" + IdText(vendor));
        ASSERT_EQ(payables.api_status(), 0) << payables.body;
        ASSERT_EQ(payables.result().size(), 1u) << payables.body;
        deletedNamed(payables.result()[0]["vendor"], "Seller");
    }
    {
        SCOPED_TRACE("the trial balance and the general ledger");
        auto tb = B().Get("/trialbalance?date_start=" + today_ + "&date_end=" + today_);
        ASSERT_EQ(tb.api_status(), 0) << tb.body;
        // Counts the matching lines. Without it a trial balance that dropped the deleted account
        // would pass, as the checks inside the loop would simply not run.
        int found = 0;
        for (const auto& line : tb.result()["re_trial_balances"])
            if (line["account"].value("id", int64_t{0}) == revenue) {
                ++found;
                EXPECT_EQ(line["account"].value("type", ""), "ISR");
                deletedNamed(line["account"], "Box sales");
                // 2 Box at 20.00 make 40, the invoice row without its tax.
                EXPECT_EQ(line.value("turnover_credit", 0.0), 40);
            }
        EXPECT_EQ(found, 1) << tb.body;
        auto gl = B().Get("/generalledger?date_start=" + today_ + "&date_end=" + today_ +
                          "&account_id=" + IdText(revenue));
        ASSERT_EQ(gl.api_status(), 0) << gl.body;
        ASSERT_EQ(gl.result()["rows"].size(), 1u) << gl.body;
        const json& account = gl.result()["rows"][0];
        // Here the account is given as its name only, not as a nested record as in the trial
        // balance, so the deletion shows in a separate boolean beside it.
        EXPECT_EQ(account.value("account", ""), "Box sales");
        EXPECT_EQ(account.value("deleted", false), true);
        ASSERT_EQ(account["transactions"].size(), 1u);
        deletedNamed(account["transactions"][0]["contact"], "Acme");
        // A live account's line carries no such key.
        auto live = B().Get("/generalledger?date_start=" + today_ + "&date_end=" + today_ +
                            "&account_id=" + IdText(b_expense));
        ASSERT_EQ(live.result()["rows"].size(), 1u) << live.body;
        // The key must be absent, not merely false, so contains() is used; value() with a default
        // could not tell the two apart.
        EXPECT_FALSE(live.result()["rows"][0].contains("deleted"));
    }
    {
        SCOPED_TRACE("the stock reports");
        // The stock ledger's figures of the item: what the reports show.
        const int64_t quantity = SqlInt(B(),
                                        "SELECT CAST(round(sum(quantity)) AS INTEGER) FROM stock_movements "
                                        "WHERE deleted IS NULL AND item_id = " +
                                            IdText(item));
        const int64_t cents = SqlInt(B(),
                                     "SELECT CAST(round(sum(price * quantity * 100)) AS INTEGER) FROM "
                                     "stock_movements WHERE deleted IS NULL AND item_id = " +
                                         IdText(item));
        // Fixed figures for the ledger itself, so the reports are not compared with a ledger that
        // is wrong in the same way. What remains is 8 at 5.00, which is 40.00 or 4000 cents.
        EXPECT_EQ(quantity, 8);
        EXPECT_EQ(cents, 4000);
        // Asked once over all warehouses and once for WX alone. Both give the same single row,
        // because all of the stock lies in WX.
        for (const std::string& where : {std::string(), "&warehouse_id=" + IdText(wx)}) {
            auto report = B().Get("/inventoryreport?date=" + today_ + where);
            ASSERT_EQ(report.api_status(), 0) << report.body;
            ASSERT_EQ(report.result().size(), 1u) << where << report.body;
            const json& r = report.result()[0];
            EXPECT_EQ(r.value("item_name", ""), "Box");
            EXPECT_EQ(r.value("deleted", false), true);
            EXPECT_EQ(r.value("quantity", 0.0), quantity);
            EXPECT_EQ(r.value("in_money", 0.0), cents / 100.0);
        }
        auto movement = B().Get("/inventorymovement?date_start=" + today_ + "&date_end=" + today_);
        ASSERT_EQ(movement.api_status(), 0) << movement.body;
        ASSERT_EQ(movement.result().size(), 1u) << movement.body;
        const json& m = movement.result()[0];
        EXPECT_EQ(m.value("item_name", ""), "Box");
        EXPECT_EQ(m.value("deleted", false), true);
        EXPECT_EQ(m.value("in_stock", 0.0), quantity);
        // One document is the purchase and the other the sale.
        ASSERT_EQ(m["documents"].size(), 2u) << movement.body;
        for (const auto& d : m["documents"]) {
            // The key customer_name carries the other party of either document: the vendor on a
            // purchase, the customer on the invoice.
            EXPECT_EQ(d.value("customer_name", ""), d.value("type", "") == "PURCHASE" ? "Seller" : "Acme");
            EXPECT_EQ(d.value("contact_deleted", false), true);
        }
        auto cogs = B().Get("/costofgoods?date_start=" + today_ + "&date_end=" + today_);
        ASSERT_EQ(cogs.api_status(), 0) << cogs.body;
        ASSERT_EQ(cogs.result().size(), 1u) << cogs.body;
        EXPECT_EQ(cogs.result()[0].value("name", ""), "Box");
        EXPECT_EQ(cogs.result()[0].value("deleted", false), true);
        EXPECT_EQ(cogs.result()[0].value("in_stock", 0.0), quantity);
        // The cost of the goods sold, not their selling price: 2 at the purchase price of 5.00
        // make 10, while the sale brought 40.
        EXPECT_EQ(cogs.result()[0].value("quantity_out_money", 0.0), 10);
    }

    // Payments: new work naming a deleted record is refused by name, as its
    // confirmation would refuse it; the invoice and the purchase are paid in
    // their deleted contacts' names.
    // The counter account: the receivable or the payable of the document, else an expense.
    const int64_t receivable = SqlInt(B(), "SELECT account_id FROM default_accounts WHERE class = 'INVOICE'");
    const int64_t payable =
        SqlInt(B(), "SELECT account_id FROM default_accounts WHERE class = 'PURCHASE_INVOICE'");
    auto payment = [&](int64_t contact, int64_t bank, double amount, const char* type, const char* doc_key,
                       int64_t doc) {
        // Starts as a payment for no document, with the expense as counter account. When doc_key
        // is given, the document's id is added under that key and the counter account is replaced.
        json p{{"contact_id", contact}, {"date", today_}, {"bank_account_id", bank},
               {"amount", amount},      {"type", type},   {"payment_account_id", b_expense}};
        if (doc_key) {
            p[doc_key] = doc;
            // doc_key is a char pointer, so it is turned into a std::string to compare the text
            // and not the addresses.
            p["payment_account_id"] = std::string(doc_key) == "invoice_id" ? receivable : payable;
        }
        return p;
    };
    // Taken before the refused posts, so that a draft left behind by one of them would show in the
    // count.
    const int64_t payments_before = SqlInt(B(), "SELECT count(*) FROM payments");
    struct Refused {
        const char* what;
        json body;
        std::string text;
    };
    // Each text shows which record stopped the payment. The first two bodies also name the deleted
    // customer, yet the refusal names the bank account or the cash register: the contact is
    // accepted because the payment is for its own invoice. The last body names Seller on Acme's
    // invoice, and there the document does not help.
    const Refused refused[] = {
        {"a deleted bank account", payment(customer, bdo, invoice_total, "I", "invoice_id", invoice),
         "Bank account \"BDO\" was deleted"},
        {"a deleted cash register",
         [&] {
             json p = payment(customer, 0, invoice_total, "I", "invoice_id", invoice);
             // The helper always writes a bank account id, here 0, so the key is removed to leave
             // the cash register as the only place the money goes.
             p.erase("bank_account_id");
             p["cash_register_id"] = till;
             return p;
         }(),
         "Cash register \"Till\" was deleted"},
        {"a deleted customer, for no document of it", payment(customer, bpi, 5, "I", nullptr, 0),
         "Contact \"Acme\" was deleted"},
        {"a deleted vendor, for another contact's document",
         payment(vendor, bpi, 5, "I", "invoice_id", invoice), "Contact \"Seller\" was deleted"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(B().Post("/payments", r.body).error_reason(), r.text);
        EXPECT_EQ(B().Post("/payments?confirm=1", r.body).error_reason(), r.text);
    }
    // Four bodies, each posted as a draft and with confirm=1, make eight refusals, and none of
    // them may store a payment.
    EXPECT_EQ(SqlInt(B(), "SELECT count(*) FROM payments"), payments_before);

    // The same body as the first refused one, but with BPI in place of BDO. It pays the full
    // total, so the invoice moves to status P.
    auto paid =
        B().Post("/payments?confirm=1", payment(customer, bpi, invoice_total, "I", "invoice_id", invoice));
    ASSERT_EQ(paid.api_status(), 0) << paid.body;
    EXPECT_EQ(paid.result().value("status", ""), "C");
    EXPECT_EQ(
        SqlInt(B(), "SELECT count(*) FROM invoices WHERE id = " + IdText(invoice) + " AND status = 'P'"), 1);
    auto shown = B().Get("/payments/" + IdText(paid.result().value("id", int64_t{0})));
    ASSERT_EQ(shown.api_status(), 0) << shown.body;
    deletedNamed(shown.result()["contact"], "Acme");

    // The purchase: a draft first, then its confirmation.
    const int64_t draft =
        Create(B(), "/payments", payment(vendor, bpi, purchase_total, "O", "purchase_invoice_id", purchase));
    ASSERT_GT(draft, 0);
    // Confirming is a step of its own here, so a draft that names the deleted vendor must pass
    // both when it is saved and when it is confirmed.
    auto confirmed = B().Put("/payments/confirm/" + IdText(draft), json::object());
    ASSERT_EQ(confirmed.api_status(), 0) << confirmed.body;
    EXPECT_EQ(SqlInt(B(), "SELECT count(*) FROM purchase_invoices WHERE id = " + IdText(purchase) +
                              " AND status = 'P'"),
              1);

    // The statement of the paid invoice is empty again, and both machines end alike.
    EXPECT_EQ(B().Get("/invoices/accountstatement/" + today_ + "/" + IdText(customer)).error_reason(),
              "No result found");
    // Carries the payments, made after the last runs, over to A before the two machines are
    // compared.
    Settle();
    EXPECT_EQ(Differences(), "");
    // A, which deleted the item, lists B's stock of it too.
    auto onA = A().Get("/inventoryreport?date=" + today_);
    ASSERT_EQ(onA.api_status(), 0) << onA.body;
    ASSERT_EQ(onA.result().size(), 1u) << onA.body;
    EXPECT_EQ(onA.result()[0].value("item_name", ""), "Box");
    EXPECT_EQ(onA.result()[0].value("deleted", false), true);
    // A made no stock documents itself, so these 8 come from B's purchase and sale, received after
    // A had deleted the item and the warehouse. The payments leave the quantity as it was.
    EXPECT_EQ(onA.result()[0].value("quantity", 0.0), 8);
}

}  // namespace
}  // namespace tolva::test
