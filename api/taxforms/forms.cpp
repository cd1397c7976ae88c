/*
 * Fills a form's fields and turns its amounts into label texts. A form starts from the rows of its
 * kind's layout; labels are then set directly or amounts gathered in FloatValue, and GetReport
 * writes the amounts out as labels. DataJSON stores labels alone, so GetReport has to run before
 * it.
 */
#include "api/taxforms/forms.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "api/helpers/json.h"

namespace tolva::taxforms {
namespace {

// The bound of every amount the forms take or derive.
constexpr double kAmountLimit = 1e12;

bool InRange(double v) {
    return std::isfinite(v) && std::fabs(v) <= kAmountLimit;
}

}  // namespace

std::string FormatAmount(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", value);
    std::string s = buf;
    // A small negative such as -0.004 is printed as "-0.00"; the sign is dropped.
    if (s == "-0.00") s = "0.00";
    return s;
}

std::string FormatAmountGrouped(double value) {
    const std::string plain = FormatAmount(value);
    const size_t start = plain[0] == '-' ? 1 : 0;
    const size_t point = plain.find('.');
    std::string out = plain.substr(0, start);
    const size_t digits = point - start;
    for (size_t i = 0; i < digits; ++i) {
        // A comma goes in where the digits left are a multiple of three: 1234567.50 has seven, so
        // at i = 1 and i = 4, giving 1,234,567.50.
        if (i > 0 && (digits - i) % 3 == 0) out += ',';
        out += plain[start + i];
    }
    out += plain.substr(point);
    return out;
}

std::optional<double> ParseAmount(std::string_view text) {
    // from_chars takes a leading minus but no plus, so the plus is removed here. "+-5" is refused
    // below because the remainder would read as -5.
    const bool plus = !text.empty() && text[0] == '+';
    if (plus) text.remove_prefix(1);
    if (text.empty() || (plus && text[0] == '-')) return std::nullopt;
    double v = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, v, std::chars_format::general);
    // The ptr test refuses trailing text, as in "12abc" or "1,234.50"; InRange turns away "inf"
    // and "nan", which from_chars accepts.
    if (ec != std::errc() || ptr != end || !InRange(v)) return std::nullopt;
    return v;
}

FormLayout::FormLayout(FormKind kind) : kind_(kind) {
    for (const auto& row : LayoutOf(kind)) map_.emplace(row.key, row.field);
}

PdfObj* FormLayout::find(std::string_view key) {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
}

const PdfObj* FormLayout::find(std::string_view key) const {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
}

void FormLayout::SetValue(std::string_view key, std::string value) {
    if (auto* f = find(key)) f->Label = std::move(value);
}

namespace {

size_t CodePoints(std::string_view text) {
    size_t n = 0;
    // UTF-8 continuation bytes look like 10xxxxxx; counting the others counts characters.
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

bool Fits(const PdfObj& f, std::string_view text) {
    // With Separate set, characters stand at a fixed pitch: five at a pitch of 14 need 70,
    // whatever their glyphs.
    const double width = f.Separate != 0 ? static_cast<double>(CodePoints(text)) * f.Separate
                                         : TextWidth(text, static_cast<int>(f.Size));
    return width <= f.Width;
}

// The longest head of `text` (at least one character when `f` holds one) that
// `f` holds: up to a blank when one allows it, else a cut between characters.
size_t LineEnd(const PdfObj& f, std::string_view text) {
    if (Fits(f, text)) return text.size();
    size_t best = 0;
    for (size_t blank = text.find(' '); blank != std::string_view::npos; blank = text.find(' ', blank + 1)) {
        // Each further blank gives a longer head, so the first that does not fit ends the search.
        // If even the first word is too wide, best stays 0 and the word is cut below.
        if (!Fits(f, text.substr(0, blank))) break;
        best = blank;
    }
    if (best > 0) return best;
    size_t cut = 0;
    for (size_t i = 1; i <= text.size(); ++i) {
        // Ending before a continuation byte would split a character.
        if (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (!Fits(f, text.substr(0, i))) break;
        cut = i;
    }
    return cut;
}

}  // namespace

void FormLayout::SetLines(std::initializer_list<std::string_view> keys, std::string_view text) {
    for (std::string_view key : keys) {
        PdfObj* f = find(key);
        if (!f) continue;
        while (text.starts_with(' ')) text.remove_prefix(1);
        // An end of 0 leaves this label empty and passes the whole text to the next key. Once the
        // text is used up, the remaining fields are emptied too, which clears earlier labels.
        const size_t end = LineEnd(*f, text);
        std::string line(text.substr(0, end));
        while (line.ends_with(' ')) line.pop_back();
        f->Label = std::move(line);
        text.remove_prefix(end);
    }
}

void FormLayout::set_float(std::string_view key, double value) {
    if (auto* f = find(key)) f->FloatValue = value;
}

void FormLayout::add_float(std::string_view key, double value) {
    if (auto* f = find(key)) f->FloatValue += value;
}

double FormLayout::get_float(std::string_view key) const {
    const auto* f = find(key);
    // A missing key counts as 0 in the sums of GetReport.
    return f ? f->FloatValue : 0;
}

db::Status FormLayout::format_amounts(FieldType type) {
    // Every amount is checked before the first label is written, so a refusal leaves all labels as
    // they were.
    for (const auto& [key, f] : map_)
        if (f.Type == type && !InRange(f.FloatValue))
            return std::unexpected(db::Error("Amount out of range: " + key));
    for (auto& [key, f] : map_)
        if (f.Type == type) f.Label = FormatAmount(f.FloatValue);
    return {};
}

std::string FormLayout::DataJSON() const {
    json::Writer w;
    w.begin_object();
    for (const auto& [key, f] : map_) {
        w.key(key);
        w.string(f.Label);
    }
    w.end_object();
    return w.take();
}

// The order matters, since later items read earlier ones: row14 = 1000 and row15 = 200 alone give
// row21 = 200, then row22 = 800. The totals are assigned, so a second call gives the same result.
db::Status BIR1601C::GetReport() {
    auto v = [this](std::string_view key) { return get_float(key); };
    set_float("row21", v("row15") + v("row16") + v("row17") + v("row18") + v("row19") + v("row20"));
    set_float("row22", v("row14") - v("row21"));
    set_float("row24", v("row22") - v("row23"));
    set_float("row27", v("row25") + v("row26"));
    set_float("row30", v("row28") + v("row29"));
    set_float("row31", v("row27") - v("row30"));
    set_float("row35", v("row32") + v("row33") + v("row34"));
    set_float("row36", v("row31") + v("row35"));
    return format_amounts(FieldType::Split);
}

db::Status BIR1604C::GetReport() {
    for (auto& [key, f] : map_) {
        if (f.Type != FieldType::Format || f.Label.empty()) continue;
        // A label that is not a number stays as it is. So does one already grouped, since its
        // comma fails the parse, and calling this twice is harmless.
        if (auto n = ParseAmount(f.Label)) f.Label = FormatAmountGrouped(*n);
    }
    return {};
}

db::Status BIR2316::GetReport() {
    return format_amounts(FieldType::Format);
}

}  // namespace tolva::taxforms
