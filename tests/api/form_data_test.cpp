// Uploads as browsers and other clients frame them: the parameters of a
// part's Content-Disposition (and of Content-Type) read as quoted strings or
// tokens, whatever a quoted value holds.
#include "api/http/form_data.h"

#include <gtest/gtest.h>

namespace tolva::api::detail {
namespace {

TEST(FormData, DispositionParametersAreTokensOrQuotedStrings) {
    using Params = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string value;
        bool ok;
        std::string item;
        Params params;
    } cases[] = {
        {R"(form-data; name="importFile"; filename="book.xlsx")", true, "form-data",
         {{"name", "importFile"}, {"filename", "book.xlsx"}}},
        {"form-data; name=importFile", true, "form-data", {{"name", "importFile"}}},
        // What looks like a parameter inside quotes is text of the value.
        {R"(form-data; filename="x; name=importFile;"; name="other")", true, "form-data",
         {{"filename", "x; name=importFile;"}, {"name", "other"}}},
        {R"(form-data; name="a=b,c"; filename="")", true, "form-data", {{"name", "a=b,c"}, {"filename", ""}}},
        // Escapes are undone: a quote or a backslash inside, any other character as itself.
        {R"(form-data; name="say \"hi\""; filename="a\\b\c")", true, "form-data",
         {{"name", "say \"hi\""}, {"filename", "a\\bc"}}},
        {R"(form-data; filename="\"; name=evil"; name="real")", true, "form-data",
         {{"filename", "\"; name=evil"}, {"name", "real"}}},
        // Names have no case; blanks around the separators are passed over.
        {R"(Form-Data ;NAME="n" ;  FileName = "f" ;)", true, "Form-Data", {{"name", "n"}, {"filename", "f"}}},
        {"form-data;; name=n", true, "form-data", {{"name", "n"}}},
        {"form-data", true, "form-data", {}},
        // Bytes beyond ASCII travel as they are (UTF-8 names).
        {"form-data; name=\"f\"; filename=\"r\xc3\xa9sum\xc3\xa9.pdf\"", true, "form-data",
         {{"name", "f"}, {"filename", "r\xc3\xa9sum\xc3\xa9.pdf"}}},
        // An extended value is a token like any other (and not read as filename).
        {"form-data; name=f; filename*=UTF-8''a%20b", true, "form-data", {{"name", "f"}, {"filename*", "UTF-8''a%20b"}}},
        // Malformed: which value was meant is unknown.
        {R"(form-data; name="open)", false, "", {}},
        {R"(form-data; name="a"b)", false, "", {}},
        {R"(form-data; name="a" "b")", false, "", {}},
        {"form-data; name=a b", false, "", {}},
        {"form-data; name=", false, "", {}},
        {"form-data; name", false, "", {}},
        {"form-data; =x", false, "", {}},
        {"form-data; name=a/b", false, "", {}},
        {"form-data; na me=a", false, "", {}},
        {"form-data; name=\"a\x01\"", false, "", {}},
        {"form-data; name=\"a\\", false, "", {}},
        // A parameter named twice, in any case.
        {R"(form-data; name="a"; name="b")", false, "", {}},
        {R"(form-data; name="a"; NAME=b)", false, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto parsed = ParseParameterized(c.value);
        ASSERT_EQ(parsed.has_value(), c.ok);
        if (!parsed) continue;
        EXPECT_EQ(parsed->item, c.item);
        EXPECT_EQ(parsed->params, c.params);
    }
}

// Parts are keyed by the name their disposition gives, read as above; a part
// whose name cannot be told refuses the whole body.
TEST(FormData, PartsAreNamedByTheirDisposition) {
    auto body = [](const std::string& disposition) {
        return "--B\r\nContent-Disposition: " + disposition +
               "\r\nContent-Type: text/plain\r\n\r\nbytes\r\n--B\r\nContent-Disposition: form-data; "
               "name=\"note\"\r\n\r\nx\r\n--B--\r\n";
    };
    struct Case {
        std::string disposition;
        bool ok;
        std::string name, filename;
    } cases[] = {
        {R"(form-data; filename="x; name=importFile;"; name="other")", true, "other", "x; name=importFile;"},
        {R"(form-data; name="importFile"; filename="book.xlsx")", true, "importFile", "book.xlsx"},
        {R"(form-data; NAME="importFile"; FILENAME="book.xlsx")", true, "importFile", "book.xlsx"},
        {R"(form-data; name="a\"b"; filename="c\\d")", true, "a\"b", "c\\d"},
        {"form-data; name=importFile", true, "importFile", ""},
        {R"(form-data; filename="f")", false, "", ""},          // no name
        {R"(form-data; name=""; filename="f")", false, "", ""},  // an empty one
        {R"(form-data; name="a"; name="b")", false, "", ""},
        {R"(form-data; name="open)", false, "", ""},
        {R"(attachment; name="a")", false, "", ""},
        {R"(form-dataX; name="a")", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.disposition);
        std::multimap<std::string, UploadedFile> files;
        ASSERT_EQ(ParseMultipart(body(c.disposition), "B", files), c.ok);
        if (!c.ok) continue;
        ASSERT_EQ(files.size(), 2u);
        auto part = files.find(c.name);
        ASSERT_NE(part, files.end());
        EXPECT_EQ(part->second.filename, c.filename);
        EXPECT_EQ(part->second.content, "bytes");
        EXPECT_EQ(part->second.content_type, "text/plain");
        EXPECT_EQ(files.count("note"), 1u);
    }
    // Two dispositions in one part: which one names it is unknown.
    std::multimap<std::string, UploadedFile> files;
    EXPECT_FALSE(ParseMultipart(
        "--B\r\nContent-Disposition: form-data; name=a\r\nContent-Disposition: form-data; name=b\r\n\r\nx\r\n--B--",
        "B", files));
}

// Taken from the request, the body's largest part (the upload) keeps the
// body's own buffer: it is held once. The other parts, and a refused body,
// are as the body's reading gives them.
TEST(FormData, TheLargestPartKeepsTheBodysBuffer) {
    const std::string upload(1 << 20, 'u');
    const std::string text = "preamble\r\n--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n"
                             "--B\r\nContent-Disposition: form-data; name=\"importFile\"; filename=\"f.csv\"\r\n"
                             "Content-Type: text/csv\r\n\r\n" + upload +
                             "\r\n--B\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\nyz\r\n--B--\r\n";
    std::multimap<std::string, UploadedFile> read, taken;
    ASSERT_TRUE(ParseMultipart(text, "B", read));
    std::string body = text;
    const char* buffer = body.data();
    ASSERT_TRUE(SplitMultipart(std::move(body), "B", taken));
    ASSERT_EQ(taken.size(), 3u);
    for (const auto& [name, part] : read) {
        SCOPED_TRACE(name);
        auto same = taken.find(name);
        ASSERT_NE(same, taken.end());
        EXPECT_EQ(same->second.content, part.content);
        EXPECT_EQ(same->second.filename, part.filename);
        EXPECT_EQ(same->second.content_type, part.content_type);
    }
    EXPECT_EQ(taken.find("importFile")->second.content.data(), buffer);
    // cppcheck-suppress accessMoved
    EXPECT_TRUE(body.empty());

    std::string refused = "--B\r\nContent-Disposition: form-data\r\n\r\nx\r\n--B--";
    const std::string as_sent = refused;
    std::multimap<std::string, UploadedFile> none;
    EXPECT_FALSE(SplitMultipart(std::move(refused), "B", none));
    // Refused, the body was not taken: it is read as it was.
    // cppcheck-suppress accessMoved
    EXPECT_EQ(refused, as_sent);
    EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace tolva::api::detail
