// Texts for byte-positioned files: every name becomes ASCII, one byte a
// character, spelled by its base letters.
#include "api/helpers/ascii_text.h"

#include <gtest/gtest.h>

#include "tests/support/name_cases.h"

namespace tolva::test {
namespace {

bool IsAscii(const std::string& text) {
    for (unsigned char ch : text)
        if (ch >= 0x80) return false;
    return true;
}

TEST(AsciiText, LettersOfEveryAlphabetAsTheirAsciiSpelling) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Dela Cruz, Juan", "Dela Cruz, Juan"},  // ASCII unchanged
        {"PARAÑAQUE Parañaque", "PARANAQUE Paranaque"},
        {"DASMARIN\xCC\x83"
         "AS",
         "DASMARINAS"},  // N + combining tilde
        {"Põlva Tööstuspark", "Polva Toostuspark"},
        {"Pärnu Ärikeskus Üksik", "Parnu Arikeskus Uksik"},
        {"Šiauliai Žalgirio", "Siauliai Zalgirio"},
        {"Ílocos José Ñiño", "Ilocos Jose Nino"},
        {"Großhandel STRAẞE", "Grosshandel STRASSE"},
        {"Æsir Øster Œuvre Łódź", "AEsir Oster OEuvre Lodz"},
        {"Þór Ðan đ Ħ ı ŋ", "THor Dan d H i ng"},
        {"Ǆemal ﬁnca ＡＢ", "DZemal finca AB"},  // compatibility forms
        {"O\xE2\x80\x99"
         "Brien\xE2\x80\x93Smith\xC2\xA0Jr",
         "O'Brien-Smith Jr"},  // typographic apostrophe, dash, no-break space
        {"Ann\xC2\xAD"
         "a\xE2\x80\x8D",
         "Anna"},  // soft hyphen and zero-width joiner dropped
        {"a\xE2\x80\xA8"
         "b",
         "a b"},                         // line separator
        {"ΣΟΦΙΑ Иван", "????? ????"},    // other scripts: one '?' a character
        {"王 😀", "? ?"},                // Han, emoji
        {"x\xFF\xC3y", "x??y"},          // bytes that are no UTF-8
        {"\xCC\x83" "a", "a"},           // a mark with no base
        {"", ""},
    };
    for (const auto& c : cases) {
        const std::string got = helpers::AsciiText(c.in);
        EXPECT_EQ(got, c.out) << c.in;
        EXPECT_TRUE(IsAscii(got)) << c.in;
    }
    for (const auto& c : NameCases()) {
        EXPECT_TRUE(IsAscii(helpers::AsciiText(c.stored))) << c.stored;
        EXPECT_TRUE(IsAscii(helpers::AsciiText(c.typed))) << c.typed;
    }
}

}  // namespace
}  // namespace tolva::test
