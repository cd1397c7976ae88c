/*
 * Builds the company each test starts from and gives tests two ways to feed it: direct SQL for
 * items and documents, and ledger calls wrapped in a write transaction. SetUp must run first, as
 * the other helpers use its database, administrator and token. Helpers that return nothing stop on
 * a failure with ASSERT; those that return a value can use just EXPECT and hand back what they
 * have. Ledger turns the stored movements into short lines, so that a test can compare a whole
 * history at once.
 */
#include "tests/inventory/inventory_fixture.h"

#include <cstdio>

#include "api/services/crud.h"
#include "api/services/provisioning/defaults.h"

namespace tolva::test {

void InventoryTest::SetUp() {
    OpenCompany({.account = "stock-a", .name = "Stock Test"});
    // A fatal failure inside OpenCompany returns from that function alone, so it is checked here
    // before the database is used.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(services::SetCompanyDataFromCertificate(database(), "Stock Test", "PH"));
    for (const auto& step : services::DefaultDataWriters()) {
        // A step may come without a writer; calling an empty one would throw.
        if (!step.write) continue;
        ASSERT_TRUE(step.write(database(), "PH", "")) << step.name;
    }
    admin_id_ = AddUser("admin", 1);
    admin_token_ = TokenFor(admin_id_, "admin");
}

int64_t InventoryTest::AddItem(const std::string& name, const std::string& type, const std::string& sku,
                               int64_t group, double purchase_price) {
    // Values are pasted into the SQL, so a quote in a name would break it. std::to_string writes
    // six decimals: a price of 2.5 goes in as 2.500000.
    Sql("INSERT INTO items (name, type, sku, product_group_id, purchase_price) VALUES ('" + name + "', '" +
        type + "', '" + sku + "', " + std::to_string(group) + ", " + std::to_string(purchase_price) + ")");
    return SqlInt("SELECT max(id) FROM items");
}

int64_t InventoryTest::AddWarehouse(const std::string& name) {
    auto a = Post("/warehouses", {{"name", name}});
    EXPECT_EQ(a.api_status(), 0) << a.body;
    // A refused request gives 0, which the caller must not use as a warehouse.
    return a.api_status() == 0 ? a.result()["id"].get<int64_t>() : 0;
}

void InventoryTest::GiveWaybillSequence() {
    // The range of dates covers the fixed dates the tests use. The insert comes first, because the
    // update below picks the newest sequence by its id.
    Sql("INSERT INTO number_sequences (name, number_start, number_end, start_date, end_date, prefix, "
        "leading_zeros, current_number) VALUES ('Waybills', 1, 999, '2000-01-01', '2099-12-31', 'WB', 3, 1)");
    Sql("UPDATE users SET waybill_sequence_id = (SELECT max(id) FROM number_sequences) WHERE id = " +
        std::to_string(admin_id_));
}

void InventoryTest::DocumentTables() {
    // IF NOT EXISTS leaves a table that is already there as it is, with its own columns.
    for (std::string doc : {"purchase_invoices", "invoices", "sales_receipts"})
        Sql("CREATE TABLE IF NOT EXISTS " + doc +
            " (id integer primary key, date varchar(10), status varchar(1), warehouse_id integer, "
            "deleted datetime)");
    Sql("CREATE TABLE IF NOT EXISTS purchase_invoice_rows (id integer primary key, purchase_invoice_id "
        "integer, "
        "item_id integer, price double, quantity double)");
    Sql("CREATE TABLE IF NOT EXISTS invoice_rows (id integer primary key, invoice_id integer, item_id "
        "integer, "
        "price double, quantity double)");
    Sql("CREATE TABLE IF NOT EXISTS sales_receipt_rows (id integer primary key, sales_receipt_id integer, "
        "item_id integer, price double, quantity double)");
}
void InventoryTest::Doc(const std::string& table, int64_t id, const std::string& date,
                        const std::string& status, bool deleted) {
    // The warehouse stays NULL here; a test that needs one has to set it itself.
    Sql("INSERT INTO " + table + " (id, date, status, deleted) VALUES (" + std::to_string(id) + ", '" + date +
        "', '" + status + "', " + (deleted ? "'2024-01-01T00:00:00Z'" : "NULL") + ")");
}
void InventoryTest::Row(const std::string& table, const std::string& link, int64_t doc, int64_t item,
                        double qty, double price) {
    Sql("INSERT INTO " + table + " (" + link + ", item_id, quantity, price) VALUES (" + std::to_string(doc) +
        ", " + std::to_string(item) + ", " + std::to_string(qty) + ", " + std::to_string(price) + ")");
}

void InventoryTest::Run(const std::function<db::Status(db::Conn&)>& step) {
    auto r = database().write([&](db::Conn& c) { return step(c); });
    // A failure ends Run but not the test that called it.
    ASSERT_TRUE(r) << r.error();
}

services::StockDocument InventoryTest::Document(int64_t id, const std::string& date,
                                                const std::vector<Line>& lines, int64_t warehouse) {
    services::StockDocument doc{.ID = id, .Date = date, .WarehouseID = warehouse};
    // Rows are typed "I" whatever the item's own type, and Variance repeats the quantity.
    for (const auto& l : lines)
        doc.Rows.push_back({.ItemID = l.item,
                            .ItemType = "I",
                            .Price = l.price,
                            .Quantity = l.quantity,
                            .Variance = l.quantity});
    return doc;
}

std::vector<std::string> InventoryTest::Ledger(int64_t item, bool with_warehouse) {
    std::vector<std::string> out;
    auto r = database().read([&](db::Conn& c) -> db::Status {
        // An out's rows in the order of the layers they took from.
        std::string where =
            (item > 0 ? "item_id = " + std::to_string(item) : std::string("1 = 1")) +
            " ORDER BY date, cost_key, cost_seq, covered DESC, (SELECT l.date || '|' || l.cost_key || '|' || "
            "printf('%020d|%020d', l.cost_seq, l.id) FROM stock_movements l WHERE l.id = "
            "stock_movements.layer_id), id";
        // Sequence and id are padded to 20 digits because the layer's key is compared as text:
        // unpadded, 10 would sort before 9. The row's own id settles what is left.
        for (const auto& m : TRY(db::select<services::StockMovement>(c, where))) {
            // The first link that is not 0 names the document, in this order; a movement with none
            // shows "?".
            std::string link = m.PurchaseInvoiceID ? "P" + std::to_string(m.PurchaseInvoiceID)
                               : m.InvoiceID       ? "I" + std::to_string(m.InvoiceID)
                               : m.SalesReceiptID  ? "R" + std::to_string(m.SalesReceiptID)
                               : m.WaybillID       ? "W" + std::to_string(m.WaybillID)
                               : m.StocktakingID   ? "S" + std::to_string(m.StocktakingID)
                                                   : "?";
            char buf[160];
            // Purchase 1 of 10 at 2 with 4 taken from it reads "2024-01-10 P1 10@2/4". %g keeps
            // six significant digits, so finer differences do not show.
            std::snprintf(buf, sizeof buf, "%s %s %g@%g/%g%s", m.Date.c_str(), link.c_str(), m.Quantity,
                          m.Price, m.QuantityOut, m.Quantity < 0 && !m.Covered ? " open" : "");
            std::string line = buf;
            if (with_warehouse) line += " w" + std::to_string(m.WarehouseID);
            out.push_back(line);
        }
        return {};
    });
    EXPECT_TRUE(r) << r.error();
    return out;
}

}  // namespace tolva::test
