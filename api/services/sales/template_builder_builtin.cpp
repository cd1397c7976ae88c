// The built-in invoice print layouts: "Official invoice" and "Invoice" of a
// Philippine company, "Arve" of an Estonian one (the "Invoice" page with
// Estonian labels). Each layout is one compact JSON text of its placed text
// boxes, its three bands (header, the band repeated per invoice row, footer)
// and its horizontal lines, laid on an A4 portrait page in millimetres.
#include "api/helpers/json.h"
#include "api/services/sales/template_builder_record.h"

namespace tolva::services {
namespace {

// A text box: band, position and size, font, alignment, caption and the
// invoice field it prints (nullptr: a fixed label).
struct Box {
    // Must equal the zone of a Band in the same layout. writeBox sends it as "droppable_id", the
    // key the bands carry too, and that shared text is the only link between a box and its band.
    const char* zone;
    // Counted from the top of the page, not of the band: the row boxes of the official layout
    // stand at 109mm, just past its 99mm header.
    const char* top;
    const char* left;
    // Left and width together have to stay within the 210mm of the page: the official "Date" box
    // ends at 172 + 34 = 206mm.
    const char* width;
    // The font size, not the height of the box; it is a length in millimetres like the others, for
    // example "4.5mm" for the official total.
    const char* size;
    bool bold;
    const char* align;
    // Written for each box, also for one that prints a field: there it is the caption beside the
    // field name, as "Late fee" is for "late_fee".
    const char* text;
    // A dotted name reaches into a record that the invoice or its row names, as in "customer.name"
    // or "tax.totalrate".
    const char* value;
};

// A box of the "Invoice" page and its "Arve" twin: [0] Invoice, [1] Arve.
struct PageBox {
    const char* zone;
    const char* top;
    // The pages differ here in one box only, the quantity heading: 78mm on "Invoice", 75mm on
    // "Arve", where the wider "Nimetus" heading before it ends at 7 + 64 = 71mm.
    const char* left[2];
    // Three fixed labels have a width of their own per page: the title (23mm, 34mm), the
    // description heading (34mm, 64mm) and the bank (28mm, 59mm).
    const char* width[2];
    const char* size;
    bool bold;
    const char* align;
    // One field for both pages, so "Arve" prints the same data as "Invoice". It stands before the
    // text here but after it in Box; both are plain character pointers, so a swap would still
    // compile.
    const char* value;
    // Only fixed labels are translated. A box with a field keeps the same English caption in both
    // entries, for example "Due date" for "duedate", while the label next to it reads "Tähtaeg" on
    // "Arve".
    const char* text[2];
};

// A horizontal strip of the page. It has a height but no position, so a change of height has to be
// checked by hand against the tops of the boxes and lines, which are page positions.
struct Band {
    const char* zone;
    const char* height;
};

// The boxes in band order. The "Invoice" footer's bank account, BIC, phone
// and e-mail are placeholders for the company to overwrite.
constexpr Box kOfficialInvoice[] = {
    {"header", "39mm", "172mm", "34mm", "4mm", false, "left", "Date", "date"},
    {"header", "49mm", "172mm", "34mm", "4mm", false, "left", "Late fee", "late_fee"},
    {"header", "55mm", "172mm", "34mm", "4mm", false, "left", "Company TIN", "company.tin"},
    {"header", "53mm", "13mm", "50mm", "4mm", false, "left", "Customer address", "customer.address"},
    {"header", "47mm", "13mm", "50mm", "4mm", false, "left", "Customer", "customer.name"},
    {"loop-droppable", "109mm", "10mm", "90mm", "4mm", false, "left", "Description", "description"},
    {"loop-droppable", "109mm", "161mm", "34mm", "4mm", false, "right", "Subtotal", "item_subtotal"},
    {"loop-droppable", "109mm", "134mm", "26mm", "4mm", false, "center", "VAT rate", "tax.totalrate"},
    {"loop-droppable", "109mm", "110mm", "22mm", "4mm", false, "center", "Quantity", "quantity"},
    {"footer", "203mm", "135mm", "25mm", "4mm", false, "left", "Total NET:", nullptr},
    {"footer", "210mm", "135mm", "25mm", "4mm", false, "left", "VAT:", nullptr},
    {"footer", "203mm", "160mm", "34mm", "4mm", false, "right", "Total NET", "subtotal"},
    {"footer", "210mm", "160mm", "34mm", "4mm", false, "right", "Total tax", "tax_total"},
    {"footer", "217mm", "160mm", "34mm", "4.5mm", true, "right", "Total", "total"},
    {"footer", "217mm", "135mm", "25mm", "4.5mm", true, "left", "Total:", nullptr},
};

// clang-format off
constexpr PageBox kInvoicePage[] = {
    {"header", "16mm", {"116mm", "116mm"}, {"23mm", "34mm"}, "4mm", true, "left", nullptr, {"INVOICE", "ARVE"}},
    {"header", "22mm", {"7mm", "7mm"}, {"72mm", "72mm"}, "4mm", false, "left", "company.name", {"Company name", "Company name"}},
    {"header", "22mm", {"116mm", "116mm"}, {"34mm", "34mm"}, "4mm", false, "left", nullptr, {"Invoice no", "Arve number"}},
    {"header", "22mm", {"152mm", "152mm"}, {"34mm", "34mm"}, "4mm", false, "left", "number", {"Invoice nr", "Invoice nr"}},
    {"header", "28mm", {"7mm", "7mm"}, {"72mm", "72mm"}, "4mm", false, "left", "company.address", {"Company address", "Company address"}},
    {"header", "28mm", {"116mm", "116mm"}, {"34mm", "34mm"}, "4mm", false, "left", nullptr, {"Invoice date", "Arve kuupäev"}},
    {"header", "28mm", {"152mm", "152mm"}, {"34mm", "34mm"}, "4mm", false, "left", "date", {"Date", "Date"}},
    {"header", "34mm", {"116mm", "116mm"}, {"34mm", "34mm"}, "4mm", false, "left", nullptr, {"Due date", "Tähtaeg"}},
    {"header", "34mm", {"152mm", "152mm"}, {"34mm", "34mm"}, "4mm", false, "left", "duedate", {"Due date", "Due date"}},
    {"header", "40mm", {"7mm", "7mm"}, {"72mm", "72mm"}, "4mm", true, "left", "customer.name", {"Customer", "Customer"}},
    {"header", "40mm", {"116mm", "116mm"}, {"21mm", "21mm"}, "4mm", false, "left", nullptr, {"Terms", "Viivis"}},
    {"header", "40mm", {"152mm", "152mm"}, {"34mm", "34mm"}, "4mm", false, "left", "late_fee", {"Late fee", "Late fee"}},
    {"header", "46mm", {"7mm", "7mm"}, {"72mm", "72mm"}, "4mm", false, "left", "customer.address", {"Customer address", "Customer address"}},
    {"header", "52mm", {"7mm", "7mm"}, {"21mm", "21mm"}, "4mm", false, "left", nullptr, {"Reg.no:", "Reg.no:"}},
    {"header", "52mm", {"29mm", "29mm"}, {"42mm", "42mm"}, "4mm", false, "left", "customer.regno", {"Customer reg.no", "Customer reg.no"}},
    {"header", "58mm", {"7mm", "7mm"}, {"21mm", "21mm"}, "4mm", false, "left", nullptr, {"VAT no:", "VAT no:"}},
    {"header", "58mm", {"29mm", "29mm"}, {"42mm", "42mm"}, "4mm", false, "left", "customer.vatno", {"Customer VAT", "Customer VAT"}},
    {"header", "78mm", {"7mm", "7mm"}, {"34mm", "64mm"}, "4mm", true, "left", nullptr, {"Description", "Nimetus"}},
    {"header", "78mm", {"78mm", "75mm"}, {"34mm", "34mm"}, "4mm", true, "center", nullptr, {"Quantity", "Kogus"}},
    {"header", "78mm", {"112mm", "112mm"}, {"34mm", "34mm"}, "4mm", true, "center", nullptr, {"Price", "Hind"}},
    {"header", "78mm", {"149mm", "149mm"}, {"25mm", "25mm"}, "4mm", true, "center", nullptr, {"VAT %", "KM %"}},
    {"header", "78mm", {"177mm", "177mm"}, {"26mm", "26mm"}, "4mm", true, "center", nullptr, {"Total", "Kokku"}},
    {"loop-droppable", "86mm", {"7mm", "7mm"}, {"64mm", "64mm"}, "4mm", false, "left", "description", {"Description", "Description"}},
    {"loop-droppable", "86mm", {"75mm", "75mm"}, {"34mm", "34mm"}, "4mm", false, "center", "quantity", {"Quantity", "Quantity"}},
    {"loop-droppable", "86mm", {"112mm", "112mm"}, {"34mm", "34mm"}, "4mm", false, "right", "price", {"Price", "Price"}},
    {"loop-droppable", "86mm", {"149mm", "149mm"}, {"25mm", "25mm"}, "4mm", false, "center", "tax.totalrate", {"VAT rate", "VAT rate"}},
    {"loop-droppable", "86mm", {"177mm", "177mm"}, {"25mm", "25mm"}, "4mm", false, "right", "item_total", {"Total", "Total"}},
    {"loop-droppable", "93mm", {"149mm", "149mm"}, {"25mm", "25mm"}, "3mm", false, "left", nullptr, {"Total NET:", "Summa:"}},
    {"loop-droppable", "93mm", {"177mm", "177mm"}, {"25mm", "25mm"}, "3mm", false, "right", "item_subtotal", {"Subtotal", "Subtotal"}},
    {"loop-droppable", "98mm", {"149mm", "149mm"}, {"25mm", "25mm"}, "3mm", false, "left", "tax.name", {"VAT name", "VAT name"}},
    {"loop-droppable", "98mm", {"177mm", "177mm"}, {"25mm", "25mm"}, "3mm", false, "right", "tax_total", {"VAT total", "VAT total"}},
    {"footer", "229mm", {"130mm", "130mm"}, {"34mm", "34mm"}, "4mm", false, "left", nullptr, {"Total NET:", "Summa km-ta:"}},
    {"footer", "229mm", {"169mm", "169mm"}, {"34mm", "34mm"}, "4mm", false, "right", "subtotal", {"Total NET", "Total NET"}},
    {"footer", "235mm", {"130mm", "130mm"}, {"34mm", "34mm"}, "4mm", false, "left", nullptr, {"VAT:", "Käibemaks:"}},
    {"footer", "235mm", {"169mm", "169mm"}, {"34mm", "34mm"}, "4mm", false, "right", "tax_total", {"Total tax", "Total tax"}},
    {"footer", "241mm", {"130mm", "130mm"}, {"34mm", "34mm"}, "4mm", true, "left", nullptr, {"Total:", "Kokku:"}},
    {"footer", "241mm", {"169mm", "169mm"}, {"34mm", "34mm"}, "4mm", true, "right", "total", {"Total", "Total"}},
    {"footer", "272mm", {"6mm", "6mm"}, {"29mm", "29mm"}, "4mm", true, "left", nullptr, {"BIC / SWIFT", "BIC / SWIFT"}},
    {"footer", "272mm", {"37mm", "37mm"}, {"59mm", "59mm"}, "4mm", true, "left", nullptr, {"Account number / IBAN", "Arveldusarve number / IBAN"}},
    {"footer", "272mm", {"103mm", "103mm"}, {"51mm", "51mm"}, "3mm", false, "left", "company.name", {"Company name", "Company name"}},
    {"footer", "272mm", {"158mm", "158mm"}, {"45mm", "45mm"}, "3mm", false, "left", nullptr, {"Phone. +000 0000", "Tel. +000 0000"}},
    {"footer", "277mm", {"103mm", "103mm"}, {"51mm", "51mm"}, "3mm", false, "left", "company.address", {"Company address", "Company address"}},
    {"footer", "277mm", {"158mm", "158mm"}, {"45mm", "45mm"}, "3mm", false, "left", nullptr, {"info@example.com", "info@example.com"}},
    {"footer", "278mm", {"6mm", "6mm"}, {"29mm", "29mm"}, "4mm", false, "left", nullptr, {"BANKEEXX", "BANKEEXX"}},
    {"footer", "278mm", {"37mm", "37mm"}, {"59mm", "59mm"}, "4mm", false, "left", nullptr, {"XX000000000000", "XX000000000000"}},
    {"footer", "282mm", {"158mm", "158mm"}, {"16mm", "16mm"}, "3mm", false, "left", nullptr, {"Reg no:", "Reg no:"}},
    {"footer", "282mm", {"174mm", "174mm"}, {"29mm", "29mm"}, "3mm", false, "left", "company.regno", {"Company reg.no", "Company reg.no"}},
    {"footer", "284mm", {"37mm", "37mm"}, {"28mm", "59mm"}, "4mm", false, "left", nullptr, {"Bank", "Pank"}},
    {"footer", "287mm", {"158mm", "158mm"}, {"16mm", "16mm"}, "3mm", false, "left", nullptr, {"VAT no:", "KMKR:"}},
    {"footer", "287mm", {"174mm", "174mm"}, {"29mm", "29mm"}, "3mm", false, "left", "company.vatno", {"Company VAT", "Company VAT"}},
};
// clang-format on

constexpr Band kOfficialBands[] = {{"header", "99mm"}, {"loop-droppable", "40mm"}, {"footer", "100mm"}};
// The heights add up to 173mm, not to the 297mm of the page. The row boxes start at 86mm, just
// below the 85mm header, and the footer boxes at 229mm, which is 297 - 68: the footer's numbers
// are reckoned from the bottom edge. Raising the header height alone would leave the row boxes
// inside the header.
constexpr Band kPageBands[] = {{"header", "85mm"}, {"loop-droppable", "20mm"}, {"footer", "68mm"}};
// Above and below the column headings, above the totals and above the bank
// and company block.
constexpr const char* kPageRules[] = {"77mm", "84mm", "228mm", "271mm"};

// Appends one box as an object to the array the caller has open. The keys are the stored format
// that the pages read, and they differ from the field names here (size is "font_size", zone is
// "droppable_id"), so renaming a field is harmless while renaming a key breaks layouts already
// stored.
void writeBox(json::Writer& w, const Box& b) {
    w.begin_object();
    w.key("font_size");
    w.string(b.size);
    w.key("font_weight");
    // The flag becomes one of two words, so the text never holds a boolean for the weight.
    w.string(b.bold ? "bold" : "normal");
    w.key("top");
    w.string(b.top);
    w.key("left");
    w.string(b.left);
    w.key("width");
    w.string(b.width);
    w.key("droppable_id");
    w.string(b.zone);
    w.key("text");
    w.string(b.text);
    w.key("align");
    w.string(b.align);
    // A fixed label has no "value" key at all, rather than a null or an empty one. The "Total
    // NET:" box therefore ends with its "align", while the amount beside it goes on with "value"
    // as "subtotal".
    if (b.value) {
        w.key("value");
        w.string(b.value);
    }
    w.end_object();
}

// Builds the whole JSON text in one pass: boxes under "elements", bands under "droppables",
// horizontal lines under "lines". The parameters are templates because the callers pass both fixed
// arrays and vectors. The boxes must already be of type Box, so page() converts its two-language
// table first. Each begin needs its matching end, in reverse order, before the text is taken.
template <class Boxes, class Bands, class Rules>
std::string layout(const Boxes& boxes, const Bands& bands, const Rules& rules) {
    json::Writer w;
    w.begin_object();
    w.key("elements");
    w.begin_array();
    // Boxes keep the order of their table, so reordering a table changes the stored text even
    // though the page looks the same.
    for (const Box& b : boxes) writeBox(w, b);
    w.end_array();
    w.key("droppables");
    w.begin_array();
    for (const Band& band : bands) {
        w.begin_object();
        w.key("height");
        w.string(band.height);
        w.key("droppable");
        // The same for each band, hence written here and not kept in Band.
        w.integer(1);
        w.key("droppable_id");
        w.string(band.zone);
        w.end_object();
    }
    w.end_array();
    w.key("lines");
    w.begin_array();
    // Lines differ only in their height on the page. With no rules the loop does nothing and
    // "lines" is still written, as an empty array, so a reader finds all three keys in any layout.
    for (const char* top : rules) {
        w.begin_object();
        w.key("top");
        w.string(top);
        w.key("left");
        // Starting at 6mm and 198mm wide, a line ends at 204mm and leaves an equal 6mm margin on
        // both sides of the 210mm page.
        w.string("6mm");
        w.key("width");
        w.string("198mm");
        w.key("line");
        w.integer(1);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    // Comes last, once the outer object is closed: it hands over the finished text, and the writer
    // is not used again.
    return w.take();
}

// The "Invoice" (0) or "Arve" (1) page.
std::string page(int which) {
    // The number picks an entry in arrays of two and is not checked, so it has to be 0 or 1. The
    // boxes hold pointers to string literals, which outlive the vector; only the finished text
    // leaves this function.
    std::vector<Box> boxes;
    // Flattens each two-language row to the chosen page. The braces fill Box by position, so they
    // follow the order of Box, with the text before the field. With 1, the first row gives a 34mm
    // wide "ARVE" title; with 0, a 23mm wide "INVOICE".
    for (const PageBox& p : kInvoicePage)
        boxes.push_back(
            {p.zone, p.top, p.left[which], p.width[which], p.size, p.bold, p.align, p.text[which], p.value});
    // Both pages share these bands and lines, so moving one of them affects "Invoice" and "Arve"
    // alike.
    return layout(boxes, kPageBands, kPageRules);
}

// Sets the name and the layout only: the id stays 0 and the sync fields keep their defaults, so
// the result is a record not yet stored. The text is taken by value and moved in, which spares a
// copy of a long string.
TemplateBuilder named(const char* name, std::string elements) {
    TemplateBuilder t;
    t.Name = name;
    t.Elements = std::move(elements);
    return t;
}

}  // namespace

// The country is compared letter by letter, so "ee" or an empty code gets the two Philippine
// layouts. The texts are built anew on each call, and a caller may change its copy without
// touching the next one.
std::vector<TemplateBuilder> GetDefaultTemplates(std::string_view country) {
    if (country == "EE") return {named("Arve", page(1))};
    // The official layout has no horizontal lines. An empty vector says so, since C++ has no
    // arrays of length zero and layout() needs a typed range to loop over.
    const std::vector<const char*> no_rules;
    return {named("Official invoice", layout(kOfficialInvoice, kOfficialBands, no_rules)),
            named("Invoice", page(0))};
}

}  // namespace tolva::services
