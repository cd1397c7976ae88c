/*
 * Builds the state the ledger tests start from and gives them shortcuts to it. SetUp writes a
 * certificate, opens and installs the account's database, publishes it through SetTolvaDB, then
 * stores an administrator and makes the token that later requests carry. Call goes through the API
 * with that token, while Sql, SqlInt and AddUser work on the published handle directly, so they
 * fail unless SetUp got that far.
 */
#include "tests/ledger_a/ledger_fixture.h"

#include <fstream>

#include "api/db/orm.h"
#include "api/helpers/certificate.h"
#include "api/helpers/clock.h"
#include "api/helpers/notifications.h"
#include "api/models/db.h"
#include "api/models/token.h"
#include "api/services/certificates.h"
#include "api/services/defaults.h"
#include "api/services/install.h"
#include "api/services/users.h"

namespace tolva::test {
namespace {

// One name ties the pieces together: the certificate's token, the .pem file name, the argument of
// Init and the account claim of the JWTs must agree.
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
    api_ = std::make_unique<TestApi>();

    // Static, so one issuer serves every test in the process; if making it fails, each later SetUp
    // stops at the assertion below as well.
    static auto issuer = helpers::AccountCertIssuer::Create("ledger test issuer");
    ASSERT_TRUE(issuer.has_value());
    auto pem = issuer->Issue({.name = "Ledger Test", .country = "PH", .token = kAccount});
    ASSERT_TRUE(pem.has_value()) << pem.error();
    std::ofstream(api_->base() + kAccount + ".pem") << *pem;
    services::SetCurrentCertificateFile(std::string(kAccount) + ".pem");
    services::SetCurrentAccount("PH", "");

    models::CloseTolvaDB();
    auto h = std::make_shared<models::DB>();
    ASSERT_TRUE(h->Init(kAccount)) << "open";
    ASSERT_TRUE(services::InstallServices(*h->Database)) << "install";
    ASSERT_TRUE(services::SetCompanyDataFromCertificate(*h->Database, "Ledger Test", "PH"));
    models::SetTolvaDB(h);
    helpers::EmptyNotificationMessages();
    // Comes after InstallServices, so that a table made there wins through IF NOT EXISTS, and
    // after SetTolvaDB, because Sql goes through database().
    for (const char* sql : kOtherTables) Sql(sql);

    admin_token_ = TokenFor(AddUser("admin", 1), "admin");
}

void LedgerTest::TearDown() {
    api_.reset();
    models::CloseTolvaDB();
}

db::Database& LedgerTest::database() {
    return *models::GetTolvaDB()->Database;
}

void LedgerTest::Sql(const std::string& sql) {
    auto r = database().write([&](db::Conn& c) { return db::exec(c, sql); });
    ASSERT_TRUE(r) << sql << ": " << r.error();
}

// Uses EXPECT because ASSERT cannot return a value. A failed query and one without a result both
// mark the test failed and give -1, and the caller runs on.
int64_t LedgerTest::SqlInt(const std::string& sql) {
    auto r = database().read([&](db::Conn& c) { return db::query_one<int64_t>(c, sql); });
    EXPECT_TRUE(r && *r) << sql;
    return r && *r ? **r : -1;
}

int64_t LedgerTest::AddUser(const std::string& name, int is_admin, const std::string& rights) {
    services::Users u;
    u.Username = name;
    u.IsAdmin = is_admin;
    u.UserRights = rights;
    auto r = database().write([&](db::Conn& c) { return db::insert(c, u); });
    EXPECT_TRUE(r) << r.error();
    return u.ID;
}

std::string LedgerTest::TokenFor(int64_t user_id, const std::string& name) {
    nlohmann::json claims = {
        {"user", name}, {"userID", user_id}, {"account", kAccount}, {"exp", helpers::UnixNow() + 3600}};
    auto t = models::SignJWT(claims);
    EXPECT_TRUE(t) << t.error();
    return t ? *t : std::string();
}

// An empty token selects the administrator's, so this cannot send a request without credentials; a
// test of another user passes the result of TokenFor.
Answer LedgerTest::Call(const std::string& method, const std::string& path, const std::string& body,
                        const std::string& token) {
    return api().request(method, path, body,
                         {{"Authorization", "Bearer " + (token.empty() ? admin_token_ : token)}});
}

int64_t LedgerTest::CreateAccount(const std::string& name, const std::string& code, const std::string& type,
                                  int64_t parent) {
    auto a = Post("/accounts", {{"name", name}, {"code", code}, {"type", type}, {"parentID", parent}});
    EXPECT_EQ(a.api_status(), 0) << a.body;
    // The id comes from the table, not from the answer; max(id) picks the newest row when several
    // accounts share the code.
    return SqlInt("SELECT max(id) FROM accounts WHERE code = '" + code + "'");
}

void LedgerTest::AddJournalRow(int64_t account_id, const std::string& status, double debit, double credit) {
    // The header row must go in first: the second statement finds it as max(id). Each call makes a
    // new entry with a single row, so two calls give two entries, not two sides of one.
    Sql("INSERT INTO journal_entries (status) VALUES ('" + status + "')");
    Sql("INSERT INTO journal_entry_accounts (journal_entry_id, account_id, debit, credit) VALUES "
        "((SELECT max(id) FROM journal_entries), " +
        std::to_string(account_id) + ", " + std::to_string(debit) + ", " + std::to_string(credit) + ")");
}

void LedgerTest::AddContact(int64_t receivable_id, int64_t payable_id) {
    Sql("INSERT INTO contacts (account_receivable_id, account_payable_id) VALUES (" +
        std::to_string(receivable_id) + ", " + std::to_string(payable_id) + ")");
}

}  // namespace tolva::test
