/*
 * Prepares a company database for tests and wraps the reads they make on it. Opening goes in a
 * fixed order: company, current account, company row, optional default data, then the
 * administrator whose id and token later requests use. The SQL helpers and the token helper work
 * on that same database, so they need a finished opening.
 */
#include "tests/payroll/tables_fixture.h"

#include "api/db/orm.h"
#include "api/helpers/notifications.h"
#include "api/services/auth/certificates.h"
#include "api/services/provisioning/defaults.h"

namespace tolva::test {

void TablesTest::Open(const std::string& country, const std::string& business, bool defaults) {
    OpenCompany({.account = "tables-" + country, .name = "Tables Test", .country = country});
    // A fatal assertion leaves only the function it fails in, so a failed opening has to be caught
    // here.
    if (HasFatalFailure()) return;
    services::SetCurrentAccount(country, business);
    ASSERT_TRUE(services::SetCompanyDataFromCertificate(database(), "Tables Test", country));
    if (defaults) {
        for (const auto& step : services::DefaultDataWriters()) {
            // A step may have no writer; calling an empty one would throw.
            if (step.write) {
                ASSERT_TRUE(step.write(database(), country, business)) << step.name;
            }
        }
    }
    admin_id_ = AddUser("admin", 1);
    admin_token_ = TokenFor(admin_id_, "admin");
}

double TablesTest::SqlReal(const std::string& sql) {
    auto r = database().read([&](db::Conn& c) { return db::query_one<double>(c, sql); });
    EXPECT_TRUE(r) << sql << ": " << r.error();
    // A failed read and a query without a value both give 0, but only the failure is reported.
    return r && *r ? **r : 0;
}

std::string TablesTest::SqlText(const std::string& sql) {
    auto r = database().read([&](db::Conn& c) { return db::query_one<std::string>(c, sql); });
    EXPECT_TRUE(r) << sql << ": " << r.error();
    return r && *r ? **r : std::string();
}

std::string TablesTest::UserToken(const std::string& name, const std::string& rights) {
    return TokenFor(AddUser(name, 0, rights), name);
}

bool TablesTest::Notified(const std::string& id) {
    return helpers::NotificationsSnapshot().count(id) > 0;
}

}  // namespace tolva::test
