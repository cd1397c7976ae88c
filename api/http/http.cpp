/*
 * Looks up and sets the values kept in a request's and a response's maps. A missing entry is no
 * error: it gives an empty string or list, nothing or a null pointer, depending on the method.
 * Header maps are ordered by CaseLess, so their lookups ignore ASCII case, while query, path
 * variable and file names must match exactly.
 */
#include "api/http/http.h"

#include <algorithm>
#include <charconv>

namespace tolva::api {

namespace {
// ASCII only: header names are ASCII, and no locale lookup per character.
inline unsigned char lower(char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + 32) : u;
}
}  // namespace

bool CaseLess::operator()(const std::string& a, const std::string& b) const {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        auto x = lower(a[i]), y = lower(b[i]);
        if (x != y) return x < y;
    }
    // With an equal common part the shorter name sorts first; "Accept" and "accept" are less
    // neither way, which makes them one key to the map.
    return a.size() < b.size();
}

std::string Request::header(std::string_view name) const {
    auto it = headers.find(std::string(name));
    return it == headers.end() ? std::string() : it->second;
}

std::string_view Request::header_view(std::string_view name) const {
    auto it = headers.find(std::string(name));
    // An absent header and an empty one look the same to the caller.
    return it == headers.end() ? std::string_view() : std::string_view(it->second);
}

bool Request::has_query(std::string_view name) const {
    return query.contains(std::string(name));
}

std::string Request::query_value(std::string_view name) const {
    auto it = query.find(std::string(name));
    return it == query.end() ? std::string() : it->second;
}

std::vector<std::string> Request::query_values(std::string_view name) const {
    std::vector<std::string> out;
    auto [b, e] = query.equal_range(std::string(name));
    for (auto it = b; it != e; ++it) out.push_back(it->second);
    return out;
}

std::string Request::var(std::string_view name) const {
    auto it = vars.find(std::string(name));
    return it == vars.end() ? std::string() : it->second;
}

std::optional<int64_t> Request::var_int(std::string_view name) const {
    auto text = var(name);
    if (text.empty()) return std::nullopt;
    int64_t v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Digits must fill the whole text: "12a" stops at the "a" and gives nothing, as does
    // 9223372036854775808, one beyond int64_t.
    if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
    return v;
}

const UploadedFile* Request::file(std::string_view field) const {
    auto it = files.find(std::string(field));
    return it == files.end() ? nullptr : &it->second;
}

void Response::set_header(const std::string& name, const std::string& value) {
    // Removes every value of the name, in whatever case it was added, so exactly one remains.
    headers.erase(name);
    headers.emplace(name, value);
}

void Response::add_header(const std::string& name, const std::string& value) {
    headers.emplace(name, value);
}

std::string Response::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

}  // namespace tolva::api
