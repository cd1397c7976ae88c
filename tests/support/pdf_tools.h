// What the PDF tools of the system (poppler's pdfinfo and pdftotext) read in
// a PDF: its pages and page size, and each word with its box (pdftotext
// -bbox).
#pragma once

#include <string>
#include <vector>

namespace tolva::test {

struct PdfInfo {
    int pages = 0;
    double width = 0;
    double height = 0;
    std::string title;
};

struct PdfWord {
    int page = 0;  // from 1
    double x = 0;  // left edge, points from the page's left
    double y = 0;  // top, points from the page's top
    std::string text;
    double right = 0;   // right edge
    double bottom = 0;  // bottom edge
};

PdfInfo ReadPdfInfo(const std::string& pdf);
std::vector<PdfWord> ReadPdfWords(const std::string& pdf);

// The words of a page whose text is `text`.
std::vector<PdfWord> WordsOf(const std::vector<PdfWord>& words, const std::string& text, int page = 1);

}  // namespace tolva::test
