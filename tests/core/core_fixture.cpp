#include "tests/core/core_fixture.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "api/db/orm.h"
#include "api/helpers/certificate.h"
#include "api/helpers/clock.h"
#include "api/helpers/notifications.h"
#include "api/models/db.h"
#include "api/models/token.h"
#include "api/services/certificates.h"
#include "api/services/install.h"
#include "api/services/users.h"

namespace tolva::test {

int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

void CoreTest::SetUp() {
    TestApi::Options o;
    int port = FreePort();
    o.settings = [port](nlohmann::json& s) { s["api_address"] = "127.0.0.1:" + std::to_string(port); };
    o.start = false;
    api_ = std::make_unique<TestApi>(o);
    AddRoutes(api_->api().router());
    api_->start();

    static auto issuer = helpers::AccountCertIssuer::Create("core test issuer");
    ASSERT_TRUE(issuer.has_value());
    auto pem = issuer->Issue({.name = "Core Test", .country = "PH", .token = kCoreAccount});
    ASSERT_TRUE(pem.has_value()) << pem.error();
    std::ofstream(api_->base() + kCoreAccount + ".pem") << *pem;
    services::SetCurrentCertificateFile(std::string(kCoreAccount) + ".pem");
    services::SetCurrentAccount("PH", "");

    models::CloseTolvaDB();
    auto h = std::make_shared<models::DB>();
    ASSERT_TRUE(h->Init(kCoreAccount)) << "open";
    ASSERT_TRUE(services::InstallServices(*h->Database)) << "install";
    // The users' tables, should the schema installation not hold them yet.
    auto users = h->Database->write([](db::Conn& c) -> db::Status {
        if (auto m = db::migrate<services::Users>(c); !m) return std::unexpected(m.error());
        if (auto m = db::migrate<services::UserRoles>(c); !m) return std::unexpected(m.error());
        return {};
    });
    ASSERT_TRUE(users) << users.error();
    models::SetTolvaDB(h);
    helpers::EmptyNotificationMessages();

    admin_id_ = AddUser("admin", 1);
    admin_token_ = TokenFor(admin_id_, "admin");
}

void CoreTest::TearDown() {
    helpers::SetClockForTests(nullptr);
    api_.reset();
    models::CloseTolvaDB();
}

db::Database& CoreTest::database() {
    return *models::GetTolvaDB()->Database;
}

void CoreTest::Sql(const std::string& sql) {
    auto r = database().write([&](db::Conn& c) { return db::exec(c, sql); });
    ASSERT_TRUE(r) << sql << ": " << r.error();
}

int64_t CoreTest::SqlInt(const std::string& sql) {
    auto r = database().read([&](db::Conn& c) { return db::query_one<int64_t>(c, sql); });
    EXPECT_TRUE(r && *r) << sql;
    return r && *r ? **r : -1;
}

int64_t CoreTest::AddUser(const std::string& name, int is_admin, const std::string& rights) {
    services::Users u;
    u.Username = name;
    u.IsAdmin = is_admin;
    u.UserRights = rights;
    auto r = database().write([&](db::Conn& c) { return db::insert(c, u); });
    EXPECT_TRUE(r) << r.error();
    return u.ID;
}

std::string CoreTest::TokenFor(int64_t user_id, const std::string& name) {
    nlohmann::json claims = {
        {"user", name}, {"userID", user_id}, {"account", kCoreAccount}, {"exp", helpers::UnixNow() + 3600}};
    auto t = models::SignJWT(claims);
    EXPECT_TRUE(t) << t.error();
    return t ? *t : std::string();
}

}  // namespace tolva::test
