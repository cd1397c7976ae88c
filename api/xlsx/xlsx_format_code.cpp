// Number-format codes: parsing into sections, dates and times, and the
// built-in formats.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/xlsx/xlsx.h"
#include "api/xlsx/xlsx_format.h"

namespace tolva::helpers {
namespace numfmt {
namespace {

// One such token makes the whole section a date. SubSec is not listed because ParseSection creates
// it after that decision, and the search for neighbours of an "m" passes over it.
bool IsDateKind(Tok k) {
    switch (k) {
        case Tok::Year:
        case Tok::Month:
        case Tok::Day:
        case Tok::Hour:
        case Tok::Minute:
        case Tok::Second:
        case Tok::AmPm:
        case Tok::ElapsedH:
        case Tok::ElapsedM:
        case Tok::ElapsedS:
            return true;
        default:
            return false;
    }
}

// Changes ASCII letters only, so the bytes of UTF-8 characters pass through as they are.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Joins neighbouring literals. ParseSection adds plain text one byte at a time, and the joining
// puts multi-byte characters and numbers such as a fixed denominator back into one token.
void AddLiteral(std::vector<Token>& toks, std::string_view text) {
    if (!toks.empty() && toks.back().kind == Tok::Literal)
        toks.back().text.append(text);
    else
        toks.push_back({Tok::Literal, std::string(text)});
}

// Bytes of the UTF-8 character at i (0 at the end).
size_t CharLength(std::string_view s, size_t i) {
    if (i >= s.size()) return 0;
    // Continuation bytes have the form 10xxxxxx, so the euro sign counts as 3 bytes.
    size_t n = 1;
    while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
    return n;
}

}  // namespace

// Needs i <= s.size(), because the subtraction is unsigned and would wrap around.
bool StartsWithNoCase(std::string_view s, size_t i, std::string_view word) {
    if (s.size() - i < word.size()) return false;
    for (size_t k = 0; k < word.size(); ++k)
        if (Lower(s[i + k]) != Lower(word[k])) return false;
    return true;
}

// Keeps quotes, escapes and brackets as written, since ParseSection reads them again. The result
// has at least one section, even for an empty code, so parts[0] exists for FormatNumber.
std::vector<std::string> SplitSections(std::string_view code) {
    std::vector<std::string> out(1);
    for (size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        // A semicolon inside quotes is text and must not split. An unclosed quote runs to the end
        // of the code.
        if (c == '"') {
            size_t end = code.find('"', i + 1);
            if (end == std::string_view::npos) end = code.size() - 1;
            out.back().append(code.substr(i, end - i + 1));
            i = end;
        } else if ((c == '\\' || c == '_' || c == '*') && i + 1 < code.size()) {
            // Copies the escaped byte along with its mark, so "\;" does not start a section. One
            // byte is enough: the rest of a UTF-8 character cannot look like a semicolon.
            out.back().append(code.substr(i, 2));
            ++i;
        } else if (c == '[') {
            size_t end = code.find(']', i);
            if (end == std::string_view::npos) end = code.size() - 1;
            out.back().append(code.substr(i, end - i + 1));
            i = end;
        } else if (c == ';') {
            // A trailing semicolon leaves an empty last section, which later shows nothing.
            out.emplace_back();
        } else {
            out.back().push_back(c);
        }
    }
    return out;
}

// Works in two passes: the first turns characters into tokens, the second runs for date sections
// and settles what points, zeros and "m" mean there. Whole words and brackets are tested before
// single letters, or the m in "am/pm" would be read as a month.
Section ParseSection(std::string_view s) {
    Section sec;
    auto& toks = sec.toks;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        char lc = Lower(c);
        if (c == '"') {
            size_t end = s.find('"', i + 1);
            if (end == std::string_view::npos) end = s.size();
            AddLiteral(toks, s.substr(i + 1, end - i - 1));
            // Lands on the closing quote, and the loop's own step moves past it. The other
            // branches also stop on the last character they used.
            i = end;
        } else if (c == '\\') {
            size_t n = CharLength(s, i + 1);
            AddLiteral(toks, s.substr(i + 1, n));
            i += n;
        } else if (c == '_') {
            i += CharLength(s, i + 1);  // a space as wide as the next character
            AddLiteral(toks, " ");
        } else if (c == '*') {
            i += CharLength(s, i + 1);  // repeat to fill the column: nothing in a text
        } else if (c == '[') {
            size_t end = s.find(']', i);
            if (end == std::string_view::npos) end = s.size();
            std::string_view in = s.substr(i + 1, end - i - 1);
            i = end;
            if (!in.empty() && in[0] == '$') {
                // [$€-425]: a currency symbol and a locale
                AddLiteral(toks, in.substr(1, in.find('-') == std::string_view::npos ? in.size() - 1
                                                                                     : in.find('-') - 1));
                continue;
            }
            char l = in.empty() ? 0 : Lower(in[0]);
            // Elapsed time is one letter repeated, as in [h] or [mm]. [Red] mixes letters and so
            // adds no token.
            bool run = !in.empty();
            for (char x : in) run = run && Lower(x) == l;
            if (run && (l == 'h' || l == 'm' || l == 's')) {
                Tok k = l == 'h' ? Tok::ElapsedH : l == 'm' ? Tok::ElapsedM : Tok::ElapsedS;
                toks.push_back({k, "", static_cast<int>(in.size())});
            }
            // colours and conditions do not change the text
        } else if (StartsWithNoCase(s, i, "general")) {
            toks.push_back({Tok::General, ""});
            i += 6;
        } else if (StartsWithNoCase(s, i, "am/pm")) {
            toks.push_back({Tok::AmPm, "AM/PM"});
            sec.ampm = true;
            i += 4;
        } else if (StartsWithNoCase(s, i, "a/p")) {
            // Kept as written, because FormatDate tells this form from AM/PM by its three
            // characters and takes its letters from the first and third.
            toks.push_back({Tok::AmPm, std::string(s.substr(i, 3))});
            sec.ampm = true;
            i += 2;
        } else if (lc == 'y' || lc == 'm' || lc == 'd' || lc == 'h' || lc == 's') {
            size_t j = i;
            while (j < s.size() && Lower(s[j]) == lc) ++j;
            Tok k = lc == 'y'   ? Tok::Year
                    : lc == 'm' ? Tok::Month
                    : lc == 'd' ? Tok::Day
                    : lc == 'h' ? Tok::Hour
                                : Tok::Second;
            // The run length selects the form later, such as 3, 03, Mar or March for a month.
            toks.push_back({k, "", static_cast<int>(j - i)});
            i = j - 1;
        } else if (lc == 'e' && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-')) {
            // Holds exactly two characters; FormatPlain reads the second to decide whether a plus
            // is shown. An e without a sign is plain text.
            toks.push_back({Tok::Exp, std::string(s.substr(i, 2))});
            ++i;
        } else if (c == '0' || c == '#' || c == '?') {
            toks.push_back({Tok::Digit, std::string(1, c)});
        } else if (c == '.') {
            toks.push_back({Tok::Point, "."});
        } else if (c == ',') {
            toks.push_back({Tok::Comma, ","});
        } else if (c == '%') {
            toks.push_back({Tok::Percent, "%"});
        } else if (c == '/') {
            toks.push_back({Tok::Slash, "/"});
        } else if (c == '@') {
            // Has no text of its own; FormatPlain puts the value in its place when the section has
            // no digit placeholders.
            toks.push_back({Tok::At, ""});
        } else {
            AddLiteral(toks, s.substr(i, 1));
        }
    }
    for (const auto& t : toks) sec.is_date = sec.is_date || IsDateKind(t.kind);
    // Number sections keep their digits, points and commas as tokens for FormatPlain.
    if (!sec.is_date) return sec;

    // In a date section the number signs are plain text, except a point and
    // zeros right after seconds (fractions of a second).
    std::vector<Token> out;
    for (size_t i = 0; i < toks.size(); ++i) {
        const Token& t = toks[i];
        if (t.kind == Tok::Point && i + 1 < toks.size() && toks[i + 1].kind == Tok::Digit &&
            toks[i + 1].text == "0" && !out.empty() &&
            (out.back().kind == Tok::Second || out.back().kind == Tok::ElapsedS)) {
            int n = 0;
            // Takes the full run of zeros but shows at most three: "ss.0000" gives milliseconds.
            while (i + 1 < toks.size() && toks[i + 1].kind == Tok::Digit && toks[i + 1].text == "0") {
                ++n;
                ++i;
            }
            out.push_back({Tok::SubSec, "", std::min(n, 3)});
        } else if (IsDateKind(t.kind) || t.kind == Tok::General) {
            out.push_back(t);
        } else {
            // This is where the slashes of "m/d/yyyy" become text, so they are not taken for a
            // fraction.
            AddLiteral(out, t.text);
        }
    }
    // m and mm are minutes right after hours or right before seconds.
    for (size_t i = 0; i < out.size(); ++i) {
        // Three or more letters ask for a month name and cannot be minutes.
        if (out[i].kind != Tok::Month || out[i].len > 2) continue;
        Tok prev = Tok::Literal, next = Tok::Literal;
        // Looks past literals and AM/PM to the nearest date token on either side. In "m/d/yyyy
        // h:mm" the first m has no date token before it and a day after it, so it stays a month;
        // the second follows an hour and becomes minutes.
        for (size_t j = i; j-- > 0;)
            if (IsDateKind(out[j].kind) && out[j].kind != Tok::AmPm) {
                prev = out[j].kind;
                break;
            }
        for (size_t j = i + 1; j < out.size(); ++j)
            if (IsDateKind(out[j].kind) && out[j].kind != Tok::AmPm) {
                next = out[j].kind;
                break;
            }
        if (prev == Tok::Hour || prev == Tok::ElapsedH || next == Tok::Second || next == Tok::ElapsedS)
            out[i].kind = Tok::Minute;
    }
    sec.toks = std::move(out);
    return sec;
}

namespace {

// ---- dates --------------------------------------------------------------------

struct Civil {
    // The month runs from 1 to 12. The day can be 0, for serial 0.
    int y, m, d;
};

// Days since 1970-01-01 to a proleptic Gregorian date.
Civil FromUnixDays(int64_t z) {
    // Moves the count to start on 1 March of year 0. With years that begin in March the leap day
    // comes last, so it does not shift the months. Day 0 becomes 719468, giving era 4, yoe 369,
    // doy 306 and mp 10, which is 1970-01-01.
    z += 719468;
    // Division truncates towards zero, so negative counts are lowered first to land in the era
    // below. An era is 400 years, or 146097 days.
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month counted from March as 0, so January and February are 10 and 11.
    int64_t mp = (5 * doy + 2) / 153;
    int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close a year that began in March, so they belong to the next calendar
    // year.
    return {static_cast<int>(y + (m <= 2)), m, d};
}

// Day numbers of the 1900 system: 0 is 1900-01-00 and 60 the 29th of
// February 1900, a day spreadsheets keep for compatibility.
Civil FromSerialDay(int64_t day) {
    if (day == 0) return {1900, 1, 0};
    // No real date matches this day, so it cannot go through FromUnixDays.
    if (day == 60) return {1900, 2, 29};
    // 1899-12-31 is day -25568 of the Unix count.
    if (day < 60) return FromUnixDays(day - 25568);
    // The extra day 60 shifts the later ones by one: 59 is 28 February and 61 is 1 March 1900.
    return FromUnixDays(day - 25569);
}

constexpr std::array<const char*, 12> kMonths = {"January",   "February", "March",    "April",
                                                 "May",       "June",     "July",     "August",
                                                 "September", "October",  "November", "December"};
// Sunday comes first to match the weekday index in FormatDate, where day 1 gives (1 + 6) % 7 = 0.
constexpr std::array<const char*, 7> kDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                              "Thursday", "Friday", "Saturday"};

// The width is a minimum; longer numbers are written in full, which elapsed hours rely on.
std::string Pad(int64_t v, int width) {
    std::string s = std::to_string(v);
    if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), '0');
    return s;
}

}  // namespace

// Serial dates past 9999-12-31 or before day 0 cannot be shown as dates.
constexpr double kLastSerial = 2958466;

std::string FormatDate(double serial, const Section& sec, bool date1904) {
    // Moves a 1904-based serial onto the 1900 count: 0 becomes 1462, which is 1904-01-01.
    if (date1904) serial += 1462;
    if (serial < 0 || serial >= kLastSerial) return FormatGeneral(serial);
    // The finest fraction of a second in the section sets the unit to round to, 1000 per second
    // for ".000".
    int sub_digits = 0;
    for (const auto& t : sec.toks)
        if (t.kind == Tok::SubSec) sub_digits = std::max(sub_digits, t.len);
    int64_t unit = 1;
    for (int i = 0; i < sub_digits; ++i) unit *= 10;
    const int64_t day_units = 86400 * unit;
    // Rounds date and time together, before splitting, so that a carry reaches the higher fields.
    // 0.999999 is 86399.91 seconds and becomes 86400, midnight of the next day, instead of a 60th
    // second. Minutes and hours are cut from this total, so 12:30:59 with "h:mm" shows 12:30.
    int64_t total = std::llround(serial * static_cast<double>(day_units));
    int64_t days = total / day_units;
    int64_t rem = total % day_units;
    int64_t secs = rem / unit, sub = rem % unit;
    int hour = static_cast<int>(secs / 3600), minute = static_cast<int>(secs / 60 % 60),
        second = static_cast<int>(secs % 60);
    // Includes whole days: 1.5 with "[h]:mm" shows 36:00.
    int64_t elapsed = days * 86400 + secs;
    Civil c = FromSerialDay(days);
    int weekday = static_cast<int>((days + 6) % 7);

    std::string out;
    for (const auto& t : sec.toks) {
        switch (t.kind) {
            case Tok::Year:
                // One or two letters give the last two digits, longer runs the full year.
                out += t.len <= 2 ? Pad(c.y % 100, 2) : Pad(c.y, 4);
                break;
            case Tok::Month:
                // One or two letters give the number, three the short name, five the initial, and
                // other lengths the full name.
                if (t.len <= 2)
                    out += Pad(c.m, t.len);
                else if (t.len == 3)
                    out += std::string(kMonths[c.m - 1]).substr(0, 3);
                else if (t.len == 5)
                    out += kMonths[c.m - 1][0];
                else
                    out += kMonths[c.m - 1];
                break;
            case Tok::Day:
                if (t.len <= 2)
                    out += Pad(c.d, t.len);
                else if (t.len == 3)
                    out += std::string(kDays[weekday]).substr(0, 3);
                else
                    out += kDays[weekday];
                break;
            case Tok::Hour: {
                int h = hour;
                // Hours 0 and 12 both show as 12, and 13 shows as 1.
                if (sec.ampm) h = h % 12 == 0 ? 12 : h % 12;
                out += Pad(h, std::min(t.len, 2));
                break;
            }
            case Tok::Minute:
                out += Pad(minute, std::min(t.len, 2));
                break;
            case Tok::Second:
                out += Pad(second, std::min(t.len, 2));
                break;
            case Tok::SubSec: {
                int64_t v = sub;
                // A coarser fraction than the finest in the section is cut, not rounded: 256
                // thousandths with ".0" shows .2.
                for (int i = t.len; i < sub_digits; ++i) v /= 10;
                out += "." + Pad(v, t.len);
                break;
            }
            case Tok::AmPm:
                if (t.text.size() == 3)  // A/P in the case written
                    out += hour < 12 ? t.text[0] : t.text[2];
                else
                    out += hour < 12 ? "AM" : "PM";
                break;
            case Tok::ElapsedH:
                // The elapsed forms divide the total and do not wrap at 24 or 60, unlike the plain
                // hour, minute and second.
                out += Pad(elapsed / 3600, t.len);
                break;
            case Tok::ElapsedM:
                out += Pad(elapsed / 60, t.len);
                break;
            case Tok::ElapsedS:
                out += Pad(elapsed, t.len);
                break;
            case Tok::General:
                out += FormatGeneral(serial);
                break;
            default:
                // Writes literals as they are; number signs became literals in ParseSection.
                out += t.text;
        }
    }
    return out;
}

}  // namespace numfmt

namespace {
// Codes of the built-in formats; the short date (14) and date-time (22)
// show as the en-US system date, as spreadsheets do.
struct Builtin {
    int id;
    std::string_view code;
};
constexpr Builtin kBuiltins[] = {
    {0, "General"},
    {1, "0"},
    {2, "0.00"},
    {3, "#,##0"},
    {4, "#,##0.00"},
    {5, "\"$\"#,##0_);\\(\"$\"#,##0\\)"},
    {6, "\"$\"#,##0_);[Red]\\(\"$\"#,##0\\)"},
    {7, "\"$\"#,##0.00_);\\(\"$\"#,##0.00\\)"},
    {8, "\"$\"#,##0.00_);[Red]\\(\"$\"#,##0.00\\)"},
    {9, "0%"},
    {10, "0.00%"},
    {11, "0.00E+00"},
    {12, "# ?/?"},
    {13, "# \?\?/\?\?"},
    {14, "m/d/yyyy"},
    {15, "d-mmm-yy"},
    {16, "d-mmm"},
    {17, "mmm-yy"},
    {18, "h:mm AM/PM"},
    {19, "h:mm:ss AM/PM"},
    {20, "h:mm"},
    {21, "h:mm:ss"},
    {22, "m/d/yyyy h:mm"},
    {37, "#,##0 ;(#,##0)"},
    {38, "#,##0 ;[Red](#,##0)"},
    {39, "#,##0.00;(#,##0.00)"},
    {40, "#,##0.00;[Red](#,##0.00)"},
    {41, "_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)"},
    {42, "_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)"},
    {43, "_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"??_);_(@_)"},
    {44, "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)"},
    {45, "mm:ss"},
    {46, "[h]:mm:ss"},
    {47, "mmss.0"},
    {48, "##0.0E+0"},
    {49, "@"},
};
}  // namespace

// The view points into the constant table and stays valid for the life of the program. An id
// without an entry gives an empty code, which FormatNumber shows as General.
std::string_view BuiltinNumberFormat(int id) {
    for (const auto& b : kBuiltins)
        if (b.id == id) return b.code;
    return "";
}

}  // namespace tolva::helpers
