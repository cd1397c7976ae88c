// Confirming a purchase invoice (its entry, fixed-asset prices, the stock
// view), unconfirming, deleting, and deleting its entry from the journal.
#include <atomic>
#include <thread>

#include "api/services/purchases/purchase_invoices_internal.h"
#include "tests/purchases/purchase_invoice_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;
using PurchaseConfirmTest = PurchaseInvoiceTest;

// Builds one expected line of an entry in the text form that EntryLines returns: side letter,
// account id, colon, amount. L('D', 7, "12") gives "D7:12". The amount is compared as text, so it
// has to be written as EntryLines prints it, "23.2" and not "23.20".
std::string L(char side, int64_t account, const std::string& amount) {
    return std::string(1, side) + std::to_string(account) + ":" + amount;
}

// Each case drafts an invoice, opens it and compares the whole entry. Tax is 12 %, so a net 100
// posts 12 of tax and 112 payable. Withholding is 2 % of the net and comes off the payable: 112 -
// 2 = 110. Negative quantities swap the sides. A row booked straight to the tax account merges
// with the tax line: 12 + 10 + 1.2 = 23.2.
TEST_F(PurchaseConfirmTest, EntryOfOpen) {
    struct Case {
        std::string name;
        std::vector<RowSpec> rows;
        // Compared as a vector, so the order counts as well: expense, tax, payable, then
        // withholding.
        std::vector<std::string> lines;
    };
    const int64_t ewt = EwtID("WC120");
    const Case cases[] = {
        {"net and tax",
         {{.price = 100}},
         {L('D', expense_, "100"), L('D', tax_account_, "12"), L('C', payable_, "112")}},
        {"withheld 2 %",
         {{.price = 100, .ewt = ewt}},
         {L('D', expense_, "100"), L('D', tax_account_, "12"), L('C', payable_, "110"),
          L('C', withholding_, "2")}},
        {"credit rows",
         {{.price = 50, .quantity = -1}, {.price = 50, .quantity = -1}},
         {L('C', expense_, "100"), L('C', tax_account_, "12"), L('D', payable_, "112")}},
        {"row on the tax account",
         {{.price = 100}, {.price = 10, .account = tax_account_}},
         {L('D', expense_, "100"), L('D', tax_account_, "23.2"), L('C', payable_, "123.2")}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto body = Invoice("E-" + std::to_string(++n), "2024-06-10", {});
        // Invoice is used here only to turn one RowSpec into its JSON row; the "x" number goes
        // away with the rest of that temporary document.
        for (const auto& r : c.rows) body["rows"].push_back(Invoice("x", "2024-06-10", {r})["rows"][0]);
        int64_t id = CreateDraft(body);
        ASSERT_GT(id, 0);
        auto a = Put("/purchaseinvoices/open/" + std::to_string(id), json::object());
        ASSERT_EQ(a.api_status(), 0) << a.body;
        EXPECT_EQ(a.result()["id"], id);
        // The reply to opening carries the id but leaves status and number blank, so the new
        // status is read from the table further down.
        EXPECT_EQ(a.result()["status"], "");
        EXPECT_EQ(a.result()["number"], "");
        EXPECT_EQ(EntryLines(id), c.lines);
        // Without a label the entry is named "Purchase Invoice #" plus the number; a label takes
        // the place of the words before the "#", as the Q-1 invoice below shows.
        EXPECT_EQ(
            SqlText("SELECT name FROM journal_entries WHERE purchase_invoice_id = " + std::to_string(id)),
            "Purchase Invoice #E-" + std::to_string(n));
        EXPECT_EQ(SqlText("SELECT status FROM purchase_invoices WHERE id = " + std::to_string(id)), "O");
    }
}

// Three rows of 16.80 add up to 50.400000000000006 as doubles: the invoice
// stores 50.40 and its payable line is 50.40, with or without withholding.
TEST_F(PurchaseConfirmTest, TotalsAndLinesAreWholeCents) {
    const int64_t ewt = EwtID("WC120");
    struct Case {
        const char* name;
        int64_t ewt;
        double payable;
    };
    // The net is 3 x 15 = 45 and the tax 3 x 1.80 = 5.40, together 50.40. Withholding 2 % of 45 is
    // 0.90, which leaves 49.50 payable.
    const Case cases[] = {{"plain", 0, 50.4}, {"withheld 2 %", ewt, 49.5}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RowSpec row{.price = 15, .ewt = c.ewt};
        int64_t id = CreateDraft(Invoice("C-" + std::to_string(++n), "2024-06-10", {row, row, row}));
        ASSERT_GT(id, 0);
        const std::string of = " WHERE id = " + std::to_string(id);
        // EXPECT_EQ on doubles is exact. EXPECT_DOUBLE_EQ accepts a few units in the last place
        // and would let 50.400000000000006 through.
        EXPECT_EQ(SqlReal("SELECT total FROM purchase_invoices" + of), 50.4);
        EXPECT_EQ(SqlReal("SELECT tax_total FROM purchase_invoices" + of), 5.4);
        auto a = Put("/purchaseinvoices/open/" + std::to_string(id), json::object());
        ASSERT_EQ(a.api_status(), 0) << a.body;
        const std::string lines =
            " FROM journal_entry_accounts WHERE journal_entry_id = (SELECT id FROM "
            "journal_entries WHERE purchase_invoice_id = " +
            std::to_string(id) + ")";
        EXPECT_EQ(SqlReal("SELECT credit" + lines + " AND account_id = " + std::to_string(payable_)),
                  c.payable);
        EXPECT_EQ(SqlReal("SELECT debit" + lines + " AND account_id = " + std::to_string(tax_account_)), 5.4);
    }
}

// All these invoices are accepted as drafts and refused only on opening. In R-1 the expense
// account collects 100 on the debit side and 50 on the credit side. In R-2 the zero row has an
// account of its own; on the expense account it would vanish into the 100.
TEST_F(PurchaseConfirmTest, RefusalsOfTheGateLeaveTheDraft) {
    // Lines are never netted; an unused zero row is refused; a date without
    // an accounting year is refused.
    const std::pair<json, std::string> cases[] = {
        {Invoice("R-1", "2024-06-10", {{.price = 100}, {.price = 50, .quantity = -1}}),
         "Journal entry account has both debit and credit values"},
        {Invoice("R-2", "2024-06-10",
                 {{.price = 100}, {.price = 10, .quantity = 0, .account = withholding_}}),
         "Journal entry account has zero debit and credit"},
        {Invoice("R-3", "2019-06-10", {{.price = 100}}), "No active accounting year found"},
    };
    for (const auto& [body, message] : cases) {
        int64_t id = CreateDraft(body);
        ASSERT_GT(id, 0);
        EXPECT_EQ(Put("/purchaseinvoices/open/" + std::to_string(id), json::object()).error_reason(),
                  message);
        EXPECT_EQ(SqlText("SELECT status FROM purchase_invoices WHERE id = " + std::to_string(id)), "D");
    }
    // Counted over the whole table, so a refused opening may not leave even a partial entry
    // behind.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entries"), 0);
    EXPECT_EQ(Put("/purchaseinvoices/open/999999", json::object()).error_reason(),
              "Purchase invoice not found");
    // No default payable account.
    int64_t id = CreateDraft(Invoice("R-4", "2024-06-10", {{}}));
    // Removed after the draft exists, so the refusal comes from the opening, which needs this
    // account for the payable line.
    Sql("DELETE FROM default_accounts WHERE class = 'PURCHASE_INVOICE'");
    EXPECT_EQ(Put("/purchaseinvoices/open/" + std::to_string(id), json::object()).error_reason(),
              "Purchase invoice default account is not set");
}

// With confirm=1 saving and confirming are separate steps: a failed confirmation is reported as an
// error, yet the saved invoice remains as a draft.
TEST_F(PurchaseConfirmTest, ConfirmInTheSameRequestAndItsFailure) {
    auto body = Invoice("Q-1", "2024-06-10", {{.price = 100}});
    body["label"] = "Bought";
    auto a = Post("/purchaseinvoices?confirm=1", body);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    int64_t id = a.result()["id"];
    EXPECT_EQ(a.result()["vendor_id"], 0);
    EXPECT_EQ(SqlText("SELECT name FROM journal_entries WHERE purchase_invoice_id = " + std::to_string(id)),
              "Bought #Q-1");
    EXPECT_EQ(SqlText("SELECT status FROM purchase_invoices WHERE id = " + std::to_string(id)), "O");

    // Only the confirmation fails: the draft stays, with no entry and the
    // fixed asset's price unchanged; once the year exists a retry raises it once.
    auto late = Invoice("Q-2", "2025-01-10", {{.price = 300, .fixed_asset = asset_}});
    auto b = Post("/purchaseinvoices?confirm=1", late);
    EXPECT_EQ(b.error_reason(), "No active accounting year found");
    // The failed request is checked only for its error, so the draft is found by its number.
    int64_t draft = SqlInt("SELECT id FROM purchase_invoices WHERE number = 'Q-2'");
    EXPECT_EQ(SqlText("SELECT status FROM purchase_invoices WHERE id = " + std::to_string(draft)), "D");
    EXPECT_EQ(
        SqlInt("SELECT count(*) FROM journal_entries WHERE purchase_invoice_id = " + std::to_string(draft)),
        0);
    EXPECT_EQ(SqlReal("SELECT purchase_price FROM fixed_assets WHERE id = " + std::to_string(asset_)),
              1000.1);
    Sql("INSERT INTO accounting_years (start_date, end_date, active) VALUES ('2025-01-01', '2025-12-31', 1)");
    // The retry updates the existing draft and confirms it in one request.
    auto c = Put("/purchaseinvoices/" + std::to_string(draft) + "?confirm=1", late);
    ASSERT_EQ(c.api_status(), 0) << c.body;
    // 1000.1 + 300 = 1300.1. Had the failed attempt raised the price as well, this would be
    // 1600.1.
    EXPECT_EQ(SqlReal("SELECT purchase_price FROM fixed_assets WHERE id = " + std::to_string(asset_)),
              1300.1);
}

TEST_F(PurchaseConfirmTest, TheEntryTakesTheEntryDateTheStockTheDocumentDate) {
    auto body = Invoice("D-1", "2024-06-10", {{.price = 100}});
    body["entry_date"] = "2024-06-20";
    int64_t id = CreateDraft(body);
    ASSERT_EQ(Put("/purchaseinvoices/open/" + std::to_string(id), json::object()).api_status(), 0);
    EXPECT_EQ(SqlText("SELECT date FROM journal_entries WHERE purchase_invoice_id = " + std::to_string(id)),
              "2024-06-20");
    // No entry date is set on this one, and its entry falls on the document date.
    int64_t plain = CreateDraft(Invoice("D-2", "2024-06-10", {{.price = 100}}));
    ASSERT_EQ(Put("/purchaseinvoices/open/" + std::to_string(plain), json::object()).api_status(), 0);
    EXPECT_EQ(
        SqlText("SELECT date FROM journal_entries WHERE purchase_invoice_id = " + std::to_string(plain)),
        "2024-06-10");

    // What the stock ledger is handed: the document date, the warehouse, and
    // the rows with an item, each with the item's type and product group.
    services::PurchaseInvoice inv;
    inv.ID = 7;
    inv.Date = "2024-06-10";
    inv.EntryDate = "2024-06-20";
    inv.WarehouseID = 3;
    // Only the first row should survive. The second names a fixed asset and no item; the third
    // names item 6, which is not put into the map below, so an id without a loaded item is dropped
    // too.
    inv.Rows = {
        {.ItemID = 5, .Price = 2.5, .Quantity = 4}, {.FixedAssetID = 1}, {.ItemID = 6, .Quantity = 1}};
    std::unordered_map<int64_t, services::Item> items;
    items[5].Type = "I";
    items[5].ProductGroupID = 9;
    auto doc = services::purchases::StockDocumentOf(inv, items);
    EXPECT_EQ(doc.ID, 7);
    EXPECT_EQ(doc.Date, "2024-06-10");
    EXPECT_EQ(doc.WarehouseID, 3);
    // ASSERT rather than EXPECT, because the checks below index Rows[0] and must not run on an
    // empty vector.
    ASSERT_EQ(doc.Rows.size(), 1u);
    EXPECT_EQ(doc.Rows[0].ItemType, "I");
    EXPECT_EQ(doc.Rows[0].ProductGroupID, 9);
    EXPECT_EQ(doc.Rows[0].Price, 2.5);
    EXPECT_EQ(doc.Rows[0].Quantity, 4);
}

// Two rows on the same asset add up to one raise, net of tax: 300.1 + 200.2 = 500.3, and 1000.1 +
// 500.3 = 1500.4. The comparisons are exact, so floating-point residue from adding and subtracting
// again would fail here.
TEST_F(PurchaseConfirmTest, FixedAssetPriceRaisedPerAssetAndRestoredExactly) {
    auto price = [&] {
        return SqlReal("SELECT purchase_price FROM fixed_assets WHERE id = " + std::to_string(asset_));
    };
    // A starting price of zero is filled with the raised purchase price on opening. Unconfirming
    // restores the purchase price but leaves the starting price at 1500.4.
    Sql("UPDATE fixed_assets SET starting_price = 0 WHERE id = " + std::to_string(asset_));
    int64_t id = CreateDraft(
        Invoice("F-1", "2024-06-10",
                {{.price = 300.1, .fixed_asset = asset_}, {.price = 200.2, .fixed_asset = asset_}}));
    ASSERT_EQ(Put("/purchaseinvoices/open/" + std::to_string(id), json::object()).api_status(), 0);
    EXPECT_EQ(price(), 1500.4);
    EXPECT_EQ(SqlReal("SELECT starting_price FROM fixed_assets WHERE id = " + std::to_string(asset_)),
              1500.4);
    auto u = Put("/purchaseinvoices/unconfirm/" + std::to_string(id), json::object());
    ASSERT_EQ(u.api_status(), 0) << u.body;
    EXPECT_EQ(u.result()["status"], "D");
    // Unlike the reply to opening, this one carries the status and the list of entries, now empty.
    EXPECT_EQ(u.result()["journal_entries"].size(), 0u);
    EXPECT_EQ(price(), 1000.1);
    EXPECT_EQ(SqlReal("SELECT starting_price FROM fixed_assets WHERE id = " + std::to_string(asset_)),
              1500.4);
    // Confirm and delete: the deletion takes the raise back too.
    ASSERT_EQ(Put("/purchaseinvoices/open/" + std::to_string(id), json::object()).api_status(), 0);
    EXPECT_EQ(price(), 1500.4);
    ASSERT_EQ(Del("/purchaseinvoices/" + std::to_string(id)).api_status(), 0);
    EXPECT_EQ(price(), 1000.1);
    // These counts do not filter on the deleted column: records without a server_id are removed
    // outright, not marked.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entries"), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entry_accounts"), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM purchase_invoice_rows"), 0);
}

// Eight threads open the same draft. One must win and the other seven must get the draft-state
// refusal; any other error, such as a locked database, would leave the two counts short of eight.
TEST_F(PurchaseConfirmTest, ConcurrentConfirmationsPostOnce) {
    int64_t id = CreateDraft(Invoice("C-1", "2024-06-10", {{.price = 100, .fixed_asset = asset_}}));
    std::atomic<int> ok{0}, refused{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            auto a = api().put("/purchaseinvoices/open/" + std::to_string(id), "{}", admin_token_);
            if (a.api_status() == 0) ++ok;
            if (a.error_reason() == "Confirm failed: Purchase invoice is not in draft state") ++refused;
        });
    // The threads hold references to id and both counters, so they must finish before the counters
    // are read. Destroying a thread that is still joinable would end the program.
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 1);
    EXPECT_EQ(refused.load(), 7);
    EXPECT_EQ(
        SqlInt("SELECT count(*) FROM journal_entries WHERE purchase_invoice_id = " + std::to_string(id)), 1);
    // 1000.1 + 100, raised once; a second confirmation getting through would show as 1200.1.
    EXPECT_EQ(SqlReal("SELECT purchase_price FROM fixed_assets WHERE id = " + std::to_string(asset_)),
              1100.1);
}

TEST_F(PurchaseConfirmTest, UnconfirmRemovesPaymentsAndTheirEntries) {
    int64_t id = CreateDraft(Invoice("N-1", "2024-06-10", {{.price = 100}}));
    ASSERT_EQ(Put("/purchaseinvoices/open/" + std::to_string(id), json::object()).api_status(), 0);
    int64_t synced = AddPayment(id, 50, "2024-06-11", true, 9);
    AddPayment(id, 10, "2024-06-12", false);
    // payment_id = 0 picks the invoice's own entry and leaves out those made for payments. Having
    // a server_id, it is soft-deleted on unconfirming instead of removed.
    Sql("UPDATE journal_entries SET server_id = 4 WHERE purchase_invoice_id = " + std::to_string(id) +
        " AND payment_id = 0");
    auto u = Put("/purchaseinvoices/unconfirm/" + std::to_string(id), json::object());
    ASSERT_EQ(u.api_status(), 0) << u.body;
    // The reply still lists both payments, although none is live in the table any more.
    EXPECT_EQ(u.result()["payments"].size(), 2u);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM payments WHERE deleted IS NULL"), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM payments WHERE id = " + std::to_string(synced)),
              1);  // soft-deleted
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entries WHERE deleted IS NULL"), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entries"), 2);  // the synchronised ones, soft-deleted
    // Soft-deleted entries keep their header only; their account lines are really deleted.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entry_accounts"), 0);
    EXPECT_EQ(Put("/purchaseinvoices/unconfirm/" + std::to_string(id), json::object()).error_reason(),
              "Unconfirm failed: Purchase invoice is not in open state");
    // The soft-deleted entry does not stand in the way of opening the invoice again.
    ASSERT_EQ(Put("/purchaseinvoices/open/" + std::to_string(id), json::object()).api_status(), 0);
    // Status P is refused like a draft: unconfirming accepts O only.
    Sql("UPDATE purchase_invoices SET status = 'P' WHERE id = " + std::to_string(id));
    EXPECT_EQ(Put("/purchaseinvoices/unconfirm/" + std::to_string(id), json::object()).error_reason(),
              "Unconfirm failed: Purchase invoice is not in open state");
    EXPECT_EQ(Put("/purchaseinvoices/unconfirm/999999", json::object()).error_reason(),
              "Purchase invoice not found");
}

// Deletion is wider than unconfirming: it takes drafts and invoices in status P as well, along
// with their payments and entries.
TEST_F(PurchaseConfirmTest, DeletingDraftsAndPaidInvoices) {
    int64_t draft = CreateDraft(Invoice("X-1", "2024-06-10", {{}}));
    AddPayment(draft, 10, "2024-06-12", false);
    ASSERT_EQ(Del("/purchaseinvoices/" + std::to_string(draft)).api_status(), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM purchase_invoices"), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM payments"), 0);

    int64_t paid = CreateDraft(Invoice("X-2", "2024-06-10", {{.price = 100, .fixed_asset = asset_}}));
    ASSERT_EQ(Put("/purchaseinvoices/open/" + std::to_string(paid), json::object()).api_status(), 0);
    AddPayment(paid, 112, "2024-06-12", true);
    // The server_id makes the invoice itself a soft deletion, while X-1 above, without one, left
    // no row. The entries and the payment here have none and disappear entirely.
    Sql("UPDATE purchase_invoices SET status = 'P', server_id = 3 WHERE id = " + std::to_string(paid));
    auto d = Del("/purchaseinvoices/" + std::to_string(paid));
    ASSERT_EQ(d.api_status(), 0) << d.body;
    EXPECT_EQ(d.result(), "");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM purchase_invoices WHERE deleted IS NOT NULL"), 1);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entries"), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM payments"), 0);
    EXPECT_EQ(SqlReal("SELECT purchase_price FROM fixed_assets WHERE id = " + std::to_string(asset_)),
              1000.1);
    // A soft-deleted invoice counts as not found.
    EXPECT_EQ(Del("/purchaseinvoices/" + std::to_string(paid)).error_reason(), "Purchase invoice not found");
}

TEST_F(PurchaseConfirmTest, DeletingTheEntryFromTheJournal) {
    int64_t id = CreateDraft(Invoice("J-1", "2024-06-10", {{.price = 100, .fixed_asset = asset_}}));
    ASSERT_EQ(Put("/purchaseinvoices/open/" + std::to_string(id), json::object()).api_status(), 0);
    int64_t payment = AddPayment(id, 50, "2024-06-11", true);
    // The payment of 50 does not cover the 112 due, so the status is set by hand to give the
    // deletion below something to turn back.
    Sql("UPDATE purchase_invoices SET status = 'P' WHERE id = " + std::to_string(id));
    // A payment's entry: the payment back to draft, the invoice back to open.
    int64_t paid_entry =
        SqlInt("SELECT id FROM journal_entries WHERE payment_id = " + std::to_string(payment));
    auto a = Del("/journalentries/" + std::to_string(paid_entry));
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(SqlText("SELECT status FROM payments WHERE id = " + std::to_string(payment)), "D");
    EXPECT_EQ(SqlText("SELECT status FROM purchase_invoices WHERE id = " + std::to_string(id)), "O");
    // The invoice's own entry: the invoice back to draft as by unconfirm.
    int64_t own = SqlInt("SELECT id FROM journal_entries WHERE purchase_invoice_id = " + std::to_string(id));
    // The payment's entry is already gone, so the invoice id alone was enough to find this one.
    auto b = Del("/journalentries/" + std::to_string(own));
    ASSERT_EQ(b.api_status(), 0) << b.body;
    EXPECT_EQ(SqlText("SELECT status FROM purchase_invoices WHERE id = " + std::to_string(id)), "D");
    EXPECT_EQ(SqlReal("SELECT purchase_price FROM fixed_assets WHERE id = " + std::to_string(asset_)),
              1000.1);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entries"), 0);
    // The payment that had gone back to draft is removed together with the invoice's entry.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM payments"), 0);
}

}  // namespace
}  // namespace tolva::test
