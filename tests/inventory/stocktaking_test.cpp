// Stocktaking through the API: the counting sheet in its three forms, the
// variance of the rows, the merge of an update, and confirming, which moves
// the stock and, applied again, returns the count to draft.
#include <string>
#include <vector>

#include "tests/inventory/inventory_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;
using V = std::vector<std::string>;

// Drives stocktaking through its HTTP routes and compares the answers with the stock ledger. Count
// and Line build the request bodies, while earlier stock is put in place through the document
// tables or the ledger's services. A count is saved as draft D, and the confirm route switches it
// to C, recording movements for its variances, and back to D, removing them. The tests follow that
// path from the sheet through saving and updating to confirming, and end with the rights each
// direction needs.
class StocktakingTest : public InventoryTest {
  protected:
    // The date and number are fixed on purpose: the ledger lines expected below carry 2024-05-01,
    // and the update test tells kept head fields from changed ones by them.
    json Count(int64_t warehouse, std::vector<json> rows) const {
        return {{"date", "2024-05-01"}, {"number", "C-1"}, {"warehouse_id", warehouse}, {"rows", rows}};
    }
    // Leaves out the variance, which the server works out as counted less current.
    static json Line(int64_t item, double current, double counted, double price = 1) {
        return {{"item_id", item}, {"current", current}, {"counted", counted}, {"price", price}};
    }
};

// Bolt comes to 2 + 3 bought less 1 invoiced, so 4. The deleted purchase of 100, the draft receipt
// and the invoice dated 2099 are left out; counting any of them would change that figure.
TEST_F(StocktakingTest, TheSheetWithoutWarehousesComesFromTheDocuments) {
    // With a warehouse present the same request is refused with "Select the warehouse", so they
    // must be gone before the sheet is asked for.
    Sql("DELETE FROM warehouses");
    DocumentTables();
    int64_t bolt = AddItem("Bolt", "I", "B1", 0, 7);
    int64_t nut = AddItem("Nut", "I", "N1", 0, 3);
    AddItem("Washer", "I", "W1");  // nothing moved: not on the sheet
    Doc("purchase_invoices", 1, "2024-01-01", "O");
    Row("purchase_invoice_rows", "purchase_invoice_id", 1, bolt, 2, 10);
    Row("purchase_invoice_rows", "purchase_invoice_id", 1, bolt, 3, 20);
    Doc("purchase_invoices", 2, "2024-01-02", "O", true);  // deleted: counts nowhere
    Row("purchase_invoice_rows", "purchase_invoice_id", 2, bolt, 100, 1);
    Doc("invoices", 1, "2024-01-03", "P");
    Row("invoice_rows", "invoice_id", 1, bolt, 1);
    Row("invoice_rows", "invoice_id", 1, nut, 2);
    Doc("sales_receipts", 1, "2024-01-04", "D");  // a draft receipt moves nothing
    Row("sales_receipt_rows", "sales_receipt_id", 1, bolt, 1);
    Doc("invoices", 2, "2099-01-01", "O");  // after today
    Row("invoice_rows", "invoice_id", 2, bolt, 1);

    auto sheet = Get("/stocktaking/prepare");
    ASSERT_EQ(sheet.api_status(), 0) << sheet.body;
    ASSERT_EQ(sheet.result().size(), 2u);
    EXPECT_EQ(sheet.result()[0]["item_name"], "Bolt");
    EXPECT_EQ(sheet.result()[0]["current"], 4);
    EXPECT_EQ(sheet.result()[0]["price"], 16);    // 80 / 5, over the purchases
    EXPECT_EQ(sheet.result()[1]["current"], -2);  // negative stock stays
    // Nut was never bought, so there is no average to take and the item's own purchase price of 3
    // is shown. Bolt's own price of 7 gives way to its average.
    EXPECT_EQ(sheet.result()[1]["price"], 3);
}

// Main holds 5 bought less 1.5 sold, so 3.5. The 9 dated 2099 and the 8 in the other warehouse
// must not enter that figure.
TEST_F(StocktakingTest, TheSheetOfAWarehouseAndOfOneCode) {
    int64_t main = AddWarehouse("Main");
    int64_t other = AddWarehouse("Other");
    int64_t bolt = AddItem("Bolt", "I", "B1", 0, 7);
    AddItem("Bolt twin", "I", "TWIN");
    AddItem("Bolt twin 2", "I", "TWIN");
    AddItem("Service", "S", "SRV");
    Run([&](db::Conn& c) {
        return services::CreateFromPurchase(c, Document(1, "2024-01-01", {{bolt, 5, 2}}, main));
    });
    Run([&](db::Conn& c) {
        return services::CreateFromPurchase(c, Document(2, "2099-01-01", {{bolt, 9, 2}}, main));
    });
    Run([&](db::Conn& c) {
        return services::CreateFromInvoice(c, Document(1, "2024-01-02", {{bolt, 1.5, 0}}, main));
    });
    Run([&](db::Conn& c) {
        return services::CreateFromPurchase(c, Document(3, "2024-01-01", {{bolt, 8, 2}}, other));
    });

    EXPECT_EQ(Get("/stocktaking/prepare").error_reason(), "Select the warehouse");
    EXPECT_EQ(Get("/stocktaking/prepare?warehouse_id=0").error_reason(), "Select the warehouse");
    auto sheet = Get("/stocktaking/prepare?warehouse_id=" + std::to_string(main));
    ASSERT_EQ(sheet.result().size(), 1u) << sheet.body;
    EXPECT_EQ(sheet.result()[0]["current"], 3.5);
    // The item's purchase price, not the 2 its stock was bought at.
    EXPECT_EQ(sheet.result()[0]["price"], 7);

    auto one = Get("/stocktaking/prepare-item/B1");
    ASSERT_EQ(one.result().size(), 1u) << one.body;
    EXPECT_EQ(one.result()[0]["item_code"], "B1");
    // The request names no warehouse, and the stock held in both does not show in the answer.
    EXPECT_EQ(one.result()[0]["current"], 0);
    EXPECT_EQ(Get("/stocktaking/prepare-item/TWIN").error_reason(), "Multiple items found");
    // The code exists but belongs to a service, which is not counted.
    EXPECT_EQ(Get("/stocktaking/prepare-item/SRV").error_reason(), "No item found");
    // B1 was added with product group 0, so a filter on group 5 leaves it out.
    EXPECT_EQ(Get("/stocktaking/prepare-item/B1?productgroup_id=5").error_reason(), "No item found");

    // A stored count as a sheet shows the item's present purchase price.
    auto s = Post("/stocktaking", Count(main, {Line(bolt, 3.5, 3, 9)}));
    ASSERT_EQ(s.api_status(), 0) << s.body;
    // The row was saved at price 9 and comes back at 7, while its variance is still that of the
    // saved figures: 3 - 3.5 = -0.5.
    auto stored = Get("/stocktaking/prepare/" + std::to_string(s.result()["id"].get<int64_t>()));
    ASSERT_EQ(stored.result().size(), 1u);
    EXPECT_EQ(stored.result()[0]["price"], 7);
    EXPECT_EQ(stored.result()[0]["variance"], -0.5);
    // An unknown id gives an empty sheet here, whereas reading the count itself answers "record
    // not found".
    EXPECT_EQ(Get("/stocktaking/prepare/999").result(), json::array());
}

TEST_F(StocktakingTest, ValidationAndVariance) {
    int64_t main = AddWarehouse("Main");
    int64_t bolt = AddItem("Bolt");
    int64_t service = AddItem("Service", "S");
    struct Case {
        json body;
        std::string message;
    };
    json bad_date = Count(main, {Line(bolt, 1, 1)});
    bad_date["date"] = "2024-13-01";
    const std::vector<Case> cases = {
        {Count(0, {Line(bolt, 1, 1)}), "Select the warehouse"},
        {Count(999, {Line(bolt, 1, 1)}), "Warehouse is invalid"},
        {Count(main, {Line(service, 1, 1)}), "Invalid item"},
        {Count(main, {Line(999, 1, 1)}), "Invalid item"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Post("/stocktaking", c.body).error_reason(), c.message) << c.body.dump();
    EXPECT_NE(Post("/stocktaking", bad_date).api_status(), 0);
    // None of the refused bodies may leave a head behind.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM stocktakings"), 0);

    // The derived fields sent by the client are overwritten: 7 - 10 gives a variance of -3, so
    // stock_out is 3 and stock_in is 0 in spite of the 99 and 5 sent.
    json row = Line(bolt, 10, 7);
    row["stock_in"] = 5;
    row["variance"] = 99;
    auto a = Post("/stocktaking", Count(main, {row}));
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["status"], "D");
    EXPECT_EQ(a.result()["username"], "admin");
    const auto& r = a.result()["rows"][0];
    EXPECT_EQ(r["variance"], -3);
    EXPECT_EQ(r["stock_in"], 0);
    EXPECT_EQ(r["stock_out"], 3);
}

// The stored rows are matched to the body by item. A keeps its row and id, B and C are missing
// from the body and are deleted, and of the head only the number changes.
TEST_F(StocktakingTest, UpdateMergesRowsByItemAndKeepsTheHead) {
    int64_t main = AddWarehouse("Main");
    int64_t a = AddItem("A"), b = AddItem("B"), c = AddItem("C");
    auto s = Post("/stocktaking", Count(main, {Line(a, 1, 1), Line(b, 1, 2), Line(c, 1, 3)}));
    ASSERT_EQ(s.api_status(), 0) << s.body;
    const std::string id = std::to_string(s.result()["id"].get<int64_t>());
    int64_t row_a = s.result()["rows"][0]["id"];
    // The same item twice ends as one row holding the later line: counted 9 against current 5, a
    // variance of 4.
    json body = Count(AddWarehouse("Other"), {Line(a, 5, 6), Line(a, 5, 9)});
    body["date"] = "2024-06-30";
    body["number"] = "C-2";
    auto u = Put("/stocktaking/" + id, body);
    ASSERT_EQ(u.api_status(), 0) << u.body;
    ASSERT_EQ(u.result()["rows"].size(), 1u);
    EXPECT_EQ(u.result()["rows"][0]["id"], row_a);
    EXPECT_EQ(u.result()["rows"][0]["counted"], 9);
    EXPECT_EQ(u.result()["rows"][0]["variance"], 4);
    EXPECT_EQ(u.result()["date"], "2024-05-01");
    EXPECT_EQ(u.result()["warehouse_id"], main);
    EXPECT_EQ(u.result()["number"], "C-2");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM stocktaking_rows"), 1);
    auto got = Get("/stocktaking/" + id);
    EXPECT_EQ(got.result()["rows"][0]["item_name"], "A");
    EXPECT_EQ(got.result()["warehouse"]["name"], "Main");
}

// One route works both ways, depending on the stored status, so each call below flips the count.
TEST_F(StocktakingTest, ConfirmTwiceReturnsToDraftWithoutTheMovements) {
    int64_t main = AddWarehouse("Main");
    int64_t bolt = AddItem("Bolt"), nut = AddItem("Nut");
    Run([&](db::Conn& c) {
        return services::CreateFromPurchase(c, Document(1, "2024-01-01", {{bolt, 10, 2}}, main));
    });
    // Bolt is short by 3 and nut is over by 2. The third line has no variance and so moves
    // nothing.
    auto s = Post("/stocktaking?confirm=1",
                  Count(main, {Line(bolt, 10, 7, 9), Line(nut, 0, 2, 4), Line(bolt, 1, 1)}));
    ASSERT_EQ(s.api_status(), 0) << s.body;
    EXPECT_EQ(s.result()["status"], "C");
    const std::string id = std::to_string(s.result()["id"].get<int64_t>());
    // The shortage is costed against the layer; the surplus is a layer (of
    // a count, the ledger takes surpluses first).
    EXPECT_EQ(Ledger(), (V{"2024-01-01 P1 10@2/3", "2024-05-01 S1 2@4/0", "2024-05-01 S1 -3@2/0"}));
    EXPECT_EQ(Put("/stocktaking/" + id, Count(main, {Line(bolt, 1, 1)})).error_reason(),
              "Confirmed entry can't be updated");
    EXPECT_EQ(Del("/stocktaking/" + id).error_reason(), "Confirmed entry can't be deleted");

    auto back = Get("/stocktaking/confirm/" + id);
    ASSERT_EQ(back.api_status(), 0) << back.body;
    EXPECT_EQ(back.result()["status"], "D");
    // Besides removing both S1 movements, the return to draft gives the layer its 3 units back, so
    // its consumed quantity is 0 again.
    EXPECT_EQ(Ledger(), (V{"2024-01-01 P1 10@2/0"}));
    // Confirmed and returned once more, which shows that the cycle can be repeated and leaves a
    // draft, the state in which deletion is allowed.
    EXPECT_EQ(Get("/stocktaking/confirm/" + id).result()["status"], "C");
    EXPECT_EQ(Get("/stocktaking/confirm/" + id).result()["status"], "D");
    EXPECT_EQ(Del("/stocktaking/" + id).api_status(), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM stocktaking_rows"), 0);
    EXPECT_EQ(Get("/stocktaking/" + id).error_reason(), "record not found");
    EXPECT_EQ(Get("/stocktaking/confirm/999").error_reason(), "record not found");
}

// A save with confirm=1 stores the draft, then confirms it in a second
// transaction; a confirmation by another request in between (played here by
// a trigger on the save) is not turned back into a draft.
TEST_F(StocktakingTest, ASaveThatConfirmsNeverUnconfirms) {
    int64_t main = AddWarehouse("Main");
    int64_t bolt = AddItem("Bolt");
    auto s = Post("/stocktaking", Count(main, {Line(bolt, 0, 2, 4)}));
    ASSERT_EQ(s.api_status(), 0) << s.body;
    const std::string id = std::to_string(s.result()["id"].get<int64_t>());
    // A real confirmation first, so that the ledger holds the movements that a wrong return to
    // draft would remove.
    ASSERT_EQ(Get("/stocktaking/confirm/" + id).result()["status"], "C");
    const size_t movements = Ledger().size();
    // Only the status is reset; the movements stay, as if the other request's confirmation had
    // already recorded them.
    Sql("UPDATE stocktakings SET status = 'D' WHERE id = " + id);  // its draft as the save read it
    // SQLite fires an UPDATE OF trigger when the column is named in the SET list, even if its
    // value stays the same, so saving C-1 over C-1 still sets it off.
    Sql("CREATE TRIGGER meanwhile AFTER UPDATE OF number ON stocktakings BEGIN "
        "UPDATE stocktakings SET status = 'C' WHERE id = NEW.id; END");
    EXPECT_EQ(Put("/stocktaking/" + id + "?confirm=1", Count(main, {Line(bolt, 0, 2, 4)})).error_reason(),
              "Stocktaking is already confirmed");
    EXPECT_EQ(Get("/stocktaking/" + id).result()["status"], "C");
    // An equal count means the refused confirmation neither removed the movements nor recorded
    // them a second time.
    EXPECT_EQ(Ledger().size(), movements);
}

// Confirming under GET asks right C, returning to draft right U.
TEST_F(StocktakingTest, ConfirmAsksCAndUnconfirmU) {
    int64_t main = AddWarehouse("Main");
    int64_t bolt = AddItem("Bolt");
    // Counted 2 against 0 is a surplus, so confirming adds exactly one movement, which the ledger
    // sizes below rely on.
    auto s = Post("/stocktaking", Count(main, {Line(bolt, 0, 2)}));
    const std::string id = std::to_string(s.result()["id"].get<int64_t>());
    const std::string denied = "Access is denied. Please check user rights";
    std::string viewer = TokenFor(AddUser("viewer", 0, R"({"Stocktaking":"VX"})"), "viewer");
    std::string confirmer = TokenFor(AddUser("confirmer", 0, R"({"Stocktaking":"VXCX"})"), "confirmer");
    EXPECT_EQ(api().get("/stocktaking/confirm/" + id, viewer).error_reason(), denied);
    EXPECT_EQ(Ledger().size(), 0u);
    EXPECT_EQ(api().get("/stocktaking/confirm/" + id, confirmer).result()["status"], "C");
    // The same request as the line before, now refused: the count is confirmed, so the call would
    // return it to draft, and this user lacks that right.
    EXPECT_EQ(api().get("/stocktaking/confirm/" + id, confirmer).error_reason(), denied);
    // The refusal leaves the movement in place.
    EXPECT_EQ(Ledger().size(), 1u);
    EXPECT_EQ(Get("/stocktaking").result()[0]["status"], "C");
}

}  // namespace
}  // namespace tolva::test
