/*
 * Prepares a company for report tests and offers helpers that create taxes, documents and payments
 * in it. SetUp fixes the date, fills the default data and keeps the ids of a customer, vendor,
 * product and staff member, which the helpers use, so it has to run first. Invoices, purchase
 * invoices and expense reports go through the API as drafts and are opened or confirmed by a
 * second request. Sales receipts and payments are written straight into their tables with the
 * status the caller gives.
 */
#include "tests/reports/vat_fixture.h"

#include <chrono>

#include "api/helpers/clock.h"
#include "api/services/provisioning/defaults.h"

namespace tolva::test {

using nlohmann::json;

// Can be called again in the middle of a test to move the date. The lambda copies y, m and d
// because it runs after this function has returned.
void VatReportsTest::SetToday(int y, unsigned m, unsigned d) {
    helpers::SetClockForTests([=] {
        auto day = std::chrono::sys_days{std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d}};
        return std::chrono::system_clock::time_point(day + std::chrono::hours(12));
    });
}

void VatReportsTest::SetUp() {
    SetToday(2024, 3, 20);
    OpenCompany({.account = "vat-" + Country(), .name = "Vat Test", .country = Country()});
    // OpenCompany can fail fatally and still return here; the steps below need its database.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(services::SetCompanyDataFromCertificate(database(), "Vat Test", Country()));
    for (const auto& step : services::DefaultDataWriters()) {
        // A step may have no writer and is then passed over. The first one that fails ends SetUp
        // and is named in the message.
        if (!step.write) continue;
        ASSERT_TRUE(step.write(database(), Country(), "")) << step.name;
    }
    admin_id_ = AddUser("admin", 1);
    admin_token_ = TokenFor(admin_id_, "admin");
    Sql("INSERT INTO number_sequences (name, number_start, number_end, start_date, end_date, prefix, "
        "leading_zeros, current_number) VALUES ('Sales', 1, 100000, '2023-01-01', '2024-12-31', 'INV-', 0, "
        "1)");
    // max(id) picks the sequence inserted just above, not one from the default data.
    Sql("UPDATE users SET invoice_sequence_id = (SELECT max(id) FROM number_sequences) WHERE id = " +
        std::to_string(admin_id_));
    Sql("INSERT INTO accounting_years (start_date, end_date, active) VALUES ('2023-01-01', '2023-12-31', 1)");
    Sql("INSERT INTO contacts (name, is_customer) VALUES ('Buyer', 1)");
    // Each id is read straight after its insert, while the new row has the highest id; another
    // contact follows below, so the order matters.
    customer_ = SqlInt("SELECT max(id) FROM contacts");
    Sql("INSERT INTO items (name, type) VALUES ('Widget', 'P')");
    product_ = SqlInt("SELECT max(id) FROM items");
    Sql("INSERT INTO contacts (name, is_vendor) VALUES ('Seller', 1)");
    vendor_ = SqlInt("SELECT max(id) FROM contacts");
    Sql("INSERT INTO staffs (first_name, last_name) VALUES ('Ann', 'Cruz')");
    staff_ = SqlInt("SELECT max(id) FROM staffs");
    // Expense reports are numbered from the default sequence.
    Sql("UPDATE users SET expense_report_sequense_id = 1 WHERE id = " + std::to_string(admin_id_));
}

// A deleted tax with the same code is passed over. The code goes into the SQL as it stands, so it
// must hold no quote.
int64_t VatReportsTest::TaxID(const std::string& code) {
    return SqlInt("SELECT id FROM taxes WHERE code = '" + code + "' AND deleted IS NULL");
}

// Inserts the tax directly, with code as its name too and rate as both the state and the total
// rate. Both account ids are 65, TaxesPayable in the built-in chart.
int64_t VatReportsTest::AddTax(const std::string& code, double rate, const std::string& sale,
                               const std::string& sale_tax, const std::string& purchase,
                               const std::string& purchase_tax, const std::string& type) {
    Sql("INSERT INTO taxes (name, code, type, staterate, totalrate, sales_account_id, purchase_account_id, "
        "vatcode_sale, vatcode_sale_tax, vatcode_purchase, vatcode_purchase_tax) VALUES ('" +
        code + "', '" + code + "', '" + type + "', " + std::to_string(rate) + ", " + std::to_string(rate) +
        ", 65, 65, '" + sale + "', '" + sale_tax + "', '" + purchase + "', '" + purchase_tax + "')");
    return SqlInt("SELECT max(id) FROM taxes");
}

// Posts a draft and, if confirm is set, opens it with a second request. An empty duedate becomes
// the invoice date, so an invoice of 2023-12-29 is then due that same day.
int64_t VatReportsTest::Invoice(const std::string& date, const std::vector<Line>& rows, bool confirm,
                                const std::string& duedate) {
    json body = {{"number", "draft"},
                 {"customer_id", customer_},
                 {"date", date},
                 {"duedate", duedate.empty() ? date : duedate},
                 {"rows", json::array()}};
    for (const auto& r : rows)
        body["rows"].push_back({{"description", "Row"},
                                {"price", r.price},
                                {"quantity", r.quantity},
                                {"tax_id", r.tax},
                                {"account_id", kRevenue},
                                {"item_id", product_}});
    auto a = Post("/invoices", body);
    EXPECT_EQ(a.api_status(), 0) << a.body;
    // EXPECT lets the function run on, so it leaves with 0 here rather than read an id from a
    // failed reply.
    if (a.api_status() != 0) return 0;
    int64_t id = a.result()["id"].get<int64_t>();
    if (confirm) {
        auto o = Put("/invoices/open/" + std::to_string(id), json::object());
        EXPECT_EQ(o.api_status(), 0) << o.body;
    }
    return id;
}

// Writes a document and its rows without any service, so no tax is computed and nothing is posted
// to the journal. parent names the column of rows_table that points to the document.
int64_t VatReportsTest::Document(const std::string& table, const std::string& rows_table,
                                 const std::string& parent, const std::string& status,
                                 const std::string& date, const std::vector<DocRow>& rows, double total) {
    // The columns these tables have when their services create them.
    Sql("CREATE TABLE IF NOT EXISTS " + table +
        " (id integer primary key, number varchar(20), status varchar(1), date varchar(10), "
        "subtotal double(10,2), tax_total double(10,2), total double(10,2), uuid varchar(30), added integer, "
        "edited integer, server_id integer DEFAULT 0, sync_time integer, deleted datetime)");
    Sql("CREATE TABLE IF NOT EXISTS " + rows_table + " (id integer primary key, " + parent +
        " integer, tax_id integer, item_subtotal double(10,2), tax_total double(10,2), item_total "
        "double(10,2))");
    double net = 0, tax = 0;
    for (const auto& r : rows) {
        net += r.net;
        tax += r.tax_amount;
    }
    // A total of 0 or more is stored as given, even if it differs from the rows; a negative one is
    // replaced by their sum. Rows of 100 + 20 and 50 + 10 give subtotal 150, tax 30 and total 180.
    Sql("INSERT INTO " + table + " (number, status, date, subtotal, tax_total, total) VALUES ('D1', '" +
        status + "', '" + date + "', " + std::to_string(net) + ", " + std::to_string(tax) + ", " +
        std::to_string(total >= 0 ? total : net + tax) + ")");
    // The header has to be in the table first, as each row stores its id.
    int64_t id = SqlInt("SELECT max(id) FROM " + table);
    for (const auto& r : rows) {
        std::string values = std::to_string(id) + ", " + std::to_string(r.tax) + ", " +
                             std::to_string(r.net) + ", " + std::to_string(r.tax_amount);
        Sql("INSERT INTO " + rows_table + " (" + parent +
            ", tax_id, item_subtotal, tax_total, item_total) "
            "VALUES (" +
            values + ", " + std::to_string(r.net + r.tax_amount) + ")");
    }
    return id;
}

// A status other than "D" only means that the invoice is opened; the status it ends with comes
// from the service. The rows' tax_amount is not sent. A net of -40 goes out as price 40 and
// quantity -1.
int64_t VatReportsTest::PurchaseInvoice(const std::string& status, const std::string& date,
                                        const std::vector<DocRow>& rows) {
    // Static, so the numbers run on across the tests of one process: P-1, P-2 and so on.
    static int number = 0;
    json body = {{"number", "P-" + std::to_string(++number)},
                 {"vendor_id", vendor_},
                 {"date", date},
                 {"duedate", date},
                 {"rows", json::array()}};
    // The service computes the tax of each row; a negative net is a credit row.
    for (const auto& r : rows)
        body["rows"].push_back({{"description", "Row"},
                                {"price", r.net < 0 ? -r.net : r.net},
                                {"quantity", r.net < 0 ? -1 : 1},
                                {"tax_id", r.tax},
                                {"account_id", kExpense},
                                {"item_id", product_}});
    auto a = Post("/purchaseinvoices", body);
    EXPECT_EQ(a.api_status(), 0) << a.body;
    if (a.api_status() != 0) return 0;
    int64_t id = a.result()["id"].get<int64_t>();
    if (status != "D") {
        auto o = Put("/purchaseinvoices/open/" + std::to_string(id), json::object());
        EXPECT_EQ(o.api_status(), 0) << o.body;
    }
    return id;
}

int64_t VatReportsTest::SalesReceipt(const std::string& status, const std::string& date,
                                     const std::vector<DocRow>& rows, double total) {
    return Document("sales_receipts", "sales_receipt_rows", "sales_receipt_id", status, date, rows, total);
}

// Sends each row's net as its price and leaves tax_amount out. A status other than "D" confirms
// the report with account 38, Cash in the built-in chart, as the credit side.
int64_t VatReportsTest::ExpenseReport(const std::string& status, const std::string& date,
                                      const std::vector<DocRow>& rows) {
    json body = {{"number", "draft"}, {"staff_id", staff_}, {"date", date},
                 {"currency_id", 1},  {"currency_rate", 1}, {"rows", json::array()}};
    for (const auto& r : rows)
        body["rows"].push_back({{"vendor_id", vendor_},
                                {"number", "R-1"},
                                {"account_id", kExpense},
                                {"tax_id", r.tax},
                                {"price", r.net}});
    auto a = Post("/expensereports", body);
    EXPECT_EQ(a.api_status(), 0) << a.body;
    if (a.api_status() != 0) return 0;
    int64_t id = a.result()["id"].get<int64_t>();
    if (status != "D") {
        auto c = Get("/expensereports/confirm/" + std::to_string(id) + "?credit_account_id=38");
        EXPECT_EQ(c.api_status(), 0) << c.body;
    }
    return id;
}

// Stores the payment as given and leaves the invoice's own status alone. The contact is the
// customer even for an outgoing payment, and tests pass invoice 0 for a payment without one.
int64_t VatReportsTest::Payment(int64_t invoice, const std::string& status, const std::string& type,
                                double amount, const std::string& date) {
    Sql("CREATE TABLE IF NOT EXISTS payments (id integer primary key, contact_id integer, invoice_id "
        "integer, "
        "purchase_invoice_id integer, receipt_id integer, status varchar(1) DEFAULT 'D', date varchar(10), "
        "amount double(10,2), type varchar(1) DEFAULT 'I', uuid varchar(30), added integer, edited integer, "
        "server_id integer DEFAULT 0, sync_time integer, deleted datetime)");
    // deleted is left out and so stays null; a test that needs a deleted payment sets it
    // afterwards by the returned id.
    Sql("INSERT INTO payments (contact_id, invoice_id, status, type, date, amount) VALUES (" +
        std::to_string(customer_) + ", " + std::to_string(invoice) + ", '" + status + "', '" + type + "', '" +
        date + "', " + std::to_string(amount) + ")");
    return SqlInt("SELECT max(id) FROM payments");
}

}  // namespace tolva::test
