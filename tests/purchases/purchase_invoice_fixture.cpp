/*
 * Prepares the company that the purchase-invoice tests run against and gives them helpers to post
 * invoices and read back what was stored. SetUp writes the records and keeps their ids in members,
 * which Invoice, AddPayment and the tests then use, so those need a SetUp that ran to its end.
 * Invoice only builds a request body; CreateDraft sends it through the API. EntryLines, SqlReal
 * and SqlText query the database directly, so a test can compare stored data with what the API
 * answered.
 */
#include "tests/purchases/purchase_invoice_fixture.h"

#include <chrono>

#include "api/db/orm.h"
#include "api/helpers/clock.h"
#include "api/services/inventory/fixed_assets_record.h"
#include "api/services/ledger/accounts_record.h"
#include "api/services/provisioning/defaults.h"

namespace tolva::test {

void PurchaseInvoiceTest::SetUp() {
    // Pinned before the company is opened, so everything below runs under the same date. Noon UTC
    // leaves the date at June 15 in zones less than twelve hours from UTC.
    helpers::SetClockForTests([] {
        auto day = std::chrono::sys_days{std::chrono::year{2024} / 6 / 15};
        return std::chrono::system_clock::time_point(day + std::chrono::hours(12));
    });
    OpenCompany({.account = "purchases-a", .name = "Purchase Test"});
    // A fatal assertion in a called function returns from that function only, so SetUp has to
    // check and stop by itself.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(services::SetCompanyDataFromCertificate(database(), "Purchase Test", "PH"));
    for (const auto& step : services::DefaultDataWriters()) {
        // A step may come without a writer, and is then passed over rather than called.
        if (!step.write) continue;
        ASSERT_TRUE(step.write(database(), "PH", "")) << step.name;
    }
    admin_id_ = AddUser("admin", 1);
    admin_token_ = TokenFor(admin_id_, "admin");

    Sql("INSERT INTO contacts (name, is_vendor, deleted) VALUES ('Vendor Ltd', 1, NULL)");
    // The row just inserted has the highest id, so this has to run before another contact is
    // added.
    vendor_ = SqlInt("SELECT max(id) FROM contacts");
    services::Accounts expense;
    expense.Name = "Supplies";
    expense.Code = "6990";
    expense.Type = "ISE";
    services::FixedAssets asset;
    asset.Name = "Lathe";
    asset.Code = "FA1";
    asset.PurchasePrice = 1000.1;
    asset.PurchaseDate = asset.StartingDate = "2024-01-01";
    // Both inserts share one write, and a failed first insert returns before the second is tried.
    // The records are captured by reference because their IDs are read from them afterwards.
    auto r = database().write([&](db::Conn& c) -> db::Status {
        if (auto s = db::insert(c, expense); !s) return s;
        return db::insert(c, asset);
    });
    ASSERT_TRUE(r) << r.error();
    expense_ = expense.ID;
    asset_ = asset.ID;
    // These lookups find rows written by the default data steps above, so they can't move ahead of
    // that loop.
    tax_ = SqlInt("SELECT id FROM taxes WHERE code = 'VAT12'");
    tax_account_ = SqlInt("SELECT purchase_account_id FROM taxes WHERE code = 'VAT12'");
    payable_ = SqlInt("SELECT account_id FROM default_accounts WHERE class = 'PURCHASE_INVOICE'");
    withholding_ = SqlInt("SELECT account_id FROM default_accounts WHERE class = 'EXT_WITHHOLDING'");
    item_ = SqlInt("SELECT id FROM items WHERE type = 'S' ORDER BY id LIMIT 1");
    ASSERT_GT(tax_account_, 0);
    ASSERT_GT(payable_, 0);
    ASSERT_GT(withholding_, 0);
}

nlohmann::json PurchaseInvoiceTest::Invoice(const std::string& number, const std::string& date,
                                            std::initializer_list<RowSpec> rows) const {
    nlohmann::json body = {{"number", number},
                           {"vendor_id", vendor_},
                           {"date", date},
                           {"duedate", date},
                           {"rows", nlohmann::json::array()}};
    for (const auto& r : rows) {
        // A 0 for tax or account in the RowSpec is replaced by the fixture's id, so a test that
        // wants to send a real 0 has to edit the returned JSON. The withholding id goes out as
        // given.
        nlohmann::json row = {{"description", "Row"},
                              {"price", r.price},
                              {"quantity", r.quantity},
                              {"tax_id", r.tax ? r.tax : tax_},
                              {"account_id", r.account ? r.account : expense_},
                              {"extwt_id", r.ewt}};
        if (r.fixed_asset)
            row["fixed_asset_id"] = r.fixed_asset;
        else
            row["item_id"] = item_;
        body["rows"].push_back(row);
    }
    return body;
}

int64_t PurchaseInvoiceTest::CreateDraft(const nlohmann::json& body) {
    auto a = Post("/purchaseinvoices", body);
    // ASSERT macros need a void function, so a refusal is reported here without stopping; callers
    // check the returned id for 0.
    EXPECT_EQ(a.api_status(), 0) << a.body;
    return a.api_status() == 0 ? a.result().value("id", int64_t{0}) : 0;
}

int64_t PurchaseInvoiceTest::EwtID(const std::string& code) {
    return SqlInt("SELECT id FROM extended_wh_taxes WHERE code = '" + code + "' AND deleted IS NULL");
}

double PurchaseInvoiceTest::SqlReal(const std::string& sql) {
    auto r = database().read([&](db::Conn& c) { return db::query_one<double>(c, sql); });
    EXPECT_TRUE(r) << sql;
    // The outer check is for a failed query, the inner one for a missing value. Both give 0, but
    // only the failed query is reported as a test failure.
    return r && *r ? **r : 0;
}

std::string PurchaseInvoiceTest::SqlText(const std::string& sql) {
    auto r = database().read([&](db::Conn& c) { return db::query_one<std::string>(c, sql); });
    EXPECT_TRUE(r) << sql;
    return r && *r ? **r : std::string();
}

std::vector<std::string> PurchaseInvoiceTest::EntryLines(int64_t invoice_id) {
    std::vector<std::string> out;
    auto r = database().read([&](db::Conn& c) {
        return db::query<std::tuple<int64_t, double, double>>(
            c,
            "SELECT r.account_id, r.debit, r.credit FROM journal_entries e JOIN journal_entry_accounts r "
            "ON r.journal_entry_id = e.id WHERE e.purchase_invoice_id = ? AND e.deleted IS NULL "
            "ORDER BY e.id, r.sorting",
            invoice_id);
    });
    EXPECT_TRUE(r);
    if (!r) return out;
    // to_string writes six decimals, so trailing zeros are cut and then a bare point: 1.010000
    // becomes "1.01", and 20.000000 becomes "20." and then "20".
    auto amount = [](double v) {
        std::string s = std::to_string(v);
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.') s.pop_back();
        return s;
    };
    for (const auto& [account, debit, credit] : *r) {
        // A zero side is left out, so a line booked on one side gives one string.
        if (debit != 0) out.push_back("D" + std::to_string(account) + ":" + amount(debit));
        if (credit != 0) out.push_back("C" + std::to_string(account) + ":" + amount(credit));
    }
    return out;
}

int64_t PurchaseInvoiceTest::AddPayment(int64_t invoice_id, double amount, const std::string& date,
                                        bool confirmed, int64_t server_id) {
    Sql("INSERT INTO payments (contact_id, purchase_invoice_id, status, date, amount, type, server_id, uuid) "
        "VALUES (" +
        std::to_string(vendor_) + ", " + std::to_string(invoice_id) + ", '" + (confirmed ? "C" : "D") +
        "', '" + date + "', " + std::to_string(amount) + ", 'O', " + std::to_string(server_id) + ", 'p')");
    int64_t id = SqlInt("SELECT max(id) FROM payments");
    // An unconfirmed payment gets its row with status D and no journal entry.
    if (confirmed) {
        Sql("INSERT INTO journal_entries (date, name, status, purchase_invoice_id, payment_id, server_id) "
            "VALUES ('" +
            date + "', 'Payment', 'C', " + std::to_string(invoice_id) + ", " + std::to_string(id) + ", " +
            std::to_string(server_id) + ")");
        int64_t entry = SqlInt("SELECT max(id) FROM journal_entries");
        // Debits the payable account and credits the expense account with the same amount, so the
        // entry balances: a payment of 500 gives 500 on each side.
        Sql("INSERT INTO journal_entry_accounts (journal_entry_id, account_id, debit, credit) VALUES (" +
            std::to_string(entry) + ", " + std::to_string(payable_) + ", " + std::to_string(amount) +
            ", 0), (" + std::to_string(entry) + ", " + std::to_string(expense_) + ", 0, " +
            std::to_string(amount) + ")");
    }
    return id;
}

}  // namespace tolva::test
