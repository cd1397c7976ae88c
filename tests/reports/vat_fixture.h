// A company with the default data of its country (EE unless a test says
// otherwise), the clock at 2024-03-20 noon, an administrator with an invoice
// sequence, a customer and a product, and the documents the VAT reports and
// the dashboard read: invoices, purchase invoices and expense reports through
// the API; sales receipts and payments as rows of their tables.
#pragma once

#include <string>
#include <vector>

#include "tests/support/company_fixture.h"

namespace tolva::test {

class VatReportsTest : public CompanyTest {
  protected:
    virtual std::string Country() const { return "EE"; }
    void SetUp() override;

    // Sets the clock to noon of the day "YYYY-MM-DD".
    static void SetToday(int y, unsigned m, unsigned d);

    int64_t TaxID(const std::string& code);
    // A VAT tax of that rate feeding the given lines; its id.
    int64_t AddTax(const std::string& code, double rate, const std::string& sale = "",
                   const std::string& sale_tax = "", const std::string& purchase = "",
                   const std::string& purchase_tax = "", const std::string& type = "VAT");

    struct Line {
        double price = 0, quantity = 1;
        int64_t tax = 0;
    };
    // POST /invoices (a draft) and, with `confirm`, /invoices/open; its id.
    int64_t Invoice(const std::string& date, const std::vector<Line>& rows, bool confirm = true,
                    const std::string& duedate = "");

    // A document with its status and date and its rows (net, tax) per tax:
    // written as rows (sales receipts) or through the API, which computes
    // the tax itself (purchase invoices, expense reports: a status other
    // than "D" confirms it).
    struct DocRow {
        int64_t tax = 0;
        double net = 0, tax_amount = 0;
    };
    int64_t PurchaseInvoice(const std::string& status, const std::string& date,
                            const std::vector<DocRow>& rows);
    int64_t SalesReceipt(const std::string& status, const std::string& date, const std::vector<DocRow>& rows,
                         double total = -1);
    int64_t ExpenseReport(const std::string& status, const std::string& date,
                          const std::vector<DocRow>& rows);
    int64_t Payment(int64_t invoice, const std::string& status, const std::string& type, double amount,
                    const std::string& date);

    int64_t customer_ = 0, vendor_ = 0, staff_ = 0, product_ = 0;
    static constexpr int64_t kRevenue = 14, kExpense = 26;  // the built-in chart's retail sales and rent

  private:
    int64_t Document(const std::string& table, const std::string& rows_table, const std::string& parent,
                     const std::string& status, const std::string& date, const std::vector<DocRow>& rows,
                     double total);
};

}  // namespace tolva::test
