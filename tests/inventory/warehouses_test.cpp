// Warehouses through the API: validation, the first warehouse's rebuild of
// the stock ledger from the earlier documents, and the deletion guard.
#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "api/helpers/log.h"
#include "tests/inventory/inventory_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;
using V = std::vector<std::string>;

// Calls the warehouse routes and the stock services, then compares the answers and the rows of
// stock_movements with fixed values. History() enters documents while no warehouse exists, and
// kRebuilt holds the ledger lines they must give once one does, so a rebuild test has to call
// History() before its first AddWarehouse. The live test skips History() and passes the same
// figures to the services step by step. The deletion tests insert movements by SQL, which lets
// them choose the sums held in each warehouse.
class WarehousesTest : public InventoryTest {
  protected:
    // Confirmed purchases, sales, a receipt and a stocktaking entered while
    // no warehouse exists, besides a draft and a deleted purchase and a
    // service row that move nothing.
    int64_t History() {
        DocumentTables();
        int64_t bolt = AddItem("Bolt");
        int64_t service = AddItem("Fitting", "S");
        Doc("purchase_invoices", 1, "2024-01-01", "O");
        Row("purchase_invoice_rows", "purchase_invoice_id", 1, bolt, 10, 2);
        Row("purchase_invoice_rows", "purchase_invoice_id", 1, service, 1, 50);
        Doc("purchase_invoices", 2, "2024-01-02", "D");
        Row("purchase_invoice_rows", "purchase_invoice_id", 2, bolt, 5, 9);
        Doc("purchase_invoices", 3, "2024-01-02", "P", true);
        Row("purchase_invoice_rows", "purchase_invoice_id", 3, bolt, 5, 9);
        // Bolts run 10 bought, less 4 here, less 1 on the receipt: the 5 that the stocktaking
        // below gives as its current quantity.
        Doc("invoices", 1, "2024-01-05", "O");
        Row("invoice_rows", "invoice_id", 1, bolt, 4);
        Doc("sales_receipts", 1, "2024-01-06", "P");
        Row("sales_receipt_rows", "sales_receipt_id", 1, bolt, 1);
        // Dated after the stocktaking, this sale of 9 meets only 7 bolts: 5 left at price 2 and
        // the 2 counted extra at price 3. The other 2 stay open, so the history also tests a sale
        // that runs short.
        Doc("invoices", 2, "2024-01-08", "P");
        Row("invoice_rows", "invoice_id", 2, bolt, 9);
        auto s =
            api().post("/stocktaking?confirm=1",
                       json{{"date", "2024-01-07"},
                            {"rows", {{{"item_id", bolt}, {"current", 5}, {"counted", 7}, {"price", 3}}}}}
                           .dump(),
                       admin_token_);
        // The stocktaking is confirmed although there is no warehouse to move stock in, and it
        // writes no movement. The rebuild must therefore find its surplus of 2 in the stored
        // document.
        EXPECT_EQ(s.api_status(), 0) << s.body;
        EXPECT_EQ(s.result()["status"], "C");
        EXPECT_EQ(SqlInt("SELECT count(*) FROM stock_movements"), 0);
        return bolt;
    }
    // A line reads date, document, quantity@price/quantity already taken out. P1 ends at /10
    // because 4, 1 and 5 bolts were drawn from it, S1 at /2. I2 is split by the layer that covers
    // each part, oldest first: 5@2, 2@3, and 2@0 marked open for want of a layer.
    const V kRebuilt = {"2024-01-01 P1 10@2/10",    "2024-01-05 I1 -4@2/0", "2024-01-06 R1 -1@2/0",
                        "2024-01-07 S1 2@3/2",      "2024-01-08 I2 -5@2/0", "2024-01-08 I2 -2@3/0",
                        "2024-01-08 I2 -2@0/0 open"};
};

TEST_F(WarehousesTest, RoutesAndValidation) {
    Sql("DELETE FROM warehouses");
    // The body has a description but no name, so the refusal comes from the missing name alone.
    EXPECT_EQ(Post("/warehouses", {{"description", "x"}}).error_reason(), "Warehouse name is mandatory");
    int64_t b = AddWarehouse("Beta");
    AddWarehouse("Alpha");
    auto list = Get("/warehouses");
    ASSERT_EQ(list.result().size(), 2u);
    // Beta was added first, so Alpha in front shows that the list is ordered by name and not by
    // id.
    EXPECT_EQ(list.result()[0]["name"], "Alpha");
    // The id in the path decides which row is written. The 77 in the body is ignored, since the
    // new name is read back under b.
    auto put = Put("/warehouses/" + std::to_string(b), {{"name", "Gamma"}, {"id", 77}});
    ASSERT_EQ(put.api_status(), 0) << put.body;
    EXPECT_EQ(Get("/warehouses/" + std::to_string(b)).result()["name"], "Gamma");
    // An update is held to the same rule as a create, and an empty name counts as a missing one.
    EXPECT_EQ(Put("/warehouses/" + std::to_string(b), {{"name", ""}}).error_reason(),
              "Warehouse name is mandatory");
    EXPECT_EQ(Get("/warehouses/999").error_reason(), "record not found");
    EXPECT_EQ(Del("/warehouses/999").error_reason(), "record not found");

    // A description is free text, whatever width its column declares.
    const std::string description =
        "Bonded warehouse at the Manila International Container Terminal, Tondo, gate 3, bays 12 to 18";
    put = Put("/warehouses/" + std::to_string(b),
              {{"name", "Manila International Container Terminal"}, {"description", description}});
    ASSERT_EQ(put.api_status(), 0) << put.body;
    EXPECT_EQ(Get("/warehouses/" + std::to_string(b)).result()["description"], description);
    EXPECT_EQ(Get("/warehouses/" + std::to_string(b)).result()["name"],
              "Manila International Container Terminal");
}

TEST_F(WarehousesTest, TheFirstWarehouseRebuildsTheLedgerOnce) {
    int64_t bolt = History();
    int64_t first = AddWarehouse("Main");
    EXPECT_EQ(Ledger(bolt), kRebuilt);
    // Every rebuilt movement has to belong to the warehouse whose creation started the rebuild.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM stock_movements WHERE warehouse_id <> " + std::to_string(first)),
              0);
    AddWarehouse("Second");
    // A second rebuild would show as doubled lines. Asking without an item also covers the
    // service, whose purchase row must have left no movement.
    EXPECT_EQ(Ledger(), kRebuilt);
}

// The same history confirmed live, in date order or backwards, gives the
// ledger that the rebuild gives.
TEST_F(WarehousesTest, LiveAndRebuiltLedgersAgree) {
    int64_t bolt = AddItem("Bolt");
    // No source documents are entered in this test, so the movements compared below come from the
    // calls in history and not from a rebuild.
    int64_t main = AddWarehouse("Main");
    using services::StockDocument;
    // The steps mirror History() without the draft, the deleted purchase and the service row.
    // Sales pass price 0 because their cost comes from the layers they consume, and the
    // stocktaking passes only its surplus, 2 at price 3.
    const std::vector<std::function<db::Status(db::Conn&)>> history = {
        [&](db::Conn& c) {
            return services::CreateFromPurchase(c, Document(1, "2024-01-01", {{bolt, 10, 2}}));
        },
        [&](db::Conn& c) {
            return services::CreateFromInvoice(c, Document(1, "2024-01-05", {{bolt, 4, 0}}));
        },
        [&](db::Conn& c) {
            return services::CreateFromSalesReceipt(c, Document(1, "2024-01-06", {{bolt, 1, 0}}));
        },
        [&](db::Conn& c) {
            return services::CreateFromStockTaking(c, Document(1, "2024-01-07", {{bolt, 2, 3}}, main));
        },
        [&](db::Conn& c) {
            return services::CreateFromInvoice(c, Document(2, "2024-01-08", {{bolt, 9, 0}}));
        },
    };
    for (const auto& step : history) Run(step);
    EXPECT_EQ(Ledger(bolt), kRebuilt);
    // Both runs use the same document numbers, so the first run's movements must go before the
    // second begins.
    Sql("DELETE FROM stock_movements");
    // The index is unsigned, so it is tested before it is decremented: the body sees 4, 3, 2, 1, 0
    // and the loop ends without using a wrapped value. The sale of 9 is now entered before any
    // stock exists, and later steps have to cover it afterwards.
    for (size_t i = history.size(); i-- > 0;) Run(history[i]);
    EXPECT_EQ(Ledger(bolt).size(), kRebuilt.size());
    auto backwards = Ledger(bolt);
    // Only the set of lines must agree. The parts of one sale may come out in another order when
    // they were covered in another order, so both sides are sorted.
    std::sort(backwards.begin(), backwards.end());
    V expected = kRebuilt;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(backwards, expected);
}

TEST_F(WarehousesTest, TwoFirstWarehousesAtOnceRebuildOnce) {
    History();
    // Sized before the threads start, so each thread writes its own element and the vector never
    // reallocates under them.
    std::vector<Answer> answers(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            // The loop index is captured by value because it changes while the threads run;
            // answers is shared by reference and read only after the joins.
            answers[i] =
                api().post("/warehouses", json{{"name", "W" + std::to_string(i)}}.dump(), admin_token_);
        });
    for (auto& t : threads) t.join();
    for (const auto& a : answers) EXPECT_EQ(a.api_status(), 0) << a.body;
    // Either request may be the first warehouse. If both took that role, the history would appear
    // twice here.
    EXPECT_EQ(Ledger(), kRebuilt);
}

// A source that cannot be read fails the warehouse's insert with it.
TEST_F(WarehousesTest, AFailedRebuildLeavesNoWarehouse) {
    Sql("DROP TABLE IF EXISTS invoice_rows");
    Sql("DROP TABLE IF EXISTS invoices");
    Sql("CREATE TABLE invoices (id integer primary key, date varchar(10), status varchar(1), deleted "
        "datetime)");
    Sql("CREATE TABLE invoice_rows (id integer primary key, invoice_id integer)");  // no item_id
    // The rebuild reads the rows of invoices, and the missing column makes that query fail inside
    // the create request.
    auto a = Post("/warehouses", {{"name", "Main"}});
    EXPECT_NE(a.api_status(), 0);
    // The cause goes to the log; the answer says no more than that the store failed.
    EXPECT_EQ(a.error_reason(), "Database error") << a.body;
    // Log lines may still be waiting to be written, so they are flushed before the file is read.
    helpers::FlushLog();
    std::ifstream log(helpers::LogFilePath());
    EXPECT_NE(std::string(std::istreambuf_iterator<char>(log), {}).find("item_id"), std::string::npos);
    // The warehouse row must be undone together with the rebuild. If it stayed, the next warehouse
    // would not be the first and the ledger would never be built.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM warehouses"), 0);
}

// A warehouse goes once it holds none of any item; its movements stay.
TEST_F(WarehousesTest, DeletionGuards) {
    AddWarehouse("Main");
    int64_t grouped = AddWarehouse("Grouped");
    int64_t used = AddWarehouse("Used");
    int64_t stocked = AddWarehouse("Stocked");
    int64_t empty = AddWarehouse("Empty");
    int64_t full = AddWarehouse("Full");
    int64_t mixed = AddWarehouse("Mixed");
    Sql("INSERT INTO product_groups (name, warehouse_id) VALUES ('Tools', " + std::to_string(grouped) + ")");
    int64_t bolt = AddItem("Bolt");
    int64_t nut = AddItem("Nut");
    // Writing the rows directly allows sums that ordinary documents would hardly give.
    // std::to_string prints a double with 6 decimals, so 0.1 reaches the SQL as 0.100000.
    auto move = [&](int64_t w, double q, int64_t item) {
        Sql("INSERT INTO stock_movements (date, item_id, warehouse_id, price, quantity, quantity_out, "
            "covered) "
            "VALUES ('2024-01-01', " +
            std::to_string(item) + ", " + std::to_string(w) + ", 1, " + std::to_string(q) + ", 0, 1)");
    };
    // In binary doubles 0.1 + 0.2 - 0.3 leaves a tiny remainder, so a plain comparison with 0
    // would refuse this warehouse.
    move(used, 0.1, bolt);
    move(used, 0.2, bolt);
    move(used, -0.3, bolt);  // sums to 0 at 6 decimals
    move(stocked, -1, bolt);  // an uncovered out: a negative stock
    // Within 20 millionths of 2^64 millionths: a 64-bit sum wrapped to 0.
    for (int i = 0; i < 18; ++i) move(full, 1e12, bolt);
    // 18 times 1e12 plus this amount is 18446744073709.551616, which is 2^64 when counted in
    // millionths.
    move(full, 446744073709.551616, bolt);
    // Five bolts held and five nuts owed: the quantities sum to 0, the stock does not.
    move(mixed, 5, bolt);
    // The stock has to be summed for each item apart, or the nuts would cancel the bolts.
    move(mixed, -5, nut);
    const std::string path = "/warehouses/";
    // This warehouse has no movements, so only the product group can hold it back.
    EXPECT_EQ(Del(path + std::to_string(grouped)).error_reason(),
              "The warehouse is in use in product groups");
    for (int64_t w : {stocked, full, mixed})
        EXPECT_EQ(Del(path + std::to_string(w)).error_reason(), "There are still products in stock") << w;
    EXPECT_EQ(Del(path + std::to_string(used)).api_status(), 0);
    EXPECT_EQ(Del(path + std::to_string(empty)).api_status(), 0);
    // 3 for used, 1 for stocked, 19 for full and 2 for mixed make 25: deleting a warehouse removed
    // none.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM stock_movements"), 25);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM stock_movements WHERE warehouse_id = " + std::to_string(used)), 3);
    // Seven were added and two deleted.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM warehouses"), 5);
}

// The last warehouse stays while any movement exists: a new first warehouse
// would rebuild the ledger from the documents over the movements kept.
TEST_F(WarehousesTest, TheLastWarehouseStaysWhileTheLedgerHoldsMovements) {
    const int64_t first = AddWarehouse("First");
    const int64_t bolt = AddItem("Bolt");
    // 3 and -3 leave no stock, so the stock guard lets the warehouse go and only the rule for the
    // last one can refuse.
    for (int q : {3, -3})
        Sql("INSERT INTO stock_movements (date, item_id, warehouse_id, price, quantity, quantity_out, covered) "
            "VALUES ('2024-01-01', " +
            std::to_string(bolt) + ", " + std::to_string(first) + ", 2, " + std::to_string(q) + ", 0, 1)");
    const auto ledger = Ledger(bolt);
    const std::string refusal = "The last warehouse cannot be deleted while stock movements exist";
    EXPECT_EQ(Del("/warehouses/" + std::to_string(first)).error_reason(), refusal);

    const int64_t second = AddWarehouse("Second");
    // With a second warehouse present, the same request now succeeds.
    ASSERT_EQ(Del("/warehouses/" + std::to_string(first)).api_status(), 0);
    EXPECT_EQ(Ledger(bolt), ledger);  // the history stays as it was
    // The second warehouse has no movements of its own. The rule counts those of the whole ledger,
    // including the ones left by the deleted first.
    EXPECT_EQ(Del("/warehouses/" + std::to_string(second)).error_reason(), refusal);
    EXPECT_EQ(Get("/warehouses").result().size(), 1u);
}

TEST_F(WarehousesTest, ADeletedWarehouseLeavesItsIdToNoOther) {
    AddWarehouse("Main");
    int64_t gone = AddWarehouse("Gone");
    // A product group deleted earlier still names the warehouse.
    Sql("INSERT INTO product_groups (name, warehouse_id, deleted) VALUES ('Old tools', " +
        std::to_string(gone) + ", '2024-01-01T00:00:00Z')");
    // Unlike a live group in DeletionGuards, a deleted one does not block the deletion.
    ASSERT_EQ(Del("/warehouses/" + std::to_string(gone)).api_status(), 0);
    int64_t next = AddWarehouse("Next");
    // The deleted warehouse had the highest id. Numbering from the highest id still present would
    // give it out again, and the old group and any kept movements would then point at the new
    // warehouse.
    EXPECT_GT(next, gone);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM warehouses WHERE id = " + std::to_string(gone)), 0);
}

}  // namespace
}  // namespace tolva::test
