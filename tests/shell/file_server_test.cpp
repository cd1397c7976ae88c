// The container page server reads requests as strictly as the API does: the
// same reader, the same framing refusals, pipelined requests answered in
// order, and ranges ignored (the whole entry, no Content-Range).
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <memory>

#include "shell/services/file_server.h"
#include "tests/support/test_api.h"

namespace fs = std::filesystem;

namespace page_server_test {

// An archive with two entries, opened, and a page server over it.
struct Pages {
    fs::path dir;
    // Shared, because the server is built on the same archive. The server is declared after it and
    // so would be destroyed before it.
    std::shared_ptr<tolva::shell::ContainerArchive> archive = std::make_shared<tolva::shell::ContainerArchive>();
    std::unique_ptr<tolva::shell::ContainerServer> server;

    // The order is fixed: the archive has to be written and closed before it can be opened, and
    // the server needs the open archive and a bound port before it starts.
    Pages() {
        // The process id keeps test processes that run side by side apart. Tests within one
        // process reuse the name, which works because the destructor removes the directory.
        dir = fs::temp_directory_path() / ("tolva-pages-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const std::string path = (dir / "container.zip").string();
        int err = 0;
        // ZIP_TRUNCATE drops the content of an archive left under this name, so the entries below
        // are the whole archive.
        zip* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        EXPECT_NE(z, nullptr);
        if (!z) return;
        // libzip does not copy these buffers and reads them as late as zip_close, so they must
        // live at least until then; static storage ensures it.
        static const char kMain[] = "<html>main page</html>";
        static const char kScript[] = "console.log('app');";
        for (auto [name, text, size] : {std::tuple{"container/main.html", kMain, sizeof kMain - 1},
                                        std::tuple{"container/app.js", kScript, sizeof kScript - 1}}) {
            // The size passed in leaves out the terminating NUL, so the script entry is 19 bytes
            // long. The final 0 tells libzip not to free the buffer.
            zip_source_t* src = zip_source_buffer(z, text, size, 0);
            EXPECT_GE(zip_file_add(z, name, src, ZIP_FL_ENC_UTF_8), 0);
        }
        // The file is written here; until this call the entries are merely queued.
        EXPECT_EQ(zip_close(z), 0);
        EXPECT_TRUE(archive->open(path));
        server = std::make_unique<tolva::shell::ContainerServer>(archive);
        // Port 0 lets the system choose a free port, which port() reports afterwards.
        EXPECT_TRUE(server->bind("127.0.0.1:0"));
        server->start();
    }
    ~Pages() {
        // The server goes first, so that it no longer runs when the directory is removed.
        server.reset();
        std::error_code ec;
        // The overload with an error code does not throw on file errors, as a destructor must not.
        fs::remove_all(dir, ec);
    }
    int port() const { return server->port(); }
};

// Looks for a whole header line, with case and spacing exactly as given. The line break required
// in front keeps "Length: 19" from matching within "Content-Length: 19".
bool HasField(const std::string& answer, const std::string& line) {
    // The 2 keeps the line break that ends the last field, so that field can be found too. Without
    // a blank line, npos + 2 wraps around to 1 and the search finds nothing.
    auto head = answer.substr(0, answer.find("\r\n\r\n") + 2);
    return head.find("\r\n" + line + "\r\n") != std::string::npos;
}

}  // namespace page_server_test

using page_server_test::HasField;
using page_server_test::Pages;

TEST(PageServer, RefusesWhatTheStrictReaderRefusesAndCloses) {
    Pages pages;
    ASSERT_GT(pages.port(), 0);
    // Ends after the Host line without the blank line, so that a case can add its own field before
    // closing the head.
    const std::string get = "GET /app/container/main.html HTTP/1.1\r\nHost: p\r\n";
    struct Case {
        const char* what;
        std::string request;
        // The default holds for all the cases but the unknown transfer coding, which gets 501.
        int status = 400;
    };
    // The case with a NUL gives its length of 12, since a string built from the bare literal would
    // end at the NUL. The two lengths are 1 and 2 with two bytes sent, so a reader that picked
    // either one would cut the body differently.
    const Case cases[] = {
        {"a space before the colon", get + "X-A : 1\r\n\r\n"},
        {"two different lengths", "POST /app/x HTTP/1.1\r\nHost: p\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab"},
        {"a chunk size with 0x", "POST /app/x HTTP/1.1\r\nHost: p\r\nTransfer-Encoding: chunked\r\n\r\n0x5\r\nhello\r\n0\r\n\r\n"},
        {"a coding other than chunked", "POST /app/x HTTP/1.1\r\nHost: p\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
        {"a signed length", "POST /app/x HTTP/1.1\r\nHost: p\r\nContent-Length: +5\r\n\r\nhello"},
        {"a NUL in a value", get + std::string("X-A: a\0b\r\n\r\n", 12)},
        {"a bare LF", "GET /app/container/main.html HTTP/1.1\nHost: p\n\n"},
        {"no Host", "GET /app/container/main.html HTTP/1.1\r\n\r\n"},
        {"two Hosts", get + "Host: q\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A second request follows the refused one: it must not be answered.
        auto r =
            tolva::test::RawExchange(pages.port(), c.request + get + "\r\n", false, std::chrono::minutes(1));
        EXPECT_TRUE(r.bytes.starts_with("HTTP/1.1 " + std::to_string(c.status) + " ")) << r.bytes;
        EXPECT_TRUE(r.closed);
        // The search starts at 1 to pass over the status line of the refusal itself; a second
        // match would be an answer to the request that follows.
        EXPECT_EQ(r.bytes.find("HTTP/1.1", 1), std::string::npos) << r.bytes;
        // Refusals carry the no-cache fields just like served pages.
        EXPECT_TRUE(HasField(r.bytes, "Cache-Control: no-cache, no-store, must-revalidate")) << r.bytes;
        EXPECT_TRUE(HasField(r.bytes, "Connection: close")) << r.bytes;
    }
}

TEST(PageServer, AnswersPipelinedRequestsInOrderAndIgnoresRanges) {
    Pages pages;
    ASSERT_GT(pages.port(), 0);
    // Carries the real port, because a Host with another port is not served.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(pages.port()) + "\r\n";
    // All four requests go out in one piece. The connection stays open until the last one asks to
    // close it, even after the refused POST, whose two body bytes must be consumed or the next
    // request would begin with "abGET".
    auto r = tolva::test::RawExchange(pages.port(),
                                      "GET /app/container/main.html HTTP/1.1\r\n" + host + "Range: bytes=0-3\r\n\r\n"
                                      "HEAD /app/container/app.js HTTP/1.1\r\n" + host + "\r\n"
                                      "POST /app/container/app.js HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\nab"
                                      "GET /app/container/app.js HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
                                      false, std::chrono::minutes(1));
    EXPECT_TRUE(r.closed);
    std::vector<std::string> answers;
    for (size_t at = 0; at < r.bytes.size();) {
        // Starts one past the current answer so as not to find its own status line again; the last
        // answer takes the rest. The split works because neither entry contains "HTTP/1.1 ".
        auto next = r.bytes.find("HTTP/1.1 ", at + 1);
        answers.push_back(r.bytes.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next == std::string::npos ? r.bytes.size() : next;
    }
    ASSERT_EQ(answers.size(), 4u) << r.bytes;
    // A range is ignored: the whole entry, as a 200.
    EXPECT_TRUE(answers[0].starts_with("HTTP/1.1 200 ")) << answers[0];
    // Honouring bytes=0-3 would have returned just "<htm".
    EXPECT_TRUE(answers[0].ends_with("\r\n\r\n<html>main page</html>")) << answers[0];
    EXPECT_EQ(answers[0].find("Content-Range"), std::string::npos);
    EXPECT_TRUE(HasField(answers[0], "Content-Type: text/html; charset=utf-8")) << answers[0];
    // HEAD: the GET's fields, no body.
    EXPECT_TRUE(answers[1].starts_with("HTTP/1.1 200 ")) << answers[1];
    // The length of the script a GET would return, although no body follows.
    EXPECT_TRUE(HasField(answers[1], "Content-Length: 19")) << answers[1];
    EXPECT_TRUE(answers[1].ends_with("\r\n\r\n")) << answers[1];
    // Nothing else is served.
    EXPECT_TRUE(answers[2].starts_with("HTTP/1.1 405 ")) << answers[2];
    EXPECT_TRUE(HasField(answers[2], "Allow: GET, HEAD, OPTIONS")) << answers[2];
    EXPECT_TRUE(answers[3].starts_with("HTTP/1.1 200 ")) << answers[3];
    // The request after the POST was read from its proper start.
    EXPECT_TRUE(answers[3].ends_with("\r\n\r\nconsole.log('app');")) << answers[3];
    for (const auto& a : answers) {
        EXPECT_TRUE(HasField(a, "Cache-Control: no-cache, no-store, must-revalidate")) << a;
        EXPECT_TRUE(HasField(a, "Pragma: no-cache")) << a;
        EXPECT_TRUE(HasField(a, "Expires: 0")) << a;
    }
}

// The page server names what it serves to OPTIONS, on a page and for the
// server ("*"), and answers only under its own address and the loopback
// names, as the API does: a page of a name an attacker points at this
// machine is not served as ours.
TEST(PageServer, AnswersOptionsAndOnlyItsOwnHosts) {
    Pages pages;
    ASSERT_GT(pages.port(), 0);
    const std::string port = std::to_string(pages.port());
    // An empty allow or body means that it is not checked, not that it must be absent.
    struct Case {
        std::string what, request;
        int status;
        std::string allow, body;
    } cases[] = {
        {"OPTIONS *", "OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n", 200, "GET, HEAD, OPTIONS", ""},
        {"OPTIONS on a page", "OPTIONS /app/container/main.html HTTP/1.1\r\nHost: localhost:" + port + "\r\n\r\n",
         200, "GET, HEAD, OPTIONS", ""},
        {"DELETE on a page", "DELETE /app/container/main.html HTTP/1.1\r\nHost: [::1]:" + port + "\r\n\r\n", 405,
         "GET, HEAD, OPTIONS", ""},
        {"a page", "GET /app/container/main.html HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n", 200, "",
         "<html>main page</html>"},
        {"a foreign name", "GET /app/container/main.html HTTP/1.1\r\nHost: evil.test:" + port + "\r\n\r\n", 200,
         "", "Host not served here"},
        {"another port", "GET /app/container/main.html HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", 200, "",
         "Host not served here"},
        {"a port there is not", "GET /app/container/main.html HTTP/1.1\r\nHost: 127.0.0.1:99999\r\n\r\n", 400,
         "", "Malformed Host header"},
    };
    // Port 1 is well formed but not ours, while 99999 is above the highest port, 65535, and makes
    // the header itself malformed: hence 200 with a message against 400. "localhost" and "[::1]"
    // are accepted although the server is bound to 127.0.0.1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = tolva::test::RawExchange(pages.port(), c.request, true, std::chrono::seconds(5));
        EXPECT_TRUE(r.bytes.starts_with("HTTP/1.1 " + std::to_string(c.status) + " ")) << r.bytes;
        if (!c.allow.empty()) {
            EXPECT_TRUE(HasField(r.bytes, "Allow: " + c.allow)) << r.bytes;
        }
        // The status cannot tell a page from a refused host, since both come as 200; the body has
        // to.
        if (!c.body.empty()) {
            EXPECT_NE(r.bytes.find(c.body), std::string::npos) << r.bytes;
        }
        EXPECT_TRUE(HasField(r.bytes, "Cache-Control: no-cache, no-store, must-revalidate")) << r.bytes;
    }
}
