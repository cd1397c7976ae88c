// The field layouts of the printed tax forms (BIR 1601-C, 1604-C and 2316):
// what each field prints where. One table per form is the single source of
// the positions: the form types fill their field maps from it and the
// template tool (tools/formtemplates) draws its boxes from it.
//
// Positions are in points on the printed A4 page (595 x 842), measured from
// its top-left corner; `Y` is the top of the text line. The template page
// (612 x 936) is drawn scaled to the page width, so its lowest 68 points fall
// below the page edge and nothing can be printed there.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::taxforms {

enum class FormKind { BIR1601C, BIR1604C, BIR2316 };

// How a field's label is placed when printed.
enum class FieldType {
    Plain,   // from X, one character per Separate points when that is not 0
    Split,   // an amount: integer part right-aligned over 11 boxes, decimals to `<key>_1`
    Format,  // an amount right-aligned in a 98-point box
};

// One field of a form: the text printed for it, where and how, and the amount
// the form's arithmetic works on (never printed or stored as such).
struct PdfObj {
    std::string Label;
    double X = 0;
    double Y = 0;
    double Size = 0;      // points; printed at the whole points below it
    double Separate = 0;  // character pitch; 0 prints the label as one text
    FieldType Type = FieldType::Plain;
    double FloatValue = 0;
    // The width of a plain field's box in points (its cells times its pitch,
    // or times 7 when it prints as one text); 0 for the amount fields.
    double Width = 0;
};

using FieldMap = std::map<std::string, PdfObj, std::less<>>;

// One row of a layout table. `cells` is for the template only: the number of
// character boxes of a pitched field, otherwise the box width in 7-point units.
struct FieldLayout {
    std::string key;
    PdfObj field;
    int cells = 0;
};

// The template a form prints over: the file in the assets folder, how many of
// its pages the output holds (fields go on the first one) and the title of our
// own stand-in template.
struct FormTemplate {
    std::string_view file;
    int pages = 1;
    std::string_view title;
};

// The whole layout of a form, in table order.
const std::vector<FieldLayout>& LayoutOf(FormKind kind);
const FormTemplate& TemplateOf(FormKind kind);

// The form of a report name ("BIR1601C", "BIR1604C", "BIR2316"); case matters.
std::optional<FormKind> FormKindOf(std::string_view name);

// The printed page and the template page, in points.
inline constexpr double kPageWidth = 595;
inline constexpr double kPageHeight = 842;
inline constexpr double kTemplateWidth = 612;
inline constexpr double kTemplateHeight = 936;
// Integer boxes of a "split" amount and the width of a "format" box, with the
// width its right-alignment reckons per byte.
inline constexpr int kSplitBoxes = 11;
inline constexpr double kFormatBoxWidth = 98;
inline constexpr double kFormatCharWidth = 7;

// The width in points of `text` set at `size` in the forms' font, as one
// text: the advance widths of Arial for printable ASCII; any other character
// is reckoned as wide as the widest, so that a text fitted by this never
// runs past its box.
double TextWidth(std::string_view text, double size);

}  // namespace tolva::taxforms
