// The layout tables of the three forms: the number of keys, the fixed labels
// and, row by row of a table of samples, position, size, pitch and type.
#include "api/taxforms/layouts.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "api/taxforms/forms.h"

namespace tolva::test {
namespace {

using taxforms::FieldType;
using taxforms::FormKind;

// Both the row count and the set's size are compared with n, because either alone can miss a
// mistake. A key written twice in place of another would still give 66 rows on the 1601-C, but
// only 65 distinct keys.
TEST(FormLayouts, HoldEveryKeyOnceWithEmptyLabelsButTheFixedOne) {
    const std::pair<FormKind, size_t> counts[] = {
        {FormKind::BIR1601C, 66}, {FormKind::BIR1604C, 70}, {FormKind::BIR2316, 74}};
    for (const auto& [kind, n] : counts) {
        const auto& layout = taxforms::LayoutOf(kind);
        std::set<std::string> keys;
        for (const auto& row : layout) {
            keys.insert(row.key);
            // The label is the text a key prints when the content doesn't name it, so a second
            // non-empty label would appear on every form whose content leaves that key out. A
            // content can still clear the mark by giving the key null.
            const bool fixed = kind == FormKind::BIR2316 && row.key == "employerMain";
            EXPECT_EQ(row.field.Label, fixed ? "x" : "") << row.key;
            EXPECT_EQ(row.field.FloatValue, 0) << row.key;
            EXPECT_GT(row.cells, 0) << row.key;
            // Amounts in a box print as one text.
            if (row.field.Type == FieldType::Format) {
                EXPECT_EQ(row.field.Separate, 0) << row.key;
            }
        }
        EXPECT_EQ(layout.size(), n);
        EXPECT_EQ(keys.size(), n) << "a key twice";
    }
}

TEST(FormLayouts, PlaceEachFieldAsTheFormHasIt) {
    struct Case {
        FormKind kind;
        const char* key;
        double x, y, size, pitch;
        FieldType type;
    };
    // In the samples below, Split rows have a pitch of 13.9 and leave their centavos to a Plain
    // neighbour, as row14 at X 384 does with row14_1 at X 553. Format rows have pitch 0 and hold
    // the whole amount in one box.
    const auto P = FieldType::Plain, S = FieldType::Split, F = FieldType::Format;
    // The samples take both ends of a run of rows, so a slip in the spacing between them shows.
    // The 1604-C months stand 13 points apart: jan4 at Y 380, jul3 at 380 + 6 * 13 = 458, dec4 at
    // 380 + 11 * 13 = 523, and the total one step lower at 536.
    const Case cases[] = {
        {FormKind::BIR1601C, "date", 49, 110, 12, 14, P},
        {FormKind::BIR1601C, "numberOfSheets", 438, 110, 12, 13, P},
        {FormKind::BIR1601C, "rdo", 538, 141, 12, 13.9, P},
        {FormKind::BIR1601C, "taxReliefN", 217, 259, 12, 0, P},
        {FormKind::BIR1601C, "row14", 384, 289, 12, 13.9, S},
        {FormKind::BIR1601C, "row14_1", 553, 289, 12, 13.9, P},
        {FormKind::BIR1601C, "row25", 384, 468, 12, 13.9, S},
        {FormKind::BIR1601C, "row36", 384, 641, 12, 13.9, S},
        {FormKind::BIR1601C, "row36_1", 553, 641, 12, 13.9, P},
        {FormKind::BIR1604C, "year", 170, 118, 13, 18, P},
        {FormKind::BIR1604C, "tin4", 400, 153, 12, 13, P},
        {FormKind::BIR1604C, "row12_1", 359, 325, 12, 13.7, P},
        {FormKind::BIR1604C, "jan1", 110, 380, 11, 0, P},
        {FormKind::BIR1604C, "jan4", 465, 380, 11, 0, F},
        {FormKind::BIR1604C, "jul3", 350, 458, 11, 0, P},
        {FormKind::BIR1604C, "dec4", 465, 523, 11, 0, F},
        {FormKind::BIR1604C, "total", 465, 536, 11, 0, F},
        {FormKind::BIR2316, "periodend", 502, 95, 12, 18, P},
        {FormKind::BIR2316, "employeeName", 44, 149, 11, 0, P},
        {FormKind::BIR2316, "dateofbirth", 47, 250, 12, 12.5, P},
        {FormKind::BIR2316, "prevEmployerTin4", 232, 423, 12, 13.5, P},
        {FormKind::BIR2316, "employerMain", 115, 395, 12, 0, P},
        // Addresses in two lines of 7 points within the box of one.
        {FormKind::BIR2316, "employerAddress", 44, 376.5, 7, 0, P},
        {FormKind::BIR2316, "employerAddress2", 44, 384.5, 7, 0, P},
        {FormKind::BIR2316, "employeeAddress2", 44, 182.5, 7, 0, P},
        {FormKind::BIR2316, "prevEmployerAddress2", 44, 480, 7, 0, P},
        {FormKind::BIR2316, "row19", 205, 501, 12, 0, F},
        {FormKind::BIR2316, "row28", 205, 691, 12, 0, F},
        {FormKind::BIR2316, "row29", 474, 140, 12, 0, F},
        {FormKind::BIR2316, "row43", 474, 424, 1, 0, F},
        {FormKind::BIR2316, "row44B", 474, 467, 12, 0, F},
        {FormKind::BIR2316, "row52", 474, 651, 12, 0, F},
    };
    for (const auto& c : cases) {
        // The pointer is used after the search loop has ended, so LayoutOf must hand out a table
        // that lives on. A table returned by value would be gone by the time the checks below read
        // it.
        const taxforms::PdfObj* f = nullptr;
        for (const auto& row : taxforms::LayoutOf(c.kind))
            if (row.key == c.key) f = &row.field;
        // This has to be fatal, since the next lines dereference f. A key that is missing
        // therefore ends the test and leaves the later samples unchecked.
        ASSERT_NE(f, nullptr) << c.key;
        // The doubles are compared exactly, without a tolerance, so the table has to hold the very
        // values written here and not sums that merely come close to them.
        EXPECT_EQ(f->X, c.x) << c.key;
        EXPECT_EQ(f->Y, c.y) << c.key;
        EXPECT_EQ(f->Size, c.size) << c.key;
        EXPECT_EQ(f->Separate, c.pitch) << c.key;
        EXPECT_EQ(f->Type, c.type) << c.key;
    }
    // Every 1601-C item from 14 to 36 has its amount and its centavos.
    taxforms::BIR1601C form;
    // These are 23 items with two keys each, so 46 of the 66 keys of the 1601-C are covered by
    // name here.
    for (int item = 14; item <= 36; ++item) {
        const auto key = "row" + std::to_string(item);
        ASSERT_TRUE(form.DataMap().contains(key)) << key;
        ASSERT_TRUE(form.DataMap().contains(key + "_1")) << key;
    }
}

TEST(FormLayouts, NameTheirFormsAndTemplates) {
    EXPECT_EQ(taxforms::FormKindOf("BIR1601C"), FormKind::BIR1601C);
    EXPECT_EQ(taxforms::FormKindOf("BIR1604C"), FormKind::BIR1604C);
    EXPECT_EQ(taxforms::FormKindOf("BIR2316"), FormKind::BIR2316);
    // The lookup takes the whole name in its exact case. The longer name on the next line begins
    // with a known one, so a match by prefix would wrongly answer BIR1604C for it.
    EXPECT_EQ(taxforms::FormKindOf("bir1601c"), std::nullopt);
    EXPECT_EQ(taxforms::FormKindOf("BIR1604CALPHALIST"), std::nullopt);
    EXPECT_EQ(taxforms::TemplateOf(FormKind::BIR1601C).file, "1601C.pdf");
    EXPECT_EQ(taxforms::TemplateOf(FormKind::BIR1601C).pages, 2);
    EXPECT_EQ(taxforms::TemplateOf(FormKind::BIR1604C).file, "1604CJan2018Final.pdf");
    EXPECT_EQ(taxforms::TemplateOf(FormKind::BIR2316).file, "BIR2316.pdf");
}

}  // namespace
}  // namespace tolva::test
