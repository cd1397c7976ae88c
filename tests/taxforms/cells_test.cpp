// Where a stored content prints: the "split" rule of the 1601-C amounts, the
// "format" rule of the 1604-C and 2316 amounts, one cell per character of a
// pitched field, and the decoding of the stored content.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/taxforms/forms.h"

namespace tolva::test {
namespace {

using taxforms::TextCell;

struct Expect {
    std::string text;
    double x, y;
    int size = 12;
};

std::vector<TextCell> CellsAt(const std::vector<TextCell>& cells, double y) {
    std::vector<TextCell> out;
    for (const auto& c : cells)
        if (c.y == y) out.push_back(c);
    return out;
}

void ExpectCells(const std::vector<TextCell>& got, const std::vector<Expect>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    // Cells of one line come out left to right within each field, fields in key order.
    for (size_t i = 0; i < want.size(); ++i) {
        bool found = false;
        for (const auto& c : got)
            if (c.text == want[i].text && std::abs(c.x - want[i].x) < 1e-9 && c.y == want[i].y &&
                c.size == want[i].size)
                found = true;
        EXPECT_TRUE(found) << what << ": '" << want[i].text << "' at " << want[i].x;
    }
}

TEST(FormCells, SplitAmountsFillTheIntegerBoxesFromTheRight) {
    struct Case {
        const char* label;
        std::vector<Expect> cells;  // on the line of item 14 (Y 289)
    };
    const double p = 13.9;
    const Case cases[] = {
        {"1234.50",
         {{"1", 384 + 7 * p, 289},
          {"2", 384 + 8 * p, 289},
          {"3", 384 + 9 * p, 289},
          {"4", 384 + 10 * p, 289},
          {"5", 553, 289},
          {"0", 553 + p, 289}}},
        {"-5.00", {{"-", 384 + 9 * p, 289}, {"5", 384 + 10 * p, 289}, {"0", 553, 289}, {"0", 553 + p, 289}}},
        // No point, or two: printed from the first box, the centavos untouched.
        {"0", {{"0", 384, 289}}},
        {"1.2.3",
         {{"1", 384, 289},
          {".", 384 + p, 289},
          {"2", 384 + 2 * p, 289},
          {".", 384 + 3 * p, 289},
          {"3", 384 + 4 * p, 289}}},
        {"", {}},
        // Longer than the 11 boxes: starts left of the first one.
        {"123456789012.00",
         {{"1", 384 - p, 289},
          {"2", 384, 289},
          {"2", 384 + 10 * p, 289},
          {"0", 553, 289},
          {"0", 553 + p, 289},
          {"3", 384 + p, 289},
          {"4", 384 + 2 * p, 289},
          {"5", 384 + 3 * p, 289},
          {"6", 384 + 4 * p, 289},
          {"7", 384 + 5 * p, 289},
          {"8", 384 + 6 * p, 289},
          {"9", 384 + 7 * p, 289},
          {"0", 384 + 8 * p, 289},
          {"1", 384 + 9 * p, 289}}},
        // Alignment counts bytes, the pitch characters: "Ñ" is two bytes, one box.
        {"Ñ5.10", {{"Ñ", 384 + 8 * p, 289}, {"5", 384 + 9 * p, 289}, {"1", 553, 289}, {"0", 553 + p, 289}}},
    };
    for (const auto& c : cases) {
        taxforms::BIR1601C form;
        const std::string json = std::string(R"({"row14":")") + c.label + R"(","row14_1":"99"})";
        auto cells = form.PrintedCells(json);
        ASSERT_TRUE(cells) << cells.error();
        std::vector<Expect> want = c.cells;
        // Without a split the centavo field keeps the stored text.
        if (std::string(c.label).find('.') == std::string::npos || std::string(c.label) == "1.2.3")
            want.insert(want.end(), {{"9", 553, 289}, {"9", 553 + p, 289}});
        ExpectCells(CellsAt(*cells, 289), want, c.label);
    }
}

TEST(FormCells, FormatAmountsEndAtTheRightOfTheirBox) {
    struct Case {
        taxforms::FormKind kind;
        const char* key;
        const char* label;
        Expect cell;
    };
    const Case cases[] = {
        {taxforms::FormKind::BIR1604C, "jan4", "1,234.50", {"1,234.50", 465 + 98 - 56, 380, 11}},
        {taxforms::FormKind::BIR1604C, "jan4", "1,234,567.89", {"1,234,567.89", 479, 380, 11}},
        {taxforms::FormKind::BIR1604C,
         "total",
         "123,456,789,012.00",
         {"123,456,789,012.00", 465 + 98 - 126, 536, 11}},
        {taxforms::FormKind::BIR2316, "row29", "1234567.50", {"1234567.50", 502, 140, 12}},
        {taxforms::FormKind::BIR2316, "row43", "0.00", {"0.00", 474 + 98 - 28, 424, 1}},
        // Two bytes of "ñ" count twice.
        {taxforms::FormKind::BIR2316, "row19", "ñ1", {"ñ1", 205 + 98 - 21, 501, 12}},
    };
    for (const auto& c : cases) {
        const std::string json = std::string("{\"") + c.key + "\":\"" + c.label + "\"}";
        auto cells = c.kind == taxforms::FormKind::BIR1604C ? taxforms::BIR1604C().PrintedCells(json)
                                                            : taxforms::BIR2316().PrintedCells(json);
        ASSERT_TRUE(cells) << cells.error();
        ExpectCells(CellsAt(*cells, c.cell.y), {c.cell}, c.label);
    }
}

TEST(FormCells, PitchedFieldsPrintACellPerCharacter) {
    taxforms::BIR1601C form;
    auto cells = form.PrintedCells(R"({"company":"PEÑA","amendedN":"x","row14":"1.00"})");
    ASSERT_TRUE(cells) << cells.error();
    const double p = 13.9;
    ExpectCells(CellsAt(*cells, 168),
                {{"P", 21, 168}, {"E", 21 + p, 168}, {"Ñ", 21 + 2 * p, 168}, {"A", 21 + 3 * p, 168}},
                "company");
    ExpectCells(CellsAt(*cells, 110), {{"x", 228, 110}}, "amendedN");
}

TEST(FormCells, AFreshLayoutTakesTheStoredTextsAndIgnoresOtherMembers) {
    // An empty content prints the fixed labels alone.
    auto fixed = taxforms::BIR2316().PrintedCells("{}");
    ASSERT_TRUE(fixed);
    ExpectCells(*fixed, {{"x", 115, 395}}, "empty");
    auto null = taxforms::BIR2316().PrintedCells("null");
    ASSERT_TRUE(null);
    ExpectCells(*null, {{"x", 115, 395}}, "null");
    // A member the layout lacks is passed over; null reads as an empty text.
    auto other = taxforms::BIR2316().PrintedCells(R"({"nokey":"7","employerMain":null,"rdo":"050"})");
    ASSERT_TRUE(other);
    ExpectCells(*other, {{"0", 259, 149, 11}, {"5", 271, 149, 11}, {"0", 283, 149, 11}}, "others");
    // A form object prints from its table's positions however often it prints.
    taxforms::BIR1601C form;
    for (int i = 0; i < 2; ++i) {
        auto cells = form.PrintedCells(R"({"row14":"1.00"})");
        ASSERT_TRUE(cells);
        ExpectCells(CellsAt(*cells, 289), {{"1", 384 + 10 * 13.9, 289}, {"0", 553, 289}, {"0", 566.9, 289}},
                    "again");
    }
}

TEST(FormCells, ContentThatIsNotAnObjectOfTextsIsRefused) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"row14":5})", "json: cannot unmarshal number 5 into value of type string"},
        {R"({"row14":"1.00","tin1":true})", "json: cannot unmarshal bool into value of type string"},
        {R"({"row14":{"a":"b"}})", "json: cannot unmarshal object into value of type string"},
        {R"(["row14"])", "json: cannot unmarshal array into value of type map[string]string"},
        {R"("text")", "json: cannot unmarshal string into value of type map[string]string"},
        {R"({"row14":)", nullptr},
        {"", nullptr},
    };
    for (const auto& [json, message] : cases) {
        auto cells = taxforms::BIR1601C().PrintedCells(json);
        ASSERT_FALSE(cells) << json;
        EXPECT_TRUE(cells.error().is(db::Error::Kind::Refusal));
        EXPECT_FALSE(cells.error().text.empty());
        if (message) {
            EXPECT_EQ(cells.error().text, message) << json;
        }
    }
}

}  // namespace
}  // namespace tolva::test
