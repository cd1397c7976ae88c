/*
 * Seeds a company's books through plain SQL and gives sales tests helpers to create, confirm, pay
 * and inspect invoices. Setup stores the ids of the seeded records in members, and the helpers put
 * those ids into JSON bodies and further SQL. Invoices themselves go through the HTTP API, so the
 * server's own checks run on them, while payments are written straight to the tables. Ledger lines
 * are read back from the database.
 */
#include "tests/sales/invoice_fixture.h"

#include <algorithm>
#include <ctime>

#include "api/db/orm.h"

namespace tolva::test {

using nlohmann::json;

// Order matters here: the year comes before any Day() call, and accounts come before the taxes and
// items whose rows embed their ids.
void InvoiceTest::SetUp() {
    SalesTest::SetUp();
    // A fatal assertion in the base setup only leaves that function, so the check is needed to
    // stop seeding here too.
    if (HasFatalFailure()) return;
    // The year is taken once, in local time, so a test that runs past New Year keeps dates of a
    // single year.
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    year_ = std::to_string(tm.tm_year + 1900);
    revenue_ = Account("Sales", "4901", "ISR");
    tax_account_ = Account("Output VAT", "2901", "BSL");
    cost_ = Account("Cost of sales", "5901", "ISE");
    stock_account_ = Account("Stock", "1901", "BSL");
    cash_ = Account("Cash", "1902", "BSL");
    // Both rate columns get the same value, and sales and purchases share one tax account.
    auto tax = [&](const std::string& name, double rate) {
        Sql("INSERT INTO taxes (name, type, staterate, totalrate, sales_account_id, purchase_account_id) "
            "VALUES ('" + name + "', 'VAT', " + std::to_string(rate) + ", " + std::to_string(rate) + ", " +
            std::to_string(tax_account_) + ", " + std::to_string(tax_account_) + ")");
        // The highest id is the row just added only while nothing else inserts into the table in
        // between; the other seeded ids rely on this as well.
        return SqlInt("SELECT max(id) FROM taxes");
    };
    tax12_ = tax("VAT 12", 12);
    tax10_ = tax("VAT 10", 10);
    tax0_ = tax("VAT 0", 0);
    Sql("INSERT INTO items (name, type) VALUES ('Widget', 'P')");
    product_ = SqlInt("SELECT max(id) FROM items");
    // Unlike the product, this item names a cost and a stock account, which is why both had to
    // exist first.
    Sql("INSERT INTO items (name, type, purchase_account_id, inventory_account_id) VALUES ('Bolt', 'I', " +
        std::to_string(cost_) + ", " + std::to_string(stock_account_) + ")");
    stock_item_ = SqlInt("SELECT max(id) FROM items");
    Sql("INSERT INTO fixed_assets (name, code, purchase_price, purchase_date, starting_date) "
        "VALUES ('Van', 'FA1', 1000, '" + Day("01-01") + "', '" + Day("01-01") + "')");
    asset_ = SqlInt("SELECT max(id) FROM fixed_assets");
    Sql("INSERT INTO contacts (name, is_customer) VALUES ('Buyer', 1)");
    customer_ = SqlInt("SELECT max(id) FROM contacts");
    // The range spans the whole year, so any date made by Day() falls inside it.
    Sql("INSERT INTO number_sequences (name, number_start, number_end, start_date, end_date, prefix, "
        "leading_zeros, current_number) VALUES ('Sales', 1, 100000, '" + Day("01-01") + "', '" + Day("12-31") +
        "', 'INV-', 0, 1)");
    sequence_ = SqlInt("SELECT max(id) FROM number_sequences");
    Sql("UPDATE users SET invoice_sequence_id = " + std::to_string(sequence_) + " WHERE id = " +
        std::to_string(admin_id_));
}

int64_t InvoiceTest::Account(const std::string& name, const std::string& code, const std::string& type) {
    Sql("INSERT INTO accounts (name, code, type) VALUES ('" + name + "', '" + code + "', '" + type + "')");
    return SqlInt("SELECT max(id) FROM accounts");
}

// Item 0 is replaced by the product, so a row without one, such as a fixed asset's, must have its
// item_id overwritten after this call.
json InvoiceTest::Row(double price, double quantity, int64_t tax, int64_t item) {
    return {{"description", "Row"},
            {"price", price},
            {"quantity", quantity},
            {"tax_id", tax},
            {"account_id", revenue_},
            {"item_id", item == 0 ? product_ : item}};
}

// Returns a plain JSON object, so a test can replace single fields, such as the date or number,
// before posting it.
json InvoiceTest::Body(const std::vector<json>& rows) {
    return {{"number", "draft"},
            {"customer_id", customer_},
            {"date", Day("03-10")},
            {"duedate", Day("03-20")},
            {"rows", rows}};
}

int64_t InvoiceTest::Draft(const std::vector<json>& rows) {
    auto a = Post("/invoices", Body(rows));
    EXPECT_EQ(a.api_status(), 0) << a.body;
    // The expectation above does not stop the test, so a refusal yields 0 instead of reading an id
    // from a failed answer.
    return a.api_status() == 0 ? a.result()["id"].get<int64_t>() : 0;
}

int64_t InvoiceTest::Confirmed(const std::vector<json>& rows) {
    int64_t id = Draft(rows);
    auto a = Put("/invoices/open/" + std::to_string(id), json::object());
    EXPECT_EQ(a.api_status(), 0) << a.body;
    // The id is returned even when confirming failed; the failure is then recorded by the
    // expectation alone.
    return id;
}

void InvoiceTest::PaymentsTable() {
    Sql("CREATE TABLE IF NOT EXISTS payments (id integer primary key, contact_id integer, employee_id integer, "
        "invoice_id integer, purchase_invoice_id integer, receipt_id integer, status varchar(1) DEFAULT 'D', "
        "date varchar(10), cash_register_id integer, bank_account_id integer, settlement_id integer, "
        "reference_no varchar(20), amount double(10,2), type varchar(1) DEFAULT 'I', "
        "extwt_amount double(10,2) DEFAULT 0, extwt_id integer, extwt_rate double(10,2), extwt_code varchar(8), "
        "payment_account_id integer, memo varchar(200), currency_rate double(10,5) DEFAULT 1, "
        "username varchar(50), service_fee double(10,2), uuid varchar(30), added integer, edited integer, "
        "server_id integer DEFAULT 0, sync_time integer, deleted datetime)");
}

int64_t InvoiceTest::AddPayment(int64_t invoice, const std::string& status, double amount, double extwt,
                                const std::string& date, bool posted) {
    Sql("INSERT INTO payments (contact_id, invoice_id, status, date, amount, extwt_amount) VALUES (" +
        std::to_string(customer_) + ", " + std::to_string(invoice) + ", '" + status + "', '" + date + "', " +
        std::to_string(amount) + ", " + std::to_string(extwt) + ")");
    // Read before the journal insert, which stores it as the entry's payment_id.
    int64_t id = SqlInt("SELECT max(id) FROM payments");
    if (posted) {
        Sql("INSERT INTO journal_entries (date, name, status, invoice_id, payment_id) VALUES ('" + date +
            "', 'Payment', 'C', " + std::to_string(invoice) + ", " + std::to_string(id) + ")");
        // Evaluated when the next insert runs, so no other entry may be added between the two
        // statements.
        std::string entry = "(SELECT max(id) FROM journal_entries)";
        Sql("INSERT INTO journal_entry_accounts (journal_entry_id, account_id, debit, credit) VALUES (" + entry +
            ", " + std::to_string(cash_) + ", " + std::to_string(amount) + ", 0)");
    }
    return id;
}

std::vector<InvoiceTest::Line> InvoiceTest::EntryLines(int64_t invoice) {
    auto r = database().read([&](db::Conn& c) {
        return db::query<Line>(c,
                               "SELECT a.code, l.debit, l.credit FROM journal_entry_accounts l "
                               "JOIN accounts a ON a.id = l.account_id "
                               "WHERE l.journal_entry_id = (SELECT min(id) FROM journal_entries "
                               "WHERE invoice_id = ? AND deleted IS NULL)",
                               invoice);
    });
    EXPECT_TRUE(r) << (r ? "" : r.error());
    auto lines = r ? *r : std::vector<Line>{};
    // The query sets no order. Tuples compare by code, then debit, then credit, so ("2901", 0, 24)
    // comes before ("4901", 0, 200).
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace tolva::test
