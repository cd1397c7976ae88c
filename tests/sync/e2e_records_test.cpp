// Two machines of one company: what one makes, changes and deletes through
// its routes reaches the other after one run each, with every reference
// translated to the other machine's ids.
#include <ctime>
#include <string>

#include "tests/support/sync_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

class SyncRecordsE2E : public SyncTest {
  protected:
    // A's run, then B's.
    void AcrossOnce() {
        auto a = Run(A());
        ASSERT_TRUE(a) << a.error();
        auto b = Run(B());
        ASSERT_TRUE(b) << b.error();
    }
    // B's local id of the row of `table` with this UUID; 0 when none.
    int64_t OnB(const std::string& table, const std::string& uuid) {
        return SqlInt(B(), "SELECT coalesce(max(id), 0) FROM " + table + " WHERE uuid = '" + uuid + "'");
    }
};

TEST_F(SyncRecordsE2E, FlatRecordCreatedUpdatedAndDeletedOnAIsSoOnB) {
    ASSERT_EQ(Differences(), "");
    // Local ids differ on purpose: B holds a unit A never sees before A makes its own.
    int64_t b_only = Create(B(), "/units", {{"name", "crate"}, {"plural", "crates"}});
    int64_t box = Create(A(), "/units", {{"name", "box"}, {"plural", "boxes"}});
    AcrossOnce();
    std::string uuid = A().Get("/units/" + std::to_string(box)).result().value("UUID", "");
    ASSERT_FALSE(uuid.empty());
    int64_t on_b = OnB("units", uuid);
    ASSERT_GT(on_b, 0);
    EXPECT_NE(on_b, b_only);
    EXPECT_EQ(B().Get("/units/" + std::to_string(on_b)).result().value("name", ""), "box");

    ASSERT_EQ(
        A().Put("/units/" + std::to_string(box), {{"name", "carton"}, {"plural", "cartons"}}).api_status(),
        0);
    AcrossOnce();
    EXPECT_EQ(B().Get("/units/" + std::to_string(on_b)).result().value("name", ""), "carton");
    EXPECT_EQ(OnB("units", uuid), on_b);  // the same row, updated

    ASSERT_EQ(A().Del("/units/" + std::to_string(box)).api_status(), 0);
    AcrossOnce();
    EXPECT_EQ(SqlInt(B(), "SELECT count(*) FROM units WHERE uuid = '" + uuid + "' AND deleted IS NULL"), 0);
    ASSERT_TRUE(Run(A()));  // B's crate comes to A; A's tombstone is done with
    EXPECT_EQ(Differences(), "");
}

TEST_F(SyncRecordsE2E, NewParentAndChildAccountsInOneRunKeepTheirTree) {
    auto parent = A().Post("/accounts", {{"name", "Sync parent"}, {"code", "1991"}, {"type", "BSL"}});
    ASSERT_EQ(parent.api_status(), 0) << parent.body;
    int64_t p = SqlInt(A(), "SELECT id FROM accounts WHERE code = '1991'");
    auto child =
        A().Post("/accounts", {{"name", "Sync child"}, {"code", "1992"}, {"type", "BSL"}, {"parentID", p}});
    ASSERT_EQ(child.api_status(), 0) << child.body;
    // The child goes up in the parent's request, before the parent has a
    // server id; A's run sends it again once the parent has one.
    AcrossOnce();
    int64_t bp = SqlInt(B(), "SELECT coalesce(max(id), 0) FROM accounts WHERE code = '1991'");
    int64_t bc_parent = SqlInt(B(), "SELECT coalesce(max(parent), -1) FROM accounts WHERE code = '1992'");
    ASSERT_GT(bp, 0);
    EXPECT_EQ(bc_parent, bp);

    // A move under another parent travels too. (A move to the top, parent 0,
    // does not: a received 0 never clears a reference the row has.)
    ASSERT_EQ(
        A().Post("/accounts", {{"name", "Sync parent 2"}, {"code", "1993"}, {"type", "BSL"}}).api_status(),
        0);
    int64_t p2 = SqlInt(A(), "SELECT id FROM accounts WHERE code = '1993'");
    int64_t c = SqlInt(A(), "SELECT id FROM accounts WHERE code = '1992'");
    auto moved = A().Put("/accounts/" + std::to_string(c),
                         {{"name", "Sync child"}, {"code", "1992"}, {"type", "BSL"}, {"parentID", p2}});
    ASSERT_EQ(moved.api_status(), 0) << moved.body;
    AcrossOnce();
    EXPECT_EQ(SqlInt(B(), "SELECT parent FROM accounts WHERE code = '1992'"),
              SqlInt(B(), "SELECT id FROM accounts WHERE code = '1993'"));
    EXPECT_EQ(Differences(), "");
}

TEST_F(SyncRecordsE2E, InvoiceWithRowsAndItsPaymentArriveWithEveryReferenceTranslated) {
    // B makes rows of its own first so that local ids cannot line up by chance.
    Create(B(), "/customers", {{"name", "B's customer"}});
    Create(B(), "/customers", {{"name", "B's other customer"}});

    int64_t revenue = SqlInt(A(), "SELECT id FROM accounts WHERE type = 'ISR' ORDER BY id LIMIT 1");
    int64_t expense = SqlInt(A(), "SELECT id FROM accounts WHERE type = 'ISE' ORDER BY id LIMIT 1");
    int64_t tax = SqlInt(A(), "SELECT id FROM taxes ORDER BY id LIMIT 1");
    int64_t cash = SqlInt(A(), "SELECT id FROM cash_registers WHERE deleted IS NULL ORDER BY id LIMIT 1");
    OpenNumberSequence();
    // Today: the company's open accounting year.
    char today[16];
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(today, sizeof today, "%Y-%m-%d", &tm);
    int64_t customer = Create(A(), "/customers", {{"name", "Buyer"}});
    int64_t item = Create(
        A(), "/items",
        {{"name", "Widget"}, {"type", "P"}, {"sales_account_id", revenue}, {"purchase_account_id", expense}});
    json rows = json::array();
    for (double price : {10.0, 25.5})
        rows.push_back({{"description", "Row"},
                        {"price", price},
                        {"quantity", 2},
                        {"tax_id", tax},
                        {"account_id", revenue},
                        {"item_id", item}});
    int64_t invoice = Create(A(), "/invoices",
                             {{"number", "draft"},
                              {"customer_id", customer},
                              {"date", today},
                              {"duedate", today},
                              {"rows", rows}});
    ASSERT_GT(invoice, 0);
    auto opened = A().Put("/invoices/open/" + std::to_string(invoice), json::object());
    ASSERT_EQ(opened.api_status(), 0) << opened.body;
    int64_t payment = Create(A(), "/payments",
                             {{"contact_id", customer},
                              {"date", today},
                              {"cash_register_id", cash},
                              {"amount", 10},
                              {"type", "I"},
                              {"invoice_id", invoice},
                              {"payment_account_id", 0}});
    ASSERT_GT(payment, 0);
    AcrossOnce();

    std::string inv_uuid = A().Get("/invoices/" + std::to_string(invoice)).result().value("UUID", "");
    int64_t b_invoice = OnB("invoices", inv_uuid);
    ASSERT_GT(b_invoice, 0);
    EXPECT_EQ(
        SqlInt(B(), "SELECT count(*) FROM invoice_rows WHERE invoice_id = " + std::to_string(b_invoice)), 2);
    // The invoice's customer and the rows' item are B's rows of A's customer and item.
    EXPECT_EQ(SqlInt(B(),
                     "SELECT c.name = 'Buyer' FROM invoices i JOIN contacts c ON c.id = i.customer_id "
                     "WHERE i.id = " +
                         std::to_string(b_invoice)),
              1);
    EXPECT_EQ(SqlInt(B(),
                     "SELECT count(*) FROM invoice_rows r JOIN items t ON t.id = r.item_id "
                     "WHERE t.name = 'Widget' AND r.invoice_id = " +
                         std::to_string(b_invoice)),
              2);
    EXPECT_EQ(SqlInt(B(), "SELECT count(*) FROM payments WHERE invoice_id = " + std::to_string(b_invoice)),
              1);
    ASSERT_TRUE(Run(A()));  // B's customers go to A
    EXPECT_EQ(Differences(), "");

    // The payment's removal on A removes it on B.
    ASSERT_EQ(A().Del("/payments/" + std::to_string(payment)).api_status(), 0);
    AcrossOnce();
    EXPECT_EQ(SqlInt(B(), "SELECT count(*) FROM payments WHERE invoice_id = " + std::to_string(b_invoice)),
              0);
    ASSERT_TRUE(Run(A()));
    EXPECT_EQ(Differences(), "");
}

}  // namespace
}  // namespace tolva::test

namespace tolva::test {
namespace {

// A stocktaking has no UUID: the service cannot tell a second copy of it from
// a new one, so what went up is matched by the local id the service gives
// back to the database that sent it.
class SyncStocktakingE2E : public SyncTest {
  protected:
    int64_t Store() {
        const int64_t w = Create(A(), "/warehouses", {{"name", "Count store"}});
        EXPECT_TRUE(Run(A()));
        return w;
    }
    void Count(int64_t store, const std::string& number) {
        auto s = A().Post(
            "/stocktaking",
            {{"date", "2024-05-01"}, {"number", number}, {"warehouse_id", store}, {"rows", json::array()}});
        ASSERT_EQ(s.api_status(), 0) << s.body;
    }
    int64_t Counted(Machine& m, const std::string& number) {
        return SqlInt(
            m, "SELECT count(*) FROM stocktakings WHERE deleted IS NULL AND number = '" + number + "'");
    }
};

// The answer to the upload is not stored: page 0's write fails as a whole
// (here at its acknowledgment, as on a full disk), or the copy sent back
// cannot be stored. The upload is not sent again as new, and its copy on the
// service is matched to it in a later run.
TEST_F(SyncStocktakingE2E, AnUploadWhoseAnswerIsNotStoredLeavesOneCopy) {
    struct Case {
        const char* name;
        const char* trigger;
    };
    const Case cases[] = {
        {"page 0 not written", "BEFORE UPDATE OF acked_revision ON stocktakings"},
        {"the copy sent back refused", "BEFORE UPDATE OF server_id ON stocktakings"},
    };
    const int64_t store = Store();
    int64_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string number = "FULL-" + std::to_string(++sent);
        ASSERT_NO_FATAL_FAILURE(Count(store, number));
        Sql(A(), std::string("CREATE TRIGGER full_disk ") + c.trigger +
                     " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
        EXPECT_FALSE(Run(A())) << "what was not stored is the run's failure";
        EXPECT_EQ(StoredOnService("Stocktaking"), sent);
        Sql(A(), "DROP TRIGGER full_disk");
        ASSERT_TRUE(Run(A()));
        ASSERT_TRUE(Run(A()));
        ASSERT_TRUE(Run(B()));
        EXPECT_EQ(StoredOnService("Stocktaking"), sent);
        EXPECT_EQ(Counted(A(), number), 1);
        EXPECT_EQ(Counted(B(), number), 1);
        EXPECT_EQ(SqlInt(A(), "SELECT count(*) FROM stocktakings WHERE revision > acked_revision"), 0);
        EXPECT_EQ(SqlInt(A(), "SELECT count(*) FROM stocktakings WHERE coalesce(server_id, 0) <= 0"), 0);
    }
}

// The copy sent back comes on a later page of the answer (another machine's
// counts fill page 0): it is still matched to the row that went up.
TEST_F(SyncStocktakingE2E, AnEchoOnALaterPageIsMatched) {
    const int64_t store = Store();
    ASSERT_TRUE(Run(B()));
    Sql(B(),
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 320) "
        "INSERT INTO stocktakings (date, number, warehouse_id) SELECT '2024-04-01', 'B-' || i, 0 FROM n");
    ASSERT_TRUE(Run(B()));
    ASSERT_NO_FATAL_FAILURE(Count(store, "LATE-1"));
    ASSERT_TRUE(Run(A()));
    ASSERT_TRUE(Run(A()));
    ASSERT_TRUE(Run(B()));
    EXPECT_EQ(StoredOnService("Stocktaking"), 321);
    EXPECT_EQ(Counted(A(), "LATE-1"), 1);
    EXPECT_EQ(Counted(B(), "LATE-1"), 1);
    EXPECT_EQ(SqlInt(A(), "SELECT count(*) FROM stocktakings WHERE deleted IS NULL"), 321);
}

}  // namespace
}  // namespace tolva::test
