// Writes our own stand-in pages of the printed tax forms into a folder:
// "1601C.pdf" (two pages), "1604CJan2018Final.pdf" and "BIR2316.pdf", each
// page 612 x 936 points with a thin grey box wherever the form's layout
// prints a field and a title saying that it is not the official form.
//
// A file of that name that is not one of ours (the official form dropped into
// the folder) is left as it is.
//
//   tolva-formtemplates <folder>
#include <podofo/podofo.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "api/taxforms/layouts.h"

namespace {

using namespace PoDoFo;
using namespace tolva::taxforms;

// The layout's points are those of the printed A4 page, over which the
// template is drawn scaled to the page width from the top-left corner.
constexpr double kScale = kPageWidth / kTemplateWidth;

// A box given in printed-page points (top-left corner, width, height).
void Box(PdfPainter& p, double x, double top, double width, double height) {
    p.Rectangle(x / kScale, kTemplateHeight - (top + height) / kScale, width / kScale, height / kScale);
    p.Stroke();
}

void FieldBoxes(PdfPainter& p, const FieldLayout& row) {
    const PdfObj& f = row.field;
    // Item 43 of the 2316 prints at 1 point; its box is the size of its neighbours'.
    const double text = f.Size < 6 ? 12 : f.Size;
    const double top = f.Y - 1.5;
    const double height = text + 3;
    if (f.Separate != 0) {
        // Each character starts at its box's left edge plus half the spare width.
        const double gap = std::max(0.5, (f.Separate - 0.556 * text) / 2);
        for (int k = 0; k < row.cells; ++k) Box(p, f.X + k * f.Separate - gap, top, f.Separate, height);
        return;
    }
    Box(p, f.X - 2, top, row.cells * kFormatCharWidth + 4, height);
}

void Title(PdfPainter& p, PdfFont* font, const std::string& text) {
    font->SetFontSize(11);
    p.SetFont(font);
    p.SetColor(0, 0, 0);
    p.DrawText(20, kTemplateHeight - 28, PdfString(text.c_str()));
}

// Our pages carry their title in the document information, which is stored
// uncompressed.
constexpr std::string_view kMark = "not the official form";

bool OursOrAbsent(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return true;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.find(kMark) != std::string::npos;
}

void Write(FormKind kind, const std::filesystem::path& folder) {
    const auto& tpl = TemplateOf(kind);
    const auto file = folder / std::string(tpl.file);
    if (!OursOrAbsent(file)) return;
    PdfMemDocument doc;
    doc.GetInfo()->SetTitle(PdfString(std::string(tpl.title).c_str()));
    PdfFont* font = doc.CreateFont("Helvetica", false, PdfEncodingFactory::GlobalWinAnsiEncodingInstance(),
                                   PdfFontCache::eFontCreationFlags_AutoSelectBase14, false);
    for (int page = 1; page <= tpl.pages; ++page) {
        PdfPainter p;
        p.SetPage(doc.CreatePage(PdfRect(0, 0, kTemplateWidth, kTemplateHeight)));
        std::string title(tpl.title);
        if (tpl.pages > 1) title += " (page " + std::to_string(page) + ")";
        Title(p, font, title);
        if (page == 1) {
            p.SetStrokingColor(0.6, 0.6, 0.6);
            p.SetStrokeWidth(0.5);
            for (const auto& row : LayoutOf(kind)) FieldBoxes(p, row);
        }
        p.FinishPage();
    }
    doc.Write(file.string().c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    PdfError::EnableLogging(false);
    PdfError::EnableDebug(false);
    const std::filesystem::path folder = argv[1];
    try {
        std::filesystem::create_directories(folder);
        for (auto kind : {FormKind::BIR1601C, FormKind::BIR1604C, FormKind::BIR2316}) Write(kind, folder);
    } catch (const PdfError& e) {
        std::fprintf(stderr, "formtemplates: %s\n", PdfError::ErrorName(e.GetError()));
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "formtemplates: %s\n", e.what());
        return 1;
    }
    return 0;
}
