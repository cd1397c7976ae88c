/*
 * Parses header values with parameters and splits multipart/form-data bodies into uploaded parts.
 * ReadParts walks the body once, runs ParseParameterized on a part's disposition, and records
 * contents as views into the body, which must therefore stay unchanged until they are copied out.
 * Both public splitters let it finish before they touch the caller's map, so a malformed body adds
 * nothing there. ParseMultipart copies every content; SplitMultipart copies all but the largest,
 * which reuses the body's buffer.
 */
#include "api/http/form_data.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "api/http/request_head.h"

namespace tolva::api::detail {
namespace {

bool is_token_char(unsigned char c) {
    // strchr also finds the zero that ends its string, so a zero byte is ruled out first or it
    // would pass as a token character.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

// Text of a quoted string as is (tab, space, visible characters and bytes
// beyond ASCII), other than the quote and the backslash.
bool is_qdtext(unsigned char c) {
    return c == '\t' || c == ' ' || c == 0x21 || (c >= 0x23 && c <= 0x5b) || (c >= 0x5d && c <= 0x7e) ||
           c >= 0x80;
}

// What a backslash may escape: any of those, the quote and the backslash too.
bool is_escapable(unsigned char c) {
    return c == '\t' || (c >= 0x20 && c != 0x7f);
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

const std::string* ParameterizedValue::param(std::string_view name) const {
    for (const auto& [k, v] : params)
        if (k == name) return &v;
    return nullptr;
}

std::optional<ParameterizedValue> ParseParameterized(std::string_view v) {
    ParameterizedValue out;
    // Without a ";" find gives npos, which min turns into the length: the whole value is the item
    // and the loop below never runs.
    size_t i = std::min(v.find(';'), v.size());
    out.item = trim(v.substr(0, i));
    const size_t n = v.size();
    auto skip_blanks = [&] {
        while (i < n && is_blank(v[i])) ++i;
    };
    auto token = [&] {
        const size_t from = i;
        while (i < n && is_token_char(static_cast<unsigned char>(v[i]))) ++i;
        return v.substr(from, i - from);
    };
    // Each turn starts with i on a ";", since the check after the value lets nothing else through.
    // For `form-data; name="a;b"` i starts at 9, the quoted branch takes the inner ";" as text,
    // and the turn ends with i == n.
    while (i < n) {
        ++i;  // past the ";"
        skip_blanks();
        if (i == n) break;
        if (v[i] == ';') continue;  // an empty parameter
        const std::string name = lower(token());
        skip_blanks();
        if (name.empty() || i == n || v[i] != '=') return std::nullopt;
        ++i;
        skip_blanks();
        std::string value;
        if (i < n && v[i] == '"') {
            for (++i;; ++i) {
                if (i == n) return std::nullopt;  // never closed
                const auto c = static_cast<unsigned char>(v[i]);
                if (c == '"') break;
                if (c == '\\') {
                    if (i + 1 == n || !is_escapable(static_cast<unsigned char>(v[i + 1])))
                        return std::nullopt;
                    value += v[++i];
                } else if (is_qdtext(c)) {
                    value += v[i];
                } else {
                    return std::nullopt;
                }
            }
            ++i;  // past the closing quote
        } else {
            value = token();
            if (value.empty()) return std::nullopt;
        }
        skip_blanks();
        if (i < n && v[i] != ';') return std::nullopt;
        // Names are in lower case by now, so "Name" and "name" count as the same parameter.
        if (out.param(name)) return std::nullopt;
        out.params.emplace_back(name, std::move(value));
    }
    return out;
}

namespace {

// A part as read: its fields, and its content where it lies in the body.
struct PartRead {
    UploadedFile part;  // without its content
    std::string_view content;
};

// Parts are appended as they are read, so after false `read` may hold some of them; the callers
// then drop it.
bool ReadParts(std::string_view body, std::string_view boundary, std::vector<PartRead>& read) {
    // An empty boundary would turn any line that starts with "--" into a delimiter.
    if (boundary.empty() || boundary.size() > 70) return false;
    const std::string dash = "--" + std::string(boundary), delimiter = "\r\n" + dash;
    if (!body.starts_with(dash)) {
        // A preamble before the first delimiter is passed over.
        auto first = body.find(delimiter);
        if (first == std::string_view::npos) return false;
        // Skips only the line break, so that the body starts with the dashes, as it does without a
        // preamble.
        body.remove_prefix(first + 2);
    }
    body.remove_prefix(dash.size());
    size_t parts = 0;
    for (;;) {
        // "--" right after a delimiter closes the body and what follows is ignored; a body closed
        // before its first part is refused.
        if (body.starts_with("--")) return parts > 0;
        if (!body.starts_with("\r\n")) return false;
        body.remove_prefix(2);
        auto head_end = body.find("\r\n\r\n");
        if (head_end == std::string_view::npos) return false;
        // Keeps the line break of the last field, so the search for one in the loop below cannot
        // miss. With "A: 1\r\nB: 2\r\n\r\n" head_end is 10, the head is 12 bytes and the body
        // moves on by 14.
        std::string_view head = body.substr(0, head_end + 2);
        body.remove_prefix(head_end + 4);
        auto end = body.find(delimiter);
        if (end == std::string_view::npos) return false;
        UploadedFile part;
        const std::string_view content = body.substr(0, end);
        body.remove_prefix(end + delimiter.size());
        bool named = false;
        while (!head.empty()) {
            auto eol = head.find("\r\n");
            std::string_view line = head.substr(0, eol);
            head.remove_prefix(eol + 2);
            auto colon = line.find(':');
            if (colon == std::string_view::npos) return false;
            std::string_view name = line.substr(0, colon);
            std::string_view value = trim(line.substr(colon + 1));
            if (SameName(name, "Content-Type")) {
                part.content_type = value;
            } else if (SameName(name, "Content-Disposition")) {
                // One disposition, one name: which part a second one meant is unknown.
                auto disposition = ParseParameterized(value);
                if (named || !disposition || !SameName(disposition->item, "form-data")) return false;
                const std::string* field = disposition->param("name");
                const std::string* filename = disposition->param("filename");
                if (!field) return false;
                part.name = *field;
                if (filename) part.filename = *filename;
                named = true;
            }
        }
        // Catches a part without a Content-Disposition as well as one with name="".
        if (part.name.empty()) return false;
        ++parts;
        read.push_back({std::move(part), content});
    }
}

void Keep(std::multimap<std::string, UploadedFile>& files, UploadedFile part) {
    // The key is copied first because the part, its name included, is moved into the map.
    std::string key = part.name;
    files.emplace(std::move(key), std::move(part));
}

}  // namespace

bool ParseMultipart(std::string_view body, std::string_view boundary,
                    std::multimap<std::string, UploadedFile>& files) {
    std::vector<PartRead> read;
    if (!ReadParts(body, boundary, read)) return false;
    for (auto& r : read) {
        r.part.content = r.content;
        Keep(files, std::move(r.part));
    }
    return true;
}

bool SplitMultipart(std::string&& body, std::string_view boundary,
                    std::multimap<std::string, UploadedFile>& files) {
    std::vector<PartRead> read;
    if (!ReadParts(body, boundary, read)) return false;
    // The largest part (the uploaded file) takes the body's own buffer, its
    // bytes moved to the front; the others are copied out before.
    auto largest = std::max_element(read.begin(), read.end(), [](const PartRead& a, const PartRead& b) {
        return a.content.size() < b.content.size();
    });
    // ReadParts succeeds only with at least one part, so `largest` points at an element. The
    // memmove below overwrites bytes that the other views may show.
    for (auto it = read.begin(); it != read.end(); ++it)
        if (it != largest) {
            it->part.content = it->content;
            Keep(files, std::move(it->part));
        }
    const size_t at = static_cast<size_t>(largest->content.data() - body.data()), size = largest->content.size();
    // Source and destination may overlap (1000 bytes at offset 90 do), which memcpy does not
    // allow.
    if (at > 0) std::memmove(body.data(), body.data() + at, size);
    body.resize(size);
    largest->part.content = std::move(body);
    // A moved-from string has an unspecified value; this makes the body empty for certain.
    body = std::string();
    Keep(files, std::move(largest->part));
    return true;
}

}  // namespace tolva::api::detail
