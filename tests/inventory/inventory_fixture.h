// A fresh API over a Philippine company with its default data and an
// administrator, for the tests of warehouses, the stock ledger, waybills and
// stocktaking; helpers that feed the ledger's entry points directly and read
// the ledger back as text.
#pragma once

#include <string>
#include <vector>

#include "api/services/inventory/stock_movement.h"
#include "tests/support/company_fixture.h"

namespace tolva::test {

class InventoryTest : public CompanyTest {
  protected:
    void SetUp() override;

    // An item of that type (stored directly); its id.
    int64_t AddItem(const std::string& name, const std::string& type = "I", const std::string& sku = "",
                    int64_t group = 0, double purchase_price = 0);
    // POST /warehouses; its id.
    int64_t AddWarehouse(const std::string& name);
    // A number sequence for waybills, named by the administrator.
    void GiveWaybillSequence();

    // The document tables of the purchase and sales services, with the
    // columns the ledger and the counting sheet read; a document and a row.
    void DocumentTables();
    void Doc(const std::string& table, int64_t id, const std::string& date, const std::string& status,
             bool deleted = false);
    void Row(const std::string& table, const std::string& link, int64_t doc, int64_t item, double qty,
             double price = 0);

    // Runs one entry point of the ledger in a write transaction.
    void Run(const std::function<db::Status(db::Conn&)>& step);
    // A document of one item per row: {item, quantity, price}.
    struct Line {
        int64_t item = 0;
        double quantity = 0;
        double price = 0;
    };
    services::StockDocument Document(int64_t id, const std::string& date, const std::vector<Line>& lines,
                                     int64_t warehouse = 0);

    // The live movements of an item (all items when 0) in the ledger's order, as
    // "date link quantity@price/consumed" with " open" on an uncovered out;
    // links P purchase, I invoice, R receipt, W waybill, S stocktaking.
    std::vector<std::string> Ledger(int64_t item = 0, bool with_warehouse = false);
};

}  // namespace tolva::test
