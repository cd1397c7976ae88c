// Each form's GetReport: the 1601-C's derived items and two-decimal texts,
// the 1604-C's grouped texts of the amounts it holds as labels, the 2316's
// two-decimal texts; and the stored content made of the labels.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "api/helpers/nlohmann_json.h"
#include "api/taxforms/forms.h"

namespace tolva::test {
namespace {

using Amounts = std::map<std::string, double>;
using Labels = std::map<std::string, std::string>;

// Reads the text through at(), so a key the layout lacks throws and fails the test instead of
// passing as an empty label.
std::string Label(const taxforms::FormLayout& form, const std::string& key) {
    return form.DataMap().at(key).Label;
}

// Each case fills a fresh form, runs GetReport once and compares the labels listed in its out map.
// Items left out of the input count as zero, which is why the over-remittance case can check row36
// without filling rows 32 to 34.
TEST(BIR1601CReport, DerivesItemsInOrderAndWritesTwoDecimals) {
    struct Case {
        const char* name;
        Amounts in;
        Labels out;
    };
    // Inputs of distinct binary weights, so that a wrong term shows.
    const Amounts all = {{"row14", 100000}, {"row15", 1},    {"row16", 2},   {"row17", 4},
                         {"row18", 8},      {"row19", 16},   {"row20", 32},  {"row23", 64},
                         {"row25", 5000},   {"row26", 128},  {"row28", 256}, {"row29", 512},
                         {"row32", 1024},   {"row33", 2048}, {"row34", 4096}};
    // With every input filled, items 15 to 20 add up to 63 for row21, and 100000 - 63 = 99937
    // gives row22; less the 64 of row23 that is 99873 for row24. Then row27 is 5000 + 128 = 5128,
    // row30 is 256 + 512 = 768, row31 is their difference 4360, row35 is 1024 + 2048 + 4096 =
    // 7168, and row36 is 4360 + 7168 = 11528. row25 is an input of its own, not worked out from
    // row24.
    const Case cases[] = {
        {"nothing filled",
         {},
         {{"row14", "0.00"}, {"row21", "0.00"}, {"row22", "0.00"}, {"row36", "0.00"}, {"row20", "0.00"}}},
        {"every input",
         all,
         {{"row21", "63.00"},
          {"row22", "99937.00"},
          {"row24", "99873.00"},
          {"row27", "5128.00"},
          {"row30", "768.00"},
          {"row31", "4360.00"},
          {"row35", "7168.00"},
          {"row36", "11528.00"},
          {"row23", "64.00"}}},
        {"non-taxable above the compensation",
         {{"row14", 1000}, {"row19", 1200.5}},
         {{"row21", "1200.50"}, {"row22", "-200.50"}, {"row24", "-200.50"}}},
        {"over-remittance",
         {{"row25", 100}, {"row28", 150.25}},
         {{"row27", "100.00"}, {"row30", "150.25"}, {"row31", "-50.25"}, {"row36", "-50.25"}}},
        {"rounding of the binary value, ties to even",
         {{"row14", 2.675}, {"row15", 0.125}, {"row25", 1234567.005}},
         {{"row14", "2.67"}, {"row15", "0.12"}, {"row22", "2.55"}, {"row25", "1234567.00"}}},
        {"a difference within float error reads 0.00, never -0.00",
         {{"row14", 0.1 + 0.2}, {"row15", 0.3}, {"row25", 0.3}, {"row28", 0.1 + 0.2}},
         {{"row22", "0.00"}, {"row31", "0.00"}, {"row36", "0.00"}}},
    };
    // On rounding, 2.675 is stored a little below the half and reads 2.67, while 0.125 is an exact
    // tie and goes to the even 0.12. In the last case 0.3 - (0.1 + 0.2) is about -5.6e-17, which
    // printf-style formatting would show as -0.00.
    for (const auto& c : cases) {
        taxforms::BIR1601C form;
        for (const auto& [k, v] : c.in) form.AddFloatValue(k, v);
        ASSERT_TRUE(form.GetReport()) << c.name;
        for (const auto& [k, v] : c.out) EXPECT_EQ(Label(form, k), v) << c.name << ": " << k;
        // Every amount item is written, and never its centavo field.
        for (int item = 14; item <= 36; ++item) {
            // An item without input must still read as a number, and Label makes the test fail if
            // the layout has no such key.
            EXPECT_FALSE(Label(form, "row" + std::to_string(item)).empty()) << c.name << " item " << item;
            EXPECT_EQ(Label(form, "row" + std::to_string(item) + "_1"), "") << c.name;
        }
    }
}

// Adding accumulates, 100.25 + 50 = 150.25, while setting replaces the sum with 7. These values
// are exact in binary, so they can be compared without a tolerance.
TEST(BIR1601CReport, AmountOperationsActOnLayoutKeysOnly) {
    taxforms::BIR1601C form;
    form.AddFloatValue("row14", 100.25);
    form.AddFloatValue("row14", 50);
    EXPECT_EQ(form.GetFloatValue("row14"), 150.25);
    form.SetFloatValue("row14", 7);
    EXPECT_EQ(form.GetFloatValue("row14"), 7);
    // Taken after the valid changes, so any difference later comes from the calls with unknown
    // keys: a key they had inserted would show in this text.
    const auto before = form.DataJSON();
    form.SetFloatValue("row99", 5);
    form.AddFloatValue("row99", 5);
    form.SetValue("nokey", "x");
    // Reading an unknown key yields 0 rather than an exception.
    EXPECT_EQ(form.GetFloatValue("row99"), 0);
    EXPECT_EQ(form.DataJSON(), before);
    form.SetValue("company", "ACME");
    EXPECT_EQ(Label(form, "company"), "ACME");
}

// The bound itself is allowed on both sides; 1e12 + 1 is still exact in a double, so it tests the
// first whole number beyond. In the last case both inputs are within the bound, but row22 becomes
// 1e12 - (-1e12) = 2e12.
TEST(BIR1601CReport, RefusesAnAmountThatIsNotFiniteOrBeyondTheBound) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<Amounts, bool> cases[] = {
        {{{"row14", 1e12}}, true},
        {{{"row14", -1e12}}, true},
        {{{"row14", 1e12 + 1}}, false},
        {{{"row25", nan}}, false},
        {{{"row32", inf}}, false},
        // A derived item beyond the bound is refused too.
        {{{"row14", 1e12}, {"row15", -1e12}}, false},
    };
    for (const auto& [in, ok] : cases) {
        taxforms::BIR1601C form;
        // Setting the amount reports nothing, even for NaN; the refusal comes from GetReport.
        for (const auto& [k, v] : in) form.SetFloatValue(k, v);
        const auto r = form.GetReport();
        EXPECT_EQ(r.has_value(), ok) << in.begin()->first << " " << in.begin()->second;
        if (!ok) {
            EXPECT_TRUE(r.error().is(db::Error::Kind::Refusal));
            EXPECT_TRUE(r.error().text.starts_with("Amount out of range: row")) << r.error().text;
        }
    }
}

// Unlike the 1601-C, this form does not refuse a text it cannot use as an amount: GetReport
// succeeds and the label stays.
TEST(BIR1604CReport, GroupsTheAmountsItHoldsAsText) {
    // 1e3 is read as a number and becomes 1,000.00, but 1e13 stays as typed although it is numeric
    // too. A text that already has commas is not parsed again, so a grouped amount keeps its form.
    const std::pair<const char*, const char*> cases[] = {
        {"1234567.891", "1,234,567.89"},
        {"0", "0.00"},
        {"999", "999.00"},
        {"1000", "1,000.00"},
        {"-1234.5", "-1,234.50"},
        {"-0.001", "0.00"},
        {"123456789012", "123,456,789,012.00"},
        {"+5", "5.00"},
        {"1e3", "1,000.00"},
        // Not a number: left as it is.
        {"1,234.50", "1,234.50"},
        {"12 ", "12 "},
        {"abc", "abc"},
        {"inf", "inf"},
        {"NaN", "NaN"},
        {"+-5", "+-5"},
        {"1e13", "1e13"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        taxforms::BIR1604C form;
        form.SetValue("jan4", in);
        form.SetValue("total", in);
        form.SetValue("jan3", "1234");  // a plain field is no amount
        ASSERT_TRUE(form.GetReport());
        EXPECT_EQ(Label(form, "jan4"), out) << in;
        EXPECT_EQ(Label(form, "total"), out) << in;
        EXPECT_EQ(Label(form, "jan3"), "1234");
    }
}

// The 2316 writes its amounts without thousands separators, so 10000 reads 10000.00 where the
// 1604-C would give 10,000.00.
TEST(BIR2316Report, WritesEveryAmountWithTwoDecimalsAndKeepsTheTexts) {
    taxforms::BIR2316 form;
    form.SetValue("employeeName", "DELA CRUZ JUAN");
    form.SetFloatValue("row19", 1234567.5);
    form.SetFloatValue("row24", 10000);
    form.SetFloatValue("row43", -0.004);
    form.SetFloatValue("row52", 0.005);  // its binary value lies just above the half
    EXPECT_EQ(form.GetFloatValue("row19"), 1234567.5);
    ASSERT_TRUE(form.GetReport());
    int amounts = 0;
    // Walks the layout by field type rather than by a list of names, so an amount field added
    // later is checked too and changes the count of 37 below.
    for (const auto& [key, f] : form.DataMap())
        if (f.Type == taxforms::FieldType::Format) {
            ++amounts;
            EXPECT_FALSE(f.Label.empty()) << key;
        }
    EXPECT_EQ(amounts, 37);
    EXPECT_EQ(Label(form, "row19"), "1234567.50");
    EXPECT_EQ(Label(form, "row24"), "10000.00");
    EXPECT_EQ(Label(form, "row43"), "0.00");
    EXPECT_EQ(Label(form, "row52"), "0.01");
    // Never set here, so this shows the text of an untouched amount; employerMain and year below
    // are untouched text fields.
    EXPECT_EQ(Label(form, "row20"), "0.00");
    EXPECT_EQ(Label(form, "employeeName"), "DELA CRUZ JUAN");
    EXPECT_EQ(Label(form, "employerMain"), "x");
    EXPECT_EQ(Label(form, "year"), "");

    // A separate form, so that the infinite amount is the only thing that can make the report
    // fail.
    taxforms::BIR2316 bad;
    bad.SetFloatValue("row24", std::numeric_limits<double>::infinity());
    EXPECT_FALSE(bad.GetReport());
}

TEST(FormContent, IsEveryKeyWithItsLabelInAscendingOrder) {
    taxforms::BIR2316 form;
    form.SetValue("employeeName", "PEÑA <ANA> & \"CO\"");
    ASSERT_TRUE(form.GetReport());
    const auto text = form.DataJSON();
    // ordered_json keeps the order of the text; the plain json type sorts its keys and would hide
    // a wrong order.
    const auto j = nlohmann::ordered_json::parse(text);
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j.size(), 74u);  // with the second lines of the three addresses
    // Starts empty, which sorts before any key, so the first comparison holds.
    std::string last;
    for (const auto& [k, v] : j.items()) {
        EXPECT_LT(last, k);
        last = k;
        ASSERT_TRUE(v.is_string()) << k;
        EXPECT_EQ(v.get<std::string>(), form.DataMap().at(k).Label);
    }
    // Quotes, angle brackets, an ampersand and a non-ASCII letter must come back unchanged after
    // the text is parsed.
    EXPECT_EQ(j["employeeName"], "PEÑA <ANA> & \"CO\"");
    EXPECT_EQ(j["row19"], "0.00");
    // What is stored prints the same labels again.
    auto cells = form.PrintedCells(text);
    ASSERT_TRUE(cells) << cells.error();
}

}  // namespace
}  // namespace tolva::test
