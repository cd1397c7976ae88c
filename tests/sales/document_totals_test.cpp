// Totals of documents with rows: summed and posted in whole cents, and held
// within the amount bound, on every document that computes its totals from
// its rows.
#include <algorithm>
#include <utility>
#include <vector>

#include "api/db/orm.h"
#include "tests/sales/invoice_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

class DocumentTotalsTest : public InvoiceTest {
  protected:
    // Reads one number for an exact comparison, so that 60.480000000000004 does not pass for
    // 60.48. The answer is wrapped twice and both layers must hold a value before it is read;
    // otherwise the test fails and gets -1, which no total here equals.
    double Real(const std::string& sql) {
        auto r = database().read([&](db::Conn& c) { return db::query_one<double>(c, sql); });
        EXPECT_TRUE(r && *r) << sql;
        return r && *r ? **r : -1;
    }
};

// Three rows of 20.16 add up to 60.480000000000004 as doubles: the invoice
// stores 60.48 and posts 60.48, and the ledger shows what was posted.
TEST_F(DocumentTotalsTest, InvoiceStoresAndPostsWholeCents) {
    const std::string recv = DefaultCode("INVOICE");
    // Each row is 18 plus 2.16 tax, which is 20.16; three of them make 54 + 6.48 = 60.48.
    const std::vector<json> rows = {Row(18, 1, tax12_), Row(18, 1, tax12_), Row(18, 1, tax12_)};
    const int64_t first = Confirmed(rows);
    // The second, equal invoice gives the receivable account two transactions, so that the
    // ledger's running balance can be checked as well.
    Confirmed(rows);
    const std::string of = " FROM invoices WHERE id = " + std::to_string(first);
    EXPECT_EQ(Real("SELECT total" + of), 60.48);
    EXPECT_EQ(Real("SELECT tax_total" + of), 6.48);
    std::vector<Line> want = {{"2901", 0, 6.48}, {"4901", 0, 54}, {recv, 60.48, 0}};
    // The lines are compared by position, and the receivable's code comes from the database, so
    // its place in the order is not known here.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(EntryLines(first), want);

    const std::string march = "?date_start=" + Day("03-01") + "&date_end=" + Day("03-31");
    auto journal = Get("/journalentries" + march);
    ASSERT_EQ(journal.api_status(), 0) << journal.body;
    // The unrounded sum would show up in the text as 60.480000000000004, which contains these
    // digits.
    EXPECT_EQ(journal.body.find("60.4800"), std::string::npos) << journal.body;
    auto gl = Get("/generalledger" + march);
    ASSERT_EQ(gl.api_status(), 0) << gl.body;
    // Counts the matches, because a loop that never met the receivable account would otherwise
    // pass without checking anything.
    int seen = 0;
    for (const auto& account : gl.result()["rows"]) {
        if (account["code"] != recv) continue;
        ++seen;
        ASSERT_EQ(account["transactions"].size(), 2u) << account.dump();
        EXPECT_EQ(account["transactions"][0]["debit"].get<double>(), 60.48);
        // The balance runs on from the first transaction: 60.48 + 60.48 = 120.96.
        EXPECT_EQ(account["transactions"][1]["balance"].get<double>(), 120.96);
    }
    EXPECT_EQ(seen, 1) << gl.body;
}

// A row or document total beyond 1e12 is refused at save with the row's
// number, and nothing is stored; the calculations answer the same.
TEST_F(DocumentTotalsTest, TotalsBeyondTheBoundAreRefusedAtSave) {
    Sql("INSERT INTO staffs (first_name, last_name) VALUES ('Ann', 'Cruz')");
    const int64_t staff = SqlInt("SELECT max(id) FROM staffs");
    // The first row of each oversized document is valid, so the error must point to the second,
    // counted from 1. When only the sum is too large, the message names no row.
    const std::string row_error = "Row #2: Total must be a number between -1000000000000 and 1000000000000";
    const std::string doc_error = "Total must be a number between -1000000000000 and 1000000000000";
    // Rows of (price, quantity) at 12 %.
    using Figures = std::vector<std::pair<double, double>>;
    auto rows = [&](const Figures& figures) {
        json out = json::array();
        for (auto [price, quantity] : figures) out.push_back(Row(price, quantity, tax12_));
        return out;
    };
    auto invoice = [&](const Figures& figures) {
        json body = Body({});
        body["rows"] = rows(figures);
        return body;
    };
    auto receipt = [&](const Figures& figures) {
        return json{{"number", "draft"},
                    {"customer_id", customer_},
                    {"date", Day("03-10")},
                    {"rows", rows(figures)},
                    {"payments", json::array()}};
    };
    // The invoice body with a vendor added; the fixture's customer also serves as the vendor.
    auto purchase = [&](const Figures& figures) {
        json body = invoice(figures);
        body["vendor_id"] = customer_;
        return body;
    };
    // Expense rows carry a price and no quantity, so a row's total is its price plus 12 %.
    auto expense = [&](std::vector<double> prices) {
        json out = json::array();
        for (double p : prices)
            out.push_back({{"vendor_id", customer_},
                           {"number", "R-1"},
                           {"account_id", revenue_},
                           {"tax_id", tax12_},
                           {"price", p}});
        return json{{"number", "E-1"},
                    {"staff_id", staff},
                    {"date", Day("03-10")},
                    {"currency_rate", 1},
                    {"rows", out}};
    };
    // In huge_row the second row alone comes to 1e24 before tax. In huge_sum each row is 8e11 *
    // 1.12 = 8.96e11, still within the bound, and only the two together, 1.792e12, exceed it.
    const Figures huge_row = {{1, 1}, {1e12, 1e12}}, huge_sum = {{8e11, 1}, {8e11, 1}};
    struct Case {
        const char* what;
        const char* path;
        json body;
        const char* table;
        std::string error;
    };
    const Case cases[] = {
        {"invoice row", "/invoices", invoice(huge_row), "invoices", row_error},
        {"invoice total", "/invoices", invoice(huge_sum), "invoices", doc_error},
        {"receipt row", "/salesreceipt", receipt(huge_row), "sales_receipts", row_error},
        {"receipt total", "/salesreceipt", receipt(huge_sum), "sales_receipts", doc_error},
        {"purchase invoice row", "/purchaseinvoices", purchase(huge_row), "purchase_invoices", row_error},
        {"purchase invoice total", "/purchaseinvoices", purchase(huge_sum), "purchase_invoices", doc_error},
        // A price at the bound taxed at 12 % is beyond it.
        {"expense report row", "/expensereports", expense({1, 1e12}), "expense_reports", row_error},
        {"expense report total", "/expensereports", expense({8e11, 8e11}), "expense_reports", doc_error},
    };
    // The tables are expected to be wholly empty after each refusal, so the documents that do get
    // stored must come after this loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Post(c.path, c.body).error_reason(), c.error);
        EXPECT_EQ(SqlInt(std::string("SELECT count(*) FROM ") + c.table), 0);
    }
    EXPECT_EQ(Post("/invoices/calculate", invoice(huge_row)).error_reason(), row_error);
    EXPECT_EQ(Post("/purchaseinvoices/calculate", purchase(huge_row)).error_reason(), row_error);
    // Within the bound the same documents are stored.
    EXPECT_EQ(Post("/invoices", invoice({{1, 1}, {8e11, 1}})).api_status(), 0);
    // 1.12 + 896000000000 = 896000000001.12 stays below 1e12, which shows that the refusals above
    // come from the amounts and not from the shape of the body.
    EXPECT_EQ(Post("/expensereports", expense({1, 8e11})).api_status(), 0);
}

}  // namespace
}  // namespace tolva::test
