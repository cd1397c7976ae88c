/*
 * Gives each test a running API and a newly opened company database for one country, filled with
 * default accounts, two accounting years and an administrator. SetUp works in order through clock,
 * API, certificate file, database, data and token, and a failed assertion ends it there. Entry and
 * Statement then go through the API, while Sql and SqlInt reach the current database directly. The
 * clock and the current database are shared by the whole program, so TearDown resets both.
 */
#include "tests/statements/statements_fixture.h"

#include <fstream>

#include "api/db/orm.h"
#include "api/helpers/certificate.h"
#include "api/helpers/clock.h"
#include "api/helpers/notifications.h"
#include "api/models/db.h"
#include "api/models/token.h"
#include "api/services/accounting_years_record.h"
#include "api/services/builtin_chart.h"
#include "api/services/certificates.h"
#include "api/services/default_accounts_record.h"
#include "api/services/install.h"
#include "api/services/users.h"

namespace tolva::test {

void StatementsTest::SetUp() {
    // Noon on 20 February 2024 (UTC) lies inside the second accounting year inserted below, so
    // results that depend on this clock do not change with the day of the run.
    helpers::SetClockForTests([] {
        auto day = std::chrono::sys_days{std::chrono::year{2024} / 2 / 20};
        return std::chrono::system_clock::time_point(day + std::chrono::hours(12));
    });
    api_ = std::make_unique<TestApi>();
    // One string serves as certificate token, file name, database name and token claim: for
    // country PH it is statements-PH, with the file statements-PH.pem.
    const std::string account = "statements-" + Country();

    // Static, so the issuer is made once and later tests in the program reuse it, even a failed
    // result.
    static auto issuer = helpers::AccountCertIssuer::Create("statements test issuer");
    ASSERT_TRUE(issuer.has_value());
    auto pem = issuer->Issue({.name = "Statements Test", .country = Country(), .token = account});
    ASSERT_TRUE(pem.has_value()) << pem.error();
    std::ofstream(api_->base() + account + ".pem") << *pem;
    services::SetCurrentCertificateFile(account + ".pem");
    services::SetCurrentAccount(Country(), "");

    models::CloseTolvaDB();
    auto h = std::make_shared<models::DB>();
    ASSERT_TRUE(h->Init(account)) << "open";
    ASSERT_TRUE(services::InstallServices(*h->Database)) << "install";
    models::SetTolvaDB(h);
    helpers::EmptyNotificationMessages();

    auto filled = database().write([&](db::Conn& c) -> db::Status {
        if (auto r = services::InsertDefaultIS(c, Country()); !r) return r;
        if (auto r = services::InsertDefaultCashFlow(c, Country()); !r) return r;
        if (auto r = services::InsertDefaultAccounts(c, Country()); !r) return r;
        services::DefaultAccounts pl;
        pl.Class = "PROFITLOSS";
        pl.AccountID = acc::RetainedEarnings;
        if (auto r = db::insert(c, pl); !r) return r;
        for (const char* year : {"2023", "2024"}) {
            services::AccountingYears y;
            y.StartDate = std::string(year) + "-01-01";
            y.EndDate = std::string(year) + "-12-31";
            y.Active = 1;
            if (auto r = db::insert(c, y); !r) return r;
        }
        services::Users admin;
        admin.Username = "admin";
        admin.IsAdmin = 1;
        return db::insert(c, admin);
    });
    ASSERT_TRUE(filled) << filled.error();

    // The user ID is written out, not taken from admin.ID, so admin has to be the first user
    // stored.
    nlohmann::json claims = {
        {"user", "admin"}, {"userID", 1}, {"account", account}, {"exp", helpers::UnixNow() + 3600}};
    auto t = models::SignJWT(claims);
    ASSERT_TRUE(t) << t.error();
    admin_token_ = *t;
}

void StatementsTest::TearDown() {
    // The API goes first, before the database its requests use is closed.
    api_.reset();
    models::CloseTolvaDB();
    helpers::SetClockForTests(nullptr);
}

db::Database& StatementsTest::database() {
    return *models::GetTolvaDB()->Database;
}

void StatementsTest::Sql(const std::string& sql) {
    auto r = database().write([&](db::Conn& c) { return db::exec(c, sql); });
    ASSERT_TRUE(r) << sql << ": " << r.error();
}

int64_t StatementsTest::SqlInt(const std::string& sql) {
    auto r = database().read([&](db::Conn& c) { return db::query_one<int64_t>(c, sql); });
    // The outer check catches a failed query, the inner one a missing value; either records a
    // failure and yields -1, so the test runs on.
    EXPECT_TRUE(r && *r) << sql;
    return r && *r ? **r : -1;
}

// Each row is account, debit and credit. Unless a draft is wanted, a second request confirms the
// entry by the ID from the first answer.
int64_t StatementsTest::Entry(const std::string& date, const std::vector<Row>& rows, bool draft) {
    nlohmann::json body = {{"date", date}, {"name", "Entry " + date}, {"accounts", nlohmann::json::array()}};
    for (const auto& [account, debit, credit] : rows)
        body["accounts"].push_back({{"account_id", account}, {"debit", debit}, {"credit", credit}});
    auto a = Post("/journalentries", body);
    EXPECT_EQ(a.api_status(), 0) << a.body;
    int64_t id = a.result().value("id", int64_t{0});
    if (!draft) {
        auto c = Put("/journalentries/confirm/" + std::to_string(id), nlohmann::json::object());
        EXPECT_EQ(c.api_status(), 0) << c.body;
    }
    return id;
}

nlohmann::json StatementsTest::Statement(const std::string& path) {
    auto a = Get(path);
    EXPECT_EQ(a.api_status(), 0) << path << ": " << a.body;
    return a.result();
}

}  // namespace tolva::test
