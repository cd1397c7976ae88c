// Number-format codes parsed into sections of tokens, shared by the number
// writer (xlsx_format.cpp) and the date writer (xlsx_format_code.cpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolva::helpers::numfmt {

enum class Tok {
    Literal,
    Digit,  // 0 # ?
    Point,
    Comma,
    Percent,
    Exp,  // E+ E- (text holds "E+" as written)
    Slash,
    General,
    At,
    Year,
    Month,
    Day,
    Hour,
    Minute,
    Second,
    SubSec,  // .0 .00 .000 after seconds
    AmPm,
    ElapsedH,
    ElapsedM,
    ElapsedS,
};

struct Token {
    Tok kind;
    std::string text;  // literal text, the digit placeholder, the AM/PM form
    int len = 0;       // run length of date letters
};

struct Section {
    std::vector<Token> toks;
    bool is_date = false;
    bool ampm = false;
};

bool StartsWithNoCase(std::string_view s, size_t i, std::string_view word);
// Splits a code at the semicolons that separate its sections.
std::vector<std::string> SplitSections(std::string_view code);
Section ParseSection(std::string_view section);
// A serial date and time written with a date section.
std::string FormatDate(double serial, const Section& sec, bool date1904);

}  // namespace tolva::helpers::numfmt
