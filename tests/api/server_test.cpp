// The HTTP chassis: listening, bodies, uploads, work after the answer,
// keep-alive latency, idle and slow connections, failures that must stay
// inside the envelope.
#include "api/http/server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "api/helpers/log.h"
#include "api/http/connection_stream.h"
#include "api/models/api_result.h"
#include "api/start.h"
#include "tests/support/served.h"
#include "tests/support/stepped_clock.h"
#include "tests/support/test_api.h"

using namespace std::chrono_literals;
using tolva::api::Request;
using tolva::api::Response;
using tolva::api::Router;
using tolva::api::Server;
using tolva::test::RawConnection;
using tolva::test::Served;
using tolva::test::SteppedClock;
using tolva::test::TestApi;

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}


}  // namespace

TEST(Server, TakenPortIsRefusedAndLogged) {
    TestApi first;
    tolva::api::Api second(std::make_shared<tolva::api::App>());
    auto bound = second.bind("127.0.0.1:" + std::to_string(first.port()));
    ASSERT_FALSE(bound);
    EXPECT_NE(bound.error().find("Address already in use"), std::string::npos) << bound.error();

    // Start on the taken port: logs the failure and returns after its pause.
    std::ofstream(first.base() + "settings.json")
        << R"({"api_address":"127.0.0.1:)" << first.port() << R"(","http_threads":8})";
    auto app = std::make_shared<tolva::api::App>(first.base());
    app->shutdown_delay = 0ms;
    auto t0 = std::chrono::steady_clock::now();
    tolva::api::Start({"9.9.9"}, app);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    tolva::helpers::FlushLog();
    auto log = read_file(first.base() + "logs/Tolva.log");
    EXPECT_NE(log.find("PROGRAM STARTED: Tolva Version: 9.9.9"), std::string::npos);
    EXPECT_NE(log.find("API listen failed: listen tcp 127.0.0.1:"), std::string::npos) << log;
    EXPECT_EQ(app->version, "9.9.9");
    EXPECT_FALSE(app->development);
    // The first API still serves.
    EXPECT_EQ(first.get("/").api_status(), 1);
}

TEST(Server, ListensOnLoopbackUnlessTheSettingOpensItWider) {
    // 127.0.0.2 is another loopback address: reachable only when listening wider.
    for (auto [address, reachable] : {std::pair{"127.0.0.1:0", false}, std::pair{"0.0.0.0:0", true}}) {
        TestApi api(TestApi::Options{.settings = [&](nlohmann::json& s) { s["api_address"] = address; }});
        httplib::Client cli("127.0.0.2", api.port());
        cli.set_connection_timeout(2, 0);
        auto r = cli.Get("/");
        EXPECT_EQ(static_cast<bool>(r), reachable) << address;
        EXPECT_EQ(api.get("/").api_status(), 1);
    }
}

TEST(Server, BodiesUploadsAndTheirCap) {
    Served s(tolva::api::ServerOptions{.max_body_bytes = 4096});
    std::atomic<size_t> largest{0};
    s.router.add("POST", "/echo", [&](Request& q, Response& w) {
        largest = std::max(largest.load(), q.body.size());
        std::string out = q.body;
        for (const auto& [k, f] : q.files) out += "|" + k + ":" + f.filename + ":" + f.content;
        w.body = out;
        w.content_type = "text/plain";
    });
    s.start();

    httplib::Client cli("127.0.0.1", s.port);
    auto plain = cli.Post("/echo", "hello", "application/json");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->body, "hello");

    httplib::MultipartFormDataItems items = {
        {"importFile", "sheet-bytes", "book.xlsx", "application/octet-stream"}, {"note", "x", "", ""}};
    auto up = cli.Post("/echo", items);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->body, "|importFile:book.xlsx:sheet-bytes|note::x");
    // A part's name is its disposition's parameter, not text inside another's quotes.
    const std::string parts =
        "--B\r\nContent-Disposition: form-data; filename=\"x; name=importFile;\"; name=\"other\"\r\n\r\n"
        "bytes\r\n--B--\r\n";
    auto quoted = tolva::test::RawExchange(
        s.port, "POST /echo HTTP/1.1\r\nHost: t\r\nConnection: close\r\nContent-Type: multipart/form-data; "
                "boundary=\"B\"\r\nContent-Length: " + std::to_string(parts.size()) + "\r\n\r\n" + parts);
    EXPECT_TRUE(quoted.bytes.ends_with("\r\n\r\n|other:x; name=importFile;:bytes")) << quoted.bytes;

    // Chunked bodies have no length to refuse up front: the cap still holds.
    // The server may close before the client has sent everything, so the
    // client sees either the refusal or a broken connection; the handler
    // never sees the body.
    std::string big(10000, 'x');
    httplib::Client chunky("127.0.0.1", s.port);
    auto r = chunky.Post(
        "/echo",
        [&](size_t offset, httplib::DataSink& sink) {
            if (offset < big.size()) {
                sink.write(big.data() + offset, std::min<size_t>(1000, big.size() - offset));
            } else {
                sink.done();
            }
            return true;
        },
        "application/json");
    const std::string too_large = "\"errorReason\":\"Request body too large\"";
    if (r) {
        EXPECT_EQ(r->status, 413);
        EXPECT_NE(r->body.find(too_large), std::string::npos) << r->body;
    }
    EXPECT_EQ(largest, 5u);
    auto sized = cli.Post("/echo", big, "application/json");
    ASSERT_TRUE(sized);
    EXPECT_EQ(sized->status, 413);
    EXPECT_NE(sized->body.find(too_large), std::string::npos) << sized->body;
    EXPECT_EQ(largest, 5u);
}

TEST(Server, WorkAfterTheAnswerRunsOnceItIsWritten) {
    Served s;
    std::promise<void> answered;
    std::promise<std::string> ran;
    s.router.get("/login", [&](Request&, Response& w) {
        tolva::models::APIResult{}.SetSuccess(w, std::string("token"));
        w.run_after([&] {
            // Waits for the client to hold the answer: the answer must not wait for this.
            answered.get_future().wait_for(5s);
            ran.set_value("synced");
        });
    });
    // An answer without a body hands its work on alike, and is written whole.
    std::atomic<int> emptied{0};
    s.router.get("/empty", [&](Request&, Response& w) {
        w.status = 204;
        w.run_after([&] { ++emptied; });
    });
    s.start();
    auto a = tolva::test::Request(s.port, "GET", "/login");
    EXPECT_EQ(a.api_status(), 0);
    EXPECT_EQ(a.result(), "token");
    answered.set_value();
    auto f = ran.get_future();
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(f.get(), "synced");

    auto empty = tolva::test::RawExchange(
        s.port, "GET /empty HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n", false, 2000ms);
    EXPECT_TRUE(empty.closed);
    EXPECT_TRUE(empty.bytes.starts_with("HTTP/1.1 204")) << empty.bytes;
    s.server->finish_after_work();
    EXPECT_EQ(emptied, 1);
}

TEST(Server, FailuresStayInsideTheEnvelope) {
    Served s;
    s.router.get("/nan",
                 [](Request&, Response& w) { tolva::models::APIResult{}.SetSuccess(w, std::nan("")); });
    s.router.get("/throw", [](Request&, Response&) { throw std::logic_error("bad state"); });
    s.router.get("/stream", [](Request&, Response& w) {
        w.content_type = "text/plain";
        w.stream = [](tolva::api::StreamSink& sink) {
            sink.write("part");
            throw std::runtime_error("stream broke");
        };
    });
    s.start();

    auto nan = tolva::test::Request(s.port, "GET", "/nan");
    EXPECT_EQ(nan.status, 200);
    EXPECT_EQ(nan.api_status(), 1);
    EXPECT_FALSE(nan.error_reason().empty());

    auto thrown = tolva::test::Request(s.port, "GET", "/throw");
    EXPECT_EQ(thrown.api_status(), 1);
    EXPECT_EQ(thrown.error_reason(), "Unexpected error");
    for (const auto& [k, v] : thrown.headers) EXPECT_EQ(k.find("EXCEPTION"), std::string::npos);

    // A stream that throws ends its connection; the process and server live on.
    tolva::test::Request(s.port, "GET", "/stream");
    EXPECT_EQ(tolva::test::Request(s.port, "GET", "/throw").api_status(), 1);
}

// Answers go out without waiting for the peer's acknowledgement of the
// last ones (Nagle's algorithm would make each kept-alive request wait about
// 40 ms for a delayed ACK): every connection the server accepted has
// TCP_NODELAY, as its socket (of this process) says.
TEST(Server, KeepAliveRequestsDoNotWaitForDelayedAcks) {
    TestApi api;
    httplib::Client cli("127.0.0.1", api.port());
    cli.set_keep_alive(true);
    for (int i = 0; i < 3; ++i) {
        auto r = cli.Get("/appmenu");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200);
    }
    int accepted = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in local{}, peer{};
        socklen_t len = sizeof local, peer_len = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET ||
            ntohs(local.sin_port) != api.port() ||
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0)
            continue;
        int nodelay = 0;
        socklen_t size = sizeof nodelay;
        ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &size), 0);
        EXPECT_EQ(nodelay, 1);
        ++accepted;
    }
    EXPECT_GE(accepted, 1);
    cli.stop();
}

// Waiting for the work that answers hand on covers the answers still being
// written: a client that has read an answer can count on its work.
TEST(Server, WaitingForTheWorkAfterAnswersCoversThoseBeingWritten) {
    auto clock = std::make_shared<SteppedClock>();
    Served s(tolva::api::ServerOptions{.clock = clock});
    std::atomic<int> ran{0};
    s.router.get("/big", [&](Request&, Response& w) {
        w.body.assign(size_t(32) << 20, 'x');  // more than the sockets between hold
        w.run_after([&] { ++ran; });
    });
    s.start();
    RawConnection c(s.port);
    ASSERT_TRUE(c.send("GET /big HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
    ASSERT_TRUE(clock->await_wait());  // being written, waiting for the reader
    auto waited = std::async(std::launch::async, [&] { s.server->finish_after_work(); });
    // However long, the wait does not end while the answer is being written.
    EXPECT_EQ(waited.wait_for(50ms), std::future_status::timeout);
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(c.closed_within(60000ms));  // the whole answer read
    waited.get();
    EXPECT_EQ(ran, 1);
}

TEST(Server, PostWithoutALengthHasAnEmptyBody) {
    Served s;
    s.router.add("POST", "/echo", [&](Request& q, Response& w) {
        w.body = "[" + q.body + "]";
        w.content_type = "text/plain";
    });
    s.start();
    RawConnection c(s.port);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(c.send("POST /echo HTTP/1.1\r\nHost: t\r\n\r\n"));
    auto first = c.answer();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_TRUE(first.starts_with("HTTP/1.1 200")) << first;
    EXPECT_TRUE(first.ends_with("\r\n\r\n[]")) << first;
    ASSERT_TRUE(c.send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\n\r\nhi"));
    EXPECT_TRUE(c.answer().ends_with("\r\n\r\n[hi]"));
}

// A request's body is read whatever its method: a body sent to a route that
// reads none is dropped, so that the next request on the connection is the
// one the client sent next; a body whose framing cannot be trusted is refused
// and its connection closed.
TEST(Server, EveryRequestsBodyIsReadOrRefused) {
    Served s;
    std::atomic<int> posted{0};
    s.router.add("POST", "/department", [&](Request&, Response& w) {
        ++posted;
        w.body = "stored";
        w.content_type = "text/plain";
    });
    s.router.any("/x", [](Request& q, Response& w) {
        w.body = q.method + " " + q.path;
        w.content_type = "text/plain";
    });
    s.start();
    // After a `method` request with a body the route does not read: the next
    // request on the connection gets its own answer, and nothing else comes.
    auto ExpectTheNextRequestAnsweredAlone = [](RawConnection& c, const char* method) {
        ASSERT_TRUE(c.send("GET /x?next HTTP/1.1\r\nHost: t\r\n\r\n"));
        auto first = c.answer(), second = c.answer();
        EXPECT_TRUE(first.ends_with(std::string("\r\n\r\n") + method + " /x")) << first;
        EXPECT_TRUE(second.ends_with("\r\n\r\nGET /x")) << second;
        EXPECT_EQ(c.answer(100ms), "");
        EXPECT_FALSE(c.closed_within(100ms));
    };
    const std::string post = "POST /department HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\n\r\n{}";
    for (const std::string& body : {post, std::string(R"({"name":"smuggled"})")}) {
        for (const char* method : {"GET", "OPTIONS", "DELETE"}) {
            SCOPED_TRACE(std::string(method) + " with " + body);
            RawConnection c(s.port);
            ASSERT_TRUE(c.send(std::string(method) + " /x HTTP/1.1\r\nHost: t\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body));
            ExpectTheNextRequestAnsweredAlone(c, method);
        }
        // Chunks alike.
        for (const char* method : {"GET", "OPTIONS"}) {
            SCOPED_TRACE(std::string(method) + " with chunks of " + body);
            RawConnection c(s.port);
            char size[16];
            std::snprintf(size, sizeof size, "%zx", body.size());
            ASSERT_TRUE(c.send(std::string(method) + " /x HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" +
                               size + "\r\n" + body + "\r\n0\r\n\r\n"));
            ExpectTheNextRequestAnsweredAlone(c, method);
        }
    }
    EXPECT_EQ(posted, 0);

    struct Refused {
        std::string name, request, reason;
    } refused[] = {
        {"a length and chunks",
         "POST /department HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n{}",
         "Malformed request"},
        {"two lengths",
         "POST /department HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
         "Malformed request"},
        {"another coding", "POST /department HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
         "Transfer coding not implemented"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        RawConnection c(s.port);
        ASSERT_TRUE(c.send(r.request + "GET /x HTTP/1.1\r\nHost: t\r\n\r\n"));
        auto a = c.answer();
        EXPECT_NE(a.find("\"errorReason\":\"" + r.reason + "\""), std::string::npos) << a;
        EXPECT_NE(a.find("Connection: close"), std::string::npos) << a;
        EXPECT_TRUE(c.closed_within(1000ms));
    }
    EXPECT_EQ(posted, 0);
}

// Every request is framed one way, by one reader. A head or body it refuses is
// answered with the RFC's status and the close, and nothing after it is read:
// the request that follows on the same connection is answered as itself, or
// (after a refusal) not at all; a request hidden in a body never runs.
TEST(Server, EveryRequestIsFramedOneWay) {
    // Time-outs far beyond the wait for any answer here: none is answered by one.
    Served s(tolva::api::ServerOptions{.request_header_timeout_s = 60, .request_body_timeout_s = 60});
    std::atomic<int> posted{0}, smuggled{0};
    s.router.add("POST", "/department", [&](Request& q, Response& w) {
        ++posted;
        w.body = "stored " + q.body;
        w.content_type = "text/plain";
    });
    s.router.any("/SMUG", [&](Request&, Response& w) {
        ++smuggled;
        w.body = "smuggled";
    });
    s.router.any("/x", [](Request& q, Response& w) {
        w.body = q.method + " " + q.path + " " + q.header("Host");
        w.content_type = "text/plain";
    });
    s.start();
    const std::string smug = "GET /SMUG HTTP/1.1\r\nHost: t\r\n\r\n";
    const std::string len = std::to_string(smug.size());
    const std::string post = "POST /department HTTP/1.1\r\nHost: t\r\n";
    std::string fields101;
    for (int i = 0; i < 101; ++i) fields101 += "X-" + std::to_string(i) + ": v\r\n";
    struct Case {
        std::string name, request;
        int status;           // of the first answer
        std::string ending;   // of the first answer's body ("" when refused)
    } cases[] = {
        {"a blank before the colon", post + "Content-Length : " + len + "\r\n\r\n" + smug, 400, ""},
        {"a tab before the colon", post + "Content-Length\t: " + len + "\r\n\r\n" + smug, 400, ""},
        {"a folded length", post + "Content-Length: 0\r\n " + len + "\r\n\r\n" + smug, 400, ""},
        {"a folded coding",
         post + "Transfer-Encoding:\r\n chunked\r\nContent-Length: " + len + "\r\n\r\n" + smug, 400, ""},
        {"a line without a colon", post + "Content-Length " + len + "\r\n\r\n" + smug, 400, ""},
        {"a chunk size of 1g", post + "Transfer-Encoding: chunked\r\n\r\n1g\r\n{}\r\n0\r\n\r\n" + smug, 400, ""},
        {"a chunk size in 0x", post + "Transfer-Encoding: chunked\r\n\r\n0x2\r\n{}\r\n0\r\n\r\n" + smug, 400, ""},
        {"chunk data without its CRLF",
         post + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}" + smug + "0\r\n\r\n", 400, ""},
        {"a length beyond 64 bits", post + "Content-Length: 18446744073709551616\r\n\r\n" + smug, 413, ""},
        {"an empty length", post + "Content-Length:\r\n\r\n" + smug, 400, ""},
        {"a list of lengths", post + "Content-Length: 5, 5\r\n\r\n{}{}{" + smug, 400, ""},
        {"two lengths", post + "Content-Length: 2\r\nContent-Length: " + len + "\r\n\r\n{}" + smug, 400, ""},
        {"a length and chunks",
         post + "Content-Length: " + len + "\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smug, 400, ""},
        {"chunked, identity", post + "Transfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n" + smug, 400, ""},
        {"another coding", post + "Transfer-Encoding: gzip\r\n\r\n" + smug, 501, ""},
        {"HTTP/2.0", "GET /x HTTP/2.0\r\nHost: t\r\n\r\n", 505, ""},
        {"bare LF line ends", "POST /department HTTP/1.1\nHost: t\nContent-Length: 2\n\n{}", 400, ""},
        {"101 fields", "GET /x HTTP/1.1\r\nHost: t\r\n" + fields101 + "\r\n", 431, ""},
        {"a head of 17 KB", "GET /x HTTP/1.1\r\nHost: t\r\nX: " + std::string(17 * 1024, 'a') + "\r\n\r\n", 431,
         ""},
        {"a head of 64 KB", "GET /x HTTP/1.1\r\nHost: t\r\nX: " + std::string(64 * 1024, 'a') + "\r\n\r\n", 431,
         ""},
        // Which host the request is for is unknown.
        {"no Host", "GET /x HTTP/1.1\r\n\r\n", 400, ""},
        {"two Hosts", "GET /x HTTP/1.1\r\nHost: t\r\nHost: u\r\n\r\n", 400, ""},
        {"the same Host twice", "GET /x HTTP/1.1\r\nHost: t\r\nHost: t\r\n\r\n", 400, ""},
        {"a Host that is no host", "GET /x HTTP/1.1\r\nHost: t u\r\n\r\n", 400, ""},
        {"a post without a Host", "POST /department HTTP/1.1\r\nContent-Length: " + len + "\r\n\r\n" + smug, 400,
         ""},
        // A chunk-size line past its bound, in leading zeros or in an extension.
        {"a chunk-size line of 4,097 zeros",
         post + "Transfer-Encoding: chunked\r\n\r\n" + std::string(4096, '0') + "2\r\n{}\r\n0\r\n\r\n" + smug,
         400, ""},
        {"a chunk-size line of 4,097 bytes with an extension",
         post + "Transfer-Encoding: chunked\r\n\r\n2;" + std::string(4095, 'e') + "\r\n{}\r\n0\r\n\r\n" + smug,
         400, ""},
        // Served, and the next request after them too.
        {"a chunked body with a trailer",
         post + "Transfer-Encoding: chunked\r\n\r\n2;ext=1\r\n{}\r\n0\r\nX-Trailer: 1\r\n\r\n", 200, "stored {}"},
        {"a head of 15 KB", "GET /x HTTP/1.1\r\nHost: t\r\nX: " + std::string(15 * 1024, 'a') + "\r\n\r\n", 200,
         "GET /x t"},
        {"an absolute target", "GET http://127.0.0.1/x HTTP/1.1\r\nHost: t\r\n\r\n", 200, "GET /x 127.0.0.1"},
        {"an empty line first", "\r\nGET /x HTTP/1.1\r\nHost: t\r\n\r\n", 200, "GET /x t"},
        {"HTTP/1.2", "GET /x HTTP/1.2\r\nHost: t\r\n\r\n", 200, "GET /x t"},
        {"a chunk-size line of 4,096 zeros",
         post + "Transfer-Encoding: chunked\r\n\r\n" + std::string(4095, '0') + "2\r\n{}\r\n0\r\n\r\n", 200,
         "stored {}"},
        {"a chunk-size line of 4,096 bytes with an extension",
         post + "Transfer-Encoding: chunked\r\n\r\n2;" + std::string(4094, 'e') + "\r\n{}\r\n0\r\n\r\n", 200,
         "stored {}"},
    };
    const std::string next = "GET /x?next HTTP/1.1\r\nHost: t\r\n\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection conn(s.port);
        ASSERT_TRUE(conn.send(c.request + next));
        auto t0 = std::chrono::steady_clock::now();
        auto first = conn.answer(30000ms);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);  // never at a time-out
        EXPECT_TRUE(first.starts_with("HTTP/1.1 " + std::to_string(c.status) + " ")) << first;
        if (c.ending.empty()) {
            EXPECT_NE(first.find("Connection: close\r\n"), std::string::npos) << first;
            EXPECT_NE(first.find("\"errorReason\":"), std::string::npos) << first;
            EXPECT_EQ(conn.answer(200ms), "");
            EXPECT_TRUE(conn.closed_within(10000ms));
        } else {
            EXPECT_TRUE(first.ends_with("\r\n\r\n" + c.ending)) << first;
            auto second = conn.answer();
            EXPECT_TRUE(second.ends_with("\r\n\r\nGET /x t")) << second;
            EXPECT_EQ(conn.answer(100ms), "");
        }
    }
    EXPECT_EQ(posted, 3);
    EXPECT_EQ(smuggled, 0);
}

namespace {

// The resident memory of this process in bytes.
size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

// A client that streams header lines without end is closed, by the bound on
// fields or bytes when it streams fast, by the head time-out when it trickles;
// what the server holds for it stays bounded meanwhile.
TEST(Server, AHeadThatNeverEndsIsCutOff) {
    // Two threads: what the test measures is not the first allocations of many.
    auto clock = std::make_shared<SteppedClock>();
    Served s(tolva::api::ServerOptions{.threads = 2, .request_header_timeout_s = 1, .clock = clock});
    s.router.add("GET", "/x", [](Request&, Response& w) { w.body = "x"; });
    s.start();
    for (int i = 0; i < 4; ++i) {
        RawConnection warm(s.port);
        ASSERT_TRUE(warm.send("GET /x HTTP/1.1\r\nHost: t\r\n\r\n"));
        ASSERT_TRUE(warm.answer().starts_with("HTTP/1.1 200"));
    }
    const size_t before = ResidentBytes();
    for (size_t line_size : {size_t(8), size_t(1000)}) {
        SCOPED_TRACE(line_size);
        RawConnection fast(s.port);
        ASSERT_TRUE(fast.send("GET /x HTTP/1.1\r\nHost: t\r\n"));
        const std::string line = "X-A: " + std::string(line_size, 'b') + "\r\n";
        auto until = std::chrono::steady_clock::now() + 3s;
        // Lines as fast as they go, until the refusal comes (or the sends fail).
        std::string a;
        while (a.empty() && std::chrono::steady_clock::now() < until && fast.send(line)) a = fast.answer(1ms);
        if (a.empty()) a = fast.answer(10000ms);
        EXPECT_TRUE(a.starts_with("HTTP/1.1 431 ")) << a.substr(0, 200);
        EXPECT_TRUE(fast.closed_within(10000ms));
    }
    // A line every 100 ms stays under both bounds: the head time-out (1 s)
    // closes it, after ten lines (the bound on fields is 100).
    RawConnection slow(s.port);
    ASSERT_TRUE(slow.send("GET /x HTTP/1.1\r\nHost: t\r\n"));
    ASSERT_TRUE(clock->await_reads(clock->reads(), 5));  // the watcher has seen the head begin
    for (int line = 0; line < 11; ++line) {
        ASSERT_TRUE(slow.send("X-A: b\r\n"));
        clock->step(100ms);
    }
    EXPECT_TRUE(slow.closed_within(60000ms));
    // Bounded, not exact: a fresh build's first refusals fault in about a
    // megabyte of the allocator's and the program's own pages; a head held
    // whole would be many megabytes.
    const size_t after = ResidentBytes();
    EXPECT_LT(after, before + (2 << 20)) << before << " -> " << after;
    // And the server still serves.
    RawConnection c(s.port);
    ASSERT_TRUE(c.send("GET /x HTTP/1.1\r\nHost: t\r\n\r\n"));
    EXPECT_TRUE(c.answer().starts_with("HTTP/1.1 200"));
}

// A client that sends its request whole and then shuts its sending side (as
// `nc -N` does) gets its whole answer, and then the connection closes. Whether
// the answer's head says so depends on whether the client's FIN arrived
// before it was written: only the whole answer and the close are asked for.
TEST(Server, AClientThatHalfClosesGetsItsAnswer) {
    Served s;
    s.router.get("/x", [](Request&, Response& w) {
        w.body = "plain";
        w.content_type = "text/plain";
    });
    s.router.post("/echo", [](Request& q, Response& w) {
        w.body = "[" + q.body + "]";
        w.content_type = "text/plain";
    });
    s.router.get("/stream", [](Request&, Response& w) {
        w.content_type = "text/plain";
        w.stream = [](tolva::api::StreamSink& sink) {
            sink.write("part1");
            sink.write("part2");
        };
    });
    s.start();
    const std::pair<std::string, std::string> cases[] = {
        {"GET /x HTTP/1.1\r\nHost: t\r\n\r\n", "\r\n\r\nplain"},
        {"POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhello", "\r\n\r\n[hello]"},
        {"GET /stream HTTP/1.1\r\nHost: t\r\n\r\n", "5\r\npart1\r\n5\r\npart2\r\n0\r\n\r\n"},
    };
    for (const auto& [request, ending] : cases) {
        SCOPED_TRACE(request);
        auto r = tolva::test::RawExchange(s.port, request, true, 3000ms);
        EXPECT_TRUE(r.bytes.starts_with("HTTP/1.1 200")) << r.bytes;
        EXPECT_TRUE(r.bytes.ends_with(ending)) << r.bytes;
        EXPECT_TRUE(r.closed);
    }
}

// A client that waits for "100 Continue" before its body is told to go on at once.
TEST(Server, AClientThatAwaitsContinueIsAskedForItsBody) {
    Served s;
    s.router.post("/echo", [](Request& q, Response& w) {
        w.body = "[" + q.body + "]";
        w.content_type = "text/plain";
    });
    s.start();
    RawConnection c(s.port);
    ASSERT_TRUE(
        c.send("POST /echo HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
    EXPECT_EQ(c.answer(1000ms), "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(c.send("hello"));
    EXPECT_TRUE(c.answer().ends_with("\r\n\r\n[hello]"));
}

// Kept-alive connections wait between requests without a thread: with
// more of them than the API has threads, new requests are still answered
// while they wait, and the idle ones are answered again when they ask.
TEST(Server, IdleKeepAliveConnectionsLeaveThreadsToRequests) {
    TestApi api;  // 32 request threads
    const std::string ask =
        "GET /appmenu HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(api.port()) + "\r\n\r\n";
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 110; ++i) {
        idle.push_back(std::make_unique<RawConnection>(api.port()));
        ASSERT_TRUE(idle.back()->send(ask));
    }
    auto answered = [&](const char* when) {
        SCOPED_TRACE(when);
        int unanswered = 0;
        for (auto& c : idle) unanswered += !c->answer(60000ms).starts_with("HTTP/1.1 200");
        EXPECT_EQ(unanswered, 0);
    };
    answered("first requests");
    // New connections are answered while those wait (were they holding
    // the threads, these would never be).
    for (int i = 0; i < 10; ++i) EXPECT_EQ(api.get("/appmenu").status, 200);
    for (auto& c : idle) ASSERT_TRUE(c->send(ask));
    answered("second requests");
}

// An idle connection, kept alive after an answer or silent since its accept,
// is closed once the keep-alive time has passed, not before.
TEST(Server, IdleConnectionsAreClosedAfterTheKeepAliveTimeout) {
    auto clock = std::make_shared<SteppedClock>();
    Served s(tolva::api::ServerOptions{.keep_alive_timeout_s = 1, .clock = clock});
    s.router.add("GET", "/x", [](Request&, Response& w) { w.body = "x"; });
    s.start();
    RawConnection used(s.port), silent(s.port);
    ASSERT_TRUE(used.send("GET /x HTTP/1.1\r\nHost: t\r\n\r\n"));
    ASSERT_FALSE(used.answer().empty());
    // The watcher has both (it reads the clock at every turn).
    ASSERT_TRUE(clock->await_reads(clock->reads(), 5));
    clock->step(900ms);
    ASSERT_TRUE(clock->await_reads(clock->reads(), 5));
    EXPECT_FALSE(used.closed_within(0ms));
    EXPECT_FALSE(silent.closed_within(0ms));
    clock->step(200ms);
    EXPECT_TRUE(used.closed_within(60000ms));
    EXPECT_TRUE(silent.closed_within(60000ms));
}

namespace {

// Hundreds of connections at both ends need more descriptors than the usual
// soft limit.
void RaiseFileLimit() {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return;
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
}

std::vector<std::unique_ptr<RawConnection>> Connect(int port, int n) {
    std::vector<std::unique_ptr<RawConnection>> out;
    for (int i = 0; i < n; ++i) out.push_back(std::make_unique<RawConnection>(port));
    return out;
}

// How many of the connections the server does not close (within a long
// real while: a guard against a hang, never a measure).
int OpenAfter(std::vector<std::unique_ptr<RawConnection>>& conns) {
    int open = 0;
    for (auto& c : conns) open += !c->closed_within(60000ms);
    return open;
}

}  // namespace

// Connections that stop partway through their request, or send it a byte at
// a time, do not keep request threads from requests that arrive whole: those
// are answered beside them, also when long bodies stall on threads. Each slow
// one is cut off once its head or its body has taken longer in all than
// allowed, however it trickles.
TEST(Server, SlowClientsLeaveThreadsToReadyRequests) {
    RaiseFileLimit();
    auto clock = std::make_shared<SteppedClock>();
    // Limits high enough that all of them wait: the timeouts cut them off.
    Served s(tolva::api::ServerOptions{.threads = 32,
                                       .request_header_timeout_s = 3,
                                       .request_body_timeout_s = 2,
                                       .max_pending_connections = 4096,
                                       .max_pending_per_peer = 4096,
                                       .clock = clock});
    s.router.add("GET", "/x", [](Request&, Response& w) {
        w.body = "x";
        w.content_type = "text/plain";
    });
    s.router.add("POST", "/x", [](Request& q, Response& w) {
        w.body = q.body;
        w.content_type = "text/plain";
    });
    s.start();
    const std::string ask = "GET /x HTTP/1.1\r\nHost: t\r\n\r\n";
    // Trickling ones make a first request whole, then send the next head a
    // byte a second; stalled ones stop partway through their first head;
    // slow bodies send their head whole and then a body byte a second.
    auto trickling = Connect(s.port, 150);
    for (auto& c : trickling) {
        ASSERT_TRUE(c->send(ask));
        ASSERT_TRUE(c->answer().starts_with("HTTP/1.1 200"));
    }
    auto stalled = Connect(s.port, 400);
    for (auto& c : stalled) ASSERT_TRUE(c->send("GET /x HTTP/1.1\r\nHost: t\r\nX-Wait: "));
    // More of them than request threads.
    auto slow_bodies = Connect(s.port, 40);
    for (auto& c : slow_bodies)
        ASSERT_TRUE(c->send("POST /x HTTP/1.1\r\nHost: t\r\nContent-Length: 64\r\n\r\n"));
    // Bodies too long to be awaited before a thread takes them, which then
    // stall: 2 s plus about 15 s for their length.
    auto long_bodies = Connect(s.port, 40);
    for (auto& c : long_bodies)
        ASSERT_TRUE(c->send("POST /x HTTP/1.1\r\nHost: t\r\nContent-Length: 1000000\r\n\r\n" +
                            std::string(70000, 'b')));
    // The long bodies that found no place for slow bodies (every thread
    // waits for one) fall behind the minimum rate (a quarter of a second of
    // grace, a second per 64 KB).
    ASSERT_TRUE(clock->await_waiting(32));
    clock->step(1500ms);
    const std::string head = "GET /x HTTP/1.1\r\nHost: t\r\nX-Slow: " + std::string(64, 'a');
    for (int second = 0; second < 20; ++second) {
        SCOPED_TRACE(second);
        for (auto& c : trickling) c->send(head.substr(second, 1));
        for (auto& c : slow_bodies) c->send("b");
        for (auto& c : long_bodies) c->send("b");
        // A request that arrives whole is answered meanwhile.
        RawConnection c(s.port);
        ASSERT_TRUE(c.send(ask));
        EXPECT_TRUE(c.answer(60000ms).starts_with("HTTP/1.1 200"));
        clock->step(1s);
    }
    // Heads had 3 s, bodies 2 s plus their length (the trickling ones still trickle).
    EXPECT_EQ(OpenAfter(stalled), 0);
    EXPECT_EQ(OpenAfter(trickling), 0);
    EXPECT_EQ(OpenAfter(slow_bodies), 0);
    EXPECT_EQ(OpenAfter(long_bodies), 0);
}

// Beyond the limit on connections waiting for their heads (from one peer
// address, or from all) the oldest waiting one is answered 503 with
// Retry-After and closed, and a new request is still served.
TEST(Server, WaitingConnectionsBeyondTheLimitCloseTheOldest) {
    for (auto [total, per_peer] : {std::pair{4, 100}, std::pair{100, 4}}) {
        SCOPED_TRACE(std::to_string(total) + " in all, " + std::to_string(per_peer) + " per peer");
        Served s(
            tolva::api::ServerOptions{.max_pending_connections = total, .max_pending_per_peer = per_peer});
        s.router.add("GET", "/x", [](Request&, Response& w) { w.body = "x"; });
        s.start();
        auto stalled = Connect(s.port, 4);
        for (auto& c : stalled) ASSERT_TRUE(c->send("GET /x HTTP/1.1\r\n"));
        RawConnection c(s.port);
        ASSERT_TRUE(c.send("GET /x HTTP/1.1\r\nHost: t\r\n\r\n"));
        EXPECT_TRUE(c.answer(2000ms).starts_with("HTTP/1.1 200"));
        auto shed = stalled[0]->answer(1000ms);
        EXPECT_TRUE(shed.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << shed;
        EXPECT_NE(shed.find("\r\nRetry-After: 1\r\n"), std::string::npos) << shed;
        EXPECT_NE(shed.find("\r\nConnection: close\r\n"), std::string::npos) << shed;
        EXPECT_TRUE(stalled[0]->closed_within(1000ms));
        for (size_t i = 1; i < stalled.size(); ++i) EXPECT_FALSE(stalled[i]->closed_within(100ms)) << i;
    }
}

// More clients than places: every request that a client sends gets an
// answer, its own or 503 with Retry-After (then the close); none is closed
// with its request in flight and no answer. Each client sends part of its
// head and waits: the oldest ones make way for newer ones, the newest four
// (the places of their peer) finish their heads and are served.
TEST(Server, ClientsBeyondThePlacesAreAnsweredNotDropped) {
    Served s(tolva::api::ServerOptions{.max_pending_connections = 6, .max_pending_per_peer = 4});
    s.router.add("GET", "/x", [](Request&, Response& w) { w.body = "x"; });
    s.start();
    const int kClients = 16, kPlaces = 4;
    std::vector<std::unique_ptr<RawConnection>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<RawConnection>(s.port));
        ASSERT_TRUE(clients.back()->send("GET /x HTTP/1.1\r\nHost: t\r\n"));
    }
    for (int i = 0; i < kClients - kPlaces; ++i) {
        SCOPED_TRACE(i);
        auto a = clients[i]->answer(3000ms);
        EXPECT_TRUE(a.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << a;
        EXPECT_NE(a.find("\r\nRetry-After: 1\r\n"), std::string::npos) << a;
        EXPECT_NE(a.find("\r\nConnection: close\r\n"), std::string::npos) << a;
        EXPECT_TRUE(clients[i]->closed_within(1000ms));
    }
    for (int i = kClients - kPlaces; i < kClients; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(clients[i]->send("\r\n"));
        auto a = clients[i]->answer(3000ms);
        EXPECT_TRUE(a.starts_with("HTTP/1.1 200 OK\r\n")) << a;
    }
}

// A connection whose head has arrived whole is never the one closed to make
// way: while its body is still coming, a thread takes it over and serves it.
TEST(Server, AWholeHeadIsNotClosedToMakeWay) {
    auto clock = std::make_shared<SteppedClock>();
    Served s(tolva::api::ServerOptions{.max_pending_connections = 4, .max_pending_per_peer = 4, .clock = clock});
    s.router.add("POST", "/x", [](Request& q, Response& w) {
        w.body = "[" + q.body + "]";
        w.content_type = "text/plain";
    });
    s.start();
    RawConnection body(s.port);
    ASSERT_TRUE(body.send("POST /x HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhe"));
    // The watcher has seen its head (it reads the clock at every turn).
    ASSERT_TRUE(clock->await_reads(clock->reads(), 5));
    auto stalled = Connect(s.port, 4);
    for (auto& c : stalled) ASSERT_TRUE(c->send("GET /x HTTP/1.1\r\n"));
    ASSERT_TRUE(clock->await_reads(clock->reads(), 5));
    ASSERT_TRUE(body.send("llo"));
    auto a = body.answer(60000ms);
    EXPECT_TRUE(a.ends_with("\r\n\r\n[hello]")) << a;
}

// Silent bodies hold places as the server's settings say: a body declared by
// Content-Length waits without a thread among the connections whose requests
// have not arrived (4 of one address here); beyond them, the oldest is taken
// up by a thread, as is a chunked body at once. Of the threads, a quarter (2
// of 8) may wait for silent bodies; those beyond are refused 408 after a
// quarter of a second of grace. Every silent body is refused once silent for
// the body time-out.
TEST(Server, SilentBodiesHoldTheirPlacesAndNoMore) {
    struct Case {
        std::string name, framing;
        int waiting_without_thread;
    } cases[] = {
        {"declared length", "Content-Length: 10\r\n", 4},
        {"chunks", "Transfer-Encoding: chunked\r\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto clock = std::make_shared<SteppedClock>();
        Served s(tolva::api::ServerOptions{
            .threads = 8, .max_pending_connections = 100, .max_pending_per_peer = 4, .clock = clock});
        s.router.add("POST", "/x", [](Request&, Response& w) { w.body = "x"; });
        s.start();
        const int kBodies = 8, kOnThreads = kBodies - c.waiting_without_thread;
        std::vector<std::unique_ptr<RawConnection>> bodies;
        for (int i = 0; i < kBodies; ++i) {
            bodies.push_back(std::make_unique<RawConnection>(s.port));
            ASSERT_TRUE(bodies.back()->send("POST /x HTTP/1.1\r\nHost: t\r\n" + c.framing + "\r\n"));
            // Taken up by threads one after another, in their order.
            if (const int taken = i + 1 - c.waiting_without_thread; taken > 0) {
                ASSERT_TRUE(clock->await_waiting(taken));
            }
        }
        clock->step(1s);
        auto refused = [&](int i) { return i >= 2 && i < kOnThreads; };
        for (int i = 0; i < kBodies; ++i) {
            SCOPED_TRACE(i);
            if (!refused(i)) continue;
            auto a = bodies[i]->answer(60000ms);
            EXPECT_TRUE(a.starts_with("HTTP/1.1 408 ")) << a;
        }
        ASSERT_TRUE(clock->await_reads(clock->reads(), 5));
        // The others hold their places: 2 on threads, the rest without one.
        for (int i = 0; i < kBodies; ++i) {
            if (refused(i)) continue;
            EXPECT_FALSE(bodies[i]->arrives_within(100ms)) << i;
        }
        clock->step(10s);
        for (int i = 0; i < kBodies; ++i) {
            SCOPED_TRACE(i);
            if (refused(i)) continue;
            auto a = bodies[i]->answer(60000ms);
            EXPECT_TRUE(a.starts_with("HTTP/1.1 408 ")) << a;
        }
    }
}

// The installation settings say how long a head and a body may take.
TEST(Server, RequestTimeoutsComeFromTheSettings) {
    TestApi api(TestApi::Options{.settings = [](nlohmann::json& s) {
        s["request_header_timeout_s"] = 1;
        s["request_body_timeout_s"] = 1;
    }});
    RawConnection head(api.port()), body(api.port());
    ASSERT_TRUE(head.send("GET /appmenu HTTP/1.1\r\nHost: t\r\n"));
    ASSERT_TRUE(body.send("POST /appmenu HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nb"));
    EXPECT_TRUE(head.closed_within(3000ms));
    // A body late beyond its time is refused (with the envelope's error), and its connection closes.
    auto late = body.answer(1000ms);
    EXPECT_TRUE(late.starts_with("HTTP/1.1 408 Request Timeout")) << late;
    EXPECT_NE(late.find("\"errorReason\":\"Request body timed out\""), std::string::npos) << late;
    EXPECT_TRUE(body.closed_within(500ms));

    // The same refusal of a HEAD carries its fields and no body.
    RawConnection head_body(api.port());
    ASSERT_TRUE(head_body.send("HEAD /appmenu HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nb"));
    EXPECT_TRUE(head_body.closed_within(3000ms));
    const std::string& to_head = head_body.received();
    EXPECT_TRUE(to_head.starts_with("HTTP/1.1 408 Request Timeout")) << to_head;
    EXPECT_TRUE(to_head.ends_with("\r\n\r\n")) << to_head;
    EXPECT_NE(to_head.find("Content-Length: "), std::string::npos) << to_head;
}

// A body that follows its head after a pause well inside the body time-out is
// served, even while slow bodies hold every thread that may wait for one.
TEST(Server, BodiesThatFollowTheirHeadAreServedBesideSlowOnes) {
    auto clock = std::make_shared<SteppedClock>();
    Served s(tolva::api::ServerOptions{.threads = 4, .clock = clock});
    s.router.add("POST", "/x", [](Request& q, Response& w) {
        w.body = "[" + q.body + "]";
        w.content_type = "text/plain";
    });
    s.start();
    auto slow = Connect(s.port, 3);
    for (auto& c : slow) ASSERT_TRUE(c->send("POST /x HTTP/1.1\r\nHost: t\r\nContent-Length: 9\r\n\r\nb"));
    for (auto pause : {120ms, 2000ms, 8000ms}) {
        SCOPED_TRACE(pause.count());
        RawConnection c(s.port);
        ASSERT_TRUE(c.send("POST /x HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\n"));
        ASSERT_TRUE(clock->await_reads(clock->reads(), 5));
        clock->step(pause);
        ASSERT_TRUE(c.send("hello"));
        auto a = c.answer(60000ms);
        EXPECT_TRUE(a.starts_with("HTTP/1.1 200")) << a;
        EXPECT_TRUE(a.ends_with("\r\n\r\n[hello]")) << a;
    }
}

// An answer that cannot be written whole in time ends its connection: the
// client never holds a body shorter than its Content-Length on a connection
// that goes on (where the next answer's bytes would pass for the rest).
TEST(Server, AnAnswerIsWholeOrItsConnectionCloses) {
    auto clock = std::make_shared<SteppedClock>();
    Served s(tolva::api::ServerOptions{.write_timeout_s = 1, .clock = clock});
    const std::string big(32 << 20, 'x');  // may wait for its reader 1 + 512 s
    s.router.add("GET", "/big", [&](Request&, Response& w) {
        w.body = big;
        w.content_type = "text/plain";
    });
    s.start();
    for (auto pause : {2500ms, 600000ms}) {
        SCOPED_TRACE(pause.count());
        RawConnection c(s.port);
        ASSERT_TRUE(c.send("GET /big HTTP/1.1\r\nHost: t\r\n\r\n"));
        // A client that is slow to read, beyond the write time-out.
        ASSERT_TRUE(clock->await_wait());
        clock->step(pause);
        tolva::test::RawAnswer a = c.read(false, 60000ms);
        if (a.status == 0) {
            EXPECT_TRUE(c.closed_within(60000ms));
        } else {
            EXPECT_EQ(a.body.size(), big.size());
        }
        // Within its time the answer is whole; beyond it, cut.
        EXPECT_EQ(a.status != 0, pause < 500s);
    }
}

// Every refusal the server makes before a handler carries the envelope (status
// 1 and the reason): a request the server cannot read, with the status the RFC
// names for it, and the close (where a next request would begin is unknown);
// the others as a 200.
TEST(Server, RefusalsBeforeAHandlerAnswerTheEnvelope) {
    TestApi api;
    const std::string host = "Host: 127.0.0.1:" + std::to_string(api.port()) + "\r\n";
    struct Case {
        std::string name, request, reason;
        bool closes;
        std::string status = "200 OK";
    } cases[] = {
        {"malformed chunks",
         "POST /calculator HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nzz\r\n\r\n",
         "Bad request body", true, "400 Bad Request"},
        {"multipart without parts",
         "POST /filemanager HTTP/1.1\r\n" + host +
             "Content-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: 9\r\n\r\n--XyZ--\r\n",
         "Bad request body", true},
        {"multipart without a boundary",
         "POST /filemanager HTTP/1.1\r\n" + host +
             "Content-Type: multipart/form-data\r\nContent-Length: 4\r\n\r\nabcd",
         "Bad request body", true},
        {"body beyond the cap",
         "POST /calculator HTTP/1.1\r\n" + host + "Content-Length: 100000000\r\n\r\nabc",
         "Request body too large", true, "413 Content Too Large"},
        {"foreign host",
         "GET /appmenu HTTP/1.1\r\nHost: evil.test:" + std::to_string(api.port()) + "\r\n\r\n",
         "Host not served here", false},
        {"foreign host in the target",
         "GET http://evil.test:" + std::to_string(api.port()) + "/appmenu HTTP/1.1\r\n" + host + "\r\n",
         "Host not served here", false},
        {"no host", "GET /appmenu HTTP/1.1\r\n\r\n", "Missing or repeated Host header", true,
         "400 Bad Request"},
        {"two hosts", "GET /appmenu HTTP/1.1\r\n" + host + host + "\r\n", "Missing or repeated Host header", true,
         "400 Bad Request"},
        {"cross-site form post",
         "POST /authentication/reset HTTP/1.1\r\n" + host +
             "Sec-Fetch-Site: cross-site\r\nContent-Length: 2\r\n\r\n{}",
         "Cross-origin request refused", false},
        {"malformed request line", "GET\r\n" + host + "\r\n", "Malformed request", true, "400 Bad Request"},
        {"path too long", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n" + host + "\r\n",
         "Request URI too long", true, "414 URI Too Long"},
        {"too many fields", "GET /appmenu HTTP/1.1\r\n" + host + [] {
             std::string fields;
             for (int i = 0; i < 101; ++i) fields += "X-" + std::to_string(i) + ": v\r\n";
             return fields;
         }() + "\r\n",
         "Request header fields too large", true, "431 Request Header Fields Too Large"},
        {"another version", "GET /appmenu HTTP/2.0\r\n" + host + "\r\n", "HTTP version not supported", true,
         "505 HTTP Version Not Supported"},
        {"another coding",
         "POST /calculator HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\n\r\n",
         "Transfer coding not implemented", true, "501 Not Implemented"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection conn(api.port());
        ASSERT_TRUE(conn.send(c.request));
        auto a = conn.answer(3000ms);
        ASSERT_TRUE(a.starts_with("HTTP/1.1 " + c.status + "\r\n")) << a;
        EXPECT_NE(a.find("Content-Type: application/json"), std::string::npos) << a;
        EXPECT_EQ(a.find("Access-Control-Allow-Origin"), std::string::npos) << a;
        auto json = nlohmann::json::parse(a.substr(a.find("\r\n\r\n") + 4), nullptr, false);
        EXPECT_EQ(json["status"], 1) << a;
        EXPECT_EQ(json["errorReason"], c.reason) << a;
        if (c.closes) {
            EXPECT_NE(a.find("Connection: close"), std::string::npos) << a;
            EXPECT_EQ(a.find("Keep-Alive"), std::string::npos) << a;
        }
        EXPECT_EQ(conn.closed_within(c.closes ? 1000ms : 200ms), c.closes);
    }
}

// A failed wait of the keep-alive watcher is logged, and the watcher goes on
// with every connection it held: a kept-alive one that waited through the
// failure and a new one are both served.
TEST(Server, TheKeepAliveWatcherSurvivesAFailedWait) {
    TestApi api;  // the log
    auto clock = std::make_shared<SteppedClock>();
    Served s(tolva::api::ServerOptions{.clock = clock});
    s.router.add("GET", "/x", [](Request&, Response& w) { w.body = "x"; });
    s.start();
    const std::string ask = "GET /x HTTP/1.1\r\nHost: t\r\n\r\n";
    RawConnection kept(s.port);
    ASSERT_TRUE(kept.send(ask));
    ASSERT_TRUE(kept.answer().starts_with("HTTP/1.1 200"));
    // It waits in the watcher now (which reads the clock at every turn).
    ASSERT_TRUE(clock->await_reads(clock->reads(), 5));

    // Every epoll descriptor of this process (the watchers' are the only
    // ones) now names an eventfd: their next waits fail.
    int bogus = ::eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(bogus, 0);
    int broken = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(entry.path(), ec);
        if (ec || target.string() != "anon_inode:[eventpoll]") continue;
        ::dup2(bogus, std::stoi(entry.path().filename().string()));
        ++broken;
    }
    ::close(bogus);
    ASSERT_GE(broken, 1);
    // A few turns: the failed wait, and the waits on the new instance.
    ASSERT_TRUE(clock->await_reads(clock->reads(), 5));

    ASSERT_TRUE(kept.send(ask));
    EXPECT_TRUE(kept.answer(60000ms).starts_with("HTTP/1.1 200"));
    RawConnection fresh(s.port);
    ASSERT_TRUE(fresh.send(ask));
    EXPECT_TRUE(fresh.answer(60000ms).starts_with("HTTP/1.1 200"));
    tolva::helpers::FlushLog();
    auto log = read_file(api.base() + "logs/Tolva.log");
    EXPECT_NE(log.find("Keep-alive watcher: epoll_wait failed: "), std::string::npos) << log;
}

// A connection's send takes its pieces whole and in order, however little
// the socket takes at a time (a reader slower than the writer).
TEST(Server, SentPiecesArriveWholeAndInOrderToASlowReader) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const int small = 4096;
    ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::string big(3 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
    std::string expected;
    std::future<std::string> received = std::async(std::launch::async, [&] {
        std::string got;
        char buf[65536];
        for (ssize_t n; (n = ::read(pair[1], buf, sizeof buf)) > 0;) {
            got.append(buf, static_cast<size_t>(n));
            if (got.size() % 5 == 0) std::this_thread::sleep_for(1ms);
        }
        return got;
    });
    {
        std::atomic<int> slow_readers{0};
        tolva::api::detail::ConnectionStream stream(pair[0], 5000, slow_readers);
        for (int round = 0; round < 3; ++round) {
            const std::string head = "head " + std::to_string(round) + "\r\n";
            std::string_view tail = round == 1 ? std::string_view() : std::string_view("\r\n");
            EXPECT_TRUE(stream.send(head, big, tail));
            expected += head + big + std::string(tail);
        }
        EXPECT_TRUE(stream.send("", "", "end"));
        expected += "end";
    }
    ::close(pair[0]);
    const std::string got = received.get();
    ::close(pair[1]);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

// A reader that takes a little now and then cannot hold the writing thread
// for ever: a send may wait for it the write time-out plus its size at the
// minimum rate in all, however its waits fall, then it fails (and with it
// the connection); within that it ends whole.
TEST(Server, AnAnswerHasADeadlineFromItsSize) {
    // 256 KB at 256 KB/s: the send may wait 0.5 s + 1 s.
    struct Case {
        std::vector<std::chrono::milliseconds> pauses;  // each while the send waits, 16 KB read after each
        bool whole;
    } cases[] = {
        {{1400ms}, true},
        {{1600ms}, false},
        {{400ms, 400ms, 400ms, 200ms}, true},
        {{400ms, 400ms, 400ms, 400ms}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.pauses.size()) + " pauses");
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        const int small = 4096;
        ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        ::setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        SteppedClock clock;
        std::atomic<int> slow_readers{0};
        tolva::api::detail::ConnectionStream stream(pair[0], 500, slow_readers, 256 * 1024, &clock);
        const std::string body(256 * 1024, 'x');
        auto sent = std::async(std::launch::async, [&] { return stream.send("head\r\n", body); });
        uint64_t waits = 0;
        for (auto pause : c.pauses) {
            ASSERT_TRUE(clock.await_wait(waits, clock.timeouts(), [&] {
                return sent.wait_for(0ms) == std::future_status::ready;
            }));
            clock.step(pause);
            waits = clock.waits();
            char buf[16384];
            (void)!::read(pair[1], buf, sizeof buf);
        }
        // Then the reader takes all there is.
        std::thread rest([&] {
            char buf[65536];
            while (::read(pair[1], buf, sizeof buf) > 0) {
            }
        });
        EXPECT_EQ(sent.get(), c.whole);
        EXPECT_EQ(stream.write_failed(), !c.whole);
        ::shutdown(pair[0], SHUT_RDWR);
        rest.join();
        ::close(pair[0]);
        ::close(pair[1]);
    }
}

// Slow bodies that hold every place for slow bodies do not shut out a body
// that arrives at a useful rate: without a place, a body is judged by its
// rate. (Scaled down: 2 places, and a 1 MB upload at 1.6 MB/s.)
TEST(Server, SlowBodiesDoNotShutOutABodyAtAUsefulRate) {
    auto clock = std::make_shared<SteppedClock>();
    Served s(tolva::api::ServerOptions{.threads = 8, .request_body_timeout_s = 20, .clock = clock});
    s.router.add("POST", "/x", [](Request& q, Response& w) {
        w.body = std::to_string(q.body.size());
        w.content_type = "text/plain";
    });
    s.start();
    // Long enough that a thread takes each of them (beyond what is awaited
    // before): the first two hold the places, the third has none.
    auto slow = Connect(s.port, 3);
    for (auto& c : slow)
        ASSERT_TRUE(c->send("POST /x HTTP/1.1\r\nHost: t\r\nContent-Length: 1000000\r\n\r\n" +
                            std::string(66000, 'b')));
    ASSERT_TRUE(clock->await_waiting(3));  // each on a thread, waiting for more
    // A second: more than the one without a place may wait after 66 KB
    // (a quarter of a second, plus a second per 64 KB); well within the
    // time of those with places.
    clock->step(1500ms);
    int refused = -1;
    for (auto guard = std::chrono::steady_clock::now() + 60s;
         refused < 0 && std::chrono::steady_clock::now() < guard;)
        for (int i = 0; i < 3 && refused < 0; ++i)
            if (slow[i]->arrives_within(10ms)) refused = i;
    ASSERT_GE(refused, 0);
    auto a = slow[refused]->answer(1000ms);
    EXPECT_TRUE(a.starts_with("HTTP/1.1 408 ")) << a;

    // Pieces of 32 KB, 20 ms apart: it keeps up. The first two go with the
    // head (a thread takes it then); each later one follows 20 ms after the
    // thread has read all before it and waits for more.
    RawConnection upload(s.port);
    const size_t total = 1 << 20, piece = 32 * 1024;
    ASSERT_TRUE(upload.send("POST /x HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(total) +
                            "\r\n\r\n" + std::string(2 * piece, 'u')));
    uint64_t waits = 0;
    for (size_t sent = 2 * piece; sent < total; sent += piece) {
        ASSERT_TRUE(clock->await_wait(waits));
        clock->step(20ms);
        waits = clock->waits();
        ASSERT_TRUE(upload.send(std::string(piece, 'u')));
    }
    auto done = upload.answer(60000ms);
    EXPECT_TRUE(done.starts_with("HTTP/1.1 200 ")) << done;
    EXPECT_TRUE(done.ends_with("\r\n\r\n" + std::to_string(total))) << done;
    // The slow ones with places still wait for their bodies.
    for (int i = 0; i < 3; ++i) {
        if (i == refused) continue;
        EXPECT_FALSE(slow[i]->arrives_within(0ms)) << i;
    }
}

// A kept-alive connection whose next requests have arrived already is served
// on the thread that answered the one before, in order, without a hand-off
// to the connection watcher and a wait for another thread.
TEST(Server, BufferedRequestsAreServedOnTheSameThread) {
    Served s(tolva::api::ServerOptions{.threads = 8});
    std::mutex mu;
    std::vector<std::pair<std::string, std::thread::id>> served;
    s.router.add("GET", "/n/{n}", [&](Request& q, Response& w) {
        std::lock_guard lock(mu);
        served.emplace_back(q.var("n"), std::this_thread::get_id());
        w.body = q.var("n");
    });
    s.start();
    RawConnection c(s.port);
    std::string all;
    for (int i = 0; i < 5; ++i) all += "GET /n/" + std::to_string(i) + " HTTP/1.1\r\nHost: t\r\n\r\n";
    ASSERT_TRUE(c.send(all));
    for (int i = 0; i < 5; ++i) {
        auto a = c.answer(2000ms);
        EXPECT_TRUE(a.ends_with("\r\n\r\n" + std::to_string(i))) << a;
    }
    std::lock_guard lock(mu);
    ASSERT_EQ(served.size(), 5u);
    for (size_t i = 0; i < served.size(); ++i) {
        EXPECT_EQ(served[i].first, std::to_string(i));
        EXPECT_EQ(served[i].second, served[0].second) << i;
    }
}
