/*
 * Prepares a PH company with its default data and an administrator, then gives tests short ways to
 * upload workbooks, post contacts and query the database. Company data goes in before the default
 * writers run, and the token is made for the user added just before it. A failed query or a
 * refused contact is recorded as a test failure, but the helper still returns a value and the test
 * runs on.
 */
#include "tests/sales/sales_fixture.h"

#include "api/db/orm.h"
#include "api/services/provisioning/defaults.h"

namespace tolva::test {

void SalesTest::SetUp() {
    OpenCompany({.account = "sales-a", .name = "Sales Test"});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(services::SetCompanyDataFromCertificate(database(), "Sales Test", "PH"));
    for (const auto& step : services::DefaultDataWriters()) {
        if (!step.write) continue;
        ASSERT_TRUE(step.write(database(), "PH", "")) << step.name;
    }
    admin_id_ = AddUser("admin", 1);
    admin_token_ = TokenFor(admin_id_, "admin");
}

std::string SalesTest::Workbook(const std::vector<SheetRow>& rows) {
    // The counter outlives each test, so workbooks written by one process don't share a file name.
    static int n = 0;
    std::vector<XlsxRow> cells;
    for (const auto& row : rows) cells.emplace_back(row.begin(), row.end());
    return WriteWorkbook(api().base() + "book-" + std::to_string(++n) + ".xlsx", "Contacts", cells);
}

Answer SalesTest::Upload(const std::string& path, const std::string& bytes, const std::string& token) {
    return api().upload(path, {{"importFile", bytes, "contacts.xlsx", "application/octet-stream"}},
                        token.empty() ? admin_token_ : token);
}

std::string SalesTest::SqlText(const std::string& sql) {
    auto r = database().read([&](db::Conn& c) { return db::query_one<std::string>(c, sql); });
    EXPECT_TRUE(r) << sql << ": " << r.error();
    // The outer result tells whether the read worked, the inner optional whether a row came back;
    // no row gives an empty string without failing the test.
    return r && *r ? **r : std::string();
}

std::string SalesTest::DefaultCode(const std::string& cls) {
    return SqlText(
        "SELECT a.code FROM default_accounts d JOIN accounts a ON a.id = d.account_id WHERE d.class = '" +
        cls + "'");
}

int64_t SalesTest::AddContact(const std::string& family, const nlohmann::json& body) {
    auto a = Post(family, body);
    EXPECT_EQ(a.api_status(), 0) << a.body;
    return a.api_status() == 0 ? a.result()["id"].get<int64_t>() : 0;
}

void SalesTest::DocumentTable(const std::string& table, const std::string& column) {
    // A service already built keeps its own table.
    Sql("CREATE TABLE IF NOT EXISTS " + table + " (id integer primary key, " + column +
        " integer, deleted datetime)");
}

}  // namespace tolva::test
