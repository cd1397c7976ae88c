/*
 * Sets up one company for a test: OpenCompany starts the API with the company's settings, writes
 * its certificate file, then opens, installs and publishes its database. The other helpers work on
 * that published database, so they need OpenCompany to have succeeded. AddUser stores a user and
 * returns the ID that TokenFor needs to sign a token for the same account. TearDown takes down the
 * API, the current database and the test clock.
 */
#include "tests/support/company_fixture.h"

#include <fstream>

#include "api/db/orm.h"
#include "api/services/auth/user_keys.h"
#include "api/crypto/certificate.h"
#include "api/helpers/clock.h"
#include "api/helpers/notifications.h"
#include "api/models/db.h"
#include "api/models/token.h"
#include "api/services/auth/certificates.h"
#include "api/services/auth/users.h"
#include "api/services/provisioning/account_setup.h"
#include "api/services/provisioning/install.h"

namespace tolva::test {

void CompanyTest::OpenCompany(const Company& company) {
    account_ = company.account;
    TestApi::Options o;
    o.settings = company.settings;
    // Held back so that AddRoutes can fill the router first; start() follows once the routes are
    // in.
    o.start = false;
    api_ = std::make_unique<TestApi>(o);
    AddRoutes(api_->api().router());
    api_->start();

    // One issuer per program: making its key is the slow part.
    static auto issuer = helpers::AccountCertIssuer::Create("company test issuer");
    ASSERT_TRUE(issuer.has_value());
    auto pem = issuer->Issue({.name = company.name, .country = company.country, .token = account_});
    ASSERT_TRUE(pem.has_value()) << pem.error();
    // The temporary stream closes at the end of this statement, so the file is fully written
    // before it is named as the current certificate.
    std::ofstream(api_->base() + account_ + ".pem") << *pem;
    services::SetCurrentCertificateFile(account_ + ".pem");
    services::SetCurrentAccount(company.country, "");

    models::CloseTolvaDB();
    auto h = std::make_shared<models::DB>();
    ASSERT_TRUE(h->Init(account_)) << "open";
    ASSERT_TRUE(services::InstallServices(*h->Database)) << "install";
    // Complete as an addition leaves it (the defaults are the tests' own).
    ASSERT_TRUE(services::WriteSetupStep(*h->Database, services::kSetupComplete, {})) << "setup record";
    // Made current only after the install and the setup record succeed; a failed assertion above
    // leaves no current database, and database() must not be called then.
    models::SetTolvaDB(h);
    helpers::EmptyNotificationMessages();
}

void CompanyTest::TearDown() {
    api_.reset();
    models::CloseTolvaDB();
    helpers::SetClockForTests(nullptr);
}

db::Database& CompanyTest::database() {
    return *models::GetTolvaDB()->Database;
}

void CompanyTest::Sql(const std::string& sql) {
    auto r = database().write([&](db::Conn& c) { return db::exec(c, sql); });
    ASSERT_TRUE(r) << sql << ": " << r.error();
}

// Meant for queries that yield one integer; an error or a missing value fails the test and returns
// -1.
int64_t CompanyTest::SqlInt(const std::string& sql) {
    auto r = database().read([&](db::Conn& c) { return db::query_one<int64_t>(c, sql); });
    EXPECT_TRUE(r && *r) << sql;
    return r && *r ? **r : -1;
}

int64_t CompanyTest::AddUser(const std::string& name, int is_admin, const std::string& rights,
                             const std::vector<std::string>& roles) {
    services::Users u;
    u.Username = name;
    u.IsAdmin = is_admin;
    u.UserRights = rights;
    // The insert fills in u.ID, which the role rows below refer to, so the user has to be stored
    // before its roles. The first failing insert ends the work and its error is reported.
    auto r = database().write([&](db::Conn& c) -> db::Status {
        if (auto s = db::insert(c, u); !s) return s;
        for (const auto& role : roles) {
            services::UserRoles ur;
            ur.UserID = u.ID;
            ur.Role = role;
            if (auto s = db::insert(c, ur); !s) return s;
        }
        return {};
    });
    EXPECT_TRUE(r) << r.error();
    return u.ID;
}

std::string CompanyTest::TokenFor(int64_t user_id, const std::string& name) {
    // The key is read from the database, so the user must already be stored. If that fails, the
    // token is still signed with an empty key, and the failure is recorded.
    auto key = database().read([&](db::Conn& c) { return services::UserKeyOf(c, user_id); });
    EXPECT_TRUE(key) << key.error();
    nlohmann::json claims = {{"user", name},
                             {"userID", user_id},
                             {"userKey", key ? *key : std::string()},
                             {"account", account_},
                             {"exp", helpers::UnixNow() + 3600}};
    // The token expires 3600 seconds, one hour, after it is made; a signing failure returns an
    // empty string.
    auto t = models::SignJWT(claims);
    EXPECT_TRUE(t) << t.error();
    return t ? *t : std::string();
}

}  // namespace tolva::test
