// Printing a stored form: its labels over a fresh layout, placed by the
// form's field rule, drawn over the template.
#include <openssl/evp.h>

#include <algorithm>
#include <cmath>

#include "api/db/try.h"
#include "api/helpers/json.h"
#include "api/helpers/json_members.h"
#include "api/taxforms/forms.h"

namespace tolva::taxforms {
namespace {

// "split": the integer part right-aligned over the 11 boxes from X, the
// decimals into the field `<key>_1`. A label without exactly one point stays.
void PlaceSplit(FieldMap& map) {
    for (auto& [key, f] : map) {
        if (f.Type != FieldType::Split) continue;
        const auto point = f.Label.find('.');
        if (point == std::string::npos || f.Label.find('.', point + 1) != std::string::npos) continue;
        std::string decimals = f.Label.substr(point + 1);
        f.Label.resize(point);
        f.X += (kSplitBoxes - static_cast<double>(f.Label.size())) * f.Separate;
        if (auto it = map.find(key + "_1"); it != map.end()) it->second.Label = std::move(decimals);
    }
}

// "format": the label ends at the right edge of the 98-point box from X,
// reckoned at 7 points a byte.
void PlaceFormat(FieldMap& map) {
    for (auto& [key, f] : map)
        if (f.Type == FieldType::Format)
            f.X += kFormatBoxWidth - kFormatCharWidth * static_cast<double>(f.Label.size());
}

// Bytes of the UTF-8 character that starts with `lead` (1 for a stray byte).
size_t CharLength(unsigned char lead) {
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

// The smallest size a text wider than its box is set at.
constexpr int kSmallestSize = 6;

// A one-text field wider than its box (a long name) would run into the next
// field: it is set smaller, down to kSmallestSize, and what still does not
// fit is cut after the last whole character that does.
void FitToBox(const PdfObj& f, std::string& text, int& size) {
    if (f.Type != FieldType::Plain || f.Width <= 0) return;
    while (size > kSmallestSize && TextWidth(text, size) > f.Width) --size;
    if (TextWidth(text, size) <= f.Width) return;
    size_t keep = 0;
    for (size_t i = 0; i < text.size();) {
        const size_t next = std::min(i + CharLength(static_cast<unsigned char>(text[i])), text.size());
        if (TextWidth(std::string_view(text).substr(0, next), size) > f.Width) break;
        keep = i = next;
    }
    text.resize(keep);
}

void AddCells(std::vector<TextCell>& out, const std::string& key, const PdfObj& f) {
    if (f.Label.empty()) return;
    int size = static_cast<int>(f.Size);
    if (f.Separate == 0) {
        std::string text = f.Label;
        FitToBox(f, text, size);
        if (!text.empty()) out.push_back(TextCell{f.X, f.Y, size, std::move(text), key});
        return;
    }
    // A field of one character per box prints no character past its last
    // box, into the next field or beyond the page (an amount has no such
    // width: its boxes are counted by the split).
    const size_t boxes = f.Type == FieldType::Plain && f.Width > 0
                             ? static_cast<size_t>(std::lround(f.Width / f.Separate))
                             : f.Label.size();
    size_t k = 0;
    for (size_t i = 0; i < f.Label.size() && k < boxes; ++k) {
        const size_t n = std::min(CharLength(static_cast<unsigned char>(f.Label[i])), f.Label.size() - i);
        out.push_back(
            TextCell{f.X + static_cast<double>(k) * f.Separate, f.Y, size, f.Label.substr(i, n), key});
        i += n;
    }
}

std::string Base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

}  // namespace

db::Result<std::vector<TextCell>> FormLayout::PrintedCells(std::string_view data_json) const {
    FieldMap map = map_;
    // The text is parsed twice (to learn the decoder's message, then member
    // by member): a few kilobytes, and this unit stays off the full JSON header.
    auto decoded = json::parse_then(data_json, [](const nlohmann::json& j) -> json::DecodeResult {
        if (json::is_null(j) || json::is_object(j)) return {};
        return std::unexpected(json::mismatch(j, {}, "map[string]string"));
    });
    if (!decoded) return std::unexpected(db::Error(decoded.error()));
    std::string refused;
    json::for_each_member(data_json, [&map, &refused](const std::string& name, const nlohmann::json& value) {
        const auto k = json::kind_of(value);
        if (k != json::Kind::String && k != json::Kind::Null) {
            refused = json::mismatch(value, {}, "string");
            return false;
        }
        if (auto it = map.find(name); it != map.end()) it->second.Label = json::string_of(value);
        return true;
    });
    if (!refused.empty()) return std::unexpected(db::Error(refused));

    if (kind_ == FormKind::BIR1601C)
        PlaceSplit(map);
    else
        PlaceFormat(map);

    std::vector<TextCell> cells;
    for (const auto& [key, f] : map) AddCells(cells, key, f);
    return cells;
}

db::Result<std::string> FormLayout::GetOutput(std::string_view data_json, const FormAssets& assets) const {
    auto cells = TRY(PrintedCells(data_json));
    const auto& tpl = TemplateOf(kind_);
    auto template_pdf = TRY(assets.file(tpl.file));
    auto font = TRY(assets.file(kFontFile));
    return WriteFormPdf(template_pdf, tpl.pages, font, cells);
}

db::Result<std::string> RenderPdf(FormKind kind, std::string_view data_json, const FormAssets& assets) {
    std::string pdf;
    switch (kind) {
        case FormKind::BIR1601C:
            pdf = TRY(BIR1601C().GetOutput(data_json, assets));
            break;
        case FormKind::BIR1604C:
            pdf = TRY(BIR1604C().GetOutput(data_json, assets));
            break;
        case FormKind::BIR2316:
            pdf = TRY(BIR2316().GetOutput(data_json, assets));
            break;
    }
    return Base64(pdf);
}

}  // namespace tolva::taxforms
