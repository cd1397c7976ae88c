// The framing of a request, read by the server alone (included by the server
// only): its head line by line as the bytes arrive, and its body by length or
// by chunks. Read strictly, as RFC 9112 writes it: lines end in CRLF (a bare
// LF or CR is refused), no whitespace before a field's colon, no folded
// lines, one way to frame a body. Whatever is refused here ends its
// connection after the refusal: where a next request would begin is unknown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolva::api::detail {

// A head ends within this many bytes and holds at most this many fields (the
// same bound holds for a chunked body's trailer).
inline constexpr size_t kMaxHead = 16 * 1024;
inline constexpr size_t kMaxFields = 100;
// The longest request target.
inline constexpr size_t kMaxTarget = 8 * 1024;
// The longest chunk-size line: its size digits (leading zeros too) and
// extensions, without its CRLF.
inline constexpr size_t kMaxChunkLine = 4096;

// Why a request is refused: the status and a short reason; none when status is 0.
struct Refusal {
    int status = 0;
    std::string_view reason;
    // The refused request was a HEAD: its answer carries no body.
    bool head = false;
    explicit operator bool() const { return status != 0; }
};

struct RequestHead {
    std::string method, target;
    // As sent, in order; values without the blanks around them, never
    // percent-decoded (a header value is no URL). One without a value is left out.
    std::vector<std::pair<std::string, std::string>> headers;
    enum class Body { None, Length, Chunked };
    Body body = Body::None;
    uint64_t length = 0;
    // The connection ends after the answer: "Connection: close", or HTTP/1.0
    // (whose answers end with the close).
    bool close = false;
    bool http10 = false;
    // The client waits for "100 Continue" before it sends its body.
    bool expect_continue = false;
};

// Case-insensitive compare of ASCII names (field names, tokens): only letters fold.
bool SameName(std::string_view a, std::string_view b);
// Whether a Host value (or the authority of an absolute target) is well formed.
bool ValidHost(std::string_view value);

// Reads a head from the bytes of a request as they arrive: each call reads
// the lines completed since the last one, so that a head trickled a byte at
// a time costs its length once.
class HeadParser {
  public:
    enum class State { More, Done, Refused };
    // `bytes` holds the request from its first byte, and only grows between
    // calls until reset().
    State feed(std::string_view bytes);
    State state() const { return state_; }
    // Once done: the head's length in bytes, its empty line included.
    size_t length() const { return pos_; }
    RequestHead& head() { return head_; }
    const RequestHead& head() const { return head_; }
    Refusal refusal() const { return refusal_; }
    // The request (its line read or not yet) is a HEAD.
    bool is_head() const { return head_method_; }
    void reset() { *this = HeadParser(); }

  private:
    State refuse(int status, std::string_view reason);
    State line(std::string_view text);
    State request_line(std::string_view text);
    State field(std::string_view name, std::string_view value);
    State finish();

    State state_ = State::More;
    size_t pos_ = 0;   // where the next line begins
    size_t scan_ = 0;  // how far the next line was searched for its end
    bool started_ = false;  // the request line was read
    // The request line (read or not) begins with HEAD: a refusal has no body.
    bool head_method_ = false;
    size_t fields_ = 0;
    bool has_length_ = false, has_coding_ = false, chunked_ = false;
    size_t hosts_ = 0;
    bool host_valid_ = true;
    RequestHead head_;
    Refusal refusal_;
};

// Decodes a chunked body as its bytes come: chunk sizes in hex (with an
// overflow check, extensions passed over, the whole size line within
// kMaxChunkLine), CRLF after each chunk's data, the trailer read and dropped.
class ChunkedDecoder {
  public:
    enum class State { More, Done, Refused };
    // Takes bytes from `in`, appends data to `out` (never beyond `max` in
    // all), and says how many bytes it took: the rest, once done, belongs
    // to the next request.
    size_t feed(std::string_view in, std::string& out, size_t max);
    State state() const { return state_; }
    Refusal refusal() const { return refusal_; }

  private:
    enum class Step { Size, Ext, SizeLF, Data, DataCR, DataLF, Trailer, TrailerLF };
    State refuse(int status, std::string_view reason);
    // A trailer line has ended (without its CRLF).
    void trailer_line();

    Step step_ = Step::Size;
    State state_ = State::More;
    Refusal refusal_;
    uint64_t left_ = 0;  // of the current chunk's data, or its size while read
    size_t digits_ = 0;
    bool in_ext_ = false;  // past the ";" of a chunk extension
    size_t line_ = 0;  // bytes of the current chunk-size line
    std::string trailer_;
    size_t trailer_bytes_ = 0, trailer_fields_ = 0;
};

}  // namespace tolva::api::detail
