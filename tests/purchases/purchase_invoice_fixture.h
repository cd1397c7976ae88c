// A fresh API with a PH company whose default data is written (chart,
// default accounts, taxes, currency, the withholding codes, the accounting
// year of 2024), the clock at 2024-06-15, an administrator and its token, a
// vendor, an expense account and a fixed asset, for the tests of purchase
// invoices and withholding codes.
#pragma once

#include <initializer_list>
#include <string>

#include "tests/support/company_fixture.h"

namespace tolva::test {

class PurchaseInvoiceTest : public CompanyTest {
  protected:
    void SetUp() override;

    struct RowSpec {
        double price = 100;
        double quantity = 1;
        int64_t ewt = 0;          // withholding code id
        int64_t account = 0;      // 0: the fixture's expense account
        int64_t fixed_asset = 0;  // 0: the fixture's service item instead
        int64_t tax = 0;          // 0: the 12 % VAT
    };
    // A body of an invoice of the fixture's vendor.
    nlohmann::json Invoice(const std::string& number, const std::string& date,
                           std::initializer_list<RowSpec> rows) const;
    // POST of a draft; its id (0 when refused, with the failure reported).
    int64_t CreateDraft(const nlohmann::json& body);
    // The id of a stored withholding code.
    int64_t EwtID(const std::string& code);
    // The lines of the entries naming the invoice, as "D<account>:<amount>" or
    // "C<account>:<amount>" in entry order.
    std::vector<std::string> EntryLines(int64_t invoice_id);
    double SqlReal(const std::string& sql);
    std::string SqlText(const std::string& sql);
    // A payment of the invoice written directly (the payments service comes
    // later), confirmed with an entry that names the invoice when `confirmed`.
    int64_t AddPayment(int64_t invoice_id, double amount, const std::string& date, bool confirmed,
                       int64_t server_id = 0);

    int64_t vendor_ = 0;
    int64_t expense_ = 0;      // an ISE account the rows book to
    int64_t tax_ = 0;          // 12 % VAT
    int64_t tax_account_ = 0;  // its purchase account
    int64_t payable_ = 0;      // the PURCHASE_INVOICE default account
    int64_t withholding_ = 0;  // the EXT_WITHHOLDING default account
    int64_t item_ = 0;         // a service item
    int64_t asset_ = 0;        // a fixed asset, purchase price 1000.1
};

}  // namespace tolva::test
