// The printed tax forms BIR 1601-C, 1604-C and 2316: a field map made from
// the form's layout (layouts.h), the form's own arithmetic and number
// formatting, and the PDF printed over the form's template page.
//
// Building a form (the tax-form builders):
//
//     taxforms::BIR1601C form;                 // the whole layout, labels empty
//     form.SetValue("company", "ACME INC.");   // texts
//     form.AddFloatValue("row14", 15250.5);    // amounts (SetFloatValue on 2316)
//     TRY(form.GetReport());                   // derived items, amounts as text
//     report.DataJSON = form.DataJSON();       // every key -> its label, keys ascending
//
// Printing a stored form (the rendering route, through the resource template):
//
//     auto kind = taxforms::FormKindOf(report.Name);   // nullopt: not a PDF form
//     return taxforms::RenderPdf(*kind, report.DataJSON);  // base64 of the PDF
//
// A key that the layout lacks is passed over by every operation. Printing
// places the stored texts and never computes again: a form is printed over a
// fresh layout, so every print starts from the table's positions.
//
// Refusals: GetReport answers "Amount out of range: <key>" for an amount that
// is not finite or lies beyond 1e12 either way. Printing answers the
// decoder's text for content that is not a JSON object of texts ("json:
// cannot unmarshal number 5 into value of type string"; null reads as an
// empty object, a null member as an empty text), "Form file not
// found: <file>" for a missing template or font, and the PDF writer's text
// (prefixed "Form template cannot be read: " or "Form font cannot be used: ")
// for one that the writer refuses ("Form template has fewer than 2 pages"
// for a 1601-C template of one page), and "Form cannot be printed: the text
// of <key> cannot be set" for a label the writer cannot set: no form is
// printed with a text left out.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/db/error.h"
#include "api/taxforms/form_assets.h"
#include "api/taxforms/layouts.h"
#include "api/taxforms/pdf_writer.h"

namespace tolva::taxforms {

// What the three form types share.
class FormLayout {
  public:
    FormKind kind() const { return kind_; }

    // The field's label becomes `value`.
    void SetValue(std::string_view key, std::string value);
    // `text` over the plain fields `keys`, the lines of one box in order,
    // broken at blanks (within a word that no line holds) so that each line
    // fits its field's width at its size; what the last line cannot hold is
    // left out rather than printed over the next field.
    void SetLines(std::initializer_list<std::string_view> keys, std::string_view text);

    const FieldMap& DataMap() const { return map_; }
    // The stored content: a JSON object of every key and its label, keys ascending.
    std::string DataJSON() const;

    // The texts printed on the form's first page for a stored content: its
    // labels over this layout, placed by the form's field rule.
    db::Result<std::vector<TextCell>> PrintedCells(std::string_view data_json) const;
    // The PDF of a stored content (the object itself is left as it is).
    db::Result<std::string> GetOutput(std::string_view data_json,
                                      const FormAssets& assets = ShippedFormAssets()) const;

  protected:
    explicit FormLayout(FormKind kind);

    PdfObj* find(std::string_view key);
    const PdfObj* find(std::string_view key) const;
    void set_float(std::string_view key, double value);
    void add_float(std::string_view key, double value);
    double get_float(std::string_view key) const;
    // Each amount field's label becomes its amount with two decimals.
    db::Status format_amounts(FieldType type);

    FormKind kind_;
    FieldMap map_;
};

// BIR 1601-C, the monthly remittance return: amounts in FloatValue, items 21,
// 22, 24, 27, 30, 31, 35 and 36 derived; printed over two template pages.
class BIR1601C : public FormLayout {
  public:
    BIR1601C() : FormLayout(FormKind::BIR1601C) {}
    void SetFloatValue(std::string_view key, double value) { set_float(key, value); }
    void AddFloatValue(std::string_view key, double value) { add_float(key, value); }
    double GetFloatValue(std::string_view key) const { return get_float(key); }
    db::Status GetReport();
};

// BIR 1604-C, the annual information return: its amounts arrive as label
// texts, which GetReport writes again with thousands separators.
class BIR1604C : public FormLayout {
  public:
    BIR1604C() : FormLayout(FormKind::BIR1604C) {}
    db::Status GetReport();
};

// BIR 2316, the employee's certificate: amounts in FloatValue, computed by
// its builder; GetReport writes each with two decimals.
class BIR2316 : public FormLayout {
  public:
    BIR2316() : FormLayout(FormKind::BIR2316) {}
    void SetFloatValue(std::string_view key, double value) { set_float(key, value); }
    double GetFloatValue(std::string_view key) const { return get_float(key); }
    db::Status GetReport();
};

// The PDF of a stored content of that form, as base64 text (standard
// alphabet, padded): what the rendering route answers.
db::Result<std::string> RenderPdf(FormKind kind, std::string_view data_json,
                                  const FormAssets& assets = ShippedFormAssets());

// Number texts of the forms: two decimals, "." as decimal point, a leading
// "-" when negative (a value that rounds to zero reads 0.00); the second with
// "," between groups of three digits.
std::string FormatAmount(double value);
std::string FormatAmountGrouped(double value);
// A label read as a number: finite, at most 1e12 either way, the whole text a
// decimal number (an optional sign, digits, point, exponent).
std::optional<double> ParseAmount(std::string_view text);

}  // namespace tolva::taxforms
