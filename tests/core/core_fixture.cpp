/*
 * Opens a test company on a free local port, makes sure that the user tables exist, then adds an
 * administrator and keeps its id and token for the tests.
 */
#include "tests/core/core_fixture.h"

#include <unistd.h>

#include "api/db/orm.h"
#include "api/services/auth/users.h"

namespace tolva::test {

void CoreTest::SetUp() {
    int port = FreePort();
    OpenCompany({.account = kCoreAccount, .name = "Core Test", .settings = [port](nlohmann::json& s) {
                     s["api_address"] = "127.0.0.1:" + std::to_string(port);
                 }});
    // A fatal failure inside OpenCompany ends only that call, so it is checked here before the
    // database is used.
    if (HasFatalFailure()) return;
    // The users' tables, should the schema installation not hold them yet.
    auto users = database().write([](db::Conn& c) -> db::Status {
        if (auto m = db::migrate<services::Users>(c); !m) return std::unexpected(m.error());
        if (auto m = db::migrate<services::UserRoles>(c); !m) return std::unexpected(m.error());
        return {};
    });
    ASSERT_TRUE(users) << users.error();

    admin_id_ = AddUser("admin", 1);
    admin_token_ = TokenFor(admin_id_, "admin");
}

}  // namespace tolva::test
