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

// The answer (head and what came of the body) to a request written as is.
std::string RawAnswer(int port, const std::string& request) {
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
        while (answer.find("}\n") == std::string::npos) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            answer.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return answer;
}

// The refusal's text, "" when served; every answer carries the envelope, a
// 200 unless the Host field itself breaks HTTP (then 400 and the close).
std::string RefusalFor(TestApi& api, const std::multimap<std::string, std::string>& headers,
                       int status = 200) {
    auto a = api.request("GET", "/appmenu", "", headers);
    EXPECT_EQ(a.status, status);
    if (status != 200) {
        EXPECT_EQ(a.header("Connection"), "close");
    }
    EXPECT_EQ(a.api_status(), a.error_reason().empty() ? 0 : 1) << a.body;
    return a.error_reason();
}

constexpr const char* kForeign = "Host not served here";
constexpr const char* kMalformed = "Malformed Host header";
constexpr const char* kNoHost = "Missing or repeated Host header";

}  // namespace

TEST(Hosts, OnlyTheApisOwnNamesAndPortAreServed) {
    TestApi api(TestApi::Options{
        .settings = [](nlohmann::json& s) { s["api_host_names"] = " Books.Office.LAN ,pc-2"; }});
    const std::string port = std::to_string(api.port());
    const std::string other = std::to_string(api.port() == 65535 ? 1024 : api.port() + 1);
    struct Case {
        std::string host;
        std::string refusal;
        int status = 200;
    } cases[] = {
        {"127.0.0.1:" + port, ""},
        {"localhost:" + port, ""},
        {"LOCALHOST:" + port, ""},
        {"[::1]:" + port, ""},
        {"books.office.lan:" + port, ""},  // named by the settings
        {"PC-2:" + port, ""},
        {"evil.test:" + port, kForeign},
        {"localhost.evil.test:" + port, kForeign},
        {"books.office.lan.evil.test:" + port, kForeign},
        {"192.168.1.20:" + port, kForeign},  // not an address the API listens on
        {"localhost:" + other, kForeign},
        {"127.0.0.1", kForeign},  // no port: the default one
        {"localhost:99999", kMalformed, 400},  // a port of digits, but none there is
        {"localhost:65536", kMalformed, 400},
        {"localhost:0" + port, ""},  // leading zeros name the same port
        {"localhost:", kForeign},  // an empty port: the default one
        // Not a host as URIs write it: a 400, as HTTP has it.
        {"127.0.0.1:+" + port, kMalformed, 400},
        {"localhost:" + port + "x", kMalformed, 400},
        {"[::1:" + port, kMalformed, 400},
        {"", kMalformed, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(RefusalFor(api, {{"Host", c.host}}, c.status), c.refusal);
    }
    // Preflights and event streams are refused alike.
    EXPECT_EQ(api.request("OPTIONS", "/accounts", "",
                          {{"Host", "evil.test:" + port},
                           {"Origin", "http://127.0.0.1:3001"},
                           {"Access-Control-Request-Method", "GET"}})
                  .error_reason(),
              kForeign);
    auto events =
        RawAnswer(api.port(), "GET /notifications HTTP/1.1\r\nHost: evil.test:" + port + "\r\n\r\n");
    EXPECT_TRUE(events.starts_with("HTTP/1.1 200 OK")) << events;
    EXPECT_NE(events.find(std::string("\"errorReason\":\"") + kForeign), std::string::npos) << events;
    // HTTP/1.1 requires exactly one Host (a 400 without it, or with two);
    // HTTP/1.0 may leave it out, and is served then.
    EXPECT_EQ(RefusalFor(api, {{"Host", "127.0.0.1:" + port}, {"Host", "evil.test:" + port}}, 400), kNoHost);
    struct Bare {
        std::string request, status, refusal;
    } bare[] = {
        {"GET /appmenu HTTP/1.0\r\n\r\n", "200 OK", ""},
        {"GET /appmenu HTTP/1.0\r\nHost: evil.test:" + port + "\r\n\r\n", "200 OK", kForeign},
        {"GET /appmenu HTTP/1.1\r\nConnection: close\r\n\r\n", "400 Bad Request", kNoHost},
    };
    for (const auto& c : bare) {
        SCOPED_TRACE(c.request);
        auto a = RawAnswer(api.port(), c.request);
        EXPECT_TRUE(a.starts_with("HTTP/1.1 " + c.status)) << a;
        const std::string envelope =
            c.refusal.empty() ? "{\"status\":0," : "\"errorReason\":\"" + c.refusal + "\"";
        EXPECT_NE(a.find(envelope), std::string::npos) << a;
    }
}

// Listening on every interface, the API is called by the machine's
// addresses, whichever they are; a name still has to be its own.
TEST(Hosts, ListeningEverywhereAdmitsAddressesButNotForeignNames) {
    TestApi api(TestApi::Options{.settings = [](nlohmann::json& s) { s["api_address"] = ":0"; }});
    const std::string port = std::to_string(api.port());
    EXPECT_EQ(RefusalFor(api, {{"Host", "192.168.1.20:" + port}}), "");
    EXPECT_EQ(RefusalFor(api, {{"Host", "[fe80::1]:" + port}}), "");
    EXPECT_EQ(RefusalFor(api, {{"Host", "localhost:" + port}}), "");
    EXPECT_EQ(RefusalFor(api, {{"Host", "evil.test:" + port}}), kForeign);
    EXPECT_EQ(RefusalFor(api, {{"Host", "192.168.1.20.evil.test:" + port}}), kForeign);
}
