// A PH company ready to sell: revenue, output-tax, cost and stock accounts,
// taxes of 12 %, 10 % and 0 %, a product and an inventory item, a fixed
// asset, a customer and an invoice sequence of the administrator's. Dates
// fall in the current (active) accounting year.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "tests/sales/sales_fixture.h"

namespace tolva::test {

class InvoiceTest : public SalesTest {
  protected:
    void SetUp() override;

    // "<current year>-<mm>-<dd>".
    std::string Day(const std::string& mm_dd) const { return year_ + "-" + mm_dd; }
    int64_t Account(const std::string& name, const std::string& code, const std::string& type);

    // A row selling `item` (0: the product) on the revenue account.
    nlohmann::json Row(double price, double quantity, int64_t tax, int64_t item = 0);
    nlohmann::json Body(const std::vector<nlohmann::json>& rows);
    // POST /invoices; the new id (0 when refused).
    int64_t Draft(const std::vector<nlohmann::json>& rows);
    // A draft confirmed through /invoices/open; its id.
    int64_t Confirmed(const std::vector<nlohmann::json>& rows);

    // A payment of the invoice; with `posted`, its confirmed entry (cash
    // against the receivable). Its id.
    int64_t AddPayment(int64_t invoice, const std::string& status, double amount, double extwt,
                       const std::string& date, bool posted);

    // The lines of the invoice's own entry as (code, debit, credit), sorted.
    using Line = std::tuple<std::string, double, double>;
    std::vector<Line> EntryLines(int64_t invoice);

    std::string year_;
    int64_t revenue_ = 0, tax_account_ = 0, cost_ = 0, stock_account_ = 0, cash_ = 0;
    int64_t tax12_ = 0, tax10_ = 0, tax0_ = 0;
    int64_t product_ = 0, stock_item_ = 0, asset_ = 0, customer_ = 0, sequence_ = 0;
};

}  // namespace tolva::test
