// The inventory, inventory movement and cost-of-goods reports over documents
// whose movements the stock ledger recorded: what counts (confirmed, live,
// dated in range), how sales and waybill lines are valued, the warehouse
// filter and the running figures.
#include <ctime>
#include <string>
#include <vector>

#include "api/helpers/dates.h"
#include "tests/inventory/inventory_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

// Keeps two records in step: the document tables, and the stock ledger with its movements.
// Purchase and Sale write both for a confirmed document, while Store writes the document alone,
// which lets a test set up a document the ledger knows nothing of. Report fetches a report's rows
// as JSON, and Stock shortens those of the inventory report to text.
class InventoryReportsTest : public InventoryTest {
  protected:
    void SetUp() override {
        InventoryTest::SetUp();
        // Without this check a failed base SetUp would go on into SQL and requests that need its
        // company.
        if (HasFatalFailure()) return;
        // The three tables get both contact columns, so Store can fill either one by name. A table
        // that already exists is left alone.
        for (std::string doc : {"purchase_invoices", "invoices", "sales_receipts"})
            Sql("CREATE TABLE IF NOT EXISTS " + doc +
                " (id integer primary key, number varchar(20), date varchar(10), status varchar(1), "
                "vendor_id integer, customer_id integer, warehouse_id integer, deleted datetime)");
        for (auto [rows, link] :
             {std::pair{"purchase_invoice_rows", "purchase_invoice_id"},
              std::pair{"invoice_rows", "invoice_id"}, std::pair{"sales_receipt_rows", "sales_receipt_id"}})
            Sql(std::string("CREATE TABLE IF NOT EXISTS ") + rows + " (id integer primary key, " + link +
                " integer, item_id integer, price double, quantity double)");
        bolt_ = AddItem("Bolt", "I", "B-1");
        nut_ = AddItem("Nut", "I", "N-1");
        // A service has no stock: the first test buys it and expects no row for it.
        service_ = AddItem("Fitting", "S");
        // Main comes before Side, and the first test expects stock moved without a warehouse to be
        // found under Main.
        main_ = AddWarehouse("Main");
        side_ = AddWarehouse("Side");
    }

    // A document and its rows; a confirmed one ("O", "P") also moves stock
    // through the ledger, in `warehouse` when given.
    void Purchase(int64_t id, const std::string& date, const std::string& status,
                  const std::vector<Line>& lines, int64_t warehouse = 0, bool deleted = false) {
        // The document is stored before the ledger is called, and also when it is a draft or
        // deleted, so that the reports have something to leave out.
        Store("purchase_invoices", "vendor_id", "purchase_invoice_rows", "purchase_invoice_id", id, date,
              status, lines, deleted);
        // A draft or deleted purchase stops here and gets no movements.
        if (status == "D" || deleted) return;
        Run([&](db::Conn& c) {
            return services::CreateFromPurchase(c, Document(id, date, lines, warehouse));
        });
    }
    void Sale(const std::string& kind, int64_t id, const std::string& date, const std::string& status,
              const std::vector<Line>& lines, int64_t warehouse = 0) {
        // Any kind other than "invoice" is taken as a sales receipt.
        const bool invoice = kind == "invoice";
        Store(invoice ? "invoices" : "sales_receipts", "customer_id",
              invoice ? "invoice_rows" : "sales_receipt_rows", invoice ? "invoice_id" : "sales_receipt_id",
              id, date, status, lines, false);
        if (status == "D") return;
        Run([&](db::Conn& c) {
            // Sale lines in these tests mostly give no price and so carry 0; the cost expected of
            // them comes from the purchases they draw on, not from the line.
            auto doc = Document(id, date, lines, warehouse);
            return invoice ? services::CreateFromInvoice(c, doc) : services::CreateFromSalesReceipt(c, doc);
        });
    }
    void Store(const std::string& table, const std::string& contact, const std::string& rows,
               const std::string& link, int64_t id, const std::string& date, const std::string& status,
               const std::vector<Line>& lines, bool deleted) {
        // The warehouse is not stored with the document; it reaches the ledger through Document
        // alone. Both vendor and customer columns take customer_, so a test that wants a name in
        // the report must set it before storing.
        Sql("INSERT INTO " + table + " (id, number, date, status, " + contact + ", deleted) VALUES (" +
            std::to_string(id) + ", 'N" + std::to_string(id) + "', '" + date + "', '" + status + "', " +
            std::to_string(customer_) + ", " + (deleted ? "'2024-01-01T00:00:00Z'" : "NULL") + ")");
        for (const auto& l : lines)
            Sql("INSERT INTO " + rows + " (" + link + ", item_id, quantity, price) VALUES (" +
                std::to_string(id) + ", " + std::to_string(l.item) + ", " + std::to_string(l.quantity) +
                ", " + std::to_string(l.price) + ")");
    }
    // A confirmed waybill through the API.
    void MoveStock(const std::string& date, int64_t item, double quantity, int64_t from, int64_t to) {
        // The tests that call this first give the administrator a waybill sequence.
        auto a = Post("/waybills?confirm=1", {{"date", date},
                                              {"from_warehouse_id", from},
                                              {"to_warehouse_id", to},
                                              {"rows", {{{"item_id", item}, {"quantity", quantity}}}}});
        ASSERT_EQ(a.api_status(), 0) << a.body;
    }
    json Report(const std::string& path) {
        auto a = Get(path);
        // EXPECT, since a function that returns a value cannot use ASSERT; a failed request still
        // hands its result to the caller.
        EXPECT_EQ(a.api_status(), 0) << path << ": " << a.body;
        EXPECT_TRUE(a.result().is_array()) << path << ": " << a.body;
        return a.result();
    }
    // "name quantity value" per row of /inventoryreport.
    std::vector<std::string> Stock(const std::string& query) {
        std::vector<std::string> out;
        for (const auto& r : Report("/inventoryreport" + query)) {
            char buf[120];
            // %g rounds to six significant digits, so 0.30000000000000004 would pass as 0.3 here.
            // Tests of exact sums read the numbers from Report instead.
            std::snprintf(buf, sizeof buf, "%s %g %g", r["item_name"].get<std::string>().c_str(),
                          r["quantity"].get<double>(), r["in_money"].get<double>());
            out.push_back(buf);
            // The inventory report has these two keys in its rows but leaves them at 0.
            EXPECT_EQ(r["price"], 0);
            EXPECT_EQ(r["document_id"], 0);
        }
        return out;
    }

    // Ids set by SetUp, apart from customer_, which stays 0 (no contact) unless a test sets it.
    int64_t bolt_ = 0, nut_ = 0, service_ = 0, main_ = 0, side_ = 0, customer_ = 0;
};

using V = std::vector<std::string>;

// One set of documents is read at several dates and warehouses. Purchase 5 is stored last but
// dated first, so the ids do not follow the dates.
TEST_F(InventoryReportsTest, StockAtADateCountsConfirmedLiveDocumentsUpToIt) {
    Purchase(1, "2024-01-10", "O", {{bolt_, 10, 2}, {service_, 4, 1}});
    Purchase(2, "2024-01-20", "P", {{bolt_, 10, 3}});
    Purchase(3, "2024-01-21", "D", {{bolt_, 100, 9}});                       // a draft never counts
    Purchase(4, "2024-01-22", "O", {{bolt_, 100, 9}}, 0, /*deleted=*/true);  // nor a deleted one
    Purchase(5, "2024-01-05", "O", {{nut_, 5, 1}});
    Sale("invoice", 1, "2024-02-01", "O", {{bolt_, 12}, {nut_, 5}});
    Sale("invoice", 2, "2024-02-01", "D", {{bolt_, 3}});

    // 10 at 2 and 10 at 3 make 20 worth 50; the invoices of February are still to come.
    EXPECT_EQ(Stock("?date=2024-01-31"), (V{"Bolt 20 50", "Nut 5 5"}));
    // The invoice of the report date counts; its 12 were costed 10@2 and 2@3.
    // The nut is at 0 and left out.
    EXPECT_EQ(Stock("?date=2024-02-01"), (V{"Bolt 8 24"}));
    // No document here names a warehouse, yet Main holds all the stock and Side none.
    EXPECT_EQ(Stock("?date=2024-02-01&warehouse_id=" + std::to_string(main_)), (V{"Bolt 8 24"}));
    EXPECT_EQ(Stock("?date=2024-02-01&warehouse_id=" + std::to_string(side_)), V{});
    EXPECT_EQ(Stock("?date=2024-02-01&warehouse_id=x"), (V{"Bolt 8 24"}));  // no number: every warehouse
    // Before the first purchase the report is an empty list, not an error.
    EXPECT_EQ(Stock("?date=2023-12-31"), V{});

    auto bad = Get("/inventoryreport?date=2024-02-30");
    // February 30 does not exist. The expected text comes from the date helper itself, so the test
    // holds if the wording changes.
    EXPECT_EQ(bad.error_reason(), helpers::GetISO8601Date("2024-02-30").error());
}

// Purchase and sales invoices through their own routes: confirmed ones move
// and cost the stock, drafts do not.
TEST_F(InventoryReportsTest, ConfirmedInvoicesThroughTheirRoutes) {
    // All dates below are built on the current local year, so that the number sequence, valid for
    // that year, covers the invoices. tm_year counts from 1900.
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    const std::string year = std::to_string(tm.tm_year + 1900);
    // Adds an account directly and returns its id, read back as the highest one.
    auto account = [&](const std::string& name, const std::string& code, const std::string& type) {
        Sql("INSERT INTO accounts (name, code, type) VALUES ('" + name + "', '" + code + "', '" + type +
            "')");
        return SqlInt("SELECT max(id) FROM accounts");
    };
    const int64_t revenue = account("Sales", "4901", "ISR"), vat = account("Output VAT", "2901", "BSL");
    const std::string cost = std::to_string(account("Cost of sales", "5901", "ISE"));
    const std::string stock = std::to_string(account("Stock", "1901", "BSL"));
    // No WHERE: the bolt, the nut and the service all get these accounts.
    Sql("UPDATE items SET purchase_account_id = " + cost + ", inventory_account_id = " + stock);
    // A rate of 0 keeps tax out of the amounts.
    Sql("INSERT INTO taxes (name, type, staterate, totalrate, sales_account_id, purchase_account_id) VALUES "
        "('VAT 0', 'VAT', 0, 0, " +
        std::to_string(vat) + ", " + std::to_string(vat) + ")");
    const int64_t tax = SqlInt("SELECT max(id) FROM taxes");
    Sql("INSERT INTO contacts (name, is_customer) VALUES ('Buyer', 1)");
    const int64_t buyer = SqlInt("SELECT max(id) FROM contacts");
    Sql("INSERT INTO number_sequences (name, number_start, number_end, start_date, end_date, prefix, "
        "leading_zeros, current_number) VALUES ('Sales', 1, 1000, '" +
        year + "-01-01', '" + year + "-12-31', 'INV-', 0, 1)");
    // The newest sequence goes to all users, the administrator who sends the requests among them.
    Sql("UPDATE users SET invoice_sequence_id = (SELECT max(id) FROM number_sequences)");

    Sql("INSERT INTO contacts (name, is_vendor) VALUES ('Seller', 1)");
    const int64_t seller = SqlInt("SELECT max(id) FROM contacts");
    // A purchase is confirmed in the same request, by confirm=1. The ASSERT leaves the lambda, not
    // the test.
    auto purchase = [&](const std::string& number, const std::string& date, double quantity, double price,
                        bool confirm) {
        // The cost account was kept as text for the SQL above, so it is turned back into a number
        // for the JSON.
        json row = {{"description", "Bolts"},         {"price", price},
                    {"quantity", quantity},           {"tax_id", tax},
                    {"account_id", std::stoll(cost)}, {"item_id", bolt_}};
        auto a = Post(
            confirm ? "/purchaseinvoices?confirm=1" : "/purchaseinvoices",
            {{"number", number}, {"vendor_id", seller}, {"date", date}, {"duedate", date}, {"rows", {row}}});
        ASSERT_EQ(a.api_status(), 0) << a.body;
    };
    purchase("P1", year + "-01-10", 10, 2, true);
    purchase("P2", year + "-01-20", 10, 3, true);
    purchase("P3", year + "-01-25", 100, 9, false);  // a draft
    // A sales invoice takes two steps: it is first posted as a draft, then opened by its id.
    // Without the second step it stays a draft.
    auto invoice = [&](double quantity, bool confirm) {
        json row = {{"description", "Bolts"}, {"price", 5},      {"quantity", quantity}, {"tax_id", tax},
                    {"account_id", revenue},  {"item_id", bolt_}};
        auto a = Post("/invoices", {{"number", "draft"},
                                    {"customer_id", buyer},
                                    {"date", year + "-03-10"},
                                    {"duedate", year + "-03-20"},
                                    {"rows", {row}}});
        ASSERT_EQ(a.api_status(), 0) << a.body;
        if (!confirm) return;
        auto c = Put("/invoices/open/" + std::to_string(a.result()["id"].get<int64_t>()), json::object());
        ASSERT_EQ(c.api_status(), 0) << c.body;
    };
    invoice(12, true);
    invoice(5, false);

    // P1 and P2 give 20 + 30 = 50. P3, a draft of 100, would show at once if it counted.
    EXPECT_EQ(Stock("?date=" + year + "-03-09"), (V{"Bolt 20 50"}));
    // The opened invoice takes 10 at 2 and 2 at 3, 26 in all, and leaves 8 worth 24. The draft for
    // 5 takes nothing.
    EXPECT_EQ(Stock("?date=" + year + "-03-10"), (V{"Bolt 8 24"}));
    auto cogs = Report("/costofgoods?date_start=" + year + "-03-01&date_end=" + year + "-03-31");
    ASSERT_EQ(cogs.size(), 1u);
    EXPECT_EQ(cogs[0]["quantity_out"], 12);
    EXPECT_EQ(cogs[0]["quantity_out_money"], 26);
    // Nothing came in during March and 26 went out; the difference would be below 0, and the
    // report gives 0.
    EXPECT_EQ(cogs[0]["in_money"], 0);
    auto moves = Report("/inventorymovement?date_start=" + year + "-03-01&date_end=" + year + "-03-31");
    ASSERT_EQ(moves.size(), 1u);
    ASSERT_EQ(moves[0]["documents"].size(), 1u);
    EXPECT_EQ(moves[0]["documents"][0]["type"], "INVOICE");
    // The price is text with two decimals, so 2.1666... is rounded up.
    EXPECT_EQ(moves[0]["documents"][0]["item_price"], "2.17");  // 26 / 12
    EXPECT_EQ(moves[0]["documents"][0]["customer_name"], "Buyer");
}

TEST_F(InventoryReportsTest, SalesNotCostedWholeTakeTheAveragePrice) {
    Purchase(1, "2024-01-10", "O", {{bolt_, 10, 2}});
    Purchase(2, "2024-01-20", "O", {{bolt_, 10, 3}});
    // Stored without movements (as a ledger that recorded none): 12 at the
    // average of 2.50.
    Store("invoices", "customer_id", "invoice_rows", "invoice_id", 7, "2024-02-01", "O", {{bolt_, 12}},
          false);
    // 50 less 12 at 2.50 leaves 20. Costed first in, first out, the same sale would leave 24, so
    // the figure shows which rule was used.
    EXPECT_EQ(Stock("?date=2024-02-01"), (V{"Bolt 8 20"}));
}

TEST_F(InventoryReportsTest, WaybillsMoveValueBetweenWarehouses) {
    // Has to come before MoveStock, whose waybill takes its number from this sequence.
    GiveWaybillSequence();
    Purchase(1, "2024-01-10", "O", {{bolt_, 3, 2}}, main_);
    Purchase(2, "2024-01-11", "O", {{bolt_, 10, 2.5}}, main_);
    MoveStock("2024-02-01", bolt_, 5, main_, side_);  // 3@2 and 2@2.50 = 11
    const std::string at = "?date=2024-02-28&warehouse_id=";
    // The goods keep the cost they had in Main: 3 x 2 + 2 x 2.50 = 11, not 5 at an average price.
    EXPECT_EQ(Stock(at + std::to_string(side_)), (V{"Bolt 5 11"}));
    // What stays is 8 of the second purchase at 2.50.
    EXPECT_EQ(Stock(at + std::to_string(main_)), (V{"Bolt 8 20"}));
    EXPECT_EQ(Stock("?date=2024-02-28"), (V{"Bolt 13 31"}));

    // Cost of goods: without a warehouse the line goes both in and out.
    auto all = Report("/costofgoods?date_start=2024-02-01&date_end=2024-02-29");
    ASSERT_EQ(all.size(), 1u);
    // Both purchases are dated before the period, so their 13 worth 31 form the opening balance.
    EXPECT_EQ(all[0]["initial_balance"], 13);
    EXPECT_EQ(all[0]["initial_balance_in_money"], 31);
    EXPECT_EQ(all[0]["quantity_in"], 5);
    EXPECT_EQ(all[0]["quantity_in_money"], 11);
    EXPECT_EQ(all[0]["quantity_out"], 5);
    EXPECT_EQ(all[0]["quantity_out_money"], 11);
    EXPECT_EQ(all[0]["in_stock"], 13);
    // In this report in_money is what came in less what went out in the period, 11 - 11; the
    // opening 31 is not part of it.
    EXPECT_EQ(all[0]["in_money"], 0);
    auto side = Report("/costofgoods?date_start=2024-02-01&date_end=2024-02-29&warehouse_id=" +
                       std::to_string(side_));
    ASSERT_EQ(side.size(), 1u);
    // Seen from Side the waybill is a plain receipt: nothing before it, 5 in at 11 and nothing
    // out.
    EXPECT_EQ(side[0]["initial_balance"], 0);
    EXPECT_EQ(side[0]["quantity_out"], 0);
    EXPECT_EQ(side[0]["in_stock"], 5);
    EXPECT_EQ(side[0]["in_money"], 11);
}

TEST_F(InventoryReportsTest, MovementReportListsLinesWithRunningFigures) {
    GiveWaybillSequence();
    // The name is left empty, so the report has to build "Ana Cruz" from the first and last names.
    Sql("INSERT INTO contacts (id, name, first_name, last_name) VALUES (77, '', 'Ana', 'Cruz')");
    // Set before the first Purchase, because Store writes it into each document as it goes.
    customer_ = 77;
    Purchase(1, "2023-12-20", "O", {{bolt_, 4, 2}}, main_);  // opening
    // Adds 75 to the opening 8, which gives the 83 in the first line below.
    Purchase(2, "2024-01-10", "O", {{bolt_, 6, 12.5}}, main_);
    Purchase(3, "2024-01-11", "D", {{bolt_, 6, 12.5}}, main_);
    MoveStock("2024-01-15", bolt_, 2, main_, side_);             // 2@2
    Sale("receipt", 1, "2024-01-31", "O", {{bolt_, 3}}, main_);  // 2@2 + 1@12.50
    Sale("invoice", 1, "2024-02-01", "O", {{bolt_, 1}}, main_);  // after the period

    auto rows = Report("/inventorymovement?date_start=2024-01-01&date_end=2024-01-31");
    ASSERT_EQ(rows.size(), 1u);
    const auto& r = rows[0];
    EXPECT_EQ(r["item_name"], "Bolt");
    EXPECT_EQ(r["item_code"], "B-1");
    // The December purchase alone: 4 at 2.
    EXPECT_EQ(r["initial_balance"], 4);
    EXPECT_EQ(r["initial_money"], 8);
    // The opening balance carries the first day of the period, not the date of the purchase behind
    // it.
    EXPECT_EQ(r["initial_date"], "2024-01-01");
    // date type quantity_in quantiy_out item_price in_stock in_money customer
    V lines;
    for (const auto& d : r["documents"]) {
        char buf[200];
        // "quantiy_out" is the key as the report spells it; the lookup must match it letter for
        // letter. item_price is read as text, the other figures as numbers.
        std::snprintf(buf, sizeof buf, "%s %s %g %g %s %g %g %s", d["date"].get<std::string>().c_str(),
                      d["type"].get<std::string>().c_str(), d["quantity_in"].get<double>(),
                      d["quantiy_out"].get<double>(), d["item_price"].get<std::string>().c_str(),
                      d["in_stock"].get<double>(), d["in_money"].get<double>(),
                      d["customer_name"].get<std::string>().c_str());
        lines.push_back(buf);
    }
    // Without a warehouse the waybill shows twice, out then in, and changes nothing.
    EXPECT_EQ(lines,
              (V{"2024-01-10 PURCHASE 6 0 12.50 10 83 Ana Cruz", "2024-01-15 WAYBILL 0 2 2.00 8 79 ",
                 "2024-01-15 WAYBILL 2 0 2.00 10 83 ", "2024-01-31 RECEIPT 0 3 5.50 7 66.5 Ana Cruz"}));
    // The waybill counts in the totals on both sides: 6 + 2 in, worth 75 + 4 = 79, and 2 + 3 out,
    // worth 4 + 16.50 = 20.50.
    EXPECT_EQ(r["quantity_in_total"], 8);
    EXPECT_EQ(r["quantity_in_money_total"], 79);
    EXPECT_EQ(r["quantity_out_total"], 5);
    EXPECT_EQ(r["quantity_out_money_total"], 20.5);
    EXPECT_EQ(r["in_stock"], 7);
    // 8 + 79 - 20.50 = 66.50. Unlike the cost-of-goods report, this one includes the opening
    // value.
    EXPECT_EQ(r["in_money"], 66.5);

    // One warehouse: the waybill on its side only; the receipt moved stock
    // out of Main and so is not Side's.
    auto side = Report("/inventorymovement?date_start=2024-01-01&date_end=2024-01-31&warehouse_id=" +
                       std::to_string(side_));
    ASSERT_EQ(side.size(), 1u);
    ASSERT_EQ(side[0]["documents"].size(), 1u);
    // The 2 moved from Main at 2 each, hence the 4 below.
    EXPECT_EQ(side[0]["documents"][0]["quantity_in"], 2);
    EXPECT_EQ(side[0]["in_money"], 4);

    // An item with an opening balance and nothing in the period.
    auto later = Report("/inventorymovement?date_start=2024-03-01&date_end=2024-03-31&item_id=" +
                        std::to_string(bolt_));
    ASSERT_EQ(later.size(), 1u);
    // With no lines in the period the key holds null rather than an empty list, so a reader must
    // allow for both.
    EXPECT_TRUE(later[0]["documents"].is_null());
    // The 7 left at the end of January less the 1 invoiced on February 1.
    EXPECT_EQ(later[0]["in_stock"], 6);
    EXPECT_EQ(later[0]["in_stock"], later[0]["initial_balance"]);
    EXPECT_EQ(later[0]["in_money"], later[0]["initial_money"]);
    // The nut has neither an opening balance nor a line in the period, so it gets no row at all.
    EXPECT_EQ(Report("/inventorymovement?date_start=2024-03-01&date_end=2024-03-31&item_id=" +
                     std::to_string(nut_)),
              json::array());

    // The start date is valid, so the error has to come from the end date.
    EXPECT_EQ(Get("/inventorymovement?date_start=2024-01-01&date_end=bad").error_reason(),
              helpers::GetISO8601Date("bad").error());
}

// Checks both edges of the period and what in_money means when more goes out than comes in.
TEST_F(InventoryReportsTest, CostOfGoodsSold) {
    Purchase(1, "2023-12-20", "O", {{bolt_, 10, 2}});  // opening 10 at 20
    Purchase(2, "2024-01-01", "O", {{nut_, 2, 5}});    // on the start date: in the period
    // The bolts cost 8 x 2 = 16. The nut's whole stock of 2 leaves again.
    Sale("invoice", 1, "2024-01-15", "O", {{bolt_, 8}, {nut_, 2}});
    Purchase(3, "2024-02-01", "O", {{bolt_, 1, 1}});  // after the end

    auto rows = Report("/costofgoods?date_start=2024-01-01&date_end=2024-01-31");
    // The nut came in and went out within the period: closing stock 0, not listed.
    ASSERT_EQ(rows.size(), 1u);
    const auto& r = rows[0];
    EXPECT_EQ(r["id"], bolt_);
    EXPECT_EQ(r["sku"], "B-1");
    EXPECT_EQ(r["initial_balance"], 10);
    EXPECT_EQ(r["initial_balance_in_money"], 20);
    // The December purchase belongs to the opening balance and is not counted again as coming in.
    EXPECT_EQ(r["quantity_in"], 0);
    EXPECT_EQ(r["quantity_out"], 8);
    EXPECT_EQ(r["quantity_out_money"], 16);
    // 10 + 0 - 8. The quantity includes the opening stock, while the value below does not.
    EXPECT_EQ(r["in_stock"], 2);
    // More value went out than came in: 0, never negative, and no opening value.
    EXPECT_EQ(r["in_money"], 0);
    EXPECT_EQ(r["document_id"], 0);

    auto feb =
        Report("/costofgoods?date_start=2024-02-01&date_end=2024-02-29&item_id=" + std::to_string(bolt_));
    ASSERT_EQ(feb.size(), 1u);
    // January's closing stock opens February: 2 left at 2 each, worth 4.
    EXPECT_EQ(feb[0]["initial_balance"], 2);
    EXPECT_EQ(feb[0]["initial_balance_in_money"], 4);
    EXPECT_EQ(feb[0]["quantity_in_money"], 1);
    // Just the 1 bought in February at 1. With the opening 4 it would be 5, though the quantity
    // below does count the opening 2.
    EXPECT_EQ(feb[0]["in_money"], 1);
    EXPECT_EQ(feb[0]["in_stock"], 3);
}

// An item deleted on another machine keeps the stock the ledger holds of it:
// the reports list it under its name, marked deleted (a live item's row has
// no such key). An item deleted here takes its movements with it and leaves.
TEST_F(InventoryReportsTest, AnItemDeletedElsewhereKeepsItsStockOneDeletedHereLeaves) {
    // Both went up to the service once: a deletion keeps their rows.
    Sql("UPDATE items SET server_id = id + 100 WHERE id IN (" + std::to_string(bolt_) + ", " +
        std::to_string(nut_) + ")");
    // Named in Main so that the warehouse filter can be checked once the items are deleted.
    Purchase(1, "2024-01-10", "O", {{bolt_, 10, 2}, {nut_, 5, 1}}, main_);
    Sale("invoice", 1, "2024-01-20", "O", {{nut_, 2}}, main_);
    EXPECT_EQ(Stock("?date=2024-01-31"), (V{"Bolt 10 20", "Nut 3 3"}));
    // The key is missing altogether for a live item, not false.
    EXPECT_FALSE(Report("/inventoryreport?date=2024-01-31")[0].contains("deleted"));
    // The nut's deletion as a run stores it: the row kept, marked deleted, its movements kept.
    Sql("UPDATE items SET deleted = '2024-02-01T00:00:00Z' WHERE id = " + std::to_string(nut_));
    // The bolt goes through the API, which also removes its movements; the nut was marked by SQL
    // alone and so keeps them.
    auto gone = Del("/items/" + std::to_string(bolt_));
    ASSERT_EQ(gone.api_status(), 0) << gone.body;
    // The bolt's row is still there, marked deleted. What takes it out of the reports below is
    // therefore the loss of its movements, not of its row.
    EXPECT_EQ(
        SqlInt("SELECT count(*) FROM items WHERE deleted IS NOT NULL AND id = " + std::to_string(bolt_)), 1);

    // 5 bought less 2 sold, at 1 each.
    EXPECT_EQ(Stock("?date=2024-01-31"), (V{"Nut 3 3"}));
    EXPECT_EQ(Stock("?date=2024-01-31&warehouse_id=" + std::to_string(main_)), (V{"Nut 3 3"}));
    EXPECT_EQ(Report("/inventoryreport?date=2024-01-31")[0]["deleted"], true);
    auto movement = Report("/inventorymovement?date_start=2024-01-01&date_end=2024-01-31");
    ASSERT_EQ(movement.size(), 1u);
    EXPECT_EQ(movement[0]["item_name"], "Nut");
    EXPECT_EQ(movement[0]["deleted"], true);
    EXPECT_EQ(movement[0]["in_stock"], 3);
    auto cogs = Report("/costofgoods?date_start=2024-01-01&date_end=2024-01-31");
    ASSERT_EQ(cogs.size(), 1u);
    EXPECT_EQ(cogs[0]["name"], "Nut");
    EXPECT_EQ(cogs[0]["deleted"], true);
    // The 2 nuts sold before the deletion still count as cost.
    EXPECT_EQ(cogs[0]["quantity_out_money"], 2);
}

// Two rows of one item on a sales document share the document's movements
// by quantity: 6 out of 3@30, 3@40, 4@50 cost 210 (35 each) first in, first
// out, where the running average would say 41 each.
TEST_F(InventoryReportsTest, RepeatedItemRowsShareTheFirstInFirstOutCost) {
    // The bolt goes out on an invoice, the nut on a receipt.
    for (auto [item, first] : {std::pair{bolt_, 1}, std::pair{nut_, 4}}) {
        // Purchases share one table, so the bolt uses ids 1 to 3 and the nut 4 to 6. An item's
        // stock comes to 10 worth 90 + 120 + 200 = 410.
        Purchase(first, "2024-01-10", "O", {{item, 3, 30}});
        Purchase(first + 1, "2024-01-11", "O", {{item, 3, 40}});
        Purchase(first + 2, "2024-01-12", "O", {{item, 4, 50}});
    }
    // Both lines belong to one document for 6 in all, which uses up the layers at 30 and 40.
    Sale("invoice", 1, "2024-02-01", "O", {{bolt_, 4}, {bolt_, 2}});
    Sale("receipt", 1, "2024-02-01", "O", {{nut_, 4}, {nut_, 2}});

    // The 4 bought at 50 are left: 410 - 210 = 200. The average of 41 would leave 164.
    EXPECT_EQ(Stock("?date=2024-02-29"), (V{"Bolt 4 200", "Nut 4 200"}));
    auto cogs = Report("/costofgoods?date_start=2024-02-01&date_end=2024-02-29");
    ASSERT_EQ(cogs.size(), 2u);
    auto moves = Report("/inventorymovement?date_start=2024-02-01&date_end=2024-02-29");
    ASSERT_EQ(moves.size(), 2u);
    // Both items were bought and sold alike, so the invoice and the receipt must give the same
    // figures.
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(cogs[i]["name"]);
        EXPECT_EQ(cogs[i]["quantity_out"], 6);
        EXPECT_EQ(cogs[i]["quantity_out_money"], 210);
        V lines;
        // dump() writes the number as JSON, where a floating-point 140 would read "140.0"; the
        // comparison thus needs whole values to arrive as integers.
        for (const auto& d : moves[i]["documents"])
            lines.push_back(d["item_price"].get<std::string>() + " " + d["sales_total"].dump() + " " +
                            d["in_money"].dump());
        // 4 x 35 = 140 takes 410 down to 270, then 2 x 35 = 70 takes it to 200. The lines were
        // sold at price 0, so sales_total here is their cost.
        EXPECT_EQ(lines, (V{"35.00 140 270", "35.00 70 200"}));
        EXPECT_EQ(moves[i]["in_money"], 200);
    }
}

// Stock whose sum passes what 64-bit millionths hold (about 9.22e12): ten
// purchase rows of 1e12 less a sale of 5e11. The three reports list it alike.
TEST_F(InventoryReportsTest, StockPastSixtyFourBitMillionthsStaysListed) {
    // Five rows of 1e12 still fit 64 bits; the second five bring the sum to 1e13, and the sale
    // leaves it at 9.5e12, still past the limit.
    const std::vector<Line> rows(5, Line{bolt_, 1e12, 0.5});
    Purchase(1, "2023-12-20", "O", rows);  // opening 5e12 at 2.5e12
    Purchase(2, "2024-01-10", "O", rows);
    Sale("invoice", 1, "2024-01-20", "O", {{bolt_, 5e11}});  // costed 2.5e11

    // Worth 1e13 x 0.5 = 5e12 before the sale and 4.75e12 after it.
    EXPECT_EQ(Stock("?date=2024-01-31"), (V{"Bolt 9.5e+12 4.75e+12"}));
    auto cogs = Report("/costofgoods?date_start=2024-01-01&date_end=2024-01-31");
    ASSERT_EQ(cogs.size(), 1u);
    // Whole numbers of this size are exact in a double, so plain equality works.
    EXPECT_EQ(cogs[0]["initial_balance"], 5e12);
    EXPECT_EQ(cogs[0]["quantity_in"], 5e12);
    EXPECT_EQ(cogs[0]["quantity_out_money"], 2.5e11);
    EXPECT_EQ(cogs[0]["in_stock"], 9.5e12);
    auto moves = Report("/inventorymovement?date_start=2024-01-01&date_end=2024-01-31");
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0]["in_stock"], 9.5e12);
    // 2.5e12 opening, 2.5e12 in and 2.5e11 out.
    EXPECT_EQ(moves[0]["in_money"], 4.75e12);
    EXPECT_EQ(moves[0]["quantity_in_total"], 5e12);
}

// Values add up in whole cents and quantities in millionths: 0.1 + 0.2 is 0.3
// in every report, not 0.30000000000000004.
TEST_F(InventoryReportsTest, SumsAreExact) {
    // The bolt tests the sum of values, 0.1 + 0.2 at quantity 1, and the nut the sum of quantities
    // at price 1.
    Purchase(1, "2024-01-10", "O", {{bolt_, 1, 0.1}, {bolt_, 1, 0.2}, {nut_, 0.1, 1}, {nut_, 0.2, 1}});
    auto stock = Report("/inventoryreport?date=2024-01-31");
    auto cogs = Report("/costofgoods?date_start=2024-01-01&date_end=2024-01-31");
    auto moves = Report("/inventorymovement?date_start=2024-01-01&date_end=2024-01-31");
    ASSERT_EQ(stock.size(), 2u);
    ASSERT_EQ(cogs.size(), 2u);
    ASSERT_EQ(moves.size(), 2u);
    // Exact equality on purpose: a plain double sum of 0.1 and 0.2 is not equal to 0.3 and would
    // fail here. Row 0 is the bolt, row 1 the nut.
    EXPECT_EQ(stock[0]["in_money"], 0.3);
    EXPECT_EQ(stock[1]["quantity"], 0.3);
    EXPECT_EQ(cogs[0]["quantity_in_money"], 0.3);
    EXPECT_EQ(cogs[1]["quantity_in"], 0.3);
    EXPECT_EQ(moves[0]["in_money"], 0.3);
    EXPECT_EQ(moves[1]["quantity_in_total"], 0.3);
}

}  // namespace
}  // namespace tolva::test
