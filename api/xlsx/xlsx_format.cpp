// Number formats: a cell's value written as a spreadsheet shows it.
//
// Rounding works on the value's 15 significant decimal digits, the precision
// spreadsheets keep, so that 1.005 with "0.00" shows 1.01 and 0.1+0.2 with
// General shows 0.3.
#include "api/xlsx/xlsx_format.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "api/xlsx/xlsx.h"

namespace tolva::helpers {
namespace {

using namespace numfmt;

// |value| as decimal digits: 0.d1d2d3... x 10^point. No trailing zeros;
// zero has no digits.
struct Dec {
    // Most significant digit first, with no leading zero: 1.5 is "15" with point 1, and 0.05 is
    // "5" with point -1.
    std::string digits;
    int point = 0;
};

// FormatGeneral works out the number of decimals from the digit count, so trailing zeros must go.
// Zero gets point 0, which gives it a single form.
void StripZeros(Dec& d) {
    while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
    if (d.digits.empty()) d.point = 0;
}

// Expects a finite value that is not negative. "%.14e" prints one digit, the point and 14 more:
// 1234.5 prints as 1.23450000000000e+03 and becomes "12345" with point 4.
Dec ToDec(double a) {
    Dec d;
    // Written as a negated test so that NaN also ends here, with no digits.
    if (!(a > 0)) return d;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.14e", a);
    d.digits.push_back(buf[0]);
    d.digits.append(buf + 2, 14);
    // One is added because the digits are read as 0.d1d2..., while the printed form has a digit
    // before its point.
    d.point = std::atoi(std::strchr(buf, 'e') + 1) + 1;
    StripZeros(d);
    return d;
}

// Half away from zero, to `decimals` digits after the point (negative rounds
// to tens, hundreds...).
void RoundDec(Dec& d, int decimals) {
    // Number of digits that survive. 1.005 is "1005" with point 1, so two decimals keep 3 digits,
    // and the dropped 5 raises "100" to "101".
    int keep = d.point + decimals;
    if (keep >= static_cast<int>(d.digits.size())) return;
    // The value is below a tenth of the rounding unit and cannot round up, as with 0.04 to no
    // decimals. A keep of 0 goes on, since 0.5 still becomes 1.
    if (keep < 0) {
        d = {};
        return;
    }
    bool up = d.digits[keep] >= '5';
    d.digits.resize(keep);
    if (up) {
        int i = keep - 1;
        while (i >= 0 && d.digits[i] == '9') d.digits[i--] = '0';
        // The carry ran past the first digit. 9.99 to one decimal turns "99" into "00", then "100"
        // with point 2, which is 10.
        if (i < 0) {
            d.digits.insert(d.digits.begin(), '1');
            d.point++;
        } else {
            d.digits[i]++;
        }
    }
    StripZeros(d);
}

// Empty for values below one, which leaves the caller to choose a 0, a space or nothing. Places
// past the stored digits are zeros: "12" with point 4 gives "1200".
std::string IntDigits(const Dec& d) {
    if (d.point <= 0 || d.digits.empty()) return "";
    std::string s = d.digits.substr(0, std::min<size_t>(d.point, d.digits.size()));
    s.append(d.point - s.size(), '0');
    return s;
}

// Cuts without rounding, so RoundDec has to run first. Positions outside the stored digits read as
// 0: for 0.05, point is -1 and two decimals give "05".
std::string FracDigits(const Dec& d, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        int pos = d.point + i;
        s.push_back(pos >= 0 && pos < static_cast<int>(d.digits.size()) ? d.digits[pos] : '0');
    }
    return s;
}

// Drops the sign, which the callers write themselves before the digits.
std::string Exponent(int e, int width) {
    std::string n = std::to_string(std::abs(e));
    if (static_cast<int>(n.size()) < width) n.insert(0, width - n.size(), '0');
    return n;
}

// ---- numbers --------------------------------------------------------------------

std::string FormatFraction(double a, const std::vector<Token>& toks, size_t slash) {
    // Numerator: the digit run right before the slash; whole part: digit
    // placeholders before that run.
    size_t num_begin = slash;
    while (num_begin > 0 && toks[num_begin - 1].kind == Tok::Digit) --num_begin;
    int num_width = static_cast<int>(slash - num_begin);
    bool has_whole = false;
    for (size_t i = 0; i < num_begin; ++i) has_whole = has_whole || toks[i].kind == Tok::Digit;
    int den_width = 0;
    int64_t fixed_den = 0;
    size_t den_end = slash + 1;
    for (; den_end < toks.size(); ++den_end) {
        if (toks[den_end].kind == Tok::Digit) {
            den_width++;
        } else if (toks[den_end].kind == Tok::Literal && den_width == 0 && !toks[den_end].text.empty() &&
                   std::isdigit(static_cast<unsigned char>(toks[den_end].text[0]))) {
            // A fixed denominator such as the 16 in "# ?/16" is literal text, since 1 and 6 are
            // not placeholders. AddLiteral joined them into one token, so the whole number is read
            // at once.
            fixed_den = std::atoll(toks[den_end].text.c_str());
            ++den_end;
            break;
        } else {
            break;
        }
    }
    // Without a whole-part placeholder the fraction carries the entire value: 1.5 with "?/?" shows
    // 3/2.
    double whole = has_whole ? std::floor(a) : 0;
    double frac = a - whole;
    int64_t num = 0, den = 1;
    if (fixed_den > 0) {
        den = fixed_den;
        num = std::llround(frac * static_cast<double>(den));
    } else {
        int64_t max_den = 1;
        for (int i = 0; i < std::max(den_width, 1); ++i) max_den *= 10;
        double best = 2;
        for (int64_t q = 1; q < max_den; ++q) {
            int64_t p = std::llround(frac * static_cast<double>(q));
            double err = std::fabs(frac - static_cast<double>(p) / static_cast<double>(q));
            // The margin keeps the smallest denominator among equal fits, so 0.5 stays 1/2 and
            // does not move on to 2/4.
            if (err < best - 1e-12) {
                best = err;
                num = p;
                den = q;
            }
        }
    }
    // The fraction rounded up to a full one: 2.99 with "# ?/?" gives 1/1, which has to become 3
    // with no fraction.
    if (has_whole && num == den) {
        whole += 1;
        num = 0;
    }
    std::string out;
    std::string whole_text = std::to_string(static_cast<int64_t>(whole));
    bool whole_done = false;
    for (size_t i = 0; i < toks.size(); ++i) {
        const Token& t = toks[i];
        if (i < num_begin) {
            if (t.kind == Tok::Digit) {
                // The whole number goes out once, at the first placeholder. A zero is left out
                // when a fraction follows, so 0.5 shows as 1/2 and not 0 1/2.
                if (!whole_done && (whole > 0 || num == 0)) out += whole_text;
                whole_done = true;
            } else if (t.kind != Tok::Comma && t.kind != Tok::Point) {
                out += t.text;
            }
        } else if (i == num_begin) {
            // No fraction to show: spaces take the place of numerator, slash and denominator, so
            // whole numbers line up with mixed ones in a column.
            if (num == 0 && has_whole) {
                out.append(num_width + 1 + std::max(den_width, 1), ' ');
            } else {
                std::string n = std::to_string(num), d = std::to_string(den);
                if (static_cast<int>(n.size()) < num_width) n.insert(0, num_width - n.size(), ' ');
                if (static_cast<int>(d.size()) < den_width) d.append(den_width - d.size(), ' ');
                out += n + "/" + d;
            }
            // Resumes after the denominator, since the slash and both numbers are already written.
            i = den_end - 1;
        } else {
            out += t.text;
        }
    }
    return out;
}

// Takes the magnitude; FormatNumber adds the sign. The value is scaled for percents and commas
// first and rounded afterwards, so rounding acts on the number as shown.
std::string FormatPlain(double a, const std::vector<Token>& toks) {
    size_t n = toks.size();
    size_t exp_at = n, point_at = n, slash_at = n;
    bool general = false;
    int percents = 0;
    for (size_t i = 0; i < n; ++i) {
        Tok k = toks[i].kind;
        if (k == Tok::Exp && exp_at == n) exp_at = i;
        if (k == Tok::Point && point_at == n && i < exp_at) point_at = i;
        if (k == Tok::Slash && slash_at == n) slash_at = i;
        if (k == Tok::Percent) percents++;
        if (k == Tok::General || k == Tok::At) general = true;
    }
    for (int i = 0; i < percents; ++i) a *= 100;
    // A slash counts as a fraction only with a placeholder right before it and no exponent in the
    // code; otherwise it is written as text.
    if (slash_at < n && exp_at == n && slash_at > 0 && toks[slash_at - 1].kind == Tok::Digit)
        return FormatFraction(a, toks, slash_at);

    size_t int_end = std::min(point_at, exp_at);
    size_t dec_end = exp_at;
    int int_places = 0, dec_places = 0, exp_width = 0;
    size_t first_digit = n, last_digit = n;
    bool int_hash = false;
    for (size_t i = 0; i < n; ++i) {
        if (toks[i].kind != Tok::Digit) continue;
        if (first_digit == n) first_digit = i;
        last_digit = i;
        if (i < int_end) {
            int_places++;
            // A "#" among several integer placeholders selects exponents in multiples of their
            // count, as in "##0.0E+0".
            int_hash = int_hash || toks[i].text == "#";
        } else if (i < dec_end) {
            dec_places++;
        } else if (toks[i].text == "0") {
            exp_width++;
        }
    }
    // Commas: between integer placeholders they group thousands; after the
    // last placeholder each one divides by a thousand.
    enum class CommaUse { Text, Group, Scale };
    std::vector<CommaUse> comma(n, CommaUse::Text);
    bool grouping = false;
    for (size_t i = 0; i < n; ++i) {
        if (toks[i].kind != Tok::Comma || first_digit == n || i < first_digit) continue;
        bool digit_after_in_int = false;
        for (size_t j = i + 1; j < int_end; ++j)
            digit_after_in_int = digit_after_in_int || toks[j].kind == Tok::Digit;
        if (i < int_end && digit_after_in_int) {
            comma[i] = CommaUse::Group;
            // One grouping comma turns on separators for the whole integer part, wherever it
            // stands between the placeholders.
            grouping = true;
        } else if (i > last_digit ||
                   (i < int_end && !digit_after_in_int && (point_at == i + 1 || int_end == i + 1))) {
            // "0,," has two such commas and shows 1234567 as 1. The comma in "0,.0" also scales,
            // as it stands right before the point.
            comma[i] = CommaUse::Scale;
            a /= 1000;
        }
    }
    if (general && first_digit == n) {
        std::string out;
        for (const auto& t : toks)
            out += t.kind == Tok::General || t.kind == Tok::At ? FormatGeneral(a) : t.text;
        return out;
    }

    Dec d = ToDec(a);
    int exponent = 0;
    if (exp_at < n) {
        int k = std::max(int_places, 1);
        // Zero has no leading digit to place, so its exponent stays 0.
        if (!d.digits.empty()) {
            int e = d.point - 1;
            int shift;
            if (int_hash && k > 1) {
                // Rounds the exponent down to a multiple of k, for negative ones too: with k = 3,
                // -1 becomes -3. 12345 with "##0.0E+0" has e = 4 and shift 3, and shows 12.3E+3.
                shift = (e >= 0 ? e / k : -((-e + k - 1) / k)) * k;
            } else {
                shift = e - (k - 1);
            }
            d.point -= shift;
            RoundDec(d, dec_places);
            // Rounding up may carry into one more integer digit.
            if (d.point > k) {
                // 9.999 with "0.00E+00" rounds to 10, so point goes back to 1 and the exponent
                // becomes 1: 1.00E+01. In the multiple-of-k case the step is k, and 999.96 turns
                // into 1.0E+3.
                int step = (int_hash && k > 1) ? k : 1;
                d.point -= step;
                shift += step;
            }
            exponent = shift;
        }
    } else {
        RoundDec(d, dec_places);
    }

    // Integer part, filled from the right.
    std::string idig = IntDigits(d);
    // Pieces in reverse order. A literal is pushed whole, so its own characters keep their order
    // when the list is read back.
    std::vector<std::string> rev;
    size_t pos = idig.size();
    int seen = 0, emitted = 0;
    auto emit = [&](char c) {
        if (grouping && emitted > 0 && emitted % 3 == 0) rev.emplace_back(",");
        rev.emplace_back(1, c);
        emitted++;
    };
    // A code such as ".00" has no integer placeholder, yet 12.5 must still show its 12.
    if (int_places == 0 && point_at < n)
        while (pos > 0) emit(idig[--pos]);
    for (size_t i = int_end; i-- > 0;) {
        const Token& t = toks[i];
        if (t.kind == Tok::Digit) {
            seen++;
            if (pos > 0) {
                emit(idig[--pos]);
                // The leftmost placeholder takes the digits that are left, so "0" shows 1234 in
                // full.
                if (seen == int_places)
                    while (pos > 0) emit(idig[--pos]);
            } else if (t.text == "0") {
                emit('0');
            } else if (t.text == "?") {
                // Bypasses emit, so the padding does not count towards the groups of three.
                rev.emplace_back(" ");
            }
        } else if (t.kind == Tok::Comma) {
            if (comma[i] == CommaUse::Text) rev.push_back(t.text);
        } else {
            rev.push_back(t.text);
        }
    }
    std::string out;
    for (size_t i = rev.size(); i-- > 0;) out += rev[i];

    // Decimals, then the exponent.
    std::string fdig = FracDigits(d, dec_places);
    // Past the last non-zero decimal, "#" writes nothing and "?" a space: 1.5 with "0.0##" stays
    // 1.5.
    int last_sig = -1;
    for (int i = 0; i < dec_places; ++i)
        if (fdig[i] != '0') last_sig = i;
    int di = 0;
    bool exp_written = false;
    for (size_t i = int_end; i < n; ++i) {
        const Token& t = toks[i];
        if (t.kind == Tok::Digit && i < dec_end) {
            if (di <= last_sig || t.text == "0")
                out += fdig[di];
            else if (t.text == "?")
                out += ' ';
            di++;
        } else if (t.kind == Tok::Digit) {
            // The first placeholder after the E writes the full exponent; later ones only counted
            // towards its width.
            if (!exp_written) out += Exponent(exponent, exp_width);
            exp_written = true;
        } else if (t.kind == Tok::Exp) {
            out += t.text[0];
            if (exponent < 0)
                out += '-';
            else if (t.text[1] == '+')
                out += '+';
        } else if (t.kind == Tok::Comma) {
            if (comma[i] == CommaUse::Text) out += t.text;
        } else if (t.kind == Tok::General || t.kind == Tok::At) {
            continue;
        } else {
            out += t.text;
        }
    }
    return out;
}

// Lets FormatNumber drop the minus from a negative value that rounded to zero: -0.001 with "0.00"
// shows 0.00.
bool HasNonZeroDigit(std::string_view s) {
    for (char c : s)
        if (c >= '1' && c <= '9') return true;
    return false;
}
}  // namespace

std::string FormatGeneral(double value) {
    if (std::isnan(value)) return "#NUM!";
    if (std::isinf(value)) return "#NUM!";
    if (value == 0) return "0";
    std::string sign = value < 0 ? "-" : "";
    Dec d = ToDec(std::fabs(value));
    int e = d.point - 1;
    if (e > -5 && e < 11) {
        // Fixed: at most 11 characters, the point included.
        RoundDec(d, std::max(0, 10 - std::max(1, d.point)));
        // Rounding can carry into a twelfth digit. 99999999999.6 becomes 100000000000 here and
        // goes on to the exponent form, 1E+11.
        if (d.point <= 11) {
            std::string i = IntDigits(d);
            if (i.empty()) i = "0";
            int frac = static_cast<int>(d.digits.size()) - d.point;
            if (frac > 0) i += "." + FracDigits(d, frac);
            return sign + i;
        }
    }
    // Starts again from the value, because the rounding above may have changed d.
    d = ToDec(std::fabs(value));
    e = d.point - 1;
    // A three-digit exponent costs one mantissa decimal, which keeps the width the same.
    int mant = std::abs(e) >= 100 ? 4 : 5;
    RoundDec(d, mant - e);
    // Read again, since rounding 9.999999 up to 10 moves the exponent by one.
    e = d.point - 1;
    std::string out = sign + d.digits.substr(0, 1);
    if (d.digits.size() > 1) out += "." + d.digits.substr(1);
    out += e < 0 ? "E-" : "E+";
    return out + Exponent(e, 2);
}

std::string FormatNumber(double value, std::string_view format_code, bool date1904) {
    if (!std::isfinite(value)) return FormatGeneral(value);
    if (format_code.empty() || (format_code.size() == 7 && StartsWithNoCase(format_code, 0, "general")))
        return FormatGeneral(value);
    std::vector<std::string> parts = SplitSections(format_code);
    // A fourth section is for text only.
    size_t numeric = std::min<size_t>(parts.size(), 3);
    size_t pick = 0;
    bool negative = value < 0;
    // The second section gets the magnitude and supplies its own sign marks: -5 with "0;(0)" shows
    // (5).
    if (negative && numeric >= 2)
        pick = 1;
    else if (value == 0 && numeric >= 3)
        pick = 2;
    Section sec = ParseSection(parts[pick]);
    // An empty section hides its values, so "0;;" shows nothing for negatives and zero.
    if (sec.toks.empty()) return "";
    if (sec.is_date) {
        if (negative && pick == 0) return FormatGeneral(value);
        return FormatDate(std::fabs(value), sec, date1904);
    }
    std::string text = FormatPlain(std::fabs(value), sec.toks);
    if (negative && pick == 0 && HasNonZeroDigit(text)) return "-" + text;
    return text;
}

}  // namespace tolva::helpers
