#include "api/http/request_head.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>

namespace tolva::api::detail {
namespace {

constexpr std::string_view kMalformed = "Malformed request";
constexpr std::string_view kMalformedBody = "Bad request body";
constexpr std::string_view kTooLarge = "Request body too large";
constexpr std::string_view kHeadTooLarge = "Request header fields too large";

constexpr std::string_view kBadHost = "Missing or repeated Host header";
constexpr std::string_view kMalformedHost = "Malformed Host header";

unsigned char fold(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

bool is_token_char(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool is_token(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return is_token_char(c); });
}

// A control character other than a tab (field values and extensions hold none).
bool is_control(unsigned char c) {
    return (c < 0x20 && c != '\t') || c == 0x7f;
}

// Whether `s` holds a control character (a tab is allowed). A login token
// makes a head of kilobytes: blocks of a fixed length, without a branch per
// byte, which the compiler turns into vector instructions.
bool has_control(std::string_view s) {
    constexpr size_t kBlock = 32;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t i = 0;
    for (; i + kBlock <= s.size(); i += kBlock) {
        unsigned char found = 0;
        for (size_t k = 0; k < kBlock; ++k) {
            const unsigned char c = p[i + k];
            found |= static_cast<unsigned char>((c < 0x20) & (c != '\t')) | static_cast<unsigned char>(c == 0x7f);
        }
        if (found) return true;
    }
    for (; i < s.size(); ++i)
        if (is_control(p[i])) return true;
    return false;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Calls fn(element) for each element of a comma-separated list, empty ones
// left out; stops at the first fn that answers false.
template <class F>
bool each_element(std::string_view list, F&& fn) {
    while (!list.empty()) {
        auto comma = list.find(',');
        auto element = trim(list.substr(0, comma));
        if (!element.empty() && !fn(element)) return false;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return true;
}

// A field line (without its CRLF): a token name right before the colon, no
// fold, no control characters in the value.
bool split_field(std::string_view line, std::string_view& name, std::string_view& value) {
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    name = line.substr(0, colon);
    value = trim(line.substr(colon + 1));
    return is_token(name) && !has_control(value);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_hex(char c) {
    return hex_value(c) >= 0;
}

// A Host value as URIs write an authority without user: a bracketed IP
// literal or a name of unreserved, sub-delimiter and percent-encoded
// characters, then an optional port: digits naming one of 0-65535 (none
// after the colon: the scheme's default).
bool valid_host(std::string_view v) {
    auto name_char = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               (c != 0 && std::strchr("-._~!$&'()*+,;=", c) != nullptr);
    };
    std::string_view port;
    if (v.starts_with('[')) {
        const auto close = v.find(']');
        if (close == std::string_view::npos || close == 1) return false;
        // An IPv6 address (its zone percent-encoded) or a future form.
        for (char c : v.substr(1, close - 1))
            if (!name_char(c) && c != ':' && c != '%') return false;
        port = v.substr(close + 1);
        if (!port.empty() && !port.starts_with(':')) return false;
    } else {
        const auto colon = v.find(':');
        const auto name = v.substr(0, colon);
        if (name.empty()) return false;  // an http URI names a host
        for (size_t i = 0; i < name.size(); ++i) {
            if (name[i] == '%') {
                if (i + 2 >= name.size() || !is_hex(name[i + 1]) || !is_hex(name[i + 2])) return false;
                i += 2;
            } else if (!name_char(name[i])) {
                return false;
            }
        }
        if (colon != std::string_view::npos) port = v.substr(colon);
    }
    if (!port.empty()) port.remove_prefix(1);
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 65535) return false;
    }
    return true;
}

}  // namespace

bool ValidHost(std::string_view value) {
    return valid_host(value);
}

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return fold(static_cast<unsigned char>(x)) == fold(static_cast<unsigned char>(y));
           });
}

HeadParser::State HeadParser::refuse(int status, std::string_view reason) {
    refusal_ = {status, reason, head_method_};
    return state_ = State::Refused;
}

HeadParser::State HeadParser::feed(std::string_view bytes) {
    while (state_ == State::More) {
        // Only bytes not searched before are searched for the line's end.
        const size_t lf = bytes.find('\n', std::max(pos_, scan_));
        // A request line too long to end here still says whether it is a HEAD.
        if (!started_) head_method_ = bytes.substr(pos_).starts_with("HEAD ");
        if (lf == std::string_view::npos) {
            scan_ = bytes.size();
            if (bytes.size() >= kMaxHead) return refuse(431, kHeadTooLarge);
            return state_;
        }
        if (lf + 1 > kMaxHead) return refuse(431, kHeadTooLarge);
        // A line ends in CRLF; a bare LF is refused here as everywhere.
        if (lf == pos_ || bytes[lf - 1] != '\r') return refuse(400, kMalformed);
        std::string_view text = bytes.substr(pos_, lf - 1 - pos_);
        pos_ = scan_ = lf + 1;
        line(text);
    }
    return state_;
}

// A bare CR or a NUL fails the checks of each part (token, target, version,
// field value).
HeadParser::State HeadParser::line(std::string_view text) {
    if (!started_) {
        if (text.empty()) return state_;  // empty lines before the request line are passed over
        return request_line(text);
    }
    if (text.empty()) return finish();
    std::string_view name, value;
    // A folded line starts with a blank; a name with a blank before its colon is no token.
    if (!split_field(text, name, value)) return refuse(400, kMalformed);
    if (++fields_ > kMaxFields) return refuse(431, kHeadTooLarge);
    return field(name, value);
}

HeadParser::State HeadParser::request_line(std::string_view text) {
    const auto sp1 = text.find(' ');
    const auto sp2 = sp1 == std::string_view::npos ? sp1 : text.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || text.find(' ', sp2 + 1) != std::string_view::npos)
        return refuse(400, kMalformed);
    std::string_view method = text.substr(0, sp1), target = text.substr(sp1 + 1, sp2 - sp1 - 1),
                     version = text.substr(sp2 + 1);
    if (!is_token(method) || target.empty() ||
        !std::all_of(target.begin(), target.end(), [](char c) { return c > 0x20 && c < 0x7f; }))
        return refuse(400, kMalformed);
    if (version.size() != 8 || !version.starts_with("HTTP/") || version[6] != '.' ||
        !std::isdigit(static_cast<unsigned char>(version[5])) ||
        !std::isdigit(static_cast<unsigned char>(version[7])))
        return refuse(400, kMalformed);
    // Any 1.x is read as the highest 1.x this server speaks.
    if (version[5] != '1') return refuse(505, "HTTP version not supported");
    if (target.size() > kMaxTarget) return refuse(414, "Request URI too long");
    head_.method = method;
    head_.target = target;
    head_.http10 = version[7] == '0';
    started_ = true;
    return state_;
}

HeadParser::State HeadParser::field(std::string_view name, std::string_view value) {
    if (SameName(name, "Content-Length")) {
        // One length, one number: "5, 5" and a repeated field are refused alike.
        if (has_length_ || value.empty() ||
            !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return refuse(400, kMalformed);
        auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), head_.length);
        if (ec != std::errc()) return refuse(413, kTooLarge);  // digits beyond 64 bits
        has_length_ = true;
    } else if (SameName(name, "Transfer-Encoding")) {
        has_coding_ = true;
        Refusal bad;
        each_element(value, [&](std::string_view coding) {
            // Chunked once, and last.
            if (chunked_) bad = {400, kMalformed};
            else if (!SameName(coding, "chunked")) bad = {501, "Transfer coding not implemented"};
            chunked_ = true;
            return !bad;
        });
        if (bad) return refuse(bad.status, bad.reason);
    } else if (SameName(name, "Connection")) {
        each_element(value, [&](std::string_view option) {
            head_.close = head_.close || SameName(option, "close");
            return true;
        });
    } else if (SameName(name, "Expect")) {
        head_.expect_continue = SameName(value, "100-continue");
    } else if (SameName(name, "Host")) {
        ++hosts_;
        host_valid_ = host_valid_ && valid_host(value);
    }
    if (!value.empty()) head_.headers.emplace_back(name, value);
    return state_;
}

HeadParser::State HeadParser::finish() {
    // An HTTP/1.1 request names its host once (HTTP/1.0 may leave it out);
    // which request was meant is unknown otherwise.
    if (hosts_ > 1 || (hosts_ == 0 && !head_.http10)) return refuse(400, kBadHost);
    if (!host_valid_) return refuse(400, kMalformedHost);
    if (has_coding_ && (!chunked_ || has_length_ || head_.http10)) return refuse(400, kMalformed);
    if (chunked_) head_.body = RequestHead::Body::Chunked;
    else if (has_length_) head_.body = RequestHead::Body::Length;
    head_.close = head_.close || head_.http10;
    head_.expect_continue = head_.expect_continue && !head_.http10 && head_.body != RequestHead::Body::None;
    return state_ = State::Done;
}

ChunkedDecoder::State ChunkedDecoder::refuse(int status, std::string_view reason) {
    refusal_ = {status, reason};
    return state_ = State::Refused;
}

void ChunkedDecoder::trailer_line() {
    std::string_view name, value;
    if (trailer_.front() == ' ' || trailer_.front() == '\t' || !split_field(trailer_, name, value))
        refuse(400, kMalformedBody);
    else if (++trailer_fields_ > kMaxFields)
        refuse(431, kHeadTooLarge);
    trailer_.clear();
}

size_t ChunkedDecoder::feed(std::string_view in, std::string& out, size_t max) {
    size_t i = 0;
    while (i < in.size() && state_ == State::More) {
        const char c = in[i];
        switch (step_) {
            case Step::Size: {
                const int v = hex_value(c);
                if (v >= 0) {
                    // Leading zeros count toward the line's bound like any digit.
                    if (++line_ > kMaxChunkLine) {
                        refuse(400, kMalformedBody);
                        break;
                    }
                    if (left_ > (std::numeric_limits<uint64_t>::max() >> 4)) {
                        refuse(413, kTooLarge);
                        break;
                    }
                    left_ = left_ << 4 | static_cast<uint64_t>(v);
                    ++digits_;
                    ++i;
                } else if (digits_ == 0 || (c != '\r' && c != ';' && c != ' ' && c != '\t')) {
                    refuse(400, kMalformedBody);
                } else if (c == '\r') {
                    step_ = Step::SizeLF;
                    ++i;
                } else {
                    step_ = Step::Ext;
                    in_ext_ = false;
                }
                break;
            }
            case Step::Ext:
                // Blanks up to the ";" of an extension, then anything but controls up to CRLF.
                if (c == '\r' && in_ext_) {
                    step_ = Step::SizeLF;
                } else if (++line_ > kMaxChunkLine || is_control(static_cast<unsigned char>(c)) ||
                           (!in_ext_ && c != ';' && c != ' ' && c != '\t')) {
                    refuse(400, kMalformedBody);
                    break;
                }
                in_ext_ = in_ext_ || c == ';';
                ++i;
                break;
            case Step::SizeLF:
                if (c != '\n') {
                    refuse(400, kMalformedBody);
                    break;
                }
                ++i;
                line_ = digits_ = 0;
                if (left_ == 0) {
                    step_ = Step::Trailer;
                } else if (left_ > max - std::min(out.size(), max)) {
                    refuse(413, kTooLarge);
                } else {
                    step_ = Step::Data;
                }
                break;
            case Step::Data: {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(left_, in.size() - i));
                out.append(in.data() + i, n);
                i += n;
                left_ -= n;
                if (left_ == 0) step_ = Step::DataCR;
                break;
            }
            case Step::DataCR:
            case Step::DataLF:
                if (c != (step_ == Step::DataCR ? '\r' : '\n')) {
                    refuse(400, kMalformedBody);
                    break;
                }
                ++i;
                step_ = step_ == Step::DataCR ? Step::DataLF : Step::Size;
                break;
            case Step::Trailer:
                if (c == '\r') {
                    step_ = Step::TrailerLF;
                } else if (c == '\n') {
                    refuse(400, kMalformedBody);
                    break;
                } else if (++trailer_bytes_ > kMaxHead) {
                    refuse(431, kHeadTooLarge);
                    break;
                } else {
                    trailer_ += c;
                }
                ++i;
                break;
            case Step::TrailerLF:
                if (c != '\n') {
                    refuse(400, kMalformedBody);
                    break;
                }
                ++i;
                if (trailer_.empty()) {
                    state_ = State::Done;
                    break;
                }
                trailer_line();  // read and dropped
                step_ = Step::Trailer;
                break;
        }
    }
    return i;
}

}  // namespace tolva::api::detail
