// The printed PDF as the system's PDF tools read it: page size and count, and
// where the words stand; and the refusals that leave no PDF.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/taxforms/forms.h"
#include "tests/support/pdf_tools.h"

namespace tolva::test {
namespace {

using taxforms::FormKind;

// pdftotext writes positions with a few decimals.
constexpr double kNear = 0.05;

// A failed print is reported here but does not stop the test: the caller gets an empty string, and
// its own checks then run on that.
std::string Pdf(FormKind kind, const std::string& json, const taxforms::FormAssets& assets) {
    db::Result<std::string> pdf;
    switch (kind) {
        case FormKind::BIR1601C:
            pdf = taxforms::BIR1601C().GetOutput(json, assets);
            break;
        case FormKind::BIR1604C:
            pdf = taxforms::BIR1604C().GetOutput(json, assets);
            break;
        case FormKind::BIR2316:
            pdf = taxforms::BIR2316().GetOutput(json, assets);
            break;
    }
    EXPECT_TRUE(pdf) << pdf.error();
    return pdf ? *pdf : std::string();
}

// The same text can stand in several places, such as the digit 5 of two amounts, so one match
// within kNear on both axes is enough. A miss is recorded without ending the test, and the
// remaining words are still checked.
void ExpectWordAt(const std::vector<PdfWord>& words, const std::string& text, double x, double y,
                  int page = 1) {
    for (const auto& w : WordsOf(words, text, page))
        if (std::abs(w.x - x) < kNear && std::abs(w.y - y) < kNear) return;
    ADD_FAILURE() << "no '" << text << "' at " << x << ", " << y << " on page " << page;
}

TEST(FormPdf, The1601CSplitsAmountsOverTwoA4Pages) {
    const auto& assets = taxforms::ShippedFormAssets();
    const std::string pdf =
        Pdf(FormKind::BIR1601C, R"({"row14":"1234.50","row15":"-5.00","company":"PEÑA"})", assets);
    const auto info = ReadPdfInfo(pdf);
    EXPECT_EQ(info.pages, 2);
    EXPECT_EQ(info.width, 595);
    EXPECT_EQ(info.height, 842);

    const auto words = ReadPdfWords(pdf);
    const double p = 13.9;
    // "1234" fills the last four of 11 boxes, which leaves seven empty: 384 + 7 * 13.9 = 481.3.
    // The centavos "50" start at the first box of their own field, X 553.
    ExpectWordAt(words, "1", 481.3, 289);
    ExpectWordAt(words, "2", 481.3 + p, 289);
    ExpectWordAt(words, "3", 481.3 + 2 * p, 289);
    ExpectWordAt(words, "4", 481.3 + 3 * p, 289);
    ExpectWordAt(words, "5", 553, 289);
    ExpectWordAt(words, "0", 553 + p, 289);
    // The minus in box 10, the digit in box 11.
    ExpectWordAt(words, "-", 384 + 9 * p, 314);
    ExpectWordAt(words, "5", 384 + 10 * p, 314);
    ExpectWordAt(words, "Ñ", 21 + 2 * p, 168);
    // The second page is the template's alone.
    for (const auto& w : words)
        if (w.page == 2) {
            // The company and the amounts set above print at Y 168 and lower on the page, so any
            // of them landing on page 2 would break this limit.
            EXPECT_TRUE(w.y < 40) << "'" << w.text << "' on page 2";
        }
    // Without this check a blank or unread second page would pass, as the loop above would find
    // nothing to test.
    EXPECT_FALSE(WordsOf(words, "1601-C", 2).empty());
}

TEST(FormPdf, The1604CPrintsGroupedAmountsRightAligned) {
    taxforms::BIR1604C form;
    // The text is stored ungrouped with three decimals and is expected on paper as "1,234,567.89".
    // Those 12 characters count 7 points each, so the amount starts at 465 + 98 - 84 = 479.
    form.SetValue("jan4", "1234567.891");
    form.SetValue("jan1", "02/10/2023");
    ASSERT_TRUE(form.GetReport());
    const std::string pdf = Pdf(FormKind::BIR1604C, form.DataJSON(), taxforms::ShippedFormAssets());
    const auto info = ReadPdfInfo(pdf);
    EXPECT_EQ(info.pages, 1);
    EXPECT_EQ(info.width, 595);
    EXPECT_EQ(info.height, 842);
    const auto words = ReadPdfWords(pdf);
    ExpectWordAt(words, "1,234,567.89", 479, 380);
    ExpectWordAt(words, "02/10/2023", 110, 380);
}

TEST(FormPdf, The2316PrintsItsFixedMarkAndAmounts) {
    taxforms::BIR2316 form;
    // The 2316 prints its amounts without grouping: "1234567.50" has 10 characters, which puts its
    // start at 474 + 98 - 70 = 502.
    form.SetFloatValue("row29", 1234567.5);
    form.SetValue("employeeName", "PEÑA MARIA");
    ASSERT_TRUE(form.GetReport());
    const std::string pdf = Pdf(FormKind::BIR2316, form.DataJSON(), taxforms::ShippedFormAssets());
    EXPECT_EQ(ReadPdfInfo(pdf).pages, 1);
    const auto words = ReadPdfWords(pdf);
    ExpectWordAt(words, "1234567.50", 502, 140);
    // row19 was never set. Its zero comes from the form object's own data, since printing "{}"
    // directly gives the fixed mark alone.
    ExpectWordAt(words, "0.00", 205 + 98 - 28, 501);
    ExpectWordAt(words, "x", 115, 395);
    ExpectWordAt(words, "PEÑA", 44, 149);
}

TEST(FormPdf, RenderAnswersThePdfInBase64) {
    auto b64 = taxforms::RenderPdf(FormKind::BIR2316, "{}");
    ASSERT_TRUE(b64) << b64.error();
    ASSERT_EQ(b64->size() % 4, 0u);
    // Four Base64 characters decode to three bytes. EVP_DecodeBlock writes full groups and counts
    // the padding too, so up to two zero bytes can remain after the end of the PDF.
    std::string bytes(b64->size() / 4 * 3, '\0');
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                        reinterpret_cast<const unsigned char*>(b64->data()), static_cast<int>(b64->size()));
    // Malformed Base64 gives -1 and an empty input gives 0, so both fail here.
    ASSERT_GT(n, 0);
    EXPECT_TRUE(bytes.starts_with("%PDF-"));
    EXPECT_EQ(ReadPdfInfo(bytes).pages, 1);
}

TEST(FormPdf, PrintsFromSeveralThreadsAtOnce) {
    // Each print has its own document, font and template copy: nothing shared.
    constexpr int kThreads = 6;
    // The vector gets its full size before a thread starts, and each thread writes only the
    // element of its own index. That is why no lock is needed; growing it inside the threads would
    // move elements under the others.
    std::vector<std::string> pdfs(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&pdfs, i] {
            // This relies on the enum's values being 0 to 2 with BIR1601C first, as does the page
            // count expected at the end. Six threads give two for each form.
            const auto kind = static_cast<FormKind>(i % 3);
            for (int k = 0; k < 3; ++k) {
                // One content serves all three forms, because a layout passes over the keys it
                // lacks.
                auto b64 = taxforms::RenderPdf(kind, R"({"row14":"1.00","jan4":"1.00","row19":"1.00"})");
                pdfs[i] = b64 ? *b64 : std::string();
            }
        });
    // The results are read only after every thread has ended. The checks are made here on the main
    // thread, where a failed print shows up as an empty string that decodes to 0 bytes.
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        std::string bytes(pdfs[i].size() / 4 * 3, '\0');
        const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                      reinterpret_cast<const unsigned char*>(pdfs[i].data()),
                                      static_cast<int>(pdfs[i].size()));
        ASSERT_GT(n, 0) << i;
        EXPECT_EQ(ReadPdfInfo(bytes).pages, i % 3 == 0 ? 2 : 1) << i;
    }
}

// A text the writer cannot set refuses the print, naming its field, rather
// than leaving an amount out (or handing the library malformed text).
TEST(FormPdf, ATextTheWriterCannotSetRefusesThePrint) {
    const auto& assets = taxforms::ShippedFormAssets();
    const std::string tpl(*assets.file("BIR2316.pdf")), font(*assets.file("arial.ttf"));
    // In order: bytes that UTF-8 never uses, a two-byte letter cut short, an encoded surrogate, an
    // overlong form of zero, and a zero byte within the text. The last needs its length of 3
    // spelled out, or the string would end at the zero; its literal is split so that "\0" and "2"
    // are not read as one octal escape.
    const std::string bad[] = {"\xff\xfe", "12\xc3", "\xed\xa0\x80", "\xe0\x80\x80",
                               std::string("1\0"
                                           "2",
                                           3)};
    for (const auto& text : bad) {
        // The first cell is printable and the second is not, which shows that one bad text refuses
        // the whole print and that the message names the right field.
        auto pdf = taxforms::WriteFormPdf(
            tpl, 1, font, {taxforms::TextCell{205, 501, 12, "1.00", "row19"}, {474, 140, 12, text, "row29"}});
        ASSERT_FALSE(pdf) << text;
        EXPECT_EQ(pdf.error().text, "Form cannot be printed: the text of row29 cannot be set") << text;
    }
    // Letters beyond ASCII, and beyond the first 65,536 characters, print.
    auto pdf = taxforms::WriteFormPdf(tpl, 1, font,
                                      {{474, 140, 12,
                                        "PE\xc3\x91"
                                        "A \xf0\x9f\x98\x80",
                                        "row29"}});
    // Only success is checked, not the shape of the glyphs. The literal is split after \x91
    // because the A that follows is a hex digit and would be taken into the escape.
    EXPECT_TRUE(pdf) << pdf.error();
}

TEST(FormPdf, BadContentOrABrokenFileAnswersAnErrorAndNoPdf) {
    const auto& shipped = taxforms::ShippedFormAssets();
    // The shipped files with one replaced, or left out (nullopt).
    auto with = [&shipped](const std::string& name, std::optional<std::string> bytes) {
        // The change is made on a copy, so the shipped files stay intact for the other cases.
        taxforms::FormAssets a = shipped;
        if (bytes)
            a.files[name] = *bytes;
        else
            a.files.erase(name);
        return a;
    };
    struct Case {
        const char* what;
        FormKind kind;
        std::string json;
        taxforms::FormAssets assets;
        // Only the beginning of the message is compared, as the reason that follows the colon may
        // come from a library. An empty value matches any text, which is why the loop also asks
        // for a message that is not empty.
        std::string starts;
    };
    const Case cases[] = {
        {"a number", FormKind::BIR1601C, R"({"row14":1234.5})", shipped, "json: cannot unmarshal number"},
        {"not JSON", FormKind::BIR2316, "{", shipped, ""},
        {"no template", FormKind::BIR1604C, "{}", with("1604CJan2018Final.pdf", std::nullopt),
         "Form file not found: 1604CJan2018Final.pdf"},
        {"no font", FormKind::BIR2316, "{}", with("arial.ttf", std::nullopt),
         "Form file not found: arial.ttf"},
        {"broken template", FormKind::BIR1601C, "{}", with("1601C.pdf", "%PDF-1.4 broken"),
         "Form template cannot be read: "},
        {"empty template", FormKind::BIR2316, "{}", with("BIR2316.pdf", ""),
         "Form template cannot be read: "},
        {"a one-page 1601-C template", FormKind::BIR1601C, "{}",
         with("1601C.pdf", shipped.files.at("BIR2316.pdf")), "Form template has fewer than 2 pages"},
        {"broken font", FormKind::BIR2316, "{}", with("arial.ttf", "not a font"),
         "Form font cannot be used: "},
    };
    // Each case spoils one thing and leaves the rest in order, so the message can be tied to its
    // cause. The one-page case uses the 2316 template, a readable PDF that fails only because the
    // 1601-C needs two pages.
    for (const auto& c : cases) {
        auto b64 = taxforms::RenderPdf(c.kind, c.json, c.assets);
        ASSERT_FALSE(b64) << c.what;
        EXPECT_TRUE(b64.error().is(db::Error::Kind::Refusal)) << c.what;
        EXPECT_TRUE(b64.error().text.starts_with(c.starts)) << c.what << ": " << b64.error().text;
        EXPECT_FALSE(b64.error().text.empty()) << c.what;
    }
}

}  // namespace
}  // namespace tolva::test
