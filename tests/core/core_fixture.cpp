#include "tests/core/core_fixture.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "api/db/orm.h"
#include "api/services/auth/users.h"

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
    int port = FreePort();
    OpenCompany({.account = kCoreAccount, .name = "Core Test", .settings = [port](nlohmann::json& s) {
                     s["api_address"] = "127.0.0.1:" + std::to_string(port);
                 }});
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
