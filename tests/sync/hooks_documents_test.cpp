// The hooks of the documents with rows: rows travel inside their document and
// a received document replaces its stored rows.
#include <gtest/gtest.h>

#include <string>

#include "tests/sync/hooks_fixture.h"

namespace hooks_documents_test {

using nlohmann::json;
using tolva::services::Sync;

class HooksDocumentsTest : public tolva::test::HooksTest {
  protected:
    // Items 1 (server 501) and 2 (no server id yet); account 4 (server 504).
    void Goods() {
        Sql("INSERT INTO items (id, name, server_id, edited) VALUES (1, 'Bolt', 501, 5), (2, 'Nut', 0, 5)");
        Sql("INSERT INTO accounts (id, code, server_id) VALUES (4, '4000', 504)");
    }
};

TEST_F(HooksDocumentsTest, AnInvoiceGoesUpWithItsRowsTranslated) {
    Goods();
    Sql("UPDATE items SET server_id = 502 WHERE id = 2");
    Sql("INSERT INTO invoices (id, number, uuid, server_id, edited) VALUES (5, 'INV-5', 'i-5', 605, 100)");
    Sql("INSERT INTO invoice_rows (id, invoice_id, item_id, account_id) VALUES (11, 5, 1, 4), (12, 5, 2, 4)");
    Sync sync = NewSync();
    json up = Up("Invoice", sync);
    ASSERT_EQ(up.size(), 1u);
    ASSERT_EQ(up[0]["rows"].size(), 2u) << up[0];
    json rows = up[0]["rows"];
    EXPECT_EQ(up[0]["id"], 605);
    EXPECT_EQ(up[0]["local_id"], 5);
    for (const auto& r : rows) {
        EXPECT_EQ(r["id"], 0);
        EXPECT_EQ(r["invoice_id"], 0);
        EXPECT_EQ(r["account_id"], 504);
    }
    EXPECT_EQ(rows[0]["item_id"], 501);
    EXPECT_EQ(rows[1]["item_id"], 502);
}

// A document whose row links to a row without a server id yet waits for it.
TEST_F(HooksDocumentsTest, AnInvoiceWaitsForAnItemOfItsRowsWithoutServerId) {
    Goods();
    Sql("UPDATE items SET server_id = 0 WHERE id = 2");
    Sql("INSERT INTO invoices (id, number, uuid, server_id, edited) VALUES (5, 'INV-5', 'i-5', 605, 100)");
    Sql("INSERT INTO invoice_rows (id, invoice_id, item_id, account_id) VALUES (11, 5, 1, 4), (12, 5, 2, 4)");
    Sync sync = NewSync();
    EXPECT_EQ(Up("Invoice", sync).size(), 0u) << "the nut has no server id yet";
    Sql("UPDATE items SET server_id = 502 WHERE id = 2");
    Sync next = NewSync();
    json up = Up("Invoice", next);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0]["rows"][1]["item_id"], 502);
}

TEST_F(HooksDocumentsTest, ADeletedJournalEntryKeepsItsRowsLocalAndADeletedWaybillDoesNot) {
    Goods();
    Sql("INSERT INTO journal_entries (id, server_id, edited, deleted) VALUES (6, 606, 100, "
        "'2025-01-01T00:00:00Z')");
    Sql("INSERT INTO journal_entry_accounts (id, journal_entry_id, account_id) VALUES (21, 6, 4)");
    Sql("INSERT INTO waybills (id, server_id, edited, deleted) VALUES (7, 607, 100, '2025-01-01T00:00:00Z')");
    Sql("INSERT INTO waybill_rows (id, waybill_id, item_id) VALUES (31, 7, 1)");
    Sync sync = NewSync();
    json entry = Up("JournalEntry", sync);
    ASSERT_EQ(entry.size(), 1u);
    EXPECT_EQ(entry[0]["is_deleted"], 1);
    EXPECT_EQ(entry[0]["id"], 6);
    ASSERT_EQ(entry[0]["accounts"].size(), 1u) << entry[0];
    EXPECT_EQ(entry[0]["accounts"][0]["account_id"], 4);
    EXPECT_EQ(entry[0]["accounts"][0]["id"], 0);
    EXPECT_EQ(entry[0]["accounts"][0]["journalentry_id"], 0);
    json waybill = Up("Waybill", sync);
    ASSERT_EQ(waybill.size(), 1u);
    EXPECT_EQ(waybill[0]["rows"][0]["item_id"], 501);
}

// The local invoice has three rows; the received one has two. Exactly those
// two remain, under new ids, translated to local ids.
TEST_F(HooksDocumentsTest, AReceivedInvoiceReplacesItsRows) {
    Goods();
    Sql("INSERT INTO invoices (id, number, uuid, server_id, edited) VALUES (5, 'INV-5', 'i-5', 605, 10)");
    Sql("INSERT INTO invoice_rows (id, invoice_id, item_id) VALUES (11, 5, 1), (12, 5, 1), (13, 5, 1)");
    Sql("INSERT INTO invoice_rows (id, invoice_id, item_id) VALUES (14, 9, 1)");
    Sync sync = NewSync();
    AcknowledgeAll();  // the local rows went up before
    json invoice = {
        {"id", 605},
        {"UUID", "i-5"},
        {"number", "INV-5b"},
        {"Edited", 70},
        {"rows", json::array({{{"id", 88}, {"invoice_id", 605}, {"item_id", 501}, {"account_id", 504}},
                              {{"id", 89}, {"invoice_id", 605}, {"item_id", 0}, {"quantity", 2}}})}};
    EXPECT_TRUE(Down("Invoice", sync, json::array({invoice})));
    EXPECT_EQ(SqlInt("SELECT count(*) FROM invoice_rows WHERE invoice_id = 5"), 2);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM invoice_rows WHERE invoice_id = 5 AND id IN (11, 12, 13, 88, 89)"),
              0);
    EXPECT_EQ(
        SqlInt("SELECT count(*) FROM invoice_rows WHERE invoice_id = 5 AND item_id = 1 AND account_id = 4"),
        1);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM invoice_rows WHERE invoice_id = 9"), 1) << "another invoice's row";
    EXPECT_EQ(Row("invoices", "id = 5")["number"], "INV-5b");
    EXPECT_EQ(Row("invoices", "id = 5")["sync_time"], 70);
}

// The echo of an invoice as it went up says what the invoice holds: its rows
// stay as they are (ids and all) and the invoice takes its server id and mark
// without a change of its own; received with other rows, it has them replaced.
TEST_F(HooksDocumentsTest, AnInvoiceReceivedAsItWentUpKeepsItsRows) {
    Goods();
    Sql("INSERT INTO invoices (id, number, uuid, edited) VALUES (5, 'INV-5', 'i-5', 100)");
    Sql("INSERT INTO invoice_rows (id, invoice_id, item_id, account_id, quantity) VALUES (11, 5, 1, 4, 1), "
        "(12, 5, 1, 4, 2)");
    Sync sync = NewSync();
    json up = Up("Invoice", sync);
    ASSERT_EQ(up.size(), 1u);
    const int64_t revision = SqlInt("SELECT revision FROM invoices WHERE id = 5");
    json echo = up[0];
    echo["id"] = 605;
    echo["ServerID"] = 605;
    echo["local_id"] = 5;
    echo["Edited"] = 70;
    EXPECT_TRUE(Down("Invoice", sync, json::array({echo})));
    EXPECT_EQ(SqlInt("SELECT count(*) FROM invoice_rows WHERE invoice_id = 5"), 2);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM invoice_rows WHERE invoice_id = 5 AND id IN (11, 12)"), 2);
    EXPECT_EQ(Row("invoices", "id = 5")["server_id"], 605);
    EXPECT_EQ(Row("invoices", "id = 5")["sync_time"], 70);
    EXPECT_EQ(SqlInt("SELECT revision FROM invoices WHERE id = 5"), revision) << "no change of its own";
    EXPECT_EQ(SqlInt("SELECT count(*) FROM invoices WHERE revision > acked_revision"), 0);

    // Another machine changed the second row.
    json changed = echo;
    changed.erase("local_id");
    changed["rows"][1]["quantity"] = 3;
    changed["Edited"] = 80;
    EXPECT_TRUE(Down("Invoice", sync, json::array({changed})));
    EXPECT_EQ(SqlInt("SELECT count(*) FROM invoice_rows WHERE invoice_id = 5"), 2);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM invoice_rows WHERE invoice_id = 5 AND id IN (11, 12)"), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM invoice_rows WHERE invoice_id = 5 AND quantity = 3"), 1);
    EXPECT_EQ(Row("invoices", "id = 5")["sync_time"], 80);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM invoices WHERE revision > acked_revision"), 0);
}

// A row naming a tax that is not here keeps its whole document waiting.
TEST_F(HooksDocumentsTest, ARowWhoseTaxIsMissingKeepsTheInvoiceWaiting) {
    Goods();
    Sql("INSERT INTO invoices (id, number, uuid, server_id, sync_time) VALUES (5, 'INV-5', 'i-5', 605, 30)");
    Sync sync = NewSync();
    json invoice = {{"id", 606},
                    {"UUID", "i-6"},
                    {"Edited", 70},
                    {"rows", json::array({{{"item_id", 501}, {"tax_id", 777}}})}};
    EXPECT_FALSE(Down("Invoice", sync, json::array({invoice}))) << "not stored whole";
    EXPECT_FALSE(ex_.Clean);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM invoices WHERE uuid = 'i-6'"), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM invoice_rows"), 0);
    EXPECT_EQ(Row("invoices", "id = 5")["sync_time"], 30);
}

TEST_F(HooksDocumentsTest, AReceivedDeletedPurchaseInvoiceGoesWithItsRows) {
    Sql("INSERT INTO purchase_invoices (id, uuid, server_id) VALUES (3, 'p-3', 703)");
    Sql("INSERT INTO purchase_invoice_rows (id, purchase_invoice_id) VALUES (1, 3), (2, 3)");
    Sync sync = NewSync();
    EXPECT_TRUE(Down("PurchaseInvoice", sync,
                     json::array({{{"id", 703}, {"UUID", "p-3"}, {"is_deleted", 1}, {"Edited", 50}}})));
    EXPECT_EQ(SqlInt("SELECT count(*) FROM purchase_invoices"), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM purchase_invoice_rows"), 0);
}

// A stocktaking has no UUID: it finds its row by server id, or by the local
// id it went up with in this exchange.
TEST_F(HooksDocumentsTest, AStocktakingIsMatchedByServerIdOrItsSentLocalId) {
    Goods();
    Sql("INSERT INTO stocktakings (id, server_id, edited) VALUES (3, 803, 10), (4, 0, 10)");
    Sql("INSERT INTO stocktaking_rows (id, stocktaking_id, item_id) VALUES (1, 3, 1)");
    Sql("UPDATE stocktakings SET acked_revision = revision WHERE id = 3");
    Sync sync = NewSync();
    json up = Up("Stocktaking", sync);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_FALSE(up[0].contains("UUID"));
    EXPECT_EQ(up[0]["local_id"], 4);
    AcknowledgeAll();  // the local rows went up before
    json page = json::array({{{"id", 803}, {"Edited", 60}, {"rows", json::array({{{"item_id", 501}}})}},
                             {{"id", 804}, {"local_id", 4}, {"Edited", 61}, {"rows", json::array()}}});
    EXPECT_TRUE(Down("Stocktaking", sync, page));
    EXPECT_TRUE(ex_.Clean);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM stocktakings"), 2);
    EXPECT_EQ(Row("stocktakings", "id = 4")["server_id"], 804);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM stocktaking_rows WHERE stocktaking_id = 3 AND item_id = 1"), 1);
}

// What a received version of an invoice leaves of the local one that changed
// after the exchange read the table, or that the read left past its cap: the
// local change stands and goes up with the next read.
TEST_F(HooksDocumentsTest, AReceivedInvoiceNeverUndoesAPendingLocalChange) {
    struct Case {
        const char* name;
        bool past_cap;        // 500 older pending invoices fill the read
        int64_t server_id;    // the invoice's, before the read
        const char* deleted;  // its soft-delete time before the read (nullptr: live)
        const char* after;    // SQL run after the read
        bool gone;            // no live invoice holds its UUID afterwards
        const char* status;   // its status afterwards (gone: unused)
        bool next_deleted;    // the next read sends it as a deletion
    };
    const Case cases[] = {
        {"deleted after the read", false, 0, nullptr,
         "DELETE FROM invoice_rows WHERE invoice_id = 900; DELETE FROM invoices WHERE id = 900", true, "",
         true},
        {"unconfirmed after the read", false, 0, nullptr,
         "UPDATE invoices SET status = 'D', edited = 1750000000 WHERE id = 900", false, "D", false},
        {"past the cap", true, 7900, nullptr, "", false, "C", false},
        {"soft-deleted past the cap", true, 7900, "2025-01-01T00:00:00Z", "", true, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sql("DELETE FROM invoices");
        Sql("DELETE FROM invoice_rows");
        if (c.past_cap)
            Sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
                "INSERT INTO invoices (id, number, uuid, server_id, status, edited) "
                "SELECT i, 'F-' || i, 'f-' || i, 5000 + i, 'C', " +
                std::to_string(kNow - 100) + " FROM n");
        Sql("INSERT INTO invoices (id, number, uuid, server_id, status, edited, deleted) VALUES (900, "
            "'INV-900', "
            "'i-900', " +
            std::to_string(c.server_id) + ", 'C', " + std::to_string(kNow - 50) + ", " +
            (c.deleted ? "'" + std::string(c.deleted) + "'" : std::string("NULL")) + ")");
        Sql("INSERT INTO invoice_rows (invoice_id, description) VALUES (900, 'mine'), (900, 'mine too')");
        Sync sync = NewSync();
        json up = Up("Invoice", sync);
        ASSERT_EQ(up.size(), c.past_cap ? 500u : 1u);
        for (std::string rest = c.after; !rest.empty();) {
            const size_t end = rest.find("; ");
            Sql(rest.substr(0, end));
            rest = end == std::string::npos ? "" : rest.substr(end + 2);
        }
        // The service's version: the echo of the one sent, or another
        // machine's change of it.
        json received = {{"id", 7900},          {"UUID", "i-900"},
                         {"number", "INV-900"}, {"status", c.past_cap ? "D" : "C"},
                         {"Edited", 90},        {"rows", json::array({{{"description", "theirs"}}})}};
        if (!c.past_cap) received["local_id"] = 900;
        Down("Invoice", sync, json::array({received}));
        EXPECT_EQ(SqlInt("SELECT count(*) FROM invoices WHERE uuid = 'i-900' AND deleted IS NULL"),
                  c.gone ? 0 : 1);
        EXPECT_EQ(SqlInt("SELECT count(*) FROM invoice_rows WHERE description = 'theirs'"), 0);
        if (!c.gone) {
            json row = Row("invoices", "uuid = 'i-900'");
            EXPECT_EQ(row["status"], c.status);
            EXPECT_EQ(row["server_id"], 7900) << "it does not go up as new again";
            EXPECT_EQ(SqlInt("SELECT count(*) FROM invoice_rows WHERE invoice_id = 900"), 2);
        }
        Sync next = NewSync();
        SetNow(kNow + 10);
        json again = Up("Invoice", next);
        SetNow(kNow);
        json mine = json::array();
        for (const auto& r : again)
            if (r.value("UUID", "") == "i-900") mine.push_back(r);
        if (mine.size() != 1u) {
            ADD_FAILURE() << "the local change does not go up next";
            continue;
        }
        EXPECT_EQ(mine[0].value("is_deleted", 0) == 1, c.next_deleted) << mine[0];
        EXPECT_EQ(mine[0]["ServerID"], 7900) << mine[0];
    }
}

}  // namespace hooks_documents_test
