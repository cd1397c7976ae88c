/*
 * Hands a PDF held in memory to poppler's command line tools and turns what they print into
 * values. ReadPdfInfo picks lines by their label, ReadPdfWords scans the markup for page and word
 * tags, and WordsOf filters that result. Both readers go through Run, which throws when a tool
 * does not end with code 0.
 */
#include "tests/support/pdf_tools.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tests/support/child_process.h"

namespace tolva::test {
namespace {

namespace fs = std::filesystem;

// A folder of its own per call: the tests run in parallel.
class Scratch {
  public:
    Scratch() {
        // mkdtemp writes the folder's real name over the X's, so it needs a writable string.
        std::string tmpl = (fs::temp_directory_path() / "tolva-pdf-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
        dir_ = tmpl;
    }
    ~Scratch() {
        std::error_code ec;
        // The error_code form keeps a failed removal from throwing out of the destructor.
        fs::remove_all(dir_, ec);
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

  private:
    fs::path dir_;
};

std::string Run(const std::string& tool, std::vector<std::string> args, const std::string& pdf) {
    // Declared before the child process, so it is destroyed after it: the folder goes only once
    // the process object that writes its output there is gone.
    Scratch s;
    const auto file = s.path("in.pdf");
    std::ofstream(file, std::ios::binary) << pdf;
    args.push_back(file);
    // The dash makes pdftotext print to standard output instead of writing a text file beside the
    // input.
    if (tool == "pdftotext") args.push_back("-");
    ChildProcess p("/usr/bin/" + tool, args, {}, s.path("out"), s.path("err"));
    auto code = p.wait(std::chrono::minutes(5));  // an outside program: minutes on a loaded machine
    // A wait that ran out holds no code, which also differs from 0 and so throws.
    if (code != 0) throw std::runtime_error(tool + " failed: " + p.err());
    return p.out();
}

std::string Unescape(std::string s) {
    const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    // The ampersand comes last, and the search moves on past each replacement, so nothing is
    // decoded twice: "&amp;lt;" becomes "&lt;", not "<".
    for (const auto& [from, to] : entities)
        for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1))
            s.replace(at, std::string_view(from).size(), to);
    return s;
}

double Attribute(const std::string& tag, const std::string& name) {
    const auto at = tag.find(name + "=\"");
    if (at == std::string::npos) throw std::runtime_error("no " + name + " in " + tag);
    // Skips the name, the equals sign and the quote: in <word xMin="56.8" the name is at 6, so the
    // number is read from 6 + 4 + 2 = 12, and strtod stops at the closing quote.
    return std::strtod(tag.c_str() + at + name.size() + 2, nullptr);
}

}  // namespace

PdfInfo ReadPdfInfo(const std::string& pdf) {
    PdfInfo info;
    const std::string out = Run("pdfinfo", {}, pdf);
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(start, end - start);
        start = end + 1;
        if (line.starts_with("Pages:")) info.pages = std::atoi(line.c_str() + 6);
        if (line.starts_with("Page size:"))
            std::sscanf(line.c_str() + 10, " %lf x %lf", &info.width, &info.height);
        if (line.starts_with("Title:")) info.title = line.substr(line.find_first_not_of(' ', 6));
    }
    return info;
}

std::vector<PdfWord> ReadPdfWords(const std::string& pdf) {
    const std::string html = Run("pdftotext", {"-bbox"}, pdf);
    std::vector<PdfWord> words;
    int page = 0;
    // A "<" inside a word arrives as "&lt;", so one found here begins markup. Words take the
    // number of the last page tag passed.
    for (size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
        if (html.compare(at, 6, "<page ") == 0) {
            ++page;
        } else if (html.compare(at, 6, "<word ") == 0) {
            const auto close = html.find('>', at);
            const auto end = html.find("</word>", close);
            const std::string tag = html.substr(at, close - at);
            words.push_back(PdfWord{page, Attribute(tag, "xMin"), Attribute(tag, "yMin"),
                                    Unescape(html.substr(close + 1, end - close - 1)), Attribute(tag, "xMax"),
                                    Attribute(tag, "yMax")});
        }
    }
    return words;
}

std::vector<PdfWord> WordsOf(const std::vector<PdfWord>& words, const std::string& text, int page) {
    std::vector<PdfWord> out;
    for (const auto& w : words)
        if (w.page == page && w.text == text) out.push_back(w);
    return out;
}

}  // namespace tolva::test
