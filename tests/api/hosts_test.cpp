// The API answers only under its own host names: a page whose name an
// attacker's name server points at 127.0.0.1 is same-origin with the API in
// the browser, and must not be answered.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/test_api.h"

using tolva::test::TestApi;

namespace {

// The status line of the answer to a request written as is.
std::string StatusLine(int port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buf[4096];
        while (answer.find("\r\n") == std::string::npos) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            answer.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return answer.substr(0, answer.find("\r\n"));
}

int StatusFor(TestApi& api, const std::multimap<std::string, std::string>& headers) {
    return api.request("GET", "/appmenu", "", headers).status;
}

}  // namespace

TEST(Hosts, OnlyTheApisOwnNamesAndPortAreServed) {
    TestApi api(TestApi::Options{
        .settings = [](nlohmann::json& s) { s["api_host_names"] = " Books.Office.LAN ,pc-2"; }});
    const std::string port = std::to_string(api.port());
    const std::string other = std::to_string(api.port() == 65535 ? 1024 : api.port() + 1);
    struct Case {
        std::string host;
        int status;
    } cases[] = {
        {"127.0.0.1:" + port, 200},
        {"localhost:" + port, 200},
        {"LOCALHOST:" + port, 200},
        {"[::1]:" + port, 200},
        {"books.office.lan:" + port, 200},  // named by the settings
        {"PC-2:" + port, 200},
        {"evil.test:" + port, 403},
        {"localhost.evil.test:" + port, 403},
        {"books.office.lan.evil.test:" + port, 403},
        {"192.168.1.20:" + port, 403},  // not an address the API listens on
        {"localhost:" + other, 403},
        {"127.0.0.1", 403},  // no port: the default one
        {"127.0.0.1:+" + port, 400},
        {"localhost:" + port + "x", 400},
        {"[::1:" + port, 400},
        {"", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(StatusFor(api, {{"Host", c.host}}), c.status);
    }
    // Preflights and event streams are refused alike.
    EXPECT_EQ(api.request("OPTIONS", "/accounts", "",
                          {{"Host", "evil.test:" + port},
                           {"Origin", "http://127.0.0.1:3001"},
                           {"Access-Control-Request-Method", "GET"}})
                  .status,
              403);
    EXPECT_EQ(StatusLine(api.port(), "GET /notifications HTTP/1.1\r\nHost: evil.test:" + port + "\r\n\r\n"),
              "HTTP/1.1 403 Forbidden");
    // HTTP/1.1 requires exactly one Host; browsers always send it.
    EXPECT_EQ(StatusFor(api, {{"Host", "127.0.0.1:" + port}, {"Host", "evil.test:" + port}}), 400);
    EXPECT_EQ(StatusLine(api.port(), "GET /appmenu HTTP/1.0\r\n\r\n"), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(StatusLine(api.port(), "GET /appmenu HTTP/1.1\r\nConnection: close\r\n\r\n"),
              "HTTP/1.1 400 Bad Request");
}

// Listening on every interface, the API is called by the machine's
// addresses, whichever they are; a name still has to be its own.
TEST(Hosts, ListeningEverywhereAdmitsAddressesButNotForeignNames) {
    TestApi api(TestApi::Options{.settings = [](nlohmann::json& s) { s["api_address"] = ":0"; }});
    const std::string port = std::to_string(api.port());
    EXPECT_EQ(StatusFor(api, {{"Host", "192.168.1.20:" + port}}), 200);
    EXPECT_EQ(StatusFor(api, {{"Host", "[fe80::1]:" + port}}), 200);
    EXPECT_EQ(StatusFor(api, {{"Host", "localhost:" + port}}), 200);
    EXPECT_EQ(StatusFor(api, {{"Host", "evil.test:" + port}}), 403);
    EXPECT_EQ(StatusFor(api, {{"Host", "192.168.1.20.evil.test:" + port}}), 403);
}
