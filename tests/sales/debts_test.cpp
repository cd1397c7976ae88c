// What customers owe: the debt list and the account statement.
#include "tests/sales/invoice_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

// The tests store an invoice through the HTTP API, add payments around chosen dates and compare
// what the debt list and the statement answer. The two count differently: the debt list subtracts
// draft payments and keeps a settled invoice at 0, while the statement ignores drafts and drops
// settled invoices.
class DebtsTest : public InvoiceTest {
  protected:
    // An invoice of 112 dated 09-15, due 10-01, confirmed.
    int64_t OpenInvoice() {
        json body = Body({Row(100, 1, tax12_)});
        body["date"] = Day("09-15");
        body["duedate"] = Day("10-01");
        auto a = Post("/invoices?confirm=1", body);
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // be used in a function that returns the id.
        EXPECT_EQ(a.api_status(), 0) << a.body;
        return a.result().value("id", int64_t{0});
    }
};

TEST_F(DebtsTest, DaysExceededAndUnpaidAsOfADate) {
    int64_t id = OpenInvoice();
    Draft({Row(5, 1, tax0_)});  // drafts owe nothing
    // Although a draft ("D"), this payment lowers the debt: 112 - 50 = 62.
    AddPayment(id, "D", 50, 0, Day("09-20"), false);
    AddPayment(id, "C", 20, 5, Day("11-01"), false);  // after the dates asked
    struct Case {
        std::string query;
        size_t count;
        double days, unpaid;
    };
    // Days run from the due date 10-01, so 10-31 gives 30, and a date before it gives 0, not a
    // negative number. With exceeded=E an invoice not yet overdue drops out, and before the
    // invoice date 09-15 there is no debt at all. On 11-01 the second payment counts without its
    // withholding of 5: 62 - 20 = 42. A customer id with trailing letters matches nobody instead
    // of being cut to its digits.
    const Case cases[] = {
        {"date=" + Day("10-31"), 1, 30, 62},
        {"date=" + Day("09-30"), 1, 0, 62},
        {"date=" + Day("09-30") + "&exceeded=E", 0, 0, 0},
        {"date=" + Day("10-31") + "&exceeded=E&customer_id=" + std::to_string(customer_), 1, 30, 62},
        {"date=" + Day("10-31") + "&customer_id=999999", 0, 0, 0},
        {"date=" + Day("10-31") + "&customer_id=" + std::to_string(customer_) + "abc", 0, 0, 0},
        {"date=" + Day("09-14"), 0, 0, 0},
        {"date=" + Day("11-01"), 1, 31, 42},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto a = Get("/invoices/debts?" + c.query);
        ASSERT_EQ(a.api_status(), 0) << a.body;
        ASSERT_EQ(a.result().size(), c.count);
        if (c.count == 0) continue;
        EXPECT_EQ(a.result()[0]["days_exceeded"].get<double>(), c.days);
        EXPECT_DOUBLE_EQ(a.result()[0]["unpaid_amount"].get<double>(), c.unpaid);
    }
    // 2023 is no leap year, so the date must be refused and not rolled over into March.
    EXPECT_FALSE(Get("/invoices/debts?date=2023-02-29").error_reason().empty());
}

TEST_F(DebtsTest, AccountStatement) {
    const std::string path = "/invoices/accountstatement/" + Day("10-31") + "/" + std::to_string(customer_);
    EXPECT_EQ(Get(path).error_reason(), "No result found");  // no payments table yet either
    int64_t id = OpenInvoice();
    auto a = Get(path);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    ASSERT_EQ(a.result().size(), 1u);
    EXPECT_EQ(a.result()[0]["paid"].get<double>(), 0);
    EXPECT_EQ(a.result()[0]["balance"].get<double>(), 112);
    EXPECT_EQ(a.result()[0]["currency"], "PHP");
    const std::vector<std::string> keys = {"number", "date",     "duedate", "total",
                                           "paid",   "currency", "balance"};
    // The keys in their order, as the body carries them.
    const std::string text = a.result_text();
    // Each search starts where the previous key was found, so a key out of order is not found. The
    // raw text is needed because nlohmann::json sorts the keys of an object when it parses. The
    // opening quote keeps "date" from matching inside "duedate".
    size_t at = 0;
    for (const auto& k : keys) {
        size_t found = text.find("\"" + k + "\"", at);
        EXPECT_NE(found, std::string::npos) << k << " after position " << at << " in " << text;
        at = found == std::string::npos ? at : found;
    }

    AddPayment(id, "D", 50, 0, Day("09-20"), false);    // a draft does not count
    AddPayment(id, "C", 100, 12, Day("09-21"), false);  // withholding does not count
    // Marked deleted by hand below; if it still counted, the paid amount would be 105 instead of
    // 100.
    int64_t gone = AddPayment(id, "C", 5, 0, Day("09-22"), false);
    Sql("UPDATE payments SET deleted = '2026-01-01T00:00:00Z' WHERE id = " + std::to_string(gone));
    a = Get(path);
    ASSERT_EQ(a.result().size(), 1u) << a.body;
    EXPECT_EQ(a.result()[0]["paid"].get<double>(), 100);
    EXPECT_EQ(a.result()[0]["balance"].get<double>(), 12);
    // Settled invoices leave; payments after the date do not count.
    AddPayment(id, "C", 12, 0, Day("10-15"), false);
    EXPECT_EQ(Get(path).error_reason(), "No result found");
    EXPECT_EQ(Get("/invoices/accountstatement/" + Day("10-14") + "/" + std::to_string(customer_))
                  .result()[0]["balance"]
                  .get<double>(),
              12);
    // No currency: an empty code; a soft-deleted invoice does not count.
    Sql("UPDATE invoices SET currency_id = 0");
    auto early = Get("/invoices/accountstatement/" + Day("10-14") + "/" + std::to_string(customer_));
    EXPECT_EQ(early.result()[0]["currency"], "");
    Sql("UPDATE invoices SET deleted = '2026-01-01T00:00:00Z'");
    EXPECT_EQ(
        Get("/invoices/accountstatement/" + Day("10-14") + "/" + std::to_string(customer_)).error_reason(),
        "No result found");
    EXPECT_FALSE(Get("/invoices/accountstatement/2024-13-01/1").error_reason().empty());
}

// Payments whose sum in doubles misses the total (0.7 + 0.1 < 0.8) settle it
// to the cent: the debt is exactly 0 and the statement leaves the invoice.
TEST_F(DebtsTest, PaymentsAreSummedInCents) {
    json body = Body({Row(0.4, 2, tax0_)});
    body["date"] = Day("09-15");
    body["duedate"] = Day("10-01");
    auto a = Post("/invoices?confirm=1", body);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    const int64_t id = a.result().value("id", int64_t{0});
    // As doubles the two add up to 0.7999999999999999, which would leave a debt of about 1.1e-16,
    // printed with an exponent. That is what the search for "e-" below looks for.
    for (double amount : {0.7, 0.1}) AddPayment(id, "C", amount, 0, Day("09-20"), false);

    auto debts = Get("/invoices/debts?date=" + Day("10-31"));
    ASSERT_EQ(debts.result().size(), 1u) << debts.body;
    EXPECT_EQ(debts.result()[0]["total"], 0.8);
    EXPECT_EQ(debts.result_text().find("e-"), std::string::npos);
    EXPECT_EQ(debts.result()[0]["unpaid_amount"], 0);
    EXPECT_EQ(
        Get("/invoices/accountstatement/" + Day("10-31") + "/" + std::to_string(customer_)).error_reason(),
        "No result found");
}

}  // namespace
}  // namespace tolva::test
