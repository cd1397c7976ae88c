/*
 * Turns UTF-8 text into plain ASCII, one code point at a time. AsciiText copies ASCII bytes as
 * they are, decodes and decomposes the rest with marks dropped, and passes each resulting part to
 * AppendPart, which writes the part itself, a spelling from the table, a space or '?'. Bad input
 * never fails the call, and the result can be shorter or longer than the input.
 */
#include "api/helpers/ascii_text.h"

#include <utf8proc.h>

#include <array>
#include <cstdint>

namespace tolva::helpers {
namespace {

struct Spelling {
    utf8proc_int32_t code;
    const char* ascii;
};

// Latin letters that Unicode does not decompose into a base letter and a
// mark, sorted by code point.
constexpr std::array kLatinSpellings{
    Spelling{0x00C6, "AE"}, Spelling{0x00D0, "D"},  Spelling{0x00D7, "x"},  Spelling{0x00D8, "O"},
    Spelling{0x00DE, "TH"}, Spelling{0x00DF, "ss"}, Spelling{0x00E6, "ae"}, Spelling{0x00F0, "d"},
    Spelling{0x00F8, "o"},  Spelling{0x00FE, "th"}, Spelling{0x0110, "D"},  Spelling{0x0111, "d"},
    Spelling{0x0126, "H"},  Spelling{0x0127, "h"},  Spelling{0x0131, "i"},  Spelling{0x0138, "k"},
    Spelling{0x0141, "L"},  Spelling{0x0142, "l"},  Spelling{0x014A, "NG"}, Spelling{0x014B, "ng"},
    Spelling{0x0152, "OE"}, Spelling{0x0153, "oe"}, Spelling{0x0166, "T"},  Spelling{0x0167, "t"},
    Spelling{0x0180, "b"},  Spelling{0x0192, "f"},  Spelling{0x0197, "I"},  Spelling{0x01B5, "Z"},
    Spelling{0x01B6, "z"},  Spelling{0x0237, "j"},  Spelling{0x0268, "i"},  Spelling{0x02BC, "'"},
    Spelling{0x1E9E, "SS"},
};

// Binary search for the first entry not below the code, so the table must stay sorted or entries
// are missed. A code above the last entry ends with lo equal to the table's size, hence the bounds
// test before the entry is read.
const char* LatinSpelling(utf8proc_int32_t code) {
    size_t lo = 0, hi = kLatinSpellings.size();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (kLatinSpellings[mid].code < code)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < kLatinSpellings.size() && kLatinSpellings[lo].code == code ? kLatinSpellings[lo].ascii : nullptr;
}

// One code point after decomposition, marks stripped.
void AppendPart(std::string& out, utf8proc_int32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
        return;
    }
    if (const char* spelled = LatinSpelling(code)) {
        out += spelled;
        return;
    }
    // U+2028 or the control U+0085 becomes a space, so the words around it stay apart.
    const auto category = utf8proc_category(code);
    if (category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP ||
        category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_CC) {
        out += ' ';
        return;
    }
    out += '?';
}

}  // namespace

std::string AsciiText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    // COMPAT splits the ligature U+FB01 into "fi", LUMP turns an en dash into '-', and STRIPMARK
    // leaves "e" of an e with an acute.
    const auto options = static_cast<utf8proc_option_t>(UTF8PROC_COMPAT | UTF8PROC_DECOMPOSE | UTF8PROC_IGNORE |
                                                         UTF8PROC_LUMP | UTF8PROC_STRIPMARK);
    for (utf8proc_ssize_t at = 0; at < size;) {
        if (bytes[at] < 0x80) {
            out += static_cast<char>(bytes[at++]);
            continue;
        }
        utf8proc_int32_t code = 0;
        const auto n = utf8proc_iterate(bytes + at, size - at, &code);
        if (n <= 0) {  // no UTF-8: this byte alone
            out += '?';
            ++at;
            continue;
        }
        at += n;
        // The longest decomposition in Unicode is 18 code points.
        std::array<utf8proc_int32_t, 32> parts{};
        int boundclass = UTF8PROC_BOUNDCLASS_START;
        const auto count = utf8proc_decompose_char(code, parts.data(), static_cast<utf8proc_ssize_t>(parts.size()),
                                                   options, &boundclass);
        // A count above the array's size is the room needed, so reading that many parts would run
        // past the array.
        if (count < 0 || count > static_cast<utf8proc_ssize_t>(parts.size())) {
            out += '?';
            continue;
        }
        // The count is 0 for a lone mark or an ignorable such as the soft hyphen, which then
        // leaves nothing.
        for (utf8proc_ssize_t i = 0; i < count; ++i) AppendPart(out, parts[static_cast<size_t>(i)]);
    }
    return out;
}

}  // namespace tolva::helpers
