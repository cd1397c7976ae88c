/*
 * Builds three fixed coordinate tables, one per form kind, and hands them out by reference, along
 * with each form's template file name, page count and title. The table builders push their rows
 * through one helper that also derives box widths, and they run together on the first table
 * lookup; later lookups share the same read-only vectors. Some row keys are joined from a stem and
 * a suffix in loops, so changing a stem or a loop bound renames fields that callers look up. Two
 * further functions reckon the printed width of a text and turn a report name into a form kind.
 */
#include "api/taxforms/layouts.h"

#include <array>
#include <string>

namespace tolva::taxforms {
namespace {

constexpr auto kPlain = FieldType::Plain;
constexpr auto kSplit = FieldType::Split;
constexpr auto kFormat = FieldType::Format;

// Only plain fields get a width: six cells at pitch 14 give 6 * 14 = 84 points, while two cells at
// pitch 0 count 7 points each and give 14. Split and format fields keep width 0.
void Add(std::vector<FieldLayout>& out, std::string key, double x, double y, double size, double pitch,
         FieldType type, int cells, std::string label = {}) {
    PdfObj f;
    f.Label = std::move(label);
    f.X = x;
    f.Y = y;
    f.Size = size;
    f.Separate = pitch;
    f.Type = type;
    if (type == FieldType::Plain) f.Width = cells * (pitch != 0 ? pitch : kFormatCharWidth);
    out.push_back(FieldLayout{std::move(key), std::move(f), cells});
}

std::vector<FieldLayout> Layout1601C() {
    std::vector<FieldLayout> t;
    auto plain = [&t](const char* key, double x, double y, double pitch, int cells) {
        Add(t, key, x, y, 12, pitch, kPlain, cells);
    };
    plain("date", 49, 110, 14, 6);
    plain("amendedY", 182, 110, 0, 2);
    plain("amendedN", 228, 110, 0, 2);
    plain("taxesWithheldY", 300, 110, 0, 2);
    plain("taxesWithheldN", 339, 110, 0, 2);
    plain("numberOfSheets", 438, 110, 13, 2);
    // One number is spread over four keys because its printed groups have gaps: tin1 ends at 231 +
    // 3 * 13 = 270 and tin2 starts at 287.
    plain("tin1", 231, 141, 13, 3);
    plain("tin2", 287, 141, 13, 3);
    plain("tin3", 342, 141, 13, 3);
    plain("tin4", 399, 141, 13, 5);
    plain("rdo", 538, 141, 13.9, 3);
    plain("company", 21, 168, 13.9, 40);
    plain("address", 21, 193, 13.9, 40);
    plain("address2", 21, 208, 13.9, 35);
    plain("zip", 524, 208, 13.9, 4);
    plain("phone", 105, 225, 13.9, 12);
    plain("category_of_wha", 438, 225, 0, 2);
    plain("email", 105, 241, 13.9, 34);
    plain("taxReliefY", 174, 259, 0, 2);
    plain("taxReliefN", 217, 259, 0, 2);
    // Items 14 to 36: the amount over 11 integer boxes, its centavos in two.
    constexpr std::array<double, 23> kRowY = {289, 314, 329, 346, 361, 377, 391, 406, 422, 439, 455, 468,
                                              484, 500, 517, 532, 548, 563, 579, 594, 610, 626, 641};
    // Item 14 reads entry 0 (y 289) and item 36 reads entry 22 (y 641), the last of 23. Widening
    // the loop without adding heights would read past the array.
    for (int item = 14; item <= 36; ++item) {
        const double y = kRowY[item - 14];
        const std::string key = "row" + std::to_string(item);
        // The integer boxes end at 384 + 11 * 13.9 = 536.9, clear of the decimals at 553. A split
        // field finds its decimals by the `_1` suffix, so the two rows belong together.
        Add(t, key, 384, y, 12, 13.9, kSplit, kSplitBoxes);
        Add(t, key + "_1", 553, y, 12, 13.9, kPlain, 2);
    }
    return t;
}

std::vector<FieldLayout> Layout1604C() {
    std::vector<FieldLayout> t;
    // Size is passed per field here, as the fields with pitch 18 take 13 points and the others 12.
    auto plain = [&t](const char* key, double x, double y, double size, double pitch, int cells) {
        Add(t, key, x, y, size, pitch, kPlain, cells);
    };
    plain("year", 170, 118, 13, 18, 2);
    plain("amendedN", 350, 118, 12, 0, 2);
    plain("nosheets", 544, 118, 13, 18, 2);
    plain("tin1", 236, 153, 12, 12, 3);
    plain("tin2", 290, 153, 12, 12, 3);
    plain("tin3", 346, 153, 12, 12, 3);
    plain("tin4", 400, 153, 12, 13, 5);
    plain("rdo", 535, 153, 12, 13, 3);
    plain("company", 28, 185, 12, 13.7, 40);
    plain("address", 28, 215, 12, 13.7, 40);
    plain("address2", 28, 235, 12, 13.7, 35);
    plain("zip", 522, 235, 12, 13.7, 4);
    plain("privateY", 175, 252, 12, 0, 2);
    plain("topWtAgendY", 482, 252, 12, 0, 2);
    plain("topWtAgendN", 532, 252, 12, 0, 2);
    plain("phone", 28, 285, 12, 13.7, 11);
    plain("email", 180, 285, 12, 13.7, 29);
    plain("refundsReleasedN", 256, 308, 12, 0, 2);
    plain("row12", 180, 325, 12, 13.7, 13);
    plain("row12_1", 359, 325, 12, 13.7, 2);
    plain("row13", 550, 325, 12, 13.7, 2);
    // The summary of remittances: one line per month, 13 points apart.
    constexpr std::array<const char*, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                     "jul", "aug", "sep", "oct", "nov", "dec"};
    for (int m = 0; m < 12; ++m) {
        // January stands at 380 and December at 380 + 13 * 11 = 523, which puts the total below at
        // 536, exactly one line further. Moving the start or the step means moving the total too.
        const double y = 380 + 13.0 * m;
        const std::string p = kMonths[m];
        // At 7 points per cell each column ends before the next begins: 110 + 15 * 7 = 215 against
        // 225, 225 + 17 * 7 = 344 against 350, and 350 + 16 * 7 = 462 against 465.
        Add(t, p + "1", 110, y, 11, 0, kPlain, 15);
        Add(t, p + "2", 225, y, 11, 0, kPlain, 17);
        Add(t, p + "3", 350, y, 11, 0, kPlain, 16);
        Add(t, p + "4", 465, y, 11, 0, kFormat, 14);
    }
    Add(t, "total", 465, 536, 11, 0, kFormat, 14);
    return t;
}

std::vector<FieldLayout> Layout2316() {
    std::vector<FieldLayout> t;
    auto plain = [&t](const char* key, double x, double y, double size, double pitch, int cells) {
        Add(t, key, x, y, size, pitch, kPlain, cells);
    };
    plain("year", 124, 95, 12, 18, 4);
    plain("periodstart", 380, 95, 12, 18, 4);
    plain("periodend", 502, 95, 12, 18, 4);
    plain("tin1", 86, 123, 12, 12, 3);
    plain("tin2", 135, 123, 12, 12, 3);
    plain("tin3", 183, 123, 12, 12, 3);
    plain("tin4", 232, 123, 12, 14, 5);
    plain("employeeName", 44, 149, 11, 0, 29);
    plain("rdo", 259, 149, 11, 12, 3);
    // An address is printed in two lines of 7 points within the box of one.
    plain("employeeAddress", 44, 174.5, 7, 0, 29);
    plain("employeeAddress2", 44, 182.5, 7, 0, 29);
    plain("zip", 256, 176, 11, 12, 4);
    plain("homeAddress", 44, 200, 11, 0, 29);
    plain("homeZip", 256, 200, 11, 12, 4);
    plain("foreignAddress", 44, 224, 11, 0, 36);
    plain("dateofbirth", 47, 250, 12, 12.5, 8);
    plain("contactNumber", 165, 250, 12, 12.8, 11);
    plain("statutoryMinimumWagePerDay", 207, 268, 12, 0, 14);
    plain("statutoryMinimumWagePerMonth", 207, 285, 12, 0, 14);
    plain("minimumWageEarner", 49, 302, 12, 0, 2);
    plain("employerTin1", 85, 329, 12, 12, 3);
    plain("employerTin2", 135, 329, 12, 12, 3);
    plain("employerTin3", 184, 329, 12, 12, 3);
    plain("employerTin4", 233, 329, 12, 14, 5);
    plain("employerName", 44, 354, 11, 0, 36);
    plain("employerAddress", 44, 376.5, 7, 0, 29);
    plain("employerAddress2", 44, 384.5, 7, 0, 29);
    plain("employerZip", 254, 379, 11, 12, 4);
    // The one field whose table row already carries its text, so the mark is there without a value
    // being supplied.
    Add(t, "employerMain", 115, 395, 12, 0, kPlain, 2, "x");
    plain("prevEmployerTin1", 86, 423, 12, 12, 3);
    plain("prevEmployerTin2", 135, 423, 12, 12, 3);
    plain("prevEmployerTin3", 183, 423, 12, 12, 3);
    plain("prevEmployerTin4", 232, 423, 12, 13.5, 5);
    plain("prevEmployerName", 44, 447, 12, 0, 36);
    plain("prevEmployerAddress", 44, 472, 7, 0, 29);
    plain("prevEmployerAddress2", 44, 480, 7, 0, 29);
    plain("prevEmployerZip", 254, 474, 12, 12, 4);
    // Amounts: items 19 to 28 in the left column, 29 to 52 in the right one.
    struct Row {
        const char* key;
        double y;
    };
    // Keys are spelled out because items such as 25A and 25B cannot come from a plain counter, and
    // the heights in the right column are unevenly spaced.
    constexpr std::array<Row, 11> kLeft = {{{"row19", 501},
                                            {"row20", 520},
                                            {"row21", 539},
                                            {"row22", 558},
                                            {"row23", 577},
                                            {"row24", 596},
                                            {"row25A", 615},
                                            {"row25B", 634},
                                            {"row26", 653},
                                            {"row27", 672},
                                            {"row28", 691}}};
    constexpr std::array<Row, 26> kRight = {
        {{"row29", 140},  {"row30", 159}, {"row31", 179}, {"row32", 198},  {"row33", 218},  {"row34", 237},
         {"row35", 255},  {"row36", 274}, {"row37", 292}, {"row38", 310},  {"row39", 348},  {"row40", 367},
         {"row41", 386},  {"row42", 405}, {"row43", 424}, {"row44A", 450}, {"row44B", 467}, {"row45", 492},
         {"row46", 510},  {"row47", 529}, {"row48", 549}, {"row49", 568},  {"row50", 587},  {"row51A", 615},
         {"row51B", 633}, {"row52", 651}}};
    for (const auto& r : kLeft) Add(t, r.key, 205, r.y, 12, 0, kFormat, 14);
    for (const auto& r : kRight) {
        // Item 43 is set at 1 point: its amount is there but not legible.
        const double size = std::string_view(r.key) == "row43" ? 1 : 12;
        Add(t, r.key, 474, r.y, size, 0, kFormat, 14);
    }
    return t;
}

}  // namespace

// Sums whole thousandths and scales once at the end: "12" at size 12 gives (556 + 556) * 12 / 1000
// = 13.344 points. An empty text gives 0.
double TextWidth(std::string_view text, double size) {
    // Thousandths of an em of the characters from the blank to the tilde.
    static constexpr int kAscii[95] = {
        278,  278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,  // blank to /
        556,  556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,  // 0 to ?
        1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,  // @ to O
        667,  778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,  // P to _
        333,  556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,  // ` to o
        556,  556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584};      // p to ~
    constexpr int kWidest = 1015;
    long units = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The blank (0x20) reads entry 0 and the tilde (0x7E) entry 94. A multi-byte character is
        // charged once: of C3 A9, the byte C3 adds 1015 and the continuation byte A9 matches
        // neither branch. Control characters count as widest too.
        if (byte >= 0x20 && byte < 0x7F)
            units += kAscii[byte - 0x20];
        else if ((byte & 0xC0) != 0x80)  // the first byte of any other character
            units += kWidest;
    }
    return static_cast<double>(units) * size / 1000;
}

const std::vector<FieldLayout>& LayoutOf(FormKind kind) {
    // The first call builds all three tables, whichever kind is asked for, and C++ makes
    // concurrent first calls wait for it. The reference stays valid until the program exits.
    static const std::vector<FieldLayout> k1601C = Layout1601C();
    static const std::vector<FieldLayout> k1604C = Layout1604C();
    static const std::vector<FieldLayout> k2316 = Layout2316();
    switch (kind) {
        case FormKind::BIR1601C:
            return k1601C;
        case FormKind::BIR1604C:
            return k1604C;
        case FormKind::BIR2316:
            // Leaving the switch here gives every path a return. With no default label, compilers
            // can warn about a kind that has no case.
            break;
    }
    return k2316;
}

const FormTemplate& TemplateOf(FormKind kind) {
    // The views point at literals, so they last for the whole run. A page count above what the
    // template file holds makes WriteFormPdf refuse it.
    static constexpr FormTemplate k1601C{"1601C.pdf", 2,
                                         "Template for BIR Form No. 1601-C - not the official form"};
    static constexpr FormTemplate k1604C{"1604CJan2018Final.pdf", 1,
                                         "Template for BIR Form No. 1604-C - not the official form"};
    static constexpr FormTemplate k2316{"BIR2316.pdf", 1,
                                        "Template for BIR Form No. 2316 - not the official form"};
    switch (kind) {
        case FormKind::BIR1601C:
            return k1601C;
        case FormKind::BIR1604C:
            return k1604C;
        case FormKind::BIR2316:
            break;
    }
    return k2316;
}

// Matches the whole name exactly, so "bir2316" gives nullopt. A new kind also needs cases in
// LayoutOf and TemplateOf, or it falls through to the 2316 data.
std::optional<FormKind> FormKindOf(std::string_view name) {
    if (name == "BIR1601C") return FormKind::BIR1601C;
    if (name == "BIR1604C") return FormKind::BIR1604C;
    if (name == "BIR2316") return FormKind::BIR2316;
    return std::nullopt;
}

}  // namespace tolva::taxforms
