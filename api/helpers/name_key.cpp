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

}  // namespace

std::string NameKey(std::string_view name) {
    // ASCII is its own NFC form and folds letter by letter: most names.
    bool ascii = true;
    for (char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return foldedAscii(name);

    utf8proc_uint8_t* out = nullptr;
    const auto n = utf8proc_map(
        reinterpret_cast<const utf8proc_uint8_t*>(name.data()), static_cast<utf8proc_ssize_t>(name.size()),
        &out, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD));
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(out, &std::free);
    if (n < 0) return foldedAscii(name);
    return std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
}

bool SameName(std::string_view a, std::string_view b) {
    return a == b || NameKey(a) == NameKey(b);
}

}  // namespace tolva::helpers
