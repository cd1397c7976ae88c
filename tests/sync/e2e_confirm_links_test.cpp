// A draft confirmed after the exchange never posts through a record another
// machine deleted: B's draft purchase invoice on a warehouse that A deletes
// is refused on B, naming the warehouse, once B received the deletion, and
// no stock enters the deleted warehouse.
#include <ctime>
#include <string>

#include "tests/support/sync_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

class SyncConfirmLinksE2E : public SyncTest {};

TEST_F(SyncConfirmLinksE2E, ADraftOnAWarehouseDeletedElsewhereIsNotConfirmed) {
    char today[16];
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(today, sizeof today, "%Y-%m-%d", &tm);
    const int64_t revenue = SqlInt(A(), "SELECT id FROM accounts WHERE type = 'ISR' ORDER BY id LIMIT 1");
    const int64_t expense = SqlInt(A(), "SELECT id FROM accounts WHERE type = 'ISE' ORDER BY id LIMIT 1");
    Create(A(), "/vendors", {{"name", "Depot supplier"}});
    Create(A(), "/items",
           {{"name", "Crate"},
            {"type", "I"},
            {"sales_account_id", revenue},
            {"purchase_account_id", expense},
            {"inventory_account_id", expense}});
    Create(A(), "/warehouses", {{"name", "Main"}});
    const int64_t warehouse = Create(A(), "/warehouses", {{"name", "Warehouse 3"}});
    Settle();
    if (HasFatalFailure()) return;
    // B's ids of A's records, by name.
    const int64_t b_vendor = SqlInt(B(), "SELECT id FROM contacts WHERE name = 'Depot supplier'");
    const int64_t b_item = SqlInt(B(), "SELECT id FROM items WHERE name = 'Crate'");
    const int64_t b_warehouse = SqlInt(B(), "SELECT id FROM warehouses WHERE name = 'Warehouse 3'");
    const int64_t b_expense = SqlInt(B(), "SELECT id FROM accounts WHERE type = 'ISE' ORDER BY id LIMIT 1");
    ASSERT_GT(b_warehouse, 0);
    ASSERT_GT(b_item, 0);

    // B saves a draft on warehouse 3; A deletes warehouse 3; B receives the deletion.
    const int64_t draft = Create(B(), "/purchaseinvoices",
                                 {{"number", "V-77"},
                                  {"vendor_id", b_vendor},
                                  {"date", today},
                                  {"duedate", today},
                                  {"warehouse_id", b_warehouse},
                                  {"rows",
                                   {{{"description", "Crates"},
                                     {"price", 10},
                                     {"quantity", 5},
                                     {"tax_id", SqlInt(B(), "SELECT id FROM taxes ORDER BY id LIMIT 1")},
                                     {"account_id", b_expense},
                                     {"item_id", b_item}}}}});
    // Both machines hold the draft before the deletion, as a draft saved
    // days earlier would be.
    Settle();
    if (HasFatalFailure()) return;
    auto gone = A().Del("/warehouses/" + std::to_string(warehouse));
    ASSERT_EQ(gone.api_status(), 0) << gone.body;
    ASSERT_TRUE(Run(A()));
    ASSERT_TRUE(Run(B()));
    EXPECT_EQ(SqlInt(B(), "SELECT count(*) FROM warehouses WHERE id = " + std::to_string(b_warehouse) +
                              " AND deleted IS NULL"),
              0);
    EXPECT_EQ(SqlInt(B(), "SELECT warehouse_id FROM purchase_invoices WHERE id = " + std::to_string(draft)),
              b_warehouse);

    auto open = B().Put("/purchaseinvoices/open/" + std::to_string(draft), json::object());
    EXPECT_EQ(open.error_reason(),
              "Warehouse \"Warehouse 3\" was deleted");
    EXPECT_EQ(SqlInt(B(), "SELECT count(*) FROM purchase_invoices WHERE id = " + std::to_string(draft) +
                              " AND status = 'D'"),
              1);
    EXPECT_EQ(SqlInt(B(), "SELECT count(*) FROM stock_movements"), 0);
    EXPECT_EQ(SqlInt(B(), "SELECT count(*) FROM journal_entries WHERE purchase_invoice_id = " +
                              std::to_string(draft)),
              0);
}

}  // namespace
}  // namespace tolva::test
