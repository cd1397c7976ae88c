/*
 * Prepares a company for the account tests and offers requests, accounts, journal rows and
 * contacts as short calls. SetUp opens the company, fills its data, adds the tables the ledger
 * reads and makes the administrator, whose token later requests carry by default. Accounts go
 * through the API and its checks, while journal rows and contacts are written by SQL.
 */
#include "tests/ledger/ledger_fixture.h"

#include "api/services/provisioning/defaults.h"

namespace tolva::test {
namespace {

constexpr const char* kAccount = "ledger-a";

// Tables of services this program does not hold yet: made with the columns
// the ledger reads, unless the real ones exist.
constexpr const char* kOtherTables[] = {
    "CREATE TABLE IF NOT EXISTS journal_entries (id integer primary key, status varchar(1), deleted "
    "datetime)",
    "CREATE TABLE IF NOT EXISTS journal_entry_accounts (id integer primary key, journal_entry_id integer, "
    "account_id integer, debit real, credit real)",
    "CREATE TABLE IF NOT EXISTS contacts (id integer primary key, account_receivable_id integer, "
    "account_payable_id integer, deleted datetime)",
    "CREATE TABLE IF NOT EXISTS bank_accounts (id integer primary key, currency_id integer, deleted "
    "datetime)",
    "CREATE TABLE IF NOT EXISTS cash_registers (id integer primary key, currency_id integer, deleted "
    "datetime)",
};

}  // namespace

void LedgerTest::SetUp() {
    OpenCompany({.account = kAccount, .name = "Ledger Test"});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(services::SetCompanyDataFromCertificate(database(), "Ledger Test", "PH"));
    // This runs once the database is open. Where a table already exists, its own columns stay as
    // they are.
    for (const char* sql : kOtherTables) Sql(sql);

    admin_id_ = AddUser("admin", 1);
    admin_token_ = TokenFor(admin_id_, "admin");
}

// An empty token stands for the administrator, so a request made this way is never sent without an
// Authorization header.
Answer LedgerTest::Call(const std::string& method, const std::string& path, const std::string& body,
                        const std::string& token) {
    return api().request(method, path, body,
                         {{"Authorization", "Bearer " + (token.empty() ? admin_token_ : token)}});
}

int64_t LedgerTest::CreateAccount(const std::string& name, const std::string& code, const std::string& type,
                                  int64_t parent) {
    auto a = Post("/accounts", {{"name", name}, {"code", code}, {"type", type}, {"parentID", parent}});
    EXPECT_EQ(a.api_status(), 0) << a.body;
    // The id is looked up by code, and the highest one is taken, so the newest account answers if
    // a code occurs twice.
    return SqlInt("SELECT max(id) FROM accounts WHERE code = '" + code + "'");
}

// Each call makes its own entry with a single row, found again through the highest id, so the
// entry must be inserted first. Nothing checks the balance here, and any status can be given.
void LedgerTest::AddJournalRow(int64_t account_id, const std::string& status, double debit, double credit) {
    Sql("INSERT INTO journal_entries (status) VALUES ('" + status + "')");
    Sql("INSERT INTO journal_entry_accounts (journal_entry_id, account_id, debit, credit) VALUES "
        "((SELECT max(id) FROM journal_entries), " +
        std::to_string(account_id) + ", " + std::to_string(debit) + ", " + std::to_string(credit) + ")");
}

// Both account ids are stored as given, without a check that the accounts exist.
void LedgerTest::AddContact(int64_t receivable_id, int64_t payable_id) {
    Sql("INSERT INTO contacts (account_receivable_id, account_payable_id) VALUES (" +
        std::to_string(receivable_id) + ", " + std::to_string(payable_id) + ")");
}

}  // namespace tolva::test
