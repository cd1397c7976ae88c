// A request head read as one block (included by the server only). httplib
// reads a head a byte at a time and percent-decodes header values; a request
// that carries a login token of several kilobytes pays for that on every
// request. The server parses the head here instead and hands httplib a short
// head of its own in its place: the request line and the few headers that
// shape how httplib reads the body and writes the answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolva::api::detail {

struct RequestHead {
    std::string method, target, version;
    // As sent, in order; values without the blanks around them and never
    // percent-decoded (a header value is no URL). One without a value is left out.
    std::vector<std::pair<std::string, std::string>> headers;
    // How the body is framed: none, a Content-Length, chunks, or framing the
    // server refuses (lengths that disagree, a transfer coding other than
    // chunked alone, or both a length and a coding), after which where the
    // next request begins is unknown.
    enum class Body { None, Length, Chunked, Invalid };
    Body body = Body::None;
    uint64_t length = 0;
    // The connection ends after the answer: "Connection: close", or HTTP/1.0
    // (whose answers are written with a length or ended by the close).
    bool close = false;
    bool http10 = false;
};

// Parses a head: the bytes up to and including the empty line that ends it.
// Nothing when it is not a plain, well-formed head (CRLF line ends, a request
// line of three parts and HTTP/1.0 or 1.1, header names that are tokens, no
// folded or overlong lines): httplib then reads it as sent and judges it.
std::optional<RequestHead> ParseRequestHead(std::string_view head);

// The head httplib reads in place of the one sent: never longer than it (so
// that it can be written over it), the request line as sent, the body's
// framing as judged here, and the headers httplib acts on (the body's type
// and coding, Expect, the answer's ranges and codings, a close).
std::string HeadForLibrary(const RequestHead& head);

}  // namespace tolva::api::detail
