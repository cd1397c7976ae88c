// What a confirmation makes (a journal entry, stock movements) follows the
// document as it finally stands on each machine: one draft confirmed on two
// machines posts once, a confirmation undone by a deletion or an edit made on
// a machine that had not heard of it leaves no posting anywhere, and the
// books of both machines agree, whatever order the runs come in.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api/app.h"
#include "api/models/db.h"
#include "api/services/provisioning/install.h"
#include "tests/support/sync_fixture.h"

namespace tolva::test {
namespace derived_postings {

using nlohmann::json;

// The local ids of the shared records on one machine, found by name.
struct DeskIds {
    // Ids are looked up again for each machine and never passed from one to the other, because the
    // same record may have a different local id on each. 0 means not found. `register_` carries
    // its underscore because `register` is a reserved word in C++.
    int64_t customer = 0, vendor = 0, item = 0, warehouse = 0, to_warehouse = 0, revenue = 0, expense = 0,
            cash = 0, tax = 0, untaxed = 0, staff = 0, register_ = 0;
};

// One kind of document: its draft on a machine, its confirmation there, the
// statuses a confirmation gives, the link of its entry and of its movements.
struct PostingKind {
    // `name` is what KindNamed searches for and what the traces print. `path` is the root of the
    // routes for creating, editing and deleting, and `table` goes unquoted into the SQL of the
    // helpers, so it must be the exact table name.
    std::string name, path, table;
    // The second argument is the one figure a test varies, and its meaning depends on the kind: a
    // price for invoices, purchase invoices and expense reports, a number written into the row's
    // description for a sales receipt, the counted quantity for a stocktaking, the quantity moved
    // for a waybill. `value_sql` must read the same figure back.
    std::function<json(const DeskIds&, double price)> body;
    // The ids are passed because some confirmations need more than the document: an expense report
    // names the cash account to credit, and a waybill sends its whole body again.
    std::function<Answer(Machine&, int64_t id, const DeskIds&)> confirm;
    // Takes a confirmation back by whatever route the kind has. Most have an unconfirm route; a
    // sales receipt is undone by deleting its journal entry, and a stocktaking by calling its
    // confirm route a second time.
    std::function<Answer(Machine&, int64_t id)> unconfirm;
    // Holds one or two statuses. OneSetWhereConfirmed looks at the first and the last element
    // only, so a third status in between would be read as a draft.
    std::vector<std::string> confirmed;
    // The column of `journal_entries` that points to the document. It is pasted into SQL, so
    // checks that use it must first skip the kinds that leave it empty, as OneSetWhereConfirmed
    // does.
    std::string entry_link;  // empty: it posts no entry
    // The column of `stock_movements` that points to the document, under the same condition as the
    // entry's link.
    std::string stock_link;  // empty: it moves no stock
    // Signed, and summed over all warehouses. It holds for a body made with the value 10: a
    // stocktaking that counts 10 against a current 0 adds 10, while a waybill takes from one
    // warehouse what it gives to another and so adds 0.
    int64_t moved = 0;       // what its confirmation adds to the crates held
    // The figure the body's value sets, of the document with the UUID given.
    std::string value_sql;
};

// Runs the same scenarios over six kinds of document on two machines, A and B. SetUp makes the
// shared records on A and settles them to B; SettledDraft then puts one draft on both and notes
// the crates each machine holds; the test confirms, edits or undoes it on either side and runs the
// machines in a chosen order. OneSetWhereConfirmed finally compares postings, stock and books with
// that noted stock, so SettledDraft has to come first for each document.
class SyncDerivedPostingsE2E : public SyncTest {
  protected:
    // Order matters here: the accounts must be known before the item is made, the item, vendor and
    // warehouse before the purchase, and everything must be settled before a test looks the names
    // up on B.
    void SetUp() override {
        SyncTest::SetUp();
        if (HasFatalFailure()) return;
        OpenNumberSequence();
        // This goes straight to the table and not through a route, so it stamps `edited` itself,
        // in whole seconds. Receipts and waybills confirmed by this user then draw their numbers
        // from the sequence with the lowest id.
        Sql(A(),
            "UPDATE users SET receipt_sequence_id = (SELECT min(id) FROM number_sequences), "
            "waybill_sequence_id = (SELECT min(id) FROM number_sequences), edited = strftime('%s', 'now') "
            "WHERE id = " +
                std::to_string(A().admin_id));
        // Taken once, so that the bodies and the trial balance asked for later name the same day
        // even if midnight passes during the test.
        today_ = Today();
        // At this point the buyer, seller, item and warehouses do not exist and their ids come
        // back as 0; only the account ids of this first lookup are used. The second lookup below,
        // after the records are made, is the one fit for a document body.
        const DeskIds a = IdsOf(A());
        Create(A(), "/customers", {{"name", "Two-desk buyer"}});
        Create(A(), "/vendors", {{"name", "Two-desk seller"}});
        Create(A(), "/staff",
               {{"firstname", "Ana"}, {"lastname", "Two"}, {"hired_date", today_}, {"salary_type", "M"}});
        Create(A(), "/warehouses", {{"name", "Main"}});
        Create(A(), "/warehouses", {{"name", "Annex"}});
        Create(A(), "/items",
               {{"name", "Crate"},
                {"type", "I"},
                {"sales_account_id", a.revenue},
                {"purchase_account_id", a.expense},
                {"inventory_account_id", a.expense}});
        // Stock to sell and move: 50 crates bought.
        const DeskIds ids = IdsOf(A());
        // PurchaseBody always buys 50, so this gives Main 50 crates at 4. The number "Stock" keeps
        // it apart from the purchase invoices the tests make for the same vendor.
        const int64_t bought = Create(A(), "/purchaseinvoices", PurchaseBody(ids, 4, "Stock"));
        auto open = A().Put("/purchaseinvoices/open/" + std::to_string(bought), json::object());
        ASSERT_EQ(open.api_status(), 0) << open.body;
        // Carries the shared records and the purchase to B, where IdsOf can then find them by
        // name.
        Settle();
    }

    // Finds every record by something that is the same on both machines: a name, an account code
    // or type, a tax rate. The records SetUp creates are wrapped in coalesce so that the lookup
    // also works before they exist, giving 0.
    DeskIds IdsOf(Machine& m) {
        DeskIds i;
        i.customer = SqlInt(m, "SELECT coalesce(max(id), 0) FROM contacts WHERE name = 'Two-desk buyer'");
        i.vendor = SqlInt(m, "SELECT coalesce(max(id), 0) FROM contacts WHERE name = 'Two-desk seller'");
        i.item = SqlInt(m, "SELECT coalesce(max(id), 0) FROM items WHERE name = 'Crate'");
        i.warehouse = SqlInt(m, "SELECT coalesce(max(id), 0) FROM warehouses WHERE name = 'Main'");
        i.to_warehouse = SqlInt(m, "SELECT coalesce(max(id), 0) FROM warehouses WHERE name = 'Annex'");
        i.revenue = SqlInt(m, "SELECT id FROM accounts WHERE type = 'ISR' ORDER BY id LIMIT 1");
        i.expense = SqlInt(m, "SELECT id FROM accounts WHERE type = 'ISE' ORDER BY id LIMIT 1");
        i.cash = SqlInt(m, "SELECT id FROM accounts WHERE code = '1110'");
        i.tax = SqlInt(m, "SELECT id FROM taxes ORDER BY id LIMIT 1");
        i.untaxed = SqlInt(m, "SELECT id FROM taxes WHERE totalrate = 0 ORDER BY id LIMIT 1");
        i.staff = SqlInt(m, "SELECT coalesce(max(id), 0) FROM staffs WHERE last_name = 'Two'");
        i.register_ = SqlInt(m, "SELECT coalesce(min(id), 0) FROM cash_registers WHERE deleted IS NULL");
        return i;
    }

    // The quantity is fixed at 50, which is where the purchase kind's `moved` of 50 comes from.
    // The caller chooses the number because a vendor's invoice numbers must be unique.
    json PurchaseBody(const DeskIds& i, double price, const std::string& number) {
        return {{"number", number},
                {"vendor_id", i.vendor},
                {"date", today_},
                {"duedate", today_},
                {"warehouse_id", i.warehouse},
                {"rows",
                 {{{"description", "Crates"},
                   {"price", price},
                   {"quantity", 50},
                   {"tax_id", i.tax},
                   {"account_id", i.expense},
                   {"item_id", i.item}}}}};
    }

    // Builds the table anew on each call. The bodies capture the fixture for `today_`, so a kind
    // must not outlive the test. Two positions matter: the invoice stays first, because tests take
    // `front()` and then query invoice tables directly, and the waybill stays last, because its
    // own confirmation fetches its body through `back()`.
    std::vector<PostingKind> Kinds() {
        // Sells 3 crates, hence the invoice's `moved` of -3. The sales receipt starts from the
        // same row and changes the quantity, tax and description.
        auto sale_row = [](const DeskIds& i, double price) {
            return json{{"description", "Crates"}, {"price", price},   {"quantity", 3},
                        {"tax_id", i.tax},         {"item_id", i.item}, {"account_id", i.revenue}};
        };
        // The common tail of each `value_sql`: it closes the join from the rows to the document
        // and leaves a placeholder. ValueOf searches for exactly the text "d.uuid = ?", so the
        // spelling and spacing here must stay in step with it.
        const std::string by_uuid = " = d.id WHERE d.uuid = ?";
        return {
            {"invoice", "/invoices", "invoices",
             [=, this](const DeskIds& i, double price) {
                 // The number "draft" is a placeholder for the one that confirming the invoice
                 // gives it.
                 return json{{"number", "draft"}, {"customer_id", i.customer}, {"warehouse_id", i.warehouse},
                             {"date", today_},    {"duedate", today_},         {"rows", {sale_row(i, price)}}};
             },
             [](Machine& m, int64_t id, const DeskIds&) {
                 return m.Put("/invoices/open/" + std::to_string(id), json::object());
             },
             [](Machine& m, int64_t id) { return m.Put("/invoices/unconfirm/" + std::to_string(id), json::object()); },
             {"O", "P"}, "invoice_id", "invoice_id", -3,
             "SELECT CAST(max(r.price) AS INTEGER) FROM invoices d JOIN invoice_rows r ON r.invoice_id" + by_uuid},
            {"sales receipt", "/salesreceipt", "sales_receipts",
             // An edit keeps the total its payment pays: it renames the row.
             [=, this](const DeskIds& i, double mark) {
                 // The price stays at 10 whatever the mark is. One crate without tax makes a total
                 // of 10, equal to the payment's amount below; a taxed row or a price that
                 // followed the mark would break that match.
                 const double price = 10;
                 json row = sale_row(i, price);
                 row["quantity"] = 1;
                 row["tax_id"] = i.untaxed;
                 // "Crates " is seven characters long, so `value_sql` reads the mark from the
                 // eighth: mark 12 gives "Crates 12", and substr from 8 gives 12. The cast to int
                 // keeps decimals out of the text.
                 row["description"] = "Crates " + std::to_string(static_cast<int>(mark));
                 return json{{"number", "draft"},
                             {"customer_id", i.customer},
                             {"warehouse_id", i.warehouse},
                             {"date", today_},
                             {"rows", {row}},
                             {"payments",
                              {{{"contact_id", i.customer},
                                {"cash_register_id", i.register_},
                                {"amount", price},
                                {"date", today_}}}}};
             },
             [](Machine& m, int64_t id, const DeskIds&) {
                 return m.Put("/salesreceipt/confirm/" + std::to_string(id), json::object());
             },
             // Deleting its entry takes a receipt back.
             [this](Machine& m, int64_t id) {
                 // The entry's id is looked up on the machine given, among live entries only,
                 // since an earlier undo may have left a deleted one for the same receipt.
                 return m.Del("/journalentries/" +
                              std::to_string(SqlInt(m, "SELECT id FROM journal_entries WHERE deleted IS NULL AND "
                                                       "sales_receipt_id = " + std::to_string(id))));
             },
             {"P"}, "sales_receipt_id", "sales_receipt_id", -1,
             "SELECT CAST(substr(max(r.description), 8) AS INTEGER) FROM sales_receipts d JOIN sales_receipt_rows r ON "
             "r.sales_receipt_id" + by_uuid},
            {"purchase invoice", "/purchaseinvoices", "purchase_invoices",
             [=, this](const DeskIds& i, double price) { return PurchaseBody(i, price, "V-2"); },
             [](Machine& m, int64_t id, const DeskIds&) {
                 return m.Put("/purchaseinvoices/open/" + std::to_string(id), json::object());
             },
             [](Machine& m, int64_t id) { return m.Put("/purchaseinvoices/unconfirm/" + std::to_string(id), json::object()); },
             {"O", "P"}, "purchase_invoice_id", "purchase_invoice_id", 50,
             "SELECT CAST(max(r.price) AS INTEGER) FROM purchase_invoices d JOIN purchase_invoice_rows r ON "
             "r.purchase_invoice_id" + by_uuid},
            {"expense report", "/expensereports", "expense_reports",
             [=, this](const DeskIds& i, double price) {
                 return json{{"number", "draft"},
                             {"staff_id", i.staff},
                             {"date", today_},
                             {"currency_id", 1},
                             {"currency_rate", 1},
                             {"rows",
                              {{{"vendor_id", i.vendor},
                                {"number", "R-1"},
                                {"account_id", i.expense},
                                {"tax_id", i.tax},
                                {"price", price}}}}};
             },
             [](Machine& m, int64_t id, const DeskIds& i) {
                 // This route takes no body, so the account to credit goes in the query. It must
                 // be the cash account's id on this very machine.
                 return m.Get("/expensereports/confirm/" + std::to_string(id) +
                              "?credit_account_id=" + std::to_string(i.cash));
             },
             [](Machine& m, int64_t id) { return m.Put("/expensereports/unconfirm/" + std::to_string(id), json::object()); },
             {"C"}, "expense_report_id", "", 0,
             "SELECT CAST(max(r.price) AS INTEGER) FROM expense_reports d JOIN expense_report_rows r ON "
             "r.expense_report_id" + by_uuid},
            {"stocktaking", "/stocktaking", "stocktakings",
             [=, this](const DeskIds& i, double counted) {
                 // With `current` at 0 the whole count is a gain: counted 10 means 10 crates more
                 // in Main.
                 return json{{"date", today_},
                             {"number", "C-1"},
                             {"warehouse_id", i.warehouse},
                             {"rows", {{{"item_id", i.item}, {"current", 0}, {"counted", counted}, {"price", 3}}}}};
             },
             [](Machine& m, int64_t id, const DeskIds&) { return m.Get("/stocktaking/confirm/" + std::to_string(id)); },
             [](Machine& m, int64_t id) { return m.Get("/stocktaking/confirm/" + std::to_string(id)); },
             {"C"}, "", "stocktaking_id", 10,
             "SELECT CAST(max(r.counted) AS INTEGER) FROM stocktakings d JOIN stocktaking_rows r ON "
             "r.stocktaking_id" + by_uuid},
            {"waybill", "/waybills", "waybills",
             [=, this](const DeskIds& i, double quantity) {
                 // Both warehouses must be set: the crates leave Main and arrive in Annex, so the
                 // total over all warehouses does not change.
                 return json{{"date", today_},
                             {"from_warehouse_id", i.warehouse},
                             {"to_warehouse_id", i.to_warehouse},
                             {"rows", {{{"item_id", i.item}, {"quantity", quantity}}}}};
             },
             [this](Machine& m, int64_t id, const DeskIds& i) {
                 // Confirming a waybill is a full update with `confirm=1`, so the rows are sent
                 // again, always with quantity 10. Kinds() is called when the lambda runs and not
                 // while the table is being built, so it does not recurse.
                 return m.Put("/waybills/" + std::to_string(id) + "?confirm=1", Kinds().back().body(i, 10));
             },
             [](Machine& m, int64_t id) { return m.Put("/waybills/unconfirm/" + std::to_string(id), json::object()); },
             {"C"}, "", "waybill_id", 0,
             "SELECT CAST(max(r.quantity) AS INTEGER) FROM waybills d JOIN waybill_rows r ON r.waybill_id" +
                 by_uuid},
        };
    }

    // The machine's id of the document A made (by UUID).
    int64_t Local(Machine& m, const PostingKind& k, const std::string& uuid) {
        // Gives 0 when the machine has no such row, and max keeps the query to one result. A
        // deleted row is still found, because `deleted` is not looked at here; callers that care
        // must check it themselves.
        return SqlInt(m, "SELECT coalesce(max(id), 0) FROM " + k.table + " WHERE " + Key(k) + " = '" + uuid + "'");
    }
    // A stocktaking has no UUID: it is named by its server id.
    static std::string Key(const PostingKind& k) { return k.table == "stocktakings" ? "server_id" : "uuid"; }
    // Adds up live movements of all items and warehouses. The crate is the only item SetUp stocks,
    // so the sum is the crates held. It is rounded before the cast, because a cast alone would cut
    // 46.999 down to 46.
    int64_t Stock(Machine& m) {
        return SqlInt(m, "SELECT CAST(round(coalesce(sum(quantity), 0)) AS INTEGER) FROM stock_movements WHERE "
                         "deleted IS NULL");
    }

    // On each machine the document is confirmed with exactly one set, or it
    // is a draft or gone with none; both machines agree, books included.
    void OneSetWhereConfirmed(const PostingKind& k, const std::string& uuid, const std::string& status_wanted) {
        // One entry per machine, in the order A, B, so that the checks after the loop can compare
        // index 0 with index 1.
        std::vector<std::string> statuses;
        for (Machine* m : {&A(), &B()}) {
            SCOPED_TRACE(k.name + " on " + m->name);
            const int64_t id = Local(*m, k, uuid);
            // A missing row and one marked deleted both count as "gone", since a deletion may
            // leave either. Of the rest, a status equal to the kind's first or last confirmed
            // status is "confirmed", and anything else is "draft". A kind with one status simply
            // names it twice in the IN list.
            const std::string status =
                id == 0 || SqlInt(*m, "SELECT count(*) FROM " + k.table + " WHERE id = " + std::to_string(id) +
                                          " AND deleted IS NULL") == 0
                    ? "gone"
                    : (SqlInt(*m, "SELECT count(*) FROM " + k.table + " WHERE id = " + std::to_string(id) +
                                      " AND status IN ('" + k.confirmed[0] + "', '" + k.confirmed.back() + "')") > 0
                           ? "confirmed"
                           : "draft");
            statuses.push_back(status);
            // A draft or a document that is gone must have no postings at all, so the expected
            // figure is 0 for both.
            const int64_t sets = status == "confirmed" ? 1 : 0;
            if (!k.entry_link.empty())
                EXPECT_EQ(SqlInt(*m, "SELECT count(*) FROM journal_entries WHERE deleted IS NULL AND payment_id = 0 "
                                     "AND " +
                                         k.entry_link + " > 0 AND " + k.entry_link + " = " + std::to_string(id)),
                          sets);
            // Here only presence is compared: `count(*) > 0` is 1 or 0, because one confirmation
            // may write several movements, as a waybill does for its two warehouses. The extra `>
            // 0` on the link matters when the document is missing and its id is 0: without it, all
            // movements that belong to other kinds could match.
            if (!k.stock_link.empty())
                EXPECT_EQ(SqlInt(*m, "SELECT count(*) > 0 FROM stock_movements WHERE deleted IS NULL AND " +
                                         k.stock_link + " > 0 AND " + k.stock_link + " = " + std::to_string(id)),
                          sets);
            // Every live entry balances and names a live document or none.
            EXPECT_EQ(SqlInt(*m, "SELECT coalesce(sum(debit) - sum(credit), 0) * 100 FROM journal_entry_accounts r "
                                 "JOIN journal_entries j ON j.id = r.journal_entry_id WHERE j.deleted IS NULL"),
                      0);
        }
        // Only A's status is compared with the wanted one; the next line ties B's to A's, so
        // together they cover both machines.
        EXPECT_EQ(statuses[0], status_wanted);
        EXPECT_EQ(statuses[0], statuses[1]);
        EXPECT_EQ(Differences(), "");
        // The two answers are compared by their totals.
        for (const std::string path : {"/trialbalance?date_start=" + today_ + "&date_end=" + today_}) {
            auto ta = A().Get(path), tb = B().Get(path);
            ASSERT_EQ(ta.api_status(), 0) << ta.body;
            EXPECT_EQ(ta.result()["totals"], tb.result()["totals"]);
        }
        // The expected stock is the level SettledDraft noted plus one move. For an invoice
        // confirmed with 50 crates held this is 50 - 3 = 47; posted twice it would be 44, which
        // the presence check above would not notice.
        for (Machine* m : {&A(), &B()}) {
            SCOPED_TRACE(m->name);
            // 50 bought; the document's move counted once where it is confirmed.
            EXPECT_EQ(Stock(*m), held_[m->name] + (statuses[0] == "confirmed" ? k.moved : 0));
        }
    }

    // A draft of the kind on both machines; its UUID.
    std::string SettledDraft(const PostingKind& k) {
        // Every draft starts with the value 10, so a later edit to 12 can be told apart from it.
        const int64_t id = Create(A(), k.path, k.body(IdsOf(A()), 10));
        Settle();
        // Noted anew for each document, after the draft has settled and before it is confirmed.
        // Crates moved by documents confirmed earlier in the same test are thus already in the
        // base figure.
        for (Machine* m : {&A(), &B()}) held_[m->name] = Stock(*m);
        // Read after Settle because a stocktaking is keyed by its server id. The cast lets a UUID
        // and a numeric id both travel as text.
        return SqlText(A(), "SELECT CAST(" + Key(k) + " AS TEXT) FROM " + k.table + " WHERE id = " + std::to_string(id));
    }

    // Puts the document's key in place of the placeholder; 10 is the length of "d.uuid = ?". For a
    // stocktaking the column changes as well, to `server_id`. If the placeholder were absent,
    // `replace` would throw.
    int64_t ValueOf(Machine& m, const PostingKind& k, const std::string& uuid) {
        std::string sql = k.value_sql;
        sql.replace(sql.rfind("d.uuid = ?"), 10, "d." + Key(k) + " = '" + uuid + "'");
        return SqlInt(m, sql);
    }

    // The document's movements on the machine, by warehouse: what goes out
    // summed, what comes in with its price ("Annex -3", "Main 25 at 20").
    std::string MovesOf(Machine& m, const PostingKind& k, const std::string& uuid) {
        // Groups by warehouse and direction, and incoming movements by price too. Outgoing ones
        // get NULL as their price group, so three crates taken in separate movements still read
        // "Annex -3". Ordering by the finished text makes the result the same on both machines.
        // The kind must have a stock link.
        return SqlText(m, "SELECT coalesce(group_concat(x, '; '), '') FROM (SELECT w.name || ' ' || "
                          "CAST(round(sum(s.quantity)) AS INTEGER) || CASE WHEN s.quantity > 0 THEN ' at ' || "
                          "CAST(round(s.price) AS INTEGER) ELSE '' END AS x FROM stock_movements s JOIN warehouses w "
                          "ON w.id = s.warehouse_id WHERE s.deleted IS NULL AND s." +
                              k.stock_link + " = " + std::to_string(Local(m, k, uuid)) +
                              " GROUP BY w.name, s.quantity > 0, CASE WHEN s.quantity > 0 THEN s.price END ORDER BY x)");
    }
    // The name of the document's own entry on the machine.
    std::string EntryName(Machine& m, const PostingKind& k, const std::string& uuid) {
        // `payment_id = 0` leaves out the entries of the document's payments. Without an entry the
        // result is an empty string, which fails the name checks of the tests.
        return SqlText(m, "SELECT coalesce(max(name), '') FROM journal_entries WHERE deleted IS NULL AND "
                          "payment_id = 0 AND " +
                              k.entry_link + " = " + std::to_string(Local(m, k, uuid)));
    }
    std::string NumberOf(Machine& m, const PostingKind& k, const std::string& uuid) {
        return SqlText(m, "SELECT number FROM " + k.table + " WHERE id = " + std::to_string(Local(m, k, uuid)));
    }
    // Returns a reference into the caller's vector, so the vector must be kept in a variable that
    // lives as long as the kind is used; a temporary Kinds() would leave the reference dangling.
    const PostingKind& KindNamed(const std::vector<PostingKind>& kinds, const std::string& name) {
        for (const auto& k : kinds)
            if (k.name == name) return k;
        // Marks the test as failed but still returns a kind, because a function that returns a
        // value cannot use the fatal assertions.
        ADD_FAILURE() << "no kind " << name;
        return kinds.front();
    }

    std::string today_;
    std::map<std::string, int64_t> held_;  // each machine's crates before the document
};

// A has not run when it confirms, so it still holds a draft and its confirmation is accepted
// although B's is already sent. For the invoice both machines must end 3 crates down, not 6, with
// one entry each.
TEST_F(SyncDerivedPostingsE2E, OneDraftConfirmedOnTwoMachinesPostsOnce) {
    for (const PostingKind& k : Kinds()) {
        SCOPED_TRACE(k.name);
        const std::string uuid = SettledDraft(k);
        auto b = k.confirm(B(), Local(B(), k, uuid), IdsOf(B()));
        ASSERT_EQ(b.api_status(), 0) << b.body;
        ASSERT_TRUE(Run(B()));
        auto a = k.confirm(A(), Local(A(), k, uuid), IdsOf(A()));
        ASSERT_EQ(a.api_status(), 0) << a.body;
        ASSERT_TRUE(Run(A()));
        Settle();
        OneSetWhereConfirmed(k, uuid, "confirmed");
    }
}

// B confirms and sends; A, still holding the draft, deletes or edits it later. A's change is the
// newer one and must win, and the postings B made must disappear on B as well.
TEST_F(SyncDerivedPostingsE2E, AConfirmationUndoneElsewhereLeavesNoPosting) {
    for (const PostingKind& k : Kinds()) {
        // The delete round comes first. The purchase invoice's body always carries the number V-2,
        // so its first document is gone before the edit round creates another with that number.
        for (const std::string undo : {"delete", "edit"}) {
            SCOPED_TRACE(k.name + ", A's " + undo);
            const std::string uuid = SettledDraft(k);
            auto b = k.confirm(B(), Local(B(), k, uuid), IdsOf(B()));
            ASSERT_EQ(b.api_status(), 0) << b.body;
            ASSERT_TRUE(Run(B()));
            // Edit times are kept in whole seconds, so this makes A's change clearly later than
            // B's confirmation.
            NextSecond();
            const std::string a_id = std::to_string(Local(A(), k, uuid));
            // The value 12 differs from the draft's 10, so the check at the end shows that the
            // edit itself arrived and not only the draft status.
            json edited = k.body(IdsOf(A()), 12);
            // A receipt's payments are edited as the stored ones.
            if (edited.contains("payments") && undo == "edit")
                edited["payments"][0]["id"] = SqlInt(A(), "SELECT min(id) FROM payments WHERE receipt_id = " + a_id);
            auto a = undo == "delete" ? A().Del(k.path + "/" + a_id) : A().Put(k.path + "/" + a_id, edited);
            ASSERT_EQ(a.api_status(), 0) << a.body;
            ASSERT_TRUE(Run(A()));
            Settle();
            OneSetWhereConfirmed(k, uuid, undo == "delete" ? "gone" : "draft");
            if (undo == "edit")
                for (Machine* m : {&A(), &B()})
                    EXPECT_EQ(ValueOf(*m, k, uuid), 12) << m->name;
        }
    }
}

// Three acts in three different seconds: B confirms, B takes it back, A confirms. A has heard of
// neither of B's acts, and its confirmation is the latest, so the document must end confirmed with
// one set of postings on both machines.
TEST_F(SyncDerivedPostingsE2E, AConfirmationMadeWhileAnotherMachineTakesItsOwnBackStands) {
    for (const PostingKind& k : Kinds()) {
        SCOPED_TRACE(k.name);
        const std::string uuid = SettledDraft(k);
        const int64_t b_id = Local(B(), k, uuid);
        auto b = k.confirm(B(), b_id, IdsOf(B()));
        ASSERT_EQ(b.api_status(), 0) << b.body;
        ASSERT_TRUE(Run(B()));
        // Without a later second here and before A's confirmation, the three acts could carry
        // equal times and their order would not be settled by time.
        NextSecond();
        auto back = k.unconfirm(B(), b_id);
        ASSERT_EQ(back.api_status(), 0) << back.body;
        ASSERT_TRUE(Run(B()));
        NextSecond();
        auto a = k.confirm(A(), Local(A(), k, uuid), IdsOf(A()));
        ASSERT_EQ(a.api_status(), 0) << a.body;
        ASSERT_TRUE(Run(A()));
        Settle();
        OneSetWhereConfirmed(k, uuid, "confirmed");
    }
}

// What an earlier version left (an invoice posted twice on one machine, not
// at all on the other) is mended by the first run after this version opens
// the file, and mending sends nothing.
TEST_F(SyncDerivedPostingsE2E, PostingsLeftOutOfLineAreMendedByTheNextRun) {
    // The statements below name `invoice_id` directly, so this test depends on the invoice being
    // the first kind.
    const PostingKind k = Kinds().front();
    const std::string uuid = SettledDraft(k);
    auto a = k.confirm(A(), Local(A(), k, uuid), IdsOf(A()));
    ASSERT_EQ(a.api_status(), 0) << a.body;
    Settle();
    const std::string a_id = std::to_string(Local(A(), k, uuid)), b_id = std::to_string(Local(B(), k, uuid));
    // Writes a second entry for the same invoice directly into A's table. The made-up UUID 'twice'
    // is how the next statement finds the copy.
    Sql(A(), "INSERT INTO journal_entries (date, name, username, notes, status, invoice_id, uuid, added, edited) "
             "SELECT date, name, username, notes, status, invoice_id, 'twice', added, edited FROM journal_entries "
             "WHERE invoice_id = " + a_id);
    // Gives the copy the same lines as the original. The original was inserted first and has the
    // lower id, so min(id) picks it and not the copy.
    Sql(A(), "INSERT INTO journal_entry_accounts (journal_entry_id, account_id, debit, credit, sorting) SELECT "
             "(SELECT id FROM journal_entries WHERE uuid = 'twice'), account_id, debit, credit, sorting FROM "
             "journal_entry_accounts WHERE journal_entry_id = (SELECT min(id) FROM journal_entries WHERE "
             "invoice_id = " + a_id + ")");
    // The lines go first because they are found through their entries; once the entries were
    // deleted, this query would match nothing. The rows are removed outright, not marked deleted.
    Sql(B(), "DELETE FROM journal_entry_accounts WHERE journal_entry_id IN (SELECT id FROM journal_entries WHERE "
             "invoice_id = " + b_id + ")");
    Sql(B(), "DELETE FROM journal_entries WHERE invoice_id = " + b_id);
    // The earlier version kept no marks of what to check; this one, opening
    // such a file, has every document checked by the next run.
    for (Machine* m : {&A(), &B()}) {
        // Done on each machine in turn: with the table dropped and that machine's app bound,
        // InstallServices runs against its database as it would on opening the file. The last
        // check of the test reads the same table, so it must exist again by then.
        Sql(*m, "DROP TABLE sync_unchecked");
        api::AppScope bound(m->api->app());
        ASSERT_TRUE(services::InstallServices(*models::GetTolvaDB()->Database));
    }
    ResetStandin();
    ASSERT_TRUE(Run(A()));
    ASSERT_TRUE(Run(B()));
    // A service that sent nothing may be absent from the stats, and the default of 0 covers that.
    EXPECT_EQ(Stats()["services"].value("JournalEntry", 0), 0) << Stats();
    OneSetWhereConfirmed(k, uuid, "confirmed");
    for (Machine* m : {&A(), &B()})
        EXPECT_EQ(SqlInt(*m, "SELECT count(*) FROM sync_unchecked"), 0) << m->name;
}

// A document whose postings cannot be made when it arrives (its accounting
// year has not come yet) stays marked and is posted by the run that brings
// what it lacked; once posted, nothing is left for the runs to check.
TEST_F(SyncDerivedPostingsE2E, PostingsThatCouldNotBeMadeOnArrivalAreMadeByALaterRun) {
    // The invoice below is dated inside this year. B must not learn of the year before the faults
    // are set, so the test runs only A up to that point and does not use SettledDraft, which would
    // settle both.
    Create(A(), "/accountingyears",
           {{"start_date", "2020-01-01"}, {"end_date", "2020-12-31"}, {"active", 1}});
    const PostingKind k = Kinds().front();
    json body = k.body(IdsOf(A()), 10);
    body["date"] = body["duedate"] = "2020-06-01";
    const int64_t id = Create(A(), k.path, body);
    auto a = k.confirm(A(), id, IdsOf(A()));
    ASSERT_EQ(a.api_status(), 0) << a.body;
    ASSERT_TRUE(Run(A()));
    const std::string uuid = SqlText(A(), "SELECT uuid FROM invoices WHERE id = " + std::to_string(id));
    // Counted on B through the UUID, since B's local id for the invoice may differ from A's.
    // Payment entries are left out.
    auto entries = [&] {
        return SqlInt(B(),
                      "SELECT count(*) FROM journal_entries j JOIN invoices d ON d.id = j.invoice_id WHERE "
                      "j.deleted IS NULL AND j.payment_id = 0 AND d.uuid = '" +
                          uuid + "'");
    };
    // Counts the whole table, so 1 means that this invoice is marked and nothing else is.
    auto marked = [&] { return SqlInt(B(), "SELECT count(*) FROM sync_unchecked"); };

    // Makes the accounting years fail while other records still come through: the run as a whole
    // reports an error, yet the invoice arrives on B in status O.
    Faults({{{"kind", "error"}, {"service", "AccountingYears"}}});
    // The second failing run shows that the mark survives an attempt that could not post and that
    // the document is not marked twice.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1) + " without the year");
        auto b = Run(B());
        ASSERT_FALSE(b);
        EXPECT_EQ(b.error(), "Sync failed for AccountingYears");
        EXPECT_EQ(SqlInt(B(), "SELECT count(*) FROM invoices WHERE status = 'O' AND uuid = '" + uuid + "'"),
                  1);
        EXPECT_EQ(entries(), 0);
        EXPECT_EQ(marked(), 1);
    }
    // An empty list removes the fault, so the next run can bring the year; that same run must also
    // post the invoice and clear the mark.
    Faults(json::array());
    ASSERT_TRUE(Run(B()));
    EXPECT_EQ(entries(), 1);
    EXPECT_EQ(marked(), 0);
    Settle();
    EXPECT_EQ(Differences(), "");
}

// A confirmed document taken back, edited so that its entry's lines stay the
// same and confirmed again moves what it now says on both machines: another
// warehouse, or the same amount as another quantity at another price.
TEST_F(SyncDerivedPostingsE2E, AnEditThatKeepsTheEntryStillMovesTheNewStock) {
    // `moved` replaces the kind's own figure, because the edited document moves a different
    // quantity from the one its body describes.
    struct Edit {
        std::string kind, what;
        double quantity = 0, price = 0;  // 0: as the body has them
        bool annex = false;
        std::string moves;  // the document's movements afterwards
        int64_t moved = 0;  // what they add to the crates held
    };
    // Each edit keeps the amount, so the entry's lines alone would show no change: 3 x 10 and 2 x
    // 15 are both 30, 1 x 10 and 2 x 5 both 10, 50 x 10 and 25 x 20 both 500.
    const Edit edits[] = {
        {"invoice", "warehouse", 0, 0, true, "Annex -3", -3},
        {"invoice", "3 x 10 as 2 x 15", 2, 15, false, "Main -2", -2},
        {"sales receipt", "warehouse", 0, 0, true, "Annex -1", -1},
        {"sales receipt", "1 x 10 as 2 x 5", 2, 5, false, "Main -2", -2},
        {"purchase invoice", "warehouse", 0, 0, true, "Annex 50 at 10", 50},
        {"purchase invoice", "50 x 10 as 25 x 20", 25, 20, false, "Main 25 at 20", 25},
    };
    const auto kinds = Kinds();
    // Raised before use, so the four purchase invoices of the two rounds are V-11 to V-14.
    int numbered = 10;
    for (const bool a_first : {true, false})
        for (const Edit& e : edits) {
            // A copy and not a reference, because `moved` and sometimes `body` are changed for
            // this edit only.
            PostingKind k = KindNamed(kinds, e.kind);
            k.moved = e.moved;
            // A vendor's invoice numbers are its own and unique.
            if (k.path == "/purchaseinvoices")
                k.body = [this, number = "V-" + std::to_string(++numbered)](const DeskIds& i, double price) {
                    return PurchaseBody(i, price, number);
                };
            SCOPED_TRACE(e.kind + ", " + e.what + (a_first ? ", A runs first" : ", B runs first"));
            const std::string uuid = SettledDraft(k);
            const int64_t id = Local(A(), k, uuid);
            auto first = k.confirm(A(), id, IdsOf(A()));
            ASSERT_EQ(first.api_status(), 0) << first.body;
            // Both machines must hold the postings of the first confirmation before the edit, or
            // there would be no old movements to replace.
            Settle();
            NextSecond();
            auto back = k.unconfirm(A(), id);
            ASSERT_EQ(back.api_status(), 0) << back.body;
            const DeskIds ids = IdsOf(A());
            // Sets the number back to "draft" for an invoice or a receipt, while a purchase
            // invoice gets its same V- number again, since its body captured it by value.
            json edited = k.body(ids, 10);
            if (e.annex) edited["warehouse_id"] = ids.to_warehouse;
            if (e.quantity > 0) {
                edited["rows"][0]["quantity"] = e.quantity;
                edited["rows"][0]["price"] = e.price;
            }
            // A receipt taken back keeps its confirmed payment, which pays it again.
            edited.erase("payments");
            auto put = A().Put(k.path + "/" + std::to_string(id), edited);
            ASSERT_EQ(put.api_status(), 0) << put.body;
            auto again = k.confirm(A(), id, IdsOf(A()));
            ASSERT_EQ(again.api_status(), 0) << again.body;
            // A has made all the changes without running in between, so only the final state is
            // sent. When B runs first it finds nothing new yet, and the change reaches it in
            // Settle.
            ASSERT_TRUE(Run(a_first ? A() : B()));
            ASSERT_TRUE(Run(a_first ? B() : A()));
            Settle();
            for (Machine* m : {&A(), &B()}) {
                SCOPED_TRACE(m->name);
                // A purchase invoice keeps its number, and so its entry.
                EXPECT_EQ(EntryName(*m, k, uuid), EntryName(A(), k, uuid));
                // An entry left over from the first confirmation would still carry the old number
                // and fail here whenever the document was numbered again. A missing entry fails
                // too, since its name is empty.
                EXPECT_TRUE(EntryName(*m, k, uuid).ends_with(" #" + NumberOf(*m, k, uuid))) << EntryName(*m, k, uuid);
                EXPECT_EQ(MovesOf(*m, k, uuid), e.moves);
            }
            OneSetWhereConfirmed(k, uuid, "confirmed");
        }
}

// An entry is named by the confirmation that stands, on both machines: its
// label and the number it gave. The machine whose confirmation comes last
// numbered another document first, so that the two confirmations number the
// document differently; the label is its own ("Sale", "Trip") or the kind's.
TEST_F(SyncDerivedPostingsE2E, AnEntryIsNamedByTheConfirmationThatStands) {
    // `label` is what the standing confirmation asks for; `kind_label` is what an entry is called
    // when no label was given.
    struct Case {
        std::string kind, label, kind_label;
    };
    const Case cases[] = {{"invoice", "Sale", "Invoice"}, {"expense report", "Trip", "Expense Report"}};
    const auto kinds = Kinds();
    // The two kinds take the label in different places: an invoice in the body of an update with
    // `confirm=1`, an expense report in the query. The query is not escaped, so the labels must be
    // plain words.
    auto confirm = [&](const PostingKind& k, Machine& m, int64_t id, const std::string& label) {
        const DeskIds ids = IdsOf(m);
        if (k.path == "/invoices") {
            json body = k.body(ids, 10);
            body["label"] = label;
            return m.Put("/invoices/" + std::to_string(id) + "?confirm=1", body);
        }
        return m.Get("/expensereports/confirm/" + std::to_string(id) + "?credit_account_id=" +
                     std::to_string(ids.cash) + "&label=" + label);
    };
    for (const bool a_last : {true, false})
        for (const Case& c : cases) {
            const PostingKind& k = KindNamed(kinds, c.kind);
            Machine& late = a_last ? A() : B();
            Machine& early = a_last ? B() : A();
            SCOPED_TRACE(c.kind + (a_last ? ", A's confirmation stands" : ", B's confirmation stands"));
            const std::string uuid = SettledDraft(k);
            // Made and confirmed on the late machine only, to use up a number there. If both
            // machines would give n next, this document takes n, the early machine gives n to the
            // shared draft, and the late one gives it n + 1.
            const int64_t other = Create(late, k.path, k.body(IdsOf(late), 10));
            auto numbered = k.confirm(late, other, IdsOf(late));
            ASSERT_EQ(numbered.api_status(), 0) << numbered.body;
            const std::string other_uuid =
                SqlText(late, "SELECT uuid FROM " + k.table + " WHERE id = " + std::to_string(other));
            // The early confirmation has no label, so if it wrongly stood, the entry would be
            // named after the kind and the name check below would fail.
            auto e = confirm(k, early, Local(early, k, uuid), "");
            ASSERT_EQ(e.api_status(), 0) << e.body;
            ASSERT_TRUE(Run(early));
            // Makes the late confirmation the newer one by a full second; the late machine still
            // has not heard of the early one.
            NextSecond();
            auto l = confirm(k, late, Local(late, k, uuid), c.label);
            ASSERT_EQ(l.api_status(), 0) << l.body;
            ASSERT_TRUE(Run(late));
            Settle();
            const std::string number = NumberOf(late, k, uuid);
            // Confirms that the set-up worked: with equal numbers, an entry named after the wrong
            // document could pass unnoticed.
            ASSERT_NE(number, NumberOf(late, k, other_uuid));
            for (Machine* m : {&A(), &B()}) {
                SCOPED_TRACE(m->name);
                EXPECT_EQ(NumberOf(*m, k, uuid), number);
                EXPECT_EQ(EntryName(*m, k, uuid), c.label + " #" + number);
                // The other document was confirmed once and without a label, so it must keep its
                // kind's label and its own number on both machines, untouched by the renaming of
                // the first.
                EXPECT_EQ(EntryName(*m, k, other_uuid), c.kind_label + " #" + NumberOf(*m, k, other_uuid));
            }
            EXPECT_EQ(Differences(), "");
        }
}

}  // namespace derived_postings
}  // namespace tolva::test
