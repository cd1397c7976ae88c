// The stock ledger's entry points and their first-in, first-out costing, fed
// directly with documents built here (the document services call the same
// entry points inside their own transactions).
#include <functional>
#include <string>
#include <vector>

#include "tests/inventory/inventory_fixture.h"

namespace tolva::test {
namespace {

using services::StockFilter;
using V = std::vector<std::string>;

class StockLedgerTest : public InventoryTest {
  protected:
    void SetUp() override {
        InventoryTest::SetUp();
        if (HasFatalFailure()) return;
        item_ = AddItem("Bolt");
        store_ = AddWarehouse("Main");
    }
    void Purchase(int64_t id, const std::string& date, double qty, double price, int64_t item = 0) {
        Run([&](db::Conn& c) {
            return services::CreateFromPurchase(c, Document(id, date, {{item ? item : item_, qty, price}}));
        });
    }
    void Sale(int64_t id, const std::string& date, double qty, int64_t item = 0) {
        Run([&](db::Conn& c) {
            return services::CreateFromInvoice(c, Document(id, date, {{item ? item : item_, qty, 0}}));
        });
    }
    void Undo(StockFilter f) {
        Run([&](db::Conn& c) { return services::DeleteStockMovements(c, f); });
    }
    int64_t item_ = 0, store_ = 0;
};

TEST_F(StockLedgerTest, WorkedExampleStepByStep) {
    struct Step {
        std::function<void()> event;
        V ledger;
    };
    const std::vector<Step> steps = {
        {[&] { Purchase(1, "2024-01-05", 10, 2); }, {"2024-01-05 P1 10@2/0"}},
        {[&] { Purchase(2, "2024-01-08", 10, 3); }, {"2024-01-05 P1 10@2/0", "2024-01-08 P2 10@3/0"}},
        {[&] { Sale(1, "2024-01-10", 12); },
         {"2024-01-05 P1 10@2/10", "2024-01-08 P2 10@3/2", "2024-01-10 I1 -10@2/0", "2024-01-10 I1 -2@3/0"}},
        {[&] { Sale(2, "2024-01-12", 9); },
         {"2024-01-05 P1 10@2/10", "2024-01-08 P2 10@3/10", "2024-01-10 I1 -10@2/0", "2024-01-10 I1 -2@3/0",
          "2024-01-12 I2 -8@3/0", "2024-01-12 I2 -1@0/0 open"}},
        {[&] { Purchase(3, "2024-01-20", 5, 4); },
         {"2024-01-05 P1 10@2/10", "2024-01-08 P2 10@3/10", "2024-01-10 I1 -10@2/0", "2024-01-10 I1 -2@3/0",
          "2024-01-12 I2 -8@3/0", "2024-01-12 I2 -1@4/0", "2024-01-20 P3 5@4/1"}},
        // Unconfirming I1 gives its 12 back to the newest consumed layers.
        {[&] { Undo({.InvoiceID = 1}); },
         {"2024-01-05 P1 10@2/9", "2024-01-08 P2 10@3/0", "2024-01-12 I2 -8@3/0", "2024-01-12 I2 -1@4/0",
          "2024-01-20 P3 5@4/0"}},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        steps[i].event();
        EXPECT_EQ(Ledger(item_), steps[i].ledger) << "after step " << i + 1;
    }
}

TEST_F(StockLedgerTest, EqualPricesMergeIntoOneOut) {
    Purchase(1, "2024-02-01", 3, 2);
    Purchase(2, "2024-02-02", 4, 2);
    Purchase(3, "2024-02-03", 5, 2.5);
    Sale(1, "2024-02-04", 9);
    EXPECT_EQ(Ledger(item_), (V{"2024-02-01 P1 3@2/3", "2024-02-02 P2 4@2/4", "2024-02-03 P3 5@2.5/2",
                                "2024-02-04 I1 -7@2/0", "2024-02-04 I1 -2@2.5/0"}));
}

// A layer at price 0 (a returned sale) covers later sales at 0; those outs
// are covered and no later run takes them up again.
TEST_F(StockLedgerTest, AReturnAtPriceZeroIsConsumedOnce) {
    Sale(1, "2024-03-01", -2);  // a return
    Sale(2, "2024-03-02", 1);
    Purchase(1, "2024-03-03", 5, 3);
    Purchase(2, "2024-03-04", 1, 3);
    EXPECT_EQ(Ledger(item_), (V{"2024-03-01 I1 2@0/1", "2024-03-02 I2 -1@0/0", "2024-03-03 P1 5@3/0",
                                "2024-03-04 P2 1@3/0"}));
    Sale(3, "2024-03-05", 2);
    EXPECT_EQ(Ledger(item_), (V{"2024-03-01 I1 2@0/2", "2024-03-02 I2 -1@0/0", "2024-03-03 P1 5@3/1",
                                "2024-03-04 P2 1@3/0", "2024-03-05 I3 -1@0/0", "2024-03-05 I3 -1@3/0"}));
}

// Only what layers covered goes back: the uncovered part of a sale took
// nothing, so an older consumed layer keeps its consumption.
TEST_F(StockLedgerTest, UndoingAPartlyUncoveredSaleGivesBackOnlyTheCoveredPart) {
    Purchase(1, "2024-04-01", 4, 1);
    Sale(1, "2024-04-02", 4);
    Purchase(2, "2024-04-03", 3, 2);
    Sale(2, "2024-04-04", 5);
    EXPECT_EQ(Ledger(item_), (V{"2024-04-01 P1 4@1/4", "2024-04-02 I1 -4@1/0", "2024-04-03 P2 3@2/3",
                                "2024-04-04 I2 -3@2/0", "2024-04-04 I2 -2@0/0 open"}));
    Undo({.InvoiceID = 2});
    EXPECT_EQ(Ledger(item_), (V{"2024-04-01 P1 4@1/4", "2024-04-02 I1 -4@1/0", "2024-04-03 P2 3@2/0"}));
    // A sale nothing ever covered gives nothing back.
    Sale(3, "2024-04-05", 3);
    Sale(4, "2024-04-06", 2);
    Undo({.InvoiceID = 4});
    EXPECT_EQ(Ledger(item_), (V{"2024-04-01 P1 4@1/4", "2024-04-02 I1 -4@1/0", "2024-04-03 P2 3@2/3",
                                "2024-04-05 I3 -3@2/0"}));
}

TEST_F(StockLedgerTest, LaterLayersCoverEarlierOutsAndSpanThreePrices) {
    Sale(1, "2024-05-01", 6);
    EXPECT_EQ(Ledger(item_), (V{"2024-05-01 I1 -6@0/0 open"}));
    Run([&](db::Conn& c) {
        return services::CreateFromPurchase(
            c, Document(1, "2024-05-09", {{item_, 2, 1}, {item_, 2, 1.5}, {item_, 1, 2}}));
    });
    EXPECT_EQ(Ledger(item_), (V{"2024-05-01 I1 -2@1/0", "2024-05-01 I1 -2@1.5/0", "2024-05-01 I1 -1@2/0",
                                "2024-05-01 I1 -1@0/0 open", "2024-05-09 P1 2@1/2", "2024-05-09 P1 2@1.5/2",
                                "2024-05-09 P1 1@2/1"}));
}

// Quantities are exact to 6 decimals: 0.1 + 0.2 consumed by 0.3 leaves no
// residue open, and a later sale is not costed against one.
TEST_F(StockLedgerTest, DecimalQuantitiesLeaveNoResidue) {
    Purchase(1, "2024-06-01", 0.1, 2);
    Purchase(2, "2024-06-02", 0.2, 2);
    Sale(1, "2024-06-03", 0.3);
    Sale(2, "2024-06-04", 1);
    EXPECT_EQ(Ledger(item_), (V{"2024-06-01 P1 0.1@2/0.1", "2024-06-02 P2 0.2@2/0.2",
                                "2024-06-03 I1 -0.3@2/0", "2024-06-04 I2 -1@0/0 open"}));
    EXPECT_EQ(SqlInt("SELECT count(*) FROM stock_movements WHERE quantity > 0 AND quantity <> quantity_out"),
              0);
}

// Eleven layers of 1e12 units hold 1.1e19 millionths, past 64 bits. A sale
// of most of them, as ten rows or as one row whose out merges across the
// layers at one price, consumes them exactly, and its undo gives every unit back.
TEST_F(StockLedgerTest, StockPastSixtyFourBitsIsCostedAndGivenBackExactly) {
    struct Case {
        std::vector<double> sale;  // its rows
        std::string last_layer;    // the one at 3 after the sale
        V outs;
    };
    const std::vector<Case> cases = {
        {std::vector<double>(10, 1e12), "P1 1e+12@3/0", V(10, "I1 -1e+12@2/0")},
        {{1.05e13}, "P1 1e+12@3/5e+11", {"I1 -1e+13@2/0", "I1 -5e+11@3/0"}},
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& t = cases[k];
        const int64_t item = AddItem("Bulk " + std::to_string(k));
        std::vector<Line> bought(10, {item, 1e12, 2}), sold;
        bought.push_back({item, 1e12, 3});
        for (double q : t.sale) sold.push_back({item, q, 0});
        Run([&](db::Conn& c) { return services::CreateFromPurchase(c, Document(1, "2024-10-01", bought)); });
        Run([&](db::Conn& c) { return services::CreateFromInvoice(c, Document(1, "2024-10-02", sold)); });
        V expected(10, "2024-10-01 P1 1e+12@2/1e+12");
        expected.push_back("2024-10-01 " + t.last_layer);
        for (const auto& out : t.outs) expected.push_back("2024-10-02 " + out);
        EXPECT_EQ(Ledger(item), expected) << "case " << k;
        // Exact to the unit, beyond what the printed ledger shows.
        EXPECT_EQ(SqlInt("SELECT count(*) FROM stock_movements WHERE item_id = " + std::to_string(item) +
                         " AND (quantity_out NOT IN (0, 5e11, 1e12) OR quantity NOT IN (1e12, -1e12, "
                         "-1e13, -5e11))"),
                  0)
            << "case " << k;

        Undo({.InvoiceID = 1});
        V back(10, "2024-10-01 P1 1e+12@2/0");
        back.push_back("2024-10-01 P1 1e+12@3/0");
        EXPECT_EQ(Ledger(item), back) << "case " << k;
    }
}

TEST_F(StockLedgerTest, RowsChooseTheirWarehouse) {
    int64_t second = AddWarehouse("Second");
    int64_t third = AddWarehouse("Third");
    Sql("INSERT INTO product_groups (name, warehouse_id) VALUES ('Grouped', " + std::to_string(second) + ")");
    int64_t grouped = AddItem("Grouped", "I", "", SqlInt("SELECT max(id) FROM product_groups"));
    int64_t service = AddItem("Service", "S");
    auto doc = Document(1, "2024-07-01", {{item_, 1, 1}, {grouped, 1, 1}, {service, 1, 1}});
    doc.Rows[1].ProductGroupID = SqlInt("SELECT max(id) FROM product_groups");
    doc.Rows[2].ItemType = "S";
    Run([&](db::Conn& c) { return services::CreateFromPurchase(c, doc); });
    doc.ID = 2;
    doc.WarehouseID = third;
    Run([&](db::Conn& c) { return services::CreateFromPurchase(c, doc); });
    const std::string w1 = " w" + std::to_string(store_), w2 = " w" + std::to_string(second),
                      w3 = " w" + std::to_string(third);
    EXPECT_EQ(Ledger(0, true), (V{"2024-07-01 P1 1@1/0" + w1, "2024-07-01 P1 1@1/0" + w2,
                                  "2024-07-01 P2 1@1/0" + w3, "2024-07-01 P2 1@1/0" + w3}));
}

TEST_F(StockLedgerTest, ReceiptsAndStocktakingShortagesAreCostedLive) {
    Purchase(1, "2024-08-01", 5, 2);
    Run([&](db::Conn& c) {
        return services::CreateFromSalesReceipt(c, Document(1, "2024-08-02", {{item_, 1, 0}}));
    });
    // A shortage takes the layer's cost; a surplus is a layer at its own price.
    Run([&](db::Conn& c) {
        auto doc = Document(1, "2024-08-03", {{item_, -2, 9}}, store_);
        return services::CreateFromStockTaking(c, doc);
    });
    Run([&](db::Conn& c) {
        return services::CreateFromStockTaking(c, Document(2, "2024-08-04", {{item_, 3, 2.5}}, store_));
    });
    EXPECT_EQ(Ledger(item_), (V{"2024-08-01 P1 5@2/3", "2024-08-02 R1 -1@2/0", "2024-08-03 S1 -2@2/0",
                                "2024-08-04 S2 3@2.5/0"}));
    // A shortage spanning the layers is cut per price; one that no layer
    // covers keeps its own price until a layer does.
    Run([&](db::Conn& c) {
        return services::CreateFromStockTaking(c, Document(3, "2024-08-05", {{item_, -5, 7}}, store_));
    });
    Run([&](db::Conn& c) {
        return services::CreateFromStockTaking(c, Document(4, "2024-08-06", {{item_, -1, 7}}, store_));
    });
    auto ledger = Ledger(item_);
    ASSERT_EQ(ledger.size(), 7u);
    EXPECT_EQ((V{ledger[4], ledger[5], ledger[6]}),
              (V{"2024-08-05 S3 -2@2/0", "2024-08-05 S3 -3@2.5/0", "2024-08-06 S4 -1@7/0 open"}));
    Purchase(2, "2024-08-07", 1, 4);
    EXPECT_EQ(Ledger(item_)[6], "2024-08-06 S4 -1@4/0");

    auto moves =
        database().read([&](db::Conn& c) { return services::GetStockMovements(c, "2024-08-03", 0); });
    ASSERT_TRUE(moves);
    EXPECT_EQ(moves->size(), 3u);
}

TEST_F(StockLedgerTest, NothingIsRecordedWithoutAWarehouseOrAFilter) {
    Sql("DELETE FROM warehouses");
    Purchase(1, "2024-09-01", 5, 2);
    Sale(1, "2024-09-02", 1);
    EXPECT_TRUE(Ledger().empty());
    Sql("INSERT INTO warehouses (name) VALUES ('Back')");
    Purchase(1, "2024-09-01", 5, 2);
    Undo({});
    EXPECT_EQ(Ledger().size(), 1u);
}

}  // namespace
}  // namespace tolva::test
