#include "api/helpers/name_key.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

namespace tolva::helpers {
namespace {

char foldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string foldedAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = foldAscii(c);
    return out;
}

// Unicode's White_Space property: the characters a name may carry around it
// or between its words without meaning anything.
bool isWhiteSpace(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// The length of the white space character at s[i], 0 when there is none
// there (another character, or bytes that are no UTF-8).
size_t whiteSpaceAt(std::string_view s, size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return isWhiteSpace(b) ? 1 : 0;
    const size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    char32_t cp = b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    return isWhiteSpace(cp) ? n : 0;
}

// White space trimmed at both ends and each run inside made one blank.
std::string blanksSettled(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool pending = false;
    for (size_t i = 0; i < s.size();) {
        if (const size_t w = whiteSpaceAt(s, i)) {
            pending = !out.empty();
            i += w;
            continue;
        }
        if (pending) out += ' ';
        pending = false;
        out += s[i++];
    }
    return out;
}

bool isAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// utf8proc's mapping of s with the options; nullopt for bytes that are no UTF-8.
std::optional<std::string> mapped(std::string_view s, int options) {
    utf8proc_uint8_t* out = nullptr;
    const auto n =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                     static_cast<utf8proc_ssize_t>(s.size()), &out, static_cast<utf8proc_option_t>(options));
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(out, &std::free);
    if (n < 0) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
}

}  // namespace

std::string CleanName(std::string_view name) {
    std::string settled = blanksSettled(name);
    // ASCII is its own NFC form: most names.
    if (isAscii(settled)) return settled;
    auto nfc = mapped(settled, UTF8PROC_STABLE | UTF8PROC_COMPOSE);
    return nfc ? std::move(*nfc) : settled;
}

std::string NameKey(std::string_view name) {
    const std::string settled = blanksSettled(name);
    if (isAscii(settled)) return foldedAscii(settled);
    auto folded = mapped(settled, UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD);
    return folded ? std::move(*folded) : foldedAscii(settled);
}

bool SameName(std::string_view a, std::string_view b) {
    return a == b || NameKey(a) == NameKey(b);
}

void NameIndex::Add(int64_t id, std::string_view name) {
    by_key_[NameKey(name)].push_back(Entry{id, std::string(name)});
}

const std::vector<NameIndex::Entry>& NameIndex::Matches(std::string_view name) const {
    static const std::vector<Entry> none;
    // An empty cell (or one of blanks) names no record, not one named so.
    const std::string key = NameKey(name);
    if (key.empty()) return none;
    auto it = by_key_.find(key);
    return it == by_key_.end() ? none : it->second;
}

std::expected<int64_t, std::string> NameIndex::One(std::string_view name) const {
    const auto& found = Matches(name);
    if (found.empty()) return 0;
    if (found.size() == 1) return found.front().id;
    std::string why =
        what_ + " \"" + std::string(name) + "\" matches " + std::to_string(found.size()) + " records: ";
    for (size_t i = 0; i < found.size(); ++i) {
        if (i > 0) why += ", ";
        why += "\"" + found[i].name + "\" (id " + std::to_string(found[i].id) + ")";
    }
    return std::unexpected(std::move(why));
}

}  // namespace tolva::helpers
