#include "api/http/request_head.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace tolva::api::detail {
namespace {

// The longest line httplib reads in a head; a longer one it refuses.
constexpr size_t kMaxLine = 8192;

bool is_token_char(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool is_token(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return is_token_char(c); });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return (x | 0x20) == (y | 0x20); });
}

// Calls fn(token) for each element of a comma-separated list.
template <class F>
void each_element(std::string_view list, F&& fn) {
    while (!list.empty()) {
        auto comma = list.find(',');
        fn(trim(list.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
}

// The headers httplib acts on besides the framing and the connection.
constexpr std::array<std::string_view, 5> kForLibrary = {"Content-Type", "Content-Encoding", "Expect",
                                                         "Range", "Accept-Encoding"};

}  // namespace

std::optional<RequestHead> ParseRequestHead(std::string_view head) {
    if (!head.ends_with("\r\n\r\n")) return std::nullopt;
    head.remove_suffix(2);  // each line now ends in CRLF
    RequestHead out;
    std::optional<uint64_t> length;
    bool bad_length = false, coded = false, chunked = false;
    for (bool first = true; !head.empty(); first = false) {
        auto end = head.find("\r\n");
        std::string_view line = head.substr(0, end);
        head.remove_prefix(end + 2);
        // A bare CR or LF, a NUL, or a line too long for httplib: as sent.
        if (line.size() > kMaxLine || std::memchr(line.data(), '\r', line.size()) ||
            std::memchr(line.data(), '\n', line.size()) || std::memchr(line.data(), '\0', line.size()))
            return std::nullopt;
        if (first) {
            auto sp1 = line.find(' ');
            auto sp2 = line.find(' ', sp1 == std::string_view::npos ? sp1 : sp1 + 1);
            if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
                return std::nullopt;
            std::string_view method = line.substr(0, sp1), target = line.substr(sp1 + 1, sp2 - sp1 - 1),
                             version = line.substr(sp2 + 1);
            if (!is_token(method) || target.empty() || (version != "HTTP/1.1" && version != "HTTP/1.0"))
                return std::nullopt;
            out.method = method;
            out.target = target;
            out.version = version;
            out.http10 = version == "HTTP/1.0";
            continue;
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return std::nullopt;
        std::string_view name = line.substr(0, colon), value = trim(line.substr(colon + 1));
        if (same_name(name, "Content-Length")) {
            uint64_t n = 0;
            auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            if (ec != std::errc() || p != value.data() + value.size() || (length && *length != n))
                bad_length = true;
            length = n;
        } else if (same_name(name, "Transfer-Encoding")) {
            // Chunked must be the one coding, and the last.
            each_element(value, [&](std::string_view coding) {
                if (chunked || !same_name(coding, "chunked")) coded = true;
                chunked = chunked || same_name(coding, "chunked");
            });
            if (!chunked) coded = true;
        } else if (same_name(name, "Connection")) {
            each_element(
                value, [&](std::string_view option) { out.close = out.close || same_name(option, "close"); });
        }
        // As httplib does: a header without a value is as good as none.
        if (!value.empty()) out.headers.emplace_back(name, value);
    }
    if (out.method.empty()) return std::nullopt;
    if (coded || (chunked && length) || bad_length)
        out.body = RequestHead::Body::Invalid;
    else if (chunked)
        out.body = RequestHead::Body::Chunked;
    else if (length) {
        out.body = RequestHead::Body::Length;
        out.length = *length;
    }
    out.close = out.close || out.http10;
    return out;
}

std::string HeadForLibrary(const RequestHead& head) {
    std::string out = head.method + ' ' + head.target + ' ' + head.version + "\r\n";
    // No blank after the colons: each line is at most as long as the one it stands for.
    if (head.body == RequestHead::Body::Length)
        out += "Content-Length:" + std::to_string(head.length) + "\r\n";
    else if (head.body == RequestHead::Body::Chunked)
        out += "Transfer-Encoding:chunked\r\n";
    // HTTP/1.0 is closed through the server's own flag: a line for it could
    // make the head longer than the one sent.
    if (head.close && !head.http10) out += "Connection:close\r\n";
    for (const auto& [name, value] : head.headers) {
        if (value.empty() || std::none_of(kForLibrary.begin(), kForLibrary.end(),
                                          [&](std::string_view n) { return same_name(name, n); }))
            continue;
        out += name;
        out += ':';
        out += value;
        out += "\r\n";
    }
    out += "\r\n";
    return out;
}

}  // namespace tolva::api::detail
