/*
 * Prepares a company database with a small chart of accounts under a fixed clock, and offers
 * helpers that write rows straight into it. SetUp sets the clock first, publishes the opened
 * database with SetTolvaDB, and only then adds the administrator and the accounts, since those
 * inserts go through database(). No accounting year is added here; a test that needs one calls
 * AddYear. TearDown undoes the shared state, the clock last.
 */
#include "tests/ledger_b/ledger_b_fixture.h"

#include <fstream>

#include "api/db/orm.h"
#include "api/helpers/certificate.h"
#include "api/helpers/clock.h"
#include "api/helpers/dates.h"
#include "api/helpers/notifications.h"
#include "api/models/db.h"
#include "api/models/token.h"
#include "api/services/accounting_years_record.h"
#include "api/services/accounts_record.h"
#include "api/services/certificates.h"
#include "api/services/install.h"
#include "api/services/users.h"

namespace tolva::test {

void LedgerBTest::SetUp() {
    // Noon UTC keeps the calendar date at 2024-06-15 in zones from UTC-12 to UTC+11; at UTC+8, for
    // instance, it is 20:00 the same day. Midnight would already fall on the 14th anywhere west of
    // UTC.
    helpers::SetClockForTests([] {
        auto day = std::chrono::sys_days{std::chrono::year{2024} / 6 / 15};
        return std::chrono::system_clock::time_point(day + std::chrono::hours(12));
    });
    api_ = std::make_unique<TestApi>();

    static auto issuer = helpers::AccountCertIssuer::Create("ledger test issuer");
    ASSERT_TRUE(issuer.has_value());
    auto pem = issuer->Issue({.name = "Ledger Test", .country = "PH", .token = kLedgerAccount});
    ASSERT_TRUE(pem.has_value()) << pem.error();
    // The temporary stream closes at the end of this statement, so the whole certificate is on
    // disk before its name is handed on.
    std::ofstream(api_->base() + kLedgerAccount + ".pem") << *pem;
    services::SetCurrentCertificateFile(std::string(kLedgerAccount) + ".pem");
    services::SetCurrentAccount("PH", "");

    models::CloseTolvaDB();
    auto h = std::make_shared<models::DB>();
    ASSERT_TRUE(h->Init(kLedgerAccount)) << "open";
    ASSERT_TRUE(services::InstallServices(*h->Database)) << "install";
    models::SetTolvaDB(h);
    helpers::EmptyNotificationMessages();

    admin_id_ = AddUser("admin", 1);
    admin_token_ = TokenFor(admin_id_, "admin");

    // Parents go in before their children, because a child stores the id its parent's insert gave.
    // Sales and the two groups keep the default parent 0.
    chart_.assets = AddAccount("Assets", "1000", "BSL");
    chart_.cash = AddAccount("Cash", "1010", "BSL", chart_.assets);
    chart_.bank = AddAccount("Bank", "1020", "BSL", chart_.assets);
    chart_.archived = AddAccount("Old till", "1030", "BSL", chart_.assets, 1);
    chart_.equity = AddAccount("Equity", "3000", "BSR");
    chart_.capital = AddAccount("Capital", "3010", "BSR", chart_.equity);
    chart_.sales = AddAccount("Sales", "4000", "ISR");
}

void LedgerBTest::TearDown() {
    api_.reset();
    models::CloseTolvaDB();
    // The clock is global to the process, so without this the fixed date would carry over into
    // tests of other fixtures.
    helpers::SetClockForTests(nullptr);
}

db::Database& LedgerBTest::database() {
    return *models::GetTolvaDB()->Database;
}

void LedgerBTest::Sql(const std::string& sql) {
    auto r = database().write([&](db::Conn& c) { return db::exec(c, sql); });
    ASSERT_TRUE(r) << sql << ": " << r.error();
}

int64_t LedgerBTest::SqlInt(const std::string& sql) {
    auto r = database().read([&](db::Conn& c) { return db::query_one<int64_t>(c, sql); });
    EXPECT_TRUE(r && *r) << sql;
    return r && *r ? **r : -1;
}

int64_t LedgerBTest::AddUser(const std::string& name, int is_admin, const std::string& rights) {
    services::Users u;
    u.Username = name;
    u.IsAdmin = is_admin;
    u.UserRights = rights;
    auto r = database().write([&](db::Conn& c) { return db::insert(c, u); });
    EXPECT_TRUE(r) << r.error();
    return u.ID;
}

std::string LedgerBTest::TokenFor(int64_t user_id, const std::string& name) {
    nlohmann::json claims = {
        {"user", name}, {"userID", user_id}, {"account", kLedgerAccount}, {"exp", helpers::UnixNow() + 3600}};
    auto t = models::SignJWT(claims);
    EXPECT_TRUE(t) << t.error();
    return t ? *t : std::string();
}

int64_t LedgerBTest::AddYear(const std::string& start, const std::string& end, int active) {
    services::AccountingYears y;
    y.StartDate = start;
    y.EndDate = end;
    y.Active = active;
    auto r = database().write([&](db::Conn& c) { return db::insert(c, y); });
    EXPECT_TRUE(r) << r.error();
    // Read after the insert, which works on y by reference. A failed insert marks the test failed
    // but still returns here, so the caller goes on with whatever id y holds.
    return y.ID;
}

int64_t LedgerBTest::AddAccount(const std::string& name, const std::string& code, const std::string& type,
                                int64_t parent, int archived) {
    services::Accounts a;
    a.Name = name;
    a.Code = code;
    a.Type = type;
    a.Parent = parent;
    a.IsArchived = archived;
    auto r = database().write([&](db::Conn& c) { return db::insert(c, a); });
    EXPECT_TRUE(r) << r.error();
    return a.ID;
}

// Builds the body only and does not check that it balances, so it serves refused entries too. Rows
// {cash, 100, 0} and {sales, 0, 100} give two objects with equal sides. The explicit empty array
// keeps "accounts" an array, not null or absent, when there are no rows.
nlohmann::json LedgerBTest::Entry(const std::string& date,
                                  std::initializer_list<std::tuple<int64_t, double, double>> rows) {
    nlohmann::json e = {{"date", date}, {"name", "Manual"}, {"accounts", nlohmann::json::array()}};
    for (const auto& [account, debit, credit] : rows)
        e["accounts"].push_back({{"account_id", account}, {"debit", debit}, {"credit", credit}});
    return e;
}

}  // namespace tolva::test
