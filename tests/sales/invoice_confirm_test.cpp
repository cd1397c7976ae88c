// Invoice confirmation, unconfirmation, deletion and the reversal of an
// invoice's entry when the entry is deleted.
#include <algorithm>
#include <atomic>
#include <thread>

#include "api/services/inventory/fixed_asset_prices.h"
#include "api/services/provisioning/install.h"
#include "tests/sales/invoice_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

std::string Str(int64_t v) {
    return std::to_string(v);
}

// A line holds an account code, its debit and its credit, and in each case the debits equal the
// credits.
TEST_F(InvoiceTest, ConfirmationPostsTheseLines) {
    const std::string recv = DefaultCode("INVOICE");
    json stock_row = Row(100, 2, tax12_, stock_item_);
    stock_row["inv_account_id"] = stock_account_;
    // A negative quantity makes the row a return: its amounts change sides in the entry and are
    // not posted as negative numbers.
    json stock_return = Row(100, -1, tax12_, stock_item_);
    stock_return["inv_account_id"] = stock_account_;
    struct Case {
        const char* name;
        std::vector<json> rows;
        std::vector<Line> lines;
    };
    // Rows on the same account and side are merged: taxes of 12 and 6 become one credit of 18.
    // Sale and return stay apart on revenue and tax, but the receivable gets only the net: 224 -
    // 112 = 112. Rows with an inventory account add a second pair, which moves the cost of 100 a
    // unit between 1901 and 5901.
    const std::vector<Case> cases = {
        {"sale", {Row(100, 2, tax12_)}, {{"2901", 0, 24}, {"4901", 0, 200}, {recv, 224, 0}}},
        {"inventory item with its cost",
         {stock_row},
         {{"1901", 0, 200}, {"2901", 0, 24}, {"4901", 0, 200}, {"5901", 200, 0}, {recv, 224, 0}}},
        {"return", {Row(100, -1, tax12_)}, {{"2901", 12, 0}, {"4901", 100, 0}, {recv, 0, 112}}},
        {"inventory return",
         {stock_return},
         {{"1901", 100, 0}, {"2901", 12, 0}, {"4901", 100, 0}, {"5901", 0, 100}, {recv, 0, 112}}},
        {"two sales merge",
         {Row(100, 1, tax12_), Row(50, 1, tax12_)},
         {{"2901", 0, 18}, {"4901", 0, 150}, {recv, 168, 0}}},
        {"sale and return keep their sides",
         {Row(100, 2, tax12_), Row(100, -1, tax12_)},
         {{"2901", 0, 24}, {"2901", 12, 0}, {"4901", 0, 200}, {"4901", 100, 0}, {recv, 112, 0}}},
        {"no tax line at a zero tax", {Row(100, 1, tax0_)}, {{"4901", 0, 100}, {recv, 100, 0}}},
    };
    // The cases share one database and one number sequence, so the invoices are numbered INV-1,
    // INV-2 and so on in the order of the table. The sequence holds the number to be given next,
    // hence n + 1 at the end.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t id = Confirmed(c.rows);
        auto want = c.lines;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(EntryLines(id), want);
        auto got = Get("/invoices/" + Str(id)).result();
        EXPECT_EQ(got["status"], "O");
        EXPECT_EQ(got["number"], "INV-" + Str(++n));
    }
    EXPECT_EQ(SqlInt("SELECT current_number FROM number_sequences WHERE id = " + Str(sequence_)), n + 1);
}

// A customer whose own receivable account is named from a name and a label
// at their bound: the entry's line carries that name whole.
TEST_F(InvoiceTest, AnEntryLineCarriesAnAccountNameComposedFromNamesAtTheirBound) {
    // With the space between them the composed name has 255 + 1 + 255 = 511 characters, more than
    // either part may have.
    const std::string name(255, 'n'), label(255, 'r');
    auto k = Post("/customers?addaccount=1", {{"name", name}, {"account_receivable_label", label}});
    ASSERT_EQ(k.api_status(), 0) << k.body.substr(0, 300);
    // Replaces the fixture's customer so that the invoice below is billed to the new one and posts
    // to its own receivable account.
    customer_ = k.result()["id"];
    const int64_t invoice = Confirmed({Row(100, 1, tax12_)});
    // The name is compared whole, so a shortened one would count 0.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entry_accounts WHERE name = '" + name + " " + label +
                     "' AND journal_entry_id = (SELECT min(id) FROM journal_entries WHERE invoice_id = " +
                     std::to_string(invoice) + ")"),
              1);
}

TEST_F(InvoiceTest, ConfirmInTheCreateRequestNamesTheEntry) {
    json body = Body({Row(100, 1, tax12_)});
    // The label becomes the first part of the entry's name; the invoice without one, at the end of
    // this test, falls back to "Invoice".
    body["label"] = "Sale";
    auto a = Post("/invoices?confirm=1", body);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["status"], "O");
    EXPECT_EQ(a.result()["number"], "INV-1");
    ASSERT_EQ(a.result()["journal_entries"].size(), 1u);
    EXPECT_EQ(a.result()["journal_entries"][0]["name"], "Sale #INV-1");
    // Three lines: receivable, revenue and tax.
    EXPECT_EQ(a.result()["journal_entries"][0]["accounts"].size(), 3u);
    const std::string id = Str(a.result()["id"].get<int64_t>());
    EXPECT_EQ(Put("/invoices/open/" + id, json::object()).error_reason(),
              "Confirm failed: Invoice is not in draft state");
    EXPECT_EQ(Put("/invoices/open/999999", json::object()).error_reason(), "Invoice not found");
    // Gets INV-2, so the two refused confirmations above used up no number.
    int64_t plain = Confirmed({Row(10, 1, tax12_)});
    EXPECT_EQ(SqlText("SELECT name FROM journal_entries WHERE invoice_id = " + Str(plain)), "Invoice #INV-2");
}

TEST_F(InvoiceTest, RefusedConfirmationLeavesEverythingAsItWas) {
    json asset_row = Row(300, 1, tax12_);
    asset_row["item_id"] = 0;
    asset_row["fixed_asset_id"] = asset_;
    // Checks each thing a confirmation changes: the status, the invoice number, the sequence, the
    // asset's price and the journal. A sequence still at 1 means that the number taken was given
    // back with the rest.
    auto unchanged = [&](int64_t id) {
        EXPECT_EQ(SqlText("SELECT status FROM invoices WHERE id = " + Str(id)), "D");
        EXPECT_EQ(SqlText("SELECT number FROM invoices WHERE id = " + Str(id)), "draft");
        EXPECT_EQ(SqlInt("SELECT current_number FROM number_sequences WHERE id = " + Str(sequence_)), 1);
        EXPECT_EQ(SqlInt("SELECT purchase_price FROM fixed_assets WHERE id = " + Str(asset_)), 1000);
        EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entries"), 0);
    };
    // A write failing after the entry, the asset and the number were taken.
    Sql("CREATE TRIGGER fail_confirm BEFORE UPDATE OF status ON invoices WHEN NEW.status = 'O' "
        "BEGIN SELECT RAISE(ABORT, 'stock could not move'); END");
    // Creating and confirming are separate steps here: the confirmation is undone and its error
    // answered, but the invoice created before it remains as a draft.
    auto a = Post("/invoices?confirm=1", Body({asset_row}));
    EXPECT_EQ(a.error_reason(), "stock could not move");
    ASSERT_EQ(SqlInt("SELECT count(*) FROM invoices"), 1);  // the draft stays
    unchanged(SqlInt("SELECT id FROM invoices"));
    Sql("DROP TRIGGER fail_confirm");
    // No receivable: the customer has none and the INVOICE class is empty.
    Sql("DELETE FROM default_accounts WHERE class = 'INVOICE'");
    // Without a receivable account there is nothing to debit, so the confirmation must be refused
    // without leaving a partial entry or a lowered asset price.
    int64_t id = Draft({asset_row});
    EXPECT_EQ(Put("/invoices/open/" + Str(id), json::object()).error_reason(),
              "Invoice default account is not set");
    unchanged(id);
}

TEST_F(InvoiceTest, FixedAssetPricesMoveWithEveryRowThatSellsThem) {
    json a = Row(300, 1, tax0_), b = Row(200, 1, tax0_);
    for (json* r : {&a, &b}) {
        (*r)["item_id"] = 0;
        (*r)["fixed_asset_id"] = asset_;
    }
    // Both rows sell the same asset, and each lowers its price: 1000 - 300 - 200 = 500.
    // Unconfirming has to give back both amounts.
    int64_t id = Confirmed({a, b});
    EXPECT_EQ(SqlInt("SELECT purchase_price FROM fixed_assets WHERE id = " + Str(asset_)), 500);
    ASSERT_EQ(Put("/invoices/unconfirm/" + Str(id), json::object()).api_status(), 0);
    EXPECT_EQ(SqlInt("SELECT purchase_price FROM fixed_assets WHERE id = " + Str(asset_)), 1000);
    // Decimal amounts come back exactly: 0.1 - 0.7 + 0.7 in doubles is 0.09999999999999998.
    Sql("UPDATE fixed_assets SET purchase_price = 0.1, base_price = 0.1 WHERE id = " + Str(asset_));
    json c = Row(0.7, 1, tax0_);
    c["item_id"] = 0;
    c["fixed_asset_id"] = asset_;
    id = Confirmed({c});
    // The comparison is made in SQL because SqlInt reads whole numbers; 1 means that the stored
    // price equals the decimal exactly.
    EXPECT_EQ(SqlInt("SELECT purchase_price = -0.6 FROM fixed_assets WHERE id = " + Str(asset_)), 1);
    ASSERT_EQ(Put("/invoices/unconfirm/" + Str(id), json::object()).api_status(), 0);
    EXPECT_EQ(SqlInt("SELECT purchase_price = 0.1 FROM fixed_assets WHERE id = " + Str(asset_)), 1);
}

// A database from before keeps each asset's price, taken as meant now. A
// record received from an older version, which saved the asset with each
// document, keeps the price it came with until a write here derives it.
TEST_F(InvoiceTest, AnAssetFromBeforeKeepsItsPrice) {
    json a = Row(300, 1, tax0_);
    a["item_id"] = 0;
    a["fixed_asset_id"] = asset_;
    // Lowers the price from 1000 to 700, the state from which a missing base price has to be
    // worked out.
    const int64_t id = Confirmed({a});
    const std::string asset = " FROM fixed_assets WHERE id = " + Str(asset_);
    Sql("UPDATE fixed_assets SET base_price = NULL");
    // The install fills the missing base price from the current price plus what confirmed invoices
    // took: 700 + 300 = 1000. The purchase price itself must not move.
    ASSERT_TRUE(services::InstallServices(database()));
    EXPECT_EQ(SqlInt("SELECT purchase_price" + asset), 700);
    EXPECT_EQ(SqlInt("SELECT base_price" + asset), 1000);

    Sql("UPDATE fixed_assets SET base_price = NULL, purchase_price = 650");
    // Neither function may fill in the base price or touch the 650 while the base is NULL. Both
    // take a connection and a list of ids, so one loop runs them in the same way.
    for (auto derive : {&services::DeriveEveryAssetPrice, &services::DeriveReceivedAssets}) {
        const int64_t ids[] = {asset_};
        ASSERT_TRUE(database().write([&](db::Conn& c) { return derive(c, std::span<const int64_t>(ids)); }));
        EXPECT_EQ(SqlInt("SELECT purchase_price" + asset), 650);
        EXPECT_EQ(SqlInt("SELECT base_price IS NULL" + asset), 1);
    }
    // This write does derive the base: 650 plus the 300 still sold gives 950. With the invoice
    // back in draft nothing is sold any more, so the price is 950 too.
    ASSERT_EQ(Put("/invoices/unconfirm/" + Str(id), json::object()).api_status(), 0);
    EXPECT_EQ(SqlInt("SELECT purchase_price" + asset), 950);
    EXPECT_EQ(SqlInt("SELECT base_price" + asset), 950);
}

TEST_F(InvoiceTest, UnconfirmRemovesEntriesAndPayments) {
    int64_t id = Confirmed({Row(100, 2, tax12_)});
    AddPayment(id, "C", 100, 0, Day("03-11"), true);
    AddPayment(id, "C", 124, 0, Day("03-12"), true);
    // One entry for the invoice and one for each of the two payments.
    ASSERT_EQ(SqlInt("SELECT count(*) FROM journal_entries WHERE invoice_id = " + Str(id)), 3);
    auto a = Put("/invoices/unconfirm/" + Str(id), json::object());
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["status"], "D");
    // The invoice keeps its number as a draft, until the next confirmation replaces it.
    EXPECT_EQ(a.result()["number"], "INV-1");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entries"), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entry_accounts"), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM payments"), 0);
    // Confirmed again, it takes the next number; the sequence never goes back.
    ASSERT_EQ(Put("/invoices/open/" + Str(id), json::object()).api_status(), 0);
    EXPECT_EQ(SqlText("SELECT number FROM invoices WHERE id = " + Str(id)), "INV-2");
    // Only an open invoice can be unconfirmed.
    Sql("UPDATE invoices SET status = 'P'");
    // Status "P" is set directly above, so the refusal depends on the stored status alone,
    // whatever payments exist.
    EXPECT_EQ(Put("/invoices/unconfirm/" + Str(id), json::object()).error_reason(),
              "Unconfirm failed: Invoice is not in open state");
    EXPECT_EQ(Put("/invoices/unconfirm/999999", json::object()).error_reason(),
              "Invoice not found. record not found");
    // A synchronised payment is soft-deleted so that its removal travels.
    Sql("UPDATE invoices SET status = 'O'");
    // The server_id set next is what marks the payment as synchronised. Without it the row would
    // be removed outright, as the two payments above were.
    int64_t synced = AddPayment(id, "C", 10, 0, Day("03-13"), false);
    Sql("UPDATE payments SET server_id = 7 WHERE id = " + Str(synced));
    ASSERT_EQ(Put("/invoices/unconfirm/" + Str(id), json::object()).api_status(), 0);
    // The earlier payments are gone from the table, so the one row found is this one, kept with
    // its deletion time and the name of the user who removed it.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM payments WHERE deleted IS NOT NULL AND username = 'admin'"), 1);
}

TEST_F(InvoiceTest, DeleteOfEveryStatus) {
    json asset_row = Row(300, 1, tax0_);
    asset_row["item_id"] = 0;
    asset_row["fixed_asset_id"] = asset_;
    // Each round ends with the invoice and its dependent records gone, so the next can count whole
    // tables.
    for (std::string status : {"D", "O", "P"}) {
        SCOPED_TRACE(status);
        int64_t id = status == "D" ? Draft({asset_row}) : Confirmed({asset_row});
        if (status != "D") AddPayment(id, "C", 100, 0, Day("03-11"), true);
        // Sets "P" directly instead of paying the invoice in full; for "D" and "O" the status
        // stays as it was.
        Sql("UPDATE invoices SET status = '" + status + "' WHERE id = " + Str(id));
        auto a = Del("/invoices/" + Str(id));
        ASSERT_EQ(a.api_status(), 0) << a.body;
        EXPECT_EQ(a.result(), "");
        EXPECT_EQ(SqlInt("SELECT count(*) FROM invoices"), 0);
        EXPECT_EQ(SqlInt("SELECT count(*) FROM invoice_rows"), 0);
        EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entries"), 0);
        EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entry_accounts"), 0);
        EXPECT_EQ(SqlInt("SELECT count(*) FROM payments WHERE deleted IS NULL"), 0);
        // A draft never lowered the price, and a confirmed invoice must give its 300 back, so each
        // status ends at 1000.
        EXPECT_EQ(SqlInt("SELECT purchase_price FROM fixed_assets WHERE id = " + Str(asset_)), 1000);
    }
    // A synchronised invoice is soft-deleted.
    int64_t id = Draft({Row(10, 1, tax0_)});
    Sql("UPDATE invoices SET server_id = 9 WHERE id = " + Str(id));
    ASSERT_EQ(Del("/invoices/" + Str(id)).api_status(), 0);
    // The row stays in the table with its deletion time, yet reading it through the API answers as
    // if it did not exist.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM invoices WHERE deleted IS NOT NULL"), 1);
    EXPECT_EQ(Get("/invoices/" + Str(id)).error_reason(), "record not found");
    EXPECT_EQ(Del("/invoices/999999").error_reason(), "record not found");
}

TEST_F(InvoiceTest, DeletingAnEntryTakesItsInvoiceBack) {
    json asset_row = Row(300, 1, tax12_);
    asset_row["item_id"] = 0;
    asset_row["fixed_asset_id"] = asset_;
    // The invoice's own entry is the one with payment_id 0; a payment's entry carries both ids.
    auto entryOf = [&](int64_t invoice, int64_t payment) {
        return SqlInt("SELECT id FROM journal_entries WHERE invoice_id = " + Str(invoice) +
                      " AND payment_id = " + Str(payment));
    };
    struct Case {
        const char* name;
        bool payments_entry;  // the entry of the first payment, else the invoice's own
        std::string status;   // the invoice's status afterwards
        int64_t payments, entries, price;
        std::string first_payment_status;
    };
    // Deleting the invoice's own entry undoes the whole confirmation: draft status, no payments,
    // no entries, and the price back from 700 to 1000. Deleting a payment's entry only reopens the
    // invoice: both payments stay, the first as a draft, and 3 - 1 = 2 entries remain.
    const Case cases[] = {
        {"the invoice's own entry", false, "D", 0, 0, 1000, ""},
        {"a payment's entry", true, "O", 2, 2, 700, "D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t id = Confirmed({asset_row});
        int64_t p1 = AddPayment(id, "C", 100, 0, Day("03-11"), true);
        // 100 + 236 = 336 settles the invoice in full: 300 plus 12 % tax.
        AddPayment(id, "C", 236, 0, Day("03-12"), true);
        Sql("UPDATE invoices SET status = 'P' WHERE id = " + Str(id));
        auto a = Del("/journalentries/" + Str(entryOf(id, c.payments_entry ? p1 : 0)));
        ASSERT_EQ(a.api_status(), 0) << a.body;
        EXPECT_EQ(SqlText("SELECT status FROM invoices WHERE id = " + Str(id)), c.status);
        // The number survives in both cases, also when the invoice goes back to draft.
        EXPECT_EQ(SqlText("SELECT number FROM invoices WHERE id = " + Str(id)).starts_with("INV-"), true);
        EXPECT_EQ(SqlInt("SELECT count(*) FROM payments WHERE deleted IS NULL AND invoice_id = " + Str(id)),
                  c.payments);
        EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entries WHERE invoice_id = " + Str(id)), c.entries);
        EXPECT_EQ(SqlInt("SELECT purchase_price FROM fixed_assets WHERE id = " + Str(asset_)), c.price);
        if (!c.first_payment_status.empty()) {
            EXPECT_EQ(SqlText("SELECT status FROM payments WHERE id = " + Str(p1)), c.first_payment_status);
        }
        // Removes what the case left behind and sets the price again, since the expected 1000 and
        // 700 both assume a start at 1000.
        Del("/invoices/" + Str(id));
        Sql("UPDATE fixed_assets SET purchase_price = 1000");
    }
    // A draft entry carrying the link simply goes.
    int64_t id = Confirmed({Row(100, 1, tax12_)});
    // Linked to the invoice but never posted, so deleting it must not trigger the reversal: the
    // invoice stays open and keeps its own entry.
    Sql("INSERT INTO journal_entries (date, status, invoice_id) VALUES ('" + Day("03-10") + "', 'D', " +
        Str(id) + ")");
    int64_t draft = SqlInt("SELECT max(id) FROM journal_entries");
    ASSERT_EQ(Del("/journalentries/" + Str(draft)).api_status(), 0);
    EXPECT_EQ(SqlText("SELECT status FROM invoices WHERE id = " + Str(id)), "O");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entries WHERE invoice_id = " + Str(id)), 1);
    // A failure during the reversal keeps everything.
    AddPayment(id, "C", 50, 0, Day("03-11"), true);
    // Fires on any change of an invoice's status, which the reversal has to make. The error must
    // also bring back whatever was removed before that point.
    Sql("CREATE TRIGGER fail_reversal BEFORE UPDATE OF status ON invoices "
        "BEGIN SELECT RAISE(ABORT, 'stock could not move back'); END");
    EXPECT_EQ(Del("/journalentries/" + Str(entryOf(id, 0))).error_reason(), "stock could not move back");
    EXPECT_EQ(SqlText("SELECT status FROM invoices WHERE id = " + Str(id)), "O");
    // The invoice's entry and that of the payment of 50.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entries WHERE invoice_id = " + Str(id)), 2);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM payments WHERE deleted IS NULL AND invoice_id = " + Str(id)), 1);
}

TEST_F(InvoiceTest, AnItemDeletedAfterItsInvoiceLeavesItsIdToNoOther) {
    auto add = [&](const std::string& name) {
        auto a = Post("/items", json{{"name", name},
                                     {"type", "P"},
                                     {"sales_account_id", revenue_},
                                     {"purchase_account_id", cost_}});
        EXPECT_EQ(a.api_status(), 0) << a.body;
        // The lambda returns 0 when the item was refused, which the EXPECT above has already
        // reported.
        return a.api_status() == 0 ? a.result()["id"].get<int64_t>() : 0;
    };
    int64_t gone = add("Gone");
    int64_t invoice = Confirmed({Row(10, 1, tax12_, gone)});
    ASSERT_GT(invoice, 0);
    ASSERT_EQ(Del("/items/" + Str(gone)).api_status(), 0);
    int64_t next = add("Next");
    // SQLite normally gives a new row the largest id present plus one, so after deleting the
    // newest item the next would get the same id, and the old invoice row would then point to a
    // different item.
    EXPECT_GT(next, gone);
    // The confirmed invoice still names the deleted item, and no other item has its id.
    EXPECT_EQ(SqlInt("SELECT item_id FROM invoice_rows WHERE invoice_id = " + Str(invoice)), gone);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM items WHERE id = " + Str(gone)), 0);
}

TEST_F(InvoiceTest, ConcurrentConfirmationsNeverShareANumber) {
    // 8 clients with 50 invoices each make 400 confirmations.
    constexpr int kClients = 8, kEach = 50;
    std::vector<int64_t> ids;
    for (int i = 0; i < kClients * kEach; ++i) {
        // Stored directly: the drafts are the setting, the confirmations the test.
        Sql("INSERT INTO invoices (number, customer_id, date, due_date, status, total, subtotal) VALUES "
            "('draft', " +
            Str(customer_) + ", '" + Day("03-10") + "', '" + Day("03-10") + "', 'D', 112, 100)");
        // Reading the largest id finds the row just inserted only because no other thread is
        // writing yet.
        ids.push_back(SqlInt("SELECT max(id) FROM invoices"));
        Sql("INSERT INTO invoice_rows (invoice_id, item_id, account_id, description, price, quantity, "
            "tax_id, "
            "item_subtotal, tax_total, item_total) VALUES (" +
            Str(ids.back()) + ", " + Str(product_) + ", " + Str(revenue_) + ", 'Row', 100, 1, " +
            Str(tax12_) + ", 100, 12, 112)");
    }
    // Each client confirms its own slice of the ids, client 1 for example 50 to 99, so the
    // sequence and the journal are what they compete for. The list no longer changes and can be
    // read without a lock. Failures are counted in an atomic and checked after the join.
    std::vector<std::thread> clients;
    std::atomic<int> failures{0};
    for (int t = 0; t < kClients; ++t)
        clients.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                auto a = api().put("/invoices/open/" + Str(ids[t * kEach + i]), "{}", admin_token_);
                if (a.api_status() != 0) ++failures;
            }
        });
    for (auto& c : clients) c.join();
    EXPECT_EQ(failures.load(), 0);
    // A number given twice would make the distinct count fall below 400.
    EXPECT_EQ(SqlInt("SELECT count(DISTINCT number) FROM invoices WHERE status = 'O'"), kClients * kEach);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entries WHERE status = 'C'"), kClients * kEach);
    // Looks for an invoice with more than one entry. The added 0 gives the query a row to return
    // when there is none.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entries GROUP BY invoice_id HAVING count(*) > 1 "
                     "UNION ALL SELECT 0 LIMIT 1"),
              0);
    // Debits and credits are rounded to whole cents before they are subtracted, so that summing
    // doubles cannot leave a tiny difference.
    EXPECT_EQ(SqlInt("SELECT round(sum(debit) * 100) - round(sum(credit) * 100) FROM journal_entry_accounts"),
              0);
    // 400 distinct numbers and a sequence at 401 together mean that no number was skipped either.
    EXPECT_EQ(SqlInt("SELECT current_number FROM number_sequences WHERE id = " + Str(sequence_)),
              kClients * kEach + 1);
}

}  // namespace
}  // namespace tolva::test
