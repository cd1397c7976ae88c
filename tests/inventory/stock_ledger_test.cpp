// The stock ledger's entry points and their first-in, first-out costing, fed
// directly with documents built here (the document services call the same
// entry points inside their own transactions).
#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "api/db/try.h"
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
        // Unconfirming I1 costs the later sale again from the oldest layer.
        {[&] { Undo({.InvoiceID = 1}); },
         {"2024-01-05 P1 10@2/9", "2024-01-08 P2 10@3/0", "2024-01-12 I2 -9@2/0", "2024-01-20 P3 5@4/0"}},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        steps[i].event();
        EXPECT_EQ(Ledger(item_), steps[i].ledger) << "after step " << i + 1;
    }
}

// An out is cut into one row per layer it took from, equal prices or not:
// each row names its layer, so that what it took can go back exactly.
TEST_F(StockLedgerTest, AnOutIsCutPerLayerItTookFrom) {
    Purchase(1, "2024-02-01", 3, 2);
    Purchase(2, "2024-02-02", 4, 2);
    Purchase(3, "2024-02-03", 5, 2.5);
    Sale(1, "2024-02-04", 9);
    EXPECT_EQ(Ledger(item_), (V{"2024-02-01 P1 3@2/3", "2024-02-02 P2 4@2/4", "2024-02-03 P3 5@2.5/2",
                                "2024-02-04 I1 -3@2/0", "2024-02-04 I1 -4@2/0", "2024-02-04 I1 -2@2.5/0"}));
    EXPECT_EQ(
        SqlInt("SELECT count(*) FROM stock_movements o JOIN stock_movements l ON l.id = o.layer_id WHERE "
               "o.quantity < 0 AND l.price = o.price AND l.quantity_out >= -o.quantity"),
        3);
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
    EXPECT_EQ(Ledger(item_),
              (V{"2024-06-01 P1 0.1@2/0.1", "2024-06-02 P2 0.2@2/0.2", "2024-06-03 I1 -0.1@2/0",
                 "2024-06-03 I1 -0.2@2/0", "2024-06-04 I2 -1@0/0 open"}));
    EXPECT_EQ(SqlInt("SELECT count(*) FROM stock_movements WHERE quantity > 0 AND quantity <> quantity_out"),
              0);
}

// Eleven layers of 1e12 units hold 1.1e19 millionths, past 64 bits. A sale
// of most of them, as ten rows (one out of the document) or as one row,
// consumes them exactly, and its undo gives every unit back.
TEST_F(StockLedgerTest, StockPastSixtyFourBitsIsCostedAndGivenBackExactly) {
    struct Case {
        std::vector<double> sale;  // its rows
        std::string last_layer;    // the one at 3 after the sale
        V outs;
    };
    const std::vector<Case> cases = {
        {std::vector<double>(10, 1e12), "P1 1e+12@3/0", V(10, "I1 -1e+12@2/0")},
        {{1.05e13},
         "P1 1e+12@3/5e+11",
         [] {
             V outs(10, "I1 -1e+12@2/0");
             outs.push_back("I1 -5e+11@3/0");
             return outs;
         }()},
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
    // A shortage spanning the layers is cut per layer; one that no layer
    // covers waits at 0 until a layer does.
    Run([&](db::Conn& c) {
        return services::CreateFromStockTaking(c, Document(3, "2024-08-05", {{item_, -5, 7}}, store_));
    });
    Run([&](db::Conn& c) {
        return services::CreateFromStockTaking(c, Document(4, "2024-08-06", {{item_, -1, 7}}, store_));
    });
    auto ledger = Ledger(item_);
    ASSERT_EQ(ledger.size(), 7u);
    EXPECT_EQ((V{ledger[4], ledger[5], ledger[6]}),
              (V{"2024-08-05 S3 -2@2/0", "2024-08-05 S3 -3@2.5/0", "2024-08-06 S4 -1@0/0 open"}));
    Purchase(2, "2024-08-07", 1, 4);
    EXPECT_EQ(Ledger(item_)[6], "2024-08-06 S4 -1@4/0");

    auto moves =
        database().read([&](db::Conn& c) { return services::GetStockMovements(c, "2024-08-03", 0); });
    ASSERT_TRUE(moves);
    EXPECT_EQ(moves->size(), 3u);
}

// The ledger is what the ledger's order (date, then the document's key) makes
// of the documents held, whatever order they were recorded in and whatever was
// taken back and recorded again meanwhile: a purchase dated before recorded
// sales costs them again, and so does a sale recorded after later ones.
// Documents of every kind for the tests of the ledger's order: a purchase
// dated before the others, sales, a transfer to a second warehouse and a
// count's shortage, recorded for one item.
class StockLedgerOrderTest : public StockLedgerTest {
  protected:
    void SetUp() override {
        StockLedgerTest::SetUp();
        if (HasFatalFailure()) return;
        annex_ = AddWarehouse("Annex");
    }
    struct Doc {
        char kind;  // P purchase, I invoice, R receipt, W transfer to the annex, S stocktaking
        int64_t id;
        std::string date;
        double quantity, price;
    };
    const std::vector<Doc> docs_ = {
        {'P', 3, "2024-10-30", 10, 40}, {'P', 1, "2024-11-01", 100, 50}, {'P', 2, "2024-11-02", 60, 55.55},
        {'R', 1, "2024-11-02", 70, 0},  {'I', 1, "2024-11-03", 20, 0},   {'I', 2, "2024-11-03", 15, 0},
        {'W', 1, "2024-11-04", 30, 0},  {'S', 1, "2024-11-05", -40, 9},  {'I', 3, "2024-11-06", 50, 0},
    };
    db::Status RecordOn(db::Conn& c, int64_t item, const Doc& d) {
        auto doc = Document(d.id, d.date, {{item, d.quantity, d.price}}, store_);
        switch (d.kind) {
            case 'P':
                return services::CreateFromPurchase(c, doc);
            case 'I':
                return services::CreateFromInvoice(c, doc);
            case 'R':
                return services::CreateFromSalesReceipt(c, doc);
            case 'S':
                return services::CreateFromStockTaking(c, doc);
            default:
                doc.FromWarehouseID = store_;
                doc.ToWarehouseID = annex_;
                return services::CreateFromWaybill(c, doc);
        }
    }
    db::Status TakeOn(db::Conn& c, int64_t item, const Doc& d) {
        StockFilter f{.ItemID = item};
        (d.kind == 'P'   ? f.PurchaseInvoiceID
         : d.kind == 'I' ? f.InvoiceID
         : d.kind == 'R' ? f.SalesReceiptID
         : d.kind == 'W' ? f.WaybillID
                         : f.StocktakingID) = d.id;
        return services::DeleteStockMovements(c, f);
    }
    void Record(int64_t item, const Doc& d) {
        Run([&](db::Conn& c) { return RecordOn(c, item, d); });
    }
    void Take(int64_t item, const Doc& d) {
        Run([&](db::Conn& c) { return TakeOn(c, item, d); });
    }
    int64_t annex_ = 0;
};

TEST_F(StockLedgerOrderTest, TheSameDocumentsInAnyOrderMakeTheSameLedger) {
    // Recorded in the ledger's order, the costs are first in, first out by
    // hand: the receipt takes P3 and 60 of P1; the invoices 35 of P1 at 50;
    // the transfer P1's last 5 and 25 of P2, which enter the annex at those
    // prices; the shortage P2's last 35 and the first 5 of the annex; the last
    // sale the annex's 25 at 55.55, and 25 wait.
    for (const Doc& d : docs_) Record(item_, d);
    const V wanted = Ledger(item_, true);
    const std::string main = " w" + std::to_string(store_), side = " w" + std::to_string(annex_);
    EXPECT_EQ(wanted, (V{"2024-10-30 P3 10@40/10" + main, "2024-11-01 P1 100@50/100" + main,
                         "2024-11-02 P2 60@55.55/60" + main, "2024-11-02 R1 -10@40/0" + main,
                         "2024-11-02 R1 -60@50/0" + main, "2024-11-03 I1 -20@50/0" + main,
                         "2024-11-03 I2 -15@50/0" + main, "2024-11-04 W1 -5@50/0" + main,
                         "2024-11-04 W1 -25@55.55/0" + main, "2024-11-04 W1 5@50/5" + side,
                         "2024-11-04 W1 25@55.55/25" + side, "2024-11-05 S1 -35@55.55/0" + main,
                         "2024-11-05 S1 -5@50/0" + main, "2024-11-06 I3 -25@55.55/0" + main,
                         "2024-11-06 I3 -25@0/0 open" + main}));

    std::vector<std::vector<size_t>> orders;
    std::vector<size_t> order(docs_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    orders.push_back({order.rbegin(), order.rend()});
    std::mt19937 shuffle(98);
    for (int k = 0; k < 6; ++k) {
        std::shuffle(order.begin(), order.end(), shuffle);
        orders.push_back(order);
    }
    for (size_t k = 0; k < orders.size(); ++k) {
        SCOPED_TRACE("order " + std::to_string(k));
        const int64_t item = AddItem("Bolt " + std::to_string(k));
        for (size_t i : orders[k]) Record(item, docs_[i]);
        // The first one recorded taken back and recorded again, and a
        // middle one taken back meanwhile.
        Take(item, docs_[orders[k].front()]);
        Take(item, docs_[orders[k][4]]);
        Record(item, docs_[orders[k][4]]);
        Record(item, docs_[orders[k].front()]);
        EXPECT_EQ(Ledger(item, true), wanted);

        // The same as one page received, its costing deferred to the page's
        // end: half recorded before, the rest and a take-back in the page.
        const int64_t paged = AddItem("Nut " + std::to_string(k));
        for (size_t i = 0; i < 4; ++i) Record(paged, docs_[orders[k][i]]);
        Run([&](db::Conn& c) {
            return services::WithStockCostsDeferred(c, [&]() -> db::Status {
                for (size_t i = 4; i < orders[k].size(); ++i) TRY(RecordOn(c, paged, docs_[orders[k][i]]));
                TRY(TakeOn(c, paged, docs_[orders[k][1]]));
                return RecordOn(c, paged, docs_[orders[k][1]]);
            });
        });
        EXPECT_EQ(Ledger(paged, true), wanted);
    }
}

// What an earlier version recorded (ordered by date and local id, costed as
// each machine learnt of its documents) is keyed and costed in the ledger's
// order when the database is opened, once.
TEST_F(StockLedgerOrderTest, AnEarlierVersionsMovementsAreCostedInTheLedgersOrderOnce) {
    for (const Doc& d : docs_) Record(item_, d);
    const V wanted = Ledger(item_, true);
    // As an earlier version may have left them: no keys, no layers named,
    // other costs, a transfer's arrival merged and a sale cut elsewhere.
    Sql("UPDATE stock_movements SET cost_key = '', cost_seq = 0, layer_id = 0");
    Sql("UPDATE stock_movements SET price = 7, quantity_out = 0 WHERE quantity < 0 OR waybill_id > 0");
    Sql("UPDATE stock_movements SET quantity_out = 1 WHERE purchase_invoice_id = 2");
    Sql("UPDATE stock_movements SET quantity = 30 WHERE waybill_id = 1 AND quantity = 5");
    Sql("DELETE FROM stock_movements WHERE waybill_id = 1 AND quantity = 25");
    Sql("UPDATE stock_movements SET quantity = -70 WHERE sales_receipt_id = 1 AND quantity = -10");
    Sql("DELETE FROM stock_movements WHERE sales_receipt_id = 1 AND quantity = -60");
    ASSERT_NE(Ledger(item_, true), wanted);
    ASSERT_TRUE(services::KeyEarlierMovements(database()));
    EXPECT_EQ(Ledger(item_, true), wanted);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM stock_movements WHERE cost_key = ''"), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM sqlite_master WHERE name IN ('idx_stock_open_layers', "
                     "'idx_stock_uncovered_outs', 'idx_stock_consumed_layers')"),
              0);
    // Nothing is left to do: a second opening changes nothing.
    const int64_t edited = SqlInt("SELECT max(edited) FROM stock_movements");
    Sql("UPDATE stock_movements SET edited = 0");
    ASSERT_TRUE(services::KeyEarlierMovements(database()));
    EXPECT_EQ(SqlInt("SELECT max(edited) FROM stock_movements"), 0);
    EXPECT_GT(edited, 0);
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
