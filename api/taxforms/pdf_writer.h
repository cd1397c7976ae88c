// The PDF writer of the printed forms: texts drawn over template pages. The
// only unit that includes the PDF library's headers (they are heavy).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/db/error.h"

namespace tolva::taxforms {

// One text placed on the page: left edge `x` and top of its line `y` (the
// font's ascent), both in points from the page's top-left corner.
struct TextCell {
    double x = 0;
    double y = 0;
    int size = 0;
    std::string text;  // UTF-8
    std::string key;   // the field it prints, for the message of a refusal
};

// An A4 document: page 1 is page 1 of `template_pdf`, scaled to the page
// width with its top-left corner at the page's, with `cells` written on it in
// the TrueType font `font_ttf`; pages 2 to `pages` are the template's
// following pages, drawn the same way and left bare. Answers the PDF's bytes,
// or the writer's message when the template or the font cannot be used.
// A text the writer cannot set refuses the whole print ("Form cannot be
// printed: the text of <key> cannot be set"), and the cell is logged: on a
// tax form a text left out would be a missing amount.
db::Result<std::string> WriteFormPdf(std::string_view template_pdf, int pages, std::string_view font_ttf,
                                     const std::vector<TextCell>& cells);

}  // namespace tolva::taxforms
