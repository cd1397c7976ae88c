/*
 * Runs the HTTP client against small scripted servers on the loopback address, so that the exact
 * bytes on both sides are under the test's control. Each script is a function that gets the
 * request and a send callback; the test then checks the client's result and, where it matters, the
 * raw request text the server recorded. The timeout tests use scripts that stall or drip, with
 * limits picked so that just one of them can be what ends the request. Download tests write into a
 * temporary folder that is removed when the test leaves its scope.
 */
#include "api/helpers/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "tests/shell/raw_server.h"

namespace fs = std::filesystem;
using tolva::helpers::HttpDownload;
using tolva::helpers::HttpGet;
using tolva::helpers::HttpOptions;
using tolva::helpers::HttpPost;
using tolva::helpers::HttpPostMultipart;
using tolva::helpers::UrlEncode;
using tolva::testing::RawServer;

namespace {

// The script sends the same text whatever was asked. It holds its own copy of the text, so it may
// outlive the argument.
RawServer::Script answer(std::string text) {
    return [text](const std::string&, const auto& send) { send(text); };
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The name depends on the process id alone: test programs running side by side stay apart, but two
// of these alive in one process would share a folder, and the first to go would delete it. The
// destructor also runs when an ASSERT leaves the test early.
struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() / ("tolva-http-" + std::to_string(::getpid()));
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

}  // namespace

TEST(HttpClient, GetSendsTargetAndHeadersAndReadsAnswer) {
    RawServer srv(answer("HTTP/1.1 404 Not Found\r\nX-Thing: a\r\nContent-Length: 5\r\n\r\nnope!"));
    HttpOptions o;
    o.headers = {{"Authorization", "Bearer abc"}};
    auto a = HttpGet(srv.url("/info/a%2Fb?x=1%202"), o);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->status, 404);  // any status is an answer
    EXPECT_EQ(a->body, "nope!");
    // Sent as X-Thing and asked for in lower case: the lookup ignores case, and a header that is
    // absent reads as an empty string.
    EXPECT_EQ(a->header("x-thing"), "a");
    EXPECT_EQ(a->header("missing"), "");
    auto req = srv.requests().at(0);
    // rfind from position 0 matches only at the very start. The escapes must arrive as written:
    // %2F decoded to a slash would name another path.
    EXPECT_EQ(req.rfind("GET /info/a%2Fb?x=1%202 HTTP/1.1\r\n", 0), 0u) << req;
    EXPECT_NE(req.find("Authorization: Bearer abc\r\n"), std::string::npos);
}

TEST(HttpClient, TransportFailuresAndBadUrlsAreErrors) {
    // A port that was just free: nothing listens there.
    int port = 0;
    {
        RawServer gone(answer(""));
        port = gone.port();
    }
    EXPECT_FALSE(HttpGet("http://127.0.0.1:" + std::to_string(port) + "/"));
    // In turn: no scheme, another scheme, no host, a raw space, a line break that would otherwise
    // start a header of its own, and user info before the host.
    for (const char* url : {"127.0.0.1/x", "ftp://127.0.0.1/x", "http:///x", "http://127.0.0.1/a b",
                            "http://127.0.0.1/a\r\nX: y", "http://user@127.0.0.1/"}) {
        EXPECT_FALSE(HttpGet(url)) << url;
    }
}

TEST(HttpClient, SilentPeerHitsTheReadLimit) {
    // The peer says nothing until the client has given up; a client that
    // waits for it instead is let go after two minutes, and seen.
    std::promise<void> gave_up;
    std::shared_future<void> given_up = gave_up.get_future().share();
    // Set by the script while the test thread is inside HttpGet, hence atomic. It and the promise
    // live outside the block, so they outlast the server whose script refers to them.
    std::atomic<bool> outwaited{false};
    {
        RawServer srv([&](const std::string&, const auto&) {
            if (given_up.wait_for(std::chrono::minutes(2)) != std::future_status::ready) outwaited = true;
        });
        HttpOptions o;
        o.read_timeout_ms = 200;
        EXPECT_FALSE(HttpGet(srv.url(), o));
        EXPECT_FALSE(outwaited) << "failed only once the peer hung up";
        // Lets the script go before srv is destroyed at the closing brace; otherwise it would sit
        // out its two minutes.
        gave_up.set_value();
    }
}

// A peer gone silent mid-body is given up at the overall limit, however long
// a single read may wait.
TEST(HttpClient, SilentBodyHitsTheOverallLimit) {
    std::promise<void> gave_up;
    std::shared_future<void> given_up = gave_up.get_future().share();
    std::atomic<bool> outwaited{false};
    {
        RawServer srv([&](const std::string&, const auto& send) {
            // Four of the forty promised bytes, so the client has a valid head and must go on
            // waiting for the rest.
            send("HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\nxxxx");
            if (given_up.wait_for(std::chrono::minutes(2)) != std::future_status::ready) outwaited = true;
        });
        HttpOptions o;
        // Ten minutes, longer than the peer's own two, so the read limit cannot be what ends this
        // request; the 300 ms overall limit has to.
        o.read_timeout_ms = 600000;
        o.total_timeout_ms = 300;
        auto a = HttpGet(srv.url(), o);
        // EXPECT, not ASSERT: leaving here would skip set_value and keep the script waiting.
        EXPECT_FALSE(a);
        if (!a) EXPECT_NE(a.error().find("timed out"), std::string::npos) << a.error();
        EXPECT_FALSE(outwaited) << "failed only once the peer hung up";
        gave_up.set_value();
    }
}

TEST(HttpClient, SlowBodyHitsTheOverallLimit) {
    RawServer srv([](const std::string&, const auto& send) {
        send("HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n");
        // Forty bytes at 50 ms apart take about two seconds. Each gap is far below the 1000 ms
        // read limit, so only the 300 ms overall limit can stop it, after some six bytes. A false
        // from send ends the script early.
        for (int i = 0; i < 40; ++i) {
            if (!send("x")) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    HttpOptions o;
    o.read_timeout_ms = 1000;
    o.total_timeout_ms = 300;
    auto a = HttpGet(srv.url(), o);
    ASSERT_FALSE(a);
    EXPECT_NE(a.error().find("timed out"), std::string::npos) << a.error();
}

TEST(HttpClient, PostAndMultipartBodies) {
    RawServer srv(answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    auto a = HttpPost(srv.url("/p"), R"({"a":1})", "application/json");
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->body, "ok");
    // A part is name, content, file name and content type; a plain form value leaves the last two
    // empty.
    auto m = HttpPostMultipart(
        srv.url("/m"), {{"field", "value", "", ""}, {"file", "BYTES", "a.db", "application/octet-stream"}});
    ASSERT_TRUE(m) << m.error();
    auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_NE(reqs[0].find("Content-Type: application/json"), std::string::npos);
    EXPECT_NE(reqs[0].find("\r\n\r\n{\"a\":1}"), std::string::npos);
    EXPECT_NE(reqs[1].find("multipart/form-data; boundary="), std::string::npos);
    EXPECT_NE(reqs[1].find("name=\"file\"; filename=\"a.db\""), std::string::npos);
    EXPECT_NE(reqs[1].find("BYTES"), std::string::npos);
}

TEST(HttpClient, DownloadWritesTheFileAndReportsProgress) {
    TempDir dir;
    std::string body(100000, 'z');
    struct Case {
        std::string head;
        uint64_t total;
    };
    // The same body with and without a stated length. Without one it ends when the connection
    // closes, and progress reports a total of 0 for unknown.
    for (const auto& c : {Case{"Content-Length: 100000\r\n", 100000}, Case{"Connection: close\r\n", 0}}) {
        RawServer srv(answer("HTTP/1.1 200 OK\r\n" + c.head + "\r\n" + body));
        auto file = dir.path / "out.bin";
        // Starts at 99, a value neither case expects, so a total of 0 must have come from the
        // callback.
        uint64_t last = 0, seen_total = 99;
        auto a = HttpDownload(srv.url("/f"), file.string(), [&](uint64_t got, uint64_t total) {
            last = got;
            seen_total = total;
            return true;
        });
        ASSERT_TRUE(a) << a.error();
        EXPECT_EQ(a->status, 200);
        // The bytes went to the file, so the answer carries none of them.
        EXPECT_TRUE(a->body.empty());
        EXPECT_EQ(last, body.size());
        EXPECT_EQ(seen_total, c.total);
        EXPECT_EQ(read_file(file), body);
    }
}

TEST(HttpClient, DownloadStoppedByProgressIsAnError) {
    TempDir dir;
    RawServer srv(answer("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'z')));
    // Returning false stops the transfer: the first call that reports any bytes does so.
    auto a = HttpDownload(srv.url("/f"), (dir.path / "x").string(),
                          [](uint64_t got, uint64_t) { return got == 0; });
    EXPECT_FALSE(a);
    // The target's folder does not exist, so the file cannot be created, which is an error
    // although the server would answer.
    EXPECT_FALSE(HttpDownload(srv.url("/f"), (dir.path / "no/such/dir/x").string(), nullptr));
}

// Escaping works on bytes, not characters: ä is two bytes in UTF-8 and gives %C3%A4. A space
// becomes %20, not a plus, and a percent sign is escaped itself, so encoding text twice changes it
// again.
TEST(HttpClient, UrlEncodeKeepsOnlyUnreservedCharacters) {
    struct {
        std::string in, out;
    } cases[] = {{"abcXYZ019-_.~", "abcXYZ019-_.~"},
                 {"a b/c?d&e=f", "a%20b%2Fc%3Fd%26e%3Df"},
                 {"ä", "%C3%A4"},
                 {"", ""},
                 {"%", "%25"}};
    for (const auto& c : cases) EXPECT_EQ(UrlEncode(c.in), c.out);
}
