// The server's one reading of a request's framing: heads as they arrive, the
// framing they declare, the statuses of what is refused, and chunked bodies.
#include "api/http/request_head.h"

#include <gtest/gtest.h>

namespace tolva::api::detail {
namespace {

using Body = RequestHead::Body;

// Feeds `bytes` in pieces of `step` bytes, as a trickling client sends them.
HeadParser::State FeedInSteps(HeadParser& p, std::string_view bytes, size_t step) {
    // Each round hands feed the whole prefix received so far, not just the new bytes, so the
    // parser sees one growing buffer. With 18 bytes and a step of 7 the prefixes are 7, 14 and 18
    // long. The step must be above zero: otherwise n stays at 0 and a parser that answers More
    // keeps the loop going.
    for (size_t n = std::min(step, bytes.size());; n = std::min(n + step, bytes.size())) {
        // The first answer other than More ends the feeding, so a refusal may come from a mere
        // prefix. More is returned only when the parser still wants bytes after the last one.
        auto s = p.feed(bytes.substr(0, n));
        if (s != HeadParser::State::More || n == bytes.size()) return s;
    }
}

// Each head is parsed by a fresh parser at three piece sizes and must give the same framing each
// time, so the result cannot depend on where the bytes were cut.
TEST(RequestHead, WellFormedHeadsAndTheirFraming) {
    struct Case {
        std::string head;
        Body body;
        // Rows without a declared length, chunked ones included, expect 0 here. Leading zeros are
        // plain decimal, so "005" gives 5, and a declared length of 0 still counts as
        // Body::Length, not None.
        uint64_t length;
        // Close is found inside a Connection list in any letter case, even beside keep-alive. The
        // HTTP/1.0 rows expect close without sending a Connection field.
        bool close, http10, expect;
    } cases[] = {
        {"GET /x?a=%20 HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer a%2Bb\r\nX-Empty:\r\n\r\n", Body::None, 0,
         false, false, false},
        {"POST /p HTTP/1.1\r\nHost: h\r\ncontent-length: 005\r\nContent-Type:  application/json \r\n\r\n", Body::Length, 5,
         false, false, false},
        {"POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n", Body::Length, 0, false, false, false},
        {"POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: Chunked\r\nExpect: 100-continue\r\n\r\n", Body::Chunked, 0,
         false, false, true},
        {"POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: ,chunked\r\n\r\n", Body::Chunked, 0, false, false, false},
        {"GET / HTTP/1.1\r\nHost: h\r\nConnection: keep-alive, Close\r\n\r\n", Body::None, 0, true, false, false},
        {"GET / HTTP/1.0\r\n\r\n", Body::None, 0, true, true, false},
        // Any 1.x is read as 1.1.
        {"GET / HTTP/1.2\r\nHost: h\r\n\r\n", Body::None, 0, false, false, false},
        // Empty lines before the request line are passed over.
        {"\r\n\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n", Body::None, 0, false, false, false},
        {"GET http://127.0.0.1:5151/x HTTP/1.1\r\nHost: h\r\n\r\n", Body::None, 0, false, false, false},
        {"GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(9000, 'a') + "\r\n\r\n", Body::None, 0, false, false, false},
        {"GET / HTTP/1.1\r\nHost: h\r\n" + [] {
             std::string fields;
             // These 99 fields and the Host before them make 100, which must still pass. The table
             // of refusals sends 101 and expects 431, so the two rows pin the limit from both
             // sides.
             for (int i = 0; i < 99; ++i) fields += "X-" + std::to_string(i) + ": v\r\n";
             return fields;
         }() + "\r\n",
         Body::None, 0, false, false, false},
        // The forms of a host; HTTP/1.0 may leave it out.
        {"GET / HTTP/1.1\r\nHost: [::1]:5151\r\n\r\n", Body::None, 0, false, false, false},
        {"GET / HTTP/1.1\r\nHost: [fe80::1%25eth0]\r\n\r\n", Body::None, 0, false, false, false},
        {"GET / HTTP/1.1\r\nhost: Books.Office-2.lan:\r\n\r\n", Body::None, 0, false, false, false},
        {"GET / HTTP/1.1\r\nHost: caf%C3%A9.test:80\r\n\r\n", Body::None, 0, false, false, false},
        {"GET / HTTP/1.0\r\nHost: h\r\n\r\n", Body::None, 0, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head.substr(0, 80));
        // A step of 7 can run past the head: the 18-byte "GET / HTTP/1.0" row is fed as 7, 14 and
        // 21 bytes, and the last prefix holds 3 bytes of the next request. The other two steps
        // land exactly on the end of the head.
        for (size_t step : {size_t(1), size_t(7), c.head.size()}) {
            HeadParser p;
            // What follows the head is the next request's, never read as this one's.
            const std::string bytes = c.head + "GET /next HTTP/1.1\r\n";
            ASSERT_EQ(FeedInSteps(p, bytes, step), HeadParser::State::Done) << p.refusal().reason;
            // The length also covers the empty lines passed over at the start, 4 bytes in the row
            // that begins with two of them. A caller that cuts the buffer at this length would
            // otherwise start the next request in the wrong place.
            EXPECT_EQ(p.length(), c.head.size());
            const auto& h = p.head();
            EXPECT_EQ(h.body, c.body);
            EXPECT_EQ(h.length, c.length);
            EXPECT_EQ(h.close, c.close);
            EXPECT_EQ(h.http10, c.http10);
            EXPECT_EQ(h.expect_continue, c.expect);
        }
    }
    // Values as sent: trimmed, never percent-decoded; a field without a value is left out.
    HeadParser p;
    ASSERT_EQ(p.feed(cases[0].head), HeadParser::State::Done);
    // The first row sends Host, Authorization and X-Empty. The last has no value and is dropped,
    // which leaves two in the order sent, so Authorization is at index 1.
    ASSERT_EQ(p.head().headers.size(), 2u);
    EXPECT_EQ(p.head().headers[1], (std::pair<std::string, std::string>{"Authorization", "Bearer a%2Bb"}));
    EXPECT_EQ(p.head().target, "/x?a=%20");
}

TEST(RequestHead, RefusedHeadsAnswerTheirStatus) {
    // The head is left open on purpose: each row adds its faulty field and the closing empty line.
    // Host is present, so a 400 cannot come from its absence.
    const std::string post = "POST /department HTTP/1.1\r\nHost: t\r\n";
    std::string many_fields = "GET / HTTP/1.1\r\n";
    // The count runs from 0 to 100, which is 101 fields. None of them is a Host, so the expected
    // 431 also shows that the field limit wins over the 400 for a missing Host.
    for (int i = 0; i < 101; ++i) many_fields += "X-" + std::to_string(i) + ": v\r\n";
    // Two rows need care in their literals. The NUL row passes its size, 16 + 6 + 4 = 26 bytes,
    // because a string built from the bare literal would end at the NUL. The control character row
    // splits its literal after \x01, since the following b is a hex digit and would join the
    // escape.
    struct Case {
        std::string name, head;
        int status;
    } cases[] = {
        {"a blank before the colon", post + "Content-Length : 19\r\n\r\n", 400},
        {"a tab before the colon", post + "Content-Length\t: 19\r\n\r\n", 400},
        {"a folded length", post + "Content-Length: 0\r\n 19\r\n\r\n", 400},
        {"a folded coding", post + "Transfer-Encoding:\r\n chunked\r\nContent-Length: 3\r\n\r\n", 400},
        {"a line without a colon", post + "Content-Length 19\r\n\r\n", 400},
        {"a bare LF in a field", post + "Content-Length: 2\n\r\n", 400},
        {"bare LFs throughout", "POST /department HTTP/1.1\nHost: t\nContent-Length: 2\n\n", 400},
        {"a bare CR", "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", 400},
        {"a NUL", std::string("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 26), 400},
        {"a control character", "GET / HTTP/1.1\r\nX: a\x01" "b\r\n\r\n", 400},
        {"two lengths", post + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n", 400},
        {"the same length twice", post + "Content-Length: 5\r\nContent-Length: 5\r\n\r\n", 400},
        {"a list of lengths", post + "Content-Length: 5, 5\r\n\r\n", 400},
        {"an empty length", post + "Content-Length:\r\n\r\n", 400},
        {"a signed length", post + "Content-Length: +5\r\n\r\n", 400},
        {"a length beyond 64 bits", post + "Content-Length: 18446744073709551616\r\n\r\n", 413},
        {"a length and chunks", post + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"chunks and a length", post + "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n", 400},
        {"chunked twice", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"chunked, identity", post + "Transfer-Encoding: chunked, identity\r\n\r\n", 400},
        {"another coding", post + "Transfer-Encoding: gzip, chunked\r\n\r\n", 501},
        {"a coding alone", post + "Transfer-Encoding: gzip\r\n\r\n", 501},
        {"an empty coding", post + "Transfer-Encoding:\r\n\r\n", 400},
        {"chunks in HTTP/1.0", "POST /p HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", 505},
        {"no version", "GET /\r\n\r\n", 400},
        {"a malformed version", "GET / HTTP/1.10\r\n\r\n", 400},
        {"four parts", "GET /a b HTTP/1.1\r\n\r\n", 400},
        {"two blanks", "GET  / HTTP/1.1\r\n\r\n", 400},
        {"a target too long", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", 414},
        {"101 fields", many_fields + "\r\n", 431},
        {"a head of 16 KB", "GET / HTTP/1.1\r\nX: " + std::string(16 * 1024, 'a') + "\r\n\r\n", 431},
        {"a head of 64 KB", "GET / HTTP/1.1\r\nX: " + std::string(64 * 1024, 'a') + "\r\n\r\n", 431},
        // One host, named as URIs name it (the framing of the request is
        // unknown to a server that reads another host than the client meant).
        {"no Host", "GET / HTTP/1.1\r\n\r\n", 400},
        {"two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        {"the same Host twice", "GET / HTTP/1.1\r\nHost: a\r\nhost: a\r\n\r\n", 400},
        {"two Hosts in HTTP/1.0", "GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        {"an empty Host", "GET / HTTP/1.1\r\nHost:\r\n\r\n", 400},
        {"a Host of a port alone", "GET / HTTP/1.1\r\nHost: :80\r\n\r\n", 400},
        {"a Host list", "GET / HTTP/1.1\r\nHost: a, b\r\n\r\n", 400},
        {"a Host with a user", "GET / HTTP/1.1\r\nHost: u@a\r\n\r\n", 400},
        {"a Host with a path", "GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", 400},
        {"a Host with a signed port", "GET / HTTP/1.1\r\nHost: a:+80\r\n\r\n", 400},
        {"a Host with two ports", "GET / HTTP/1.1\r\nHost: a:80:81\r\n\r\n", 400},
        {"an open bracket", "GET / HTTP/1.1\r\nHost: [::1:80\r\n\r\n", 400},
        {"text after the bracket", "GET / HTTP/1.1\r\nHost: [::1]x\r\n\r\n", 400},
        {"a broken escape", "GET / HTTP/1.1\r\nHost: a%2\r\n\r\n", 400},
        {"a head of 32 KB in short lines",
         "GET / HTTP/1.1\r\n" + [] {
             std::string fields;
             // A line is 357 or 358 bytes, so the 90 lines come to 32,210. No line is long and 90
             // fields are within the accepted count, so the 431 is owed to the total size alone.
             for (int i = 0; i < 90; ++i) fields += "X-" + std::to_string(i) + ": " + std::string(350, 'v') + "\r\n";
             return fields;
         }() + "\r\n",
         431},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The status must not depend on how the head arrives. A target of 9000 letters has to give
        // 414 whether it comes byte by byte or at once, and must not turn into the 431 of an
        // oversized head.
        for (size_t step : {size_t(1), size_t(4096), c.head.size()}) {
            HeadParser p;
            ASSERT_EQ(FeedInSteps(p, c.head, step), HeadParser::State::Refused);
            EXPECT_EQ(p.refusal().status, c.status) << p.refusal().reason;
        }
    }
}

// A refusal says whether it answers a HEAD (whose answer has no body), its
// request line refused too.
TEST(RequestHead, ARefusalKnowsItAnswersAHead) {
    // The method is compared as a whole word, so HEADER does not count as HEAD. The GET rows guard
    // against a flag that is simply set on every refusal.
    struct Case {
        std::string head;
        bool is_head;
    } cases[] = {
        {"HEAD / HTTP/1.1\r\n\r\n", true},
        {"HEAD / HTTP/1.1\r\nHost: h\r\nContent-Length: 1, 2\r\n\r\n", true},
        {"GET / HTTP/1.1\r\n\r\n", false},
        {"HEAD  / HTTP/1.1\r\n\r\n", true},  // the request line itself is refused
        {"HEAD / HTTP/2.0\r\n\r\n", true},
        {"HEAD /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", true},
        {"\r\nHEAD /" + std::string(17000, 'a'), true},  // a line too long to end
        {"GET / HTTP/2.0\r\n\r\n", false},
        {"HEADER / HTTP/2.0\r\n\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        HeadParser p;
        ASSERT_EQ(p.feed(c.head), HeadParser::State::Refused);
        EXPECT_EQ(p.refusal().head, c.is_head);
    }
}

// A head that never ends is refused once it passes its bound, whatever is sent
// after: the bytes held for it stay bounded.
TEST(RequestHead, AHeadThatNeverEndsIsRefusedAtItsBound) {
    HeadParser p;
    // The loop adds 203 bytes without a line end after each More, so after the request line the
    // head is one field line that keeps growing. Only an answer other than More ends the loop.
    std::string bytes = "GET / HTTP/1.1\r\n";
    while (p.feed(bytes) == HeadParser::State::More) bytes += "X: " + std::string(200, 'b');
    EXPECT_EQ(p.refusal().status, 431);
    // The last piece is added after a More, so the buffer can pass the bound by one piece of 203
    // bytes. The allowance of 256 covers that piece but not a second one.
    EXPECT_LE(bytes.size(), kMaxHead + 256);
}

TEST(RequestHead, ChunkedBodies) {
    struct Case {
        std::string name, body;
        ChunkedDecoder::State state;
        // Data decoded before a fault stays in the output, so some refused rows expect "{}" here:
        // their first chunk was complete before the bad byte came.
        std::string data;
        // Zero stands for no refusal. The sizes are hexadecimal: 401 is 1025, one more than the
        // cap of 1024 passed to feed, and a 1 with sixteen zeros is 2^64, one more than 64 bits
        // hold. Both give 413, while malformed syntax gives 400.
        int status;
    } cases[] = {
        {"two chunks", "2\r\n{}\r\nA\r\n0123456789\r\n0\r\n\r\n", ChunkedDecoder::State::Done, "{}0123456789", 0},
        {"extensions", "2;name=value ; x=\"q\"\r\n{}\r\n000;last\r\n\r\n", ChunkedDecoder::State::Done, "{}", 0},
        {"a trailer", "2\r\n{}\r\n0\r\nX-Trailer: 1\r\nX-Other: 2\r\n\r\n", ChunkedDecoder::State::Done, "{}", 0},
        {"a size of 1g", "1g\r\n{}\r\n0\r\n\r\n", ChunkedDecoder::State::Refused, "", 400},
        {"a size in 0x", "0x2\r\n{}\r\n0\r\n\r\n", ChunkedDecoder::State::Refused, "", 400},
        {"no size", "\r\n{}\r\n0\r\n\r\n", ChunkedDecoder::State::Refused, "", 400},
        {"a blank without an extension", "2 \r\n{}\r\n0\r\n\r\n", ChunkedDecoder::State::Refused, "", 400},
        {"data longer than its size", "2\r\n{}GET /SMUG HTTP/1.1\r\n\r\n0\r\n\r\n", ChunkedDecoder::State::Refused,
         "{}", 400},
        {"a bare LF after the data", "2\r\n{}\n0\r\n\r\n", ChunkedDecoder::State::Refused, "{}", 400},
        {"a bare LF after the size", "2\n{}\r\n0\r\n\r\n", ChunkedDecoder::State::Refused, "", 400},
        {"a size beyond 64 bits", "10000000000000000\r\n", ChunkedDecoder::State::Refused, "", 413},
        {"a size beyond the cap", "401\r\n", ChunkedDecoder::State::Refused, "", 413},
        {"a trailer without a colon", "0\r\nX-Trailer\r\n\r\n", ChunkedDecoder::State::Refused, "", 400},
        {"a folded trailer", "0\r\nX: 1\r\n 2\r\n\r\n", ChunkedDecoder::State::Refused, "", 400},
        {"a control in an extension", "2;a\x01\r\n{}\r\n0\r\n\r\n", ChunkedDecoder::State::Refused, "", 400},
        // A size line is bounded, its digits (leading zeros too) and extensions alike.
        {"a size line at its bound in zeros", std::string(kMaxChunkLine - 1, '0') + "2\r\n{}\r\n0\r\n\r\n",
         ChunkedDecoder::State::Done, "{}", 0},
        {"a size line past its bound in zeros", std::string(kMaxChunkLine, '0') + "2\r\n{}\r\n0\r\n\r\n",
         ChunkedDecoder::State::Refused, "", 400},
        {"a size line at its bound in an extension",
         "2;" + std::string(kMaxChunkLine - 2, 'e') + "\r\n{}\r\n0\r\n\r\n", ChunkedDecoder::State::Done, "{}", 0},
        {"a size line past its bound in an extension",
         "2;" + std::string(kMaxChunkLine - 1, 'e') + "\r\n{}\r\n0\r\n\r\n", ChunkedDecoder::State::Refused, "",
         400},
        {"a last size line past its bound",
         "2\r\n{}\r\n" + std::string(kMaxChunkLine + 1, '0') + "\r\n\r\n", ChunkedDecoder::State::Refused, "{}", 400},
        {"blanks before an extension count",
         "2" + std::string(kMaxChunkLine - 2, ' ') + ";\r\n{}\r\n0\r\n\r\n", ChunkedDecoder::State::Done, "{}", 0},
        {"blanks past the bound", "2" + std::string(kMaxChunkLine - 1, ' ') + ";\r\n{}\r\n0\r\n\r\n",
         ChunkedDecoder::State::Refused, "", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t step : {size_t(1), size_t(3), c.body.size()}) {
            ChunkedDecoder d;
            std::string out;
            size_t at = 0;
            // The extra bytes stand for a following request on the same connection. They let the
            // test see whether the decoder takes more than its own body.
            const std::string bytes = c.body + "GET /next";
            // Unlike the head parser, the decoder gets each byte once and keeps its place between
            // calls. The return value of feed is the number of bytes it took, and the next piece
            // starts there, so a call that took nothing and stayed at More would repeat without
            // end.
            while (d.state() == ChunkedDecoder::State::More && at < bytes.size())
                at += d.feed(std::string_view(bytes).substr(at, std::min(step, bytes.size() - at)), out, 1024);
            EXPECT_EQ(d.state(), c.state);
            EXPECT_EQ(out, c.data);
            EXPECT_EQ(d.refusal().status, c.status);
            // The next request begins right after the body.
            if (c.state == ChunkedDecoder::State::Done) {
                // A small step can carry bytes of both requests in its last piece: the body with
                // extensions is 38 bytes, so a 3-byte piece starting at 36 also holds the G of the
                // next request. That G must be left untaken.
                EXPECT_EQ(at, c.body.size());
            }
        }
    }
}

// A megabyte of leading zeros is refused as soon as the line passes its
// bound, not read to its end.
TEST(RequestHead, AChunkSizeLineOfAMegabyteIsRefusedAtItsBound) {
    // The line has no end and its value stays zero, so neither a line break nor the size cap can
    // stop the decoder. Only the bound on the line itself can.
    const std::string zeros(1 << 20, '0');
    for (size_t step : {size_t(1000), zeros.size()}) {
        ChunkedDecoder d;
        std::string out;
        size_t at = 0;
        // The loop also stops when the zeros run out, so a decoder that reads on fails the state
        // check below instead of hanging the test.
        while (d.state() == ChunkedDecoder::State::More && at < zeros.size())
            at += d.feed(std::string_view(zeros).substr(at, std::min(step, zeros.size() - at)), out, 1024);
        EXPECT_EQ(d.state(), ChunkedDecoder::State::Refused);
        EXPECT_EQ(d.refusal().status, 400);
        // The second step offers the whole megabyte in one call. The count taken must still stay
        // within the bound, which shows that the check is made inside a piece and not only between
        // calls.
        EXPECT_LE(at, kMaxChunkLine);
    }
}

TEST(RequestHead, NamesCompareWithoutCaseForLettersOnly) {
    EXPECT_TRUE(SameName("Content-Length", "cONTENT-lENGTH"));
    // One name is a prefix of the other here, so a comparison that stops at the shorter length
    // would wrongly call them equal.
    EXPECT_FALSE(SameName("Content-Length", "Content-Lengt"));
    // 0x20 apart, but not letters.
    EXPECT_FALSE(SameName("a-b", "a\rb"));
    // These pairs sit right beside the letter ranges: [ follows Z and @ comes before A. Folding
    // case by setting bit 0x20 without a letter check, or with a range off by one, would turn 0x5B
    // into 0x7B and 0x40 into 0x60 and make them match.
    EXPECT_FALSE(SameName("[", "{"));
    EXPECT_FALSE(SameName("@", "`"));
}

}  // namespace
}  // namespace tolva::api::detail
