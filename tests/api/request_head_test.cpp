// The server's own reading of a request head: the framing it judges, the
// headers kept as sent, the short head httplib reads in its place, and the
// heads it leaves to httplib.
#include "api/http/request_head.h"

#include <gtest/gtest.h>

namespace tolva::api::detail {
namespace {

using Body = RequestHead::Body;

TEST(RequestHead, FramingHeadersAndTheHeadForTheLibrary) {
    struct Case {
        std::string head;
        Body body;
        uint64_t length;
        bool close;
        std::string library;
    } cases[] = {
        {"GET /x?a=%20 HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer a%2Bb\r\nAccept-Encoding: gzip\r\n\r\n",
         Body::None, 0, false, "GET /x?a=%20 HTTP/1.1\r\nAccept-Encoding:gzip\r\n\r\n"},
        {"POST /p HTTP/1.1\r\ncontent-length: 005\r\nContent-Type:  application/json \r\n\r\n", Body::Length,
         5, false, "POST /p HTTP/1.1\r\nContent-Length:5\r\nContent-Type:application/json\r\n\r\n"},
        {"POST /p HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", Body::Length, 5, false,
         "POST /p HTTP/1.1\r\nContent-Length:5\r\n\r\n"},
        {"POST /p HTTP/1.1\r\nTransfer-Encoding: Chunked\r\nExpect: 100-continue\r\n\r\n", Body::Chunked, 0,
         false, "POST /p HTTP/1.1\r\nTransfer-Encoding:chunked\r\nExpect:100-continue\r\n\r\n"},
        {"GET / HTTP/1.1\r\nConnection: keep-alive, Close\r\n\r\n", Body::None, 0, true,
         "GET / HTTP/1.1\r\nConnection:close\r\n\r\n"},
        // HTTP/1.0 ends its connection through the server's flag.
        {"GET / HTTP/1.0\r\n\r\n", Body::None, 0, true, "GET / HTTP/1.0\r\n\r\n"},
        // Framing the server does not read past: no length reaches httplib.
        {"POST /p HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", Body::Invalid, 0, false,
         "POST /p HTTP/1.1\r\n\r\n"},
        {"POST /p HTTP/1.1\r\nContent-Length: +5\r\n\r\n", Body::Invalid, 0, false,
         "POST /p HTTP/1.1\r\n\r\n"},
        {"POST /p HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", Body::Invalid, 0,
         false, "POST /p HTTP/1.1\r\n\r\n"},
        {"POST /p HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", Body::Invalid, 0, false,
         "POST /p HTTP/1.1\r\n\r\n"},
        {"POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
         Body::Invalid, 0, false, "POST /p HTTP/1.1\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        auto h = ParseRequestHead(c.head);
        ASSERT_TRUE(h);
        EXPECT_EQ(h->body, c.body);
        EXPECT_EQ(h->length, c.length);
        EXPECT_EQ(h->close, c.close);
        const std::string library = HeadForLibrary(*h);
        EXPECT_EQ(library, c.library);
        EXPECT_LE(library.size(), c.head.size());
    }
    // Values as sent: trimmed, never percent-decoded.
    auto h = ParseRequestHead(cases[0].head);
    ASSERT_EQ(h->headers.size(), 3u);
    EXPECT_EQ(h->headers[1], (std::pair<std::string, std::string>{"Authorization", "Bearer a%2Bb"}));
}

// Heads that are not plainly well formed are left to httplib as sent.
TEST(RequestHead, OddHeadsAreLeftAsSent) {
    for (std::string head : {
             std::string("GET / HTTP/1.1\nHost: h\r\n\r\n"),                 // a bare LF
             std::string("GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n"),            // a folded line
             std::string("GET / HTTP/1.1\r\nX : a\r\n\r\n"),                 // a blank before the colon
             std::string("GET / HTTP/1.1\r\nX: a\rb\r\n\r\n"),               // a bare CR
             std::string("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 26),           // a NUL
             std::string("GET / HTTP/2.0\r\n\r\n"),                          // another version
             std::string("GET /a b HTTP/1.1\r\n\r\n"),                       // four parts
             std::string("\r\nGET / HTTP/1.1\r\n\r\n"),                      // an empty request line
             "GET / HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n",  // longer than httplib reads
         }) {
        SCOPED_TRACE(head);
        EXPECT_FALSE(ParseRequestHead(head));
    }
}

}  // namespace
}  // namespace tolva::api::detail
