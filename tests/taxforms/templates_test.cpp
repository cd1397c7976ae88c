// Our stand-in template pages: what the build writes beside the program, and
// the tool that writes them, which leaves an official file in their place alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "api/taxforms/form_assets.h"
#include "api/taxforms/layouts.h"
#include "tests/support/child_process.h"
#include "tests/support/pdf_tools.h"

namespace tolva::test {
namespace {

namespace fs = std::filesystem;
using taxforms::FormKind;

// The folder is joined to the file name as it is, so it must end with a slash. A failed ASSERT
// leaves only this helper, not the test that called it.
void ExpectTemplates(const std::string& folder) {
    const std::tuple<FormKind, int, const char*> forms[] = {
        {FormKind::BIR1601C, 2, "1601-C"}, {FormKind::BIR1604C, 1, "1604-C"}, {FormKind::BIR2316, 1, "2316"}};
    for (const auto& [kind, pages, number] : forms) {
        const auto& tpl = taxforms::TemplateOf(kind);
        const std::string pdf = ReadAll(folder + std::string(tpl.file));
        ASSERT_FALSE(pdf.empty()) << tpl.file;
        const auto info = ReadPdfInfo(pdf);
        EXPECT_EQ(info.pages, pages) << tpl.file;
        // In points, 72 to the inch: 612 / 72 = 8.5 and 936 / 72 = 13 inches.
        EXPECT_EQ(info.width, 612) << tpl.file;
        EXPECT_EQ(info.height, 936) << tpl.file;
        EXPECT_EQ(info.title,
                  "Template for BIR Form No. " + std::string(number) + " - not the official form");
        const auto words = ReadPdfWords(pdf);
        for (int page = 1; page <= pages; ++page) {
            // Each page has to carry the form number and the word "official" itself, so the second
            // page of the 1601-C is checked as well as the first.
            EXPECT_FALSE(WordsOf(words, number, page).empty()) << tpl.file << " page " << page;
            EXPECT_FALSE(WordsOf(words, "official", page).empty()) << tpl.file << " page " << page;
        }
    }
}

TEST(FormTemplates, TheBuildShipsThreeTemplatesAndTheFont) {
    const std::string folder = taxforms::ShippedFormFolder();
    ExpectTemplates(folder);
    const std::string font = ReadAll(folder + "arial.ttf");
    ASSERT_GT(font.size(), 4u);
    // The length is given because the bytes begin with a NUL; without it the string would be
    // empty.
    EXPECT_EQ(font.substr(0, 4), std::string("\0\1\0\0", 4)) << "a TrueType file";
    // Three templates and the font.
    EXPECT_EQ(taxforms::ShippedFormAssets().files.size(), 4u);
}

TEST(FormTemplates, TheToolWritesThemAndLeavesAnOfficialFileAlone) {
    std::string dir = (fs::temp_directory_path() / "tolva-tpl-XXXXXX").string();
    // mkdtemp replaces the X's in place, so dir holds the real folder name from here on.
    ASSERT_TRUE(::mkdtemp(dir.data()));
    const std::string folder = dir + "/forms/";
    fs::create_directories(folder);
    const std::string official = "%PDF-1.7 the official page";
    // The temporary stream is closed at the end of this statement, so the tool finds the whole
    // file.
    std::ofstream(folder + "BIR2316.pdf", std::ios::binary) << official;

    // The second run meets the templates written by the first and must succeed as well.
    for (int run = 0; run < 2; ++run) {
        ChildProcess tool(BuildDir() + "/tolva-formtemplates", {folder}, {}, dir + "/out", dir + "/err");
        ASSERT_EQ(tool.wait(std::chrono::minutes(5)), 0) << tool.err();
    }
    EXPECT_EQ(ReadAll(folder + "BIR2316.pdf"), official);
    EXPECT_EQ(ReadPdfInfo(ReadAll(folder + "1601C.pdf")).pages, 2);
    EXPECT_EQ(ReadPdfInfo(ReadAll(folder + "1604CJan2018Final.pdf")).pages, 1);
    // The error code overload keeps a failed clean-up from throwing.
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace tolva::test
