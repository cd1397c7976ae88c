/*
 * Turns template bytes, font bytes and positioned texts into one PDF held in memory, and hands the
 * PDF library's errors back as messages. The template is loaded and its page count checked first;
 * then the background of page 1 is drawn before the texts, so that they lie on top of it, and the
 * remaining pages follow bare. One painter serves all pages, so each page is finished before the
 * next is set. Small helpers screen the text bytes, place the template and phrase the errors.
 */
#include "api/taxforms/pdf_writer.h"

#include <podofo/podofo.h>

#include <cstdint>
#include <mutex>

#include "api/helpers/log.h"
#include "api/taxforms/layouts.h"

namespace tolva::taxforms {
namespace {

using namespace PoDoFo;

// Both lookups are tested for null, so a code without a name or a description still gives a usable
// message, at the least "PDF error".
std::string Message(const PdfError& e) {
    const char* what = PdfError::ErrorMessage(e.GetError());
    std::string name = PdfError::ErrorName(e.GetError()) ? PdfError::ErrorName(e.GetError()) : "PDF error";
    if (what && *what) return name + ": " + what;
    return name;
}

// The library writes its notes to the standard streams unless told not to.
void QuietLibrary() {
    static std::once_flag once;
    // These switches hold for the whole process; call_once sets them one time and makes concurrent
    // writers wait until they are set.
    std::call_once(once, [] {
        PdfError::EnableLogging(false);
        PdfError::EnableDebug(false);
    });
}

// Whether `text` is UTF-8 that the library can take: well formed (no stray,
// overlong or surrogate sequences, nothing past U+10FFFF) and without NUL,
// which would end the text early. The library corrupts memory on malformed
// input, so a cell is checked before it reaches it.
bool Printable(std::string_view text) {
    // For E2 82 AC the lead byte gives n = 3 and the value grows 2, 130, 8364 (U+20AC), above the
    // minimum 0x800. C0 80 would give 0, under its minimum of 0x80, and is refused as overlong.
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == 0) return false;
        if (b < 0x80) {
            ++i;
            continue;
        }
        size_t n = 0;
        uint32_t cp = 0, min = 0;
        if ((b & 0xE0) == 0xC0) {
            n = 2, cp = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            n = 3, cp = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            n = 4, cp = b & 0x07, min = 0x10000;
        } else {
            return false;
        }
        // Has to precede the loop, which would otherwise read past the end of a text cut off
        // inside a character.
        if (i + n > text.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

// Draws an imported template page over the whole width of an A4 page, its
// top-left corner at the page's; the template's lowest points fall below.
void DrawBackground(PdfPainter& painter, PdfXObject& page) {
    const double scale = kPageWidth / kTemplateWidth;
    // PDF measures y from the bottom. The scaled template is 936 * 595 / 612 = 910 points high, so
    // its lower edge goes to 842 - 910 = -68 and the top edges meet.
    painter.DrawXObject(0, kPageHeight - kTemplateHeight * scale, &page, scale, scale);
}

}  // namespace

db::Result<std::string> WriteFormPdf(std::string_view template_pdf, int pages, std::string_view font_ttf,
                                     const std::vector<TextCell>& cells) {
    QuietLibrary();
    try {
        PdfMemDocument source;
        try {
            source.LoadFromBuffer(template_pdf.data(), static_cast<long>(template_pdf.size()));
        } catch (const PdfError& e) {
            return std::unexpected(db::Error("Form template cannot be read: " + Message(e)));
        }
        if (source.GetPageCount() < pages)
            return std::unexpected(
                db::Error("Form template has fewer than " + std::to_string(pages) + " pages"));

        PdfMemDocument doc;
        PdfPage* first = doc.CreatePage(PdfRect(0, 0, kPageWidth, kPageHeight));
        PdfXObject background(source, 0, &doc);
        PdfPainter painter;
        painter.SetPage(first);
        DrawBackground(painter, background);

        FT_Library library = doc.GetFontLibrary();
        PdfFont* font = nullptr;
        try {
            auto* metrics = new PdfFontMetricsFreetype(&library, font_ttf.data(),
                                                       static_cast<unsigned int>(font_ttf.size()), false);
            // Identity encoding: every character of the labels, not only Latin-1.
            font = PdfFontFactory::CreateFontObject(
                metrics, ePdfFont_Embedded, new PdfIdentityEncoding(0, 0xffff, true), &doc.GetObjects());
        } catch (const PdfError& e) {
            // PoDoFo expects a painter's page to be finished before the painter is destroyed, so
            // this early return closes it too.
            painter.FinishPage();
            return std::unexpected(db::Error("Form font cannot be used: " + Message(e)));
        }
        if (!font) {
            painter.FinishPage();
            return std::unexpected(db::Error("Form font cannot be used"));
        }

        for (const auto& c : cells) {
            if (c.text.empty()) continue;
            // The caller's message names only the field; the position and the reason go to the
            // log.
            auto refuse = [&](std::string_view why) -> db::Result<std::string> {
                helpers::PrintError("Form text of ", c.key, " at ", c.x, ",", c.y, " cannot be set: ", why);
                painter.FinishPage();
                return std::unexpected(
                    db::Error("Form cannot be printed: the text of " + c.key + " cannot be set"));
            };
            if (!Printable(c.text)) return refuse("not UTF-8 text");
            try {
                font->SetFontSize(static_cast<float>(c.size));
                painter.SetFont(font);
                // Read after the size is set, because the ascent scales with it. DrawText wants
                // the baseline: y = 110 with an ascent of 10 gives 842 - 110 - 10 = 722.
                const double ascent = font->GetFontMetrics()->GetAscent();
                PdfString text(reinterpret_cast<const pdf_utf8*>(c.text.c_str()));
                painter.DrawText(c.x, kPageHeight - c.y - ascent, text);
            } catch (const PdfError& e) {
                return refuse(Message(e));
            }
        }
        painter.FinishPage();

        // The page index counts from 0, so the second page is p = 1, and a one-page form skips the
        // loop.
        for (int p = 1; p < pages; ++p) {
            PdfPage* page = doc.CreatePage(PdfRect(0, 0, kPageWidth, kPageHeight));
            PdfXObject next(source, p, &doc);
            painter.SetPage(page);
            DrawBackground(painter, next);
            painter.FinishPage();
        }

        PdfRefCountedBuffer buffer;
        PdfOutputDevice device(&buffer);
        doc.Write(&device);
        // The length is passed explicitly because PDF data can contain zero bytes.
        return std::string(buffer.GetBuffer(), device.GetLength());
    } catch (const PdfError& e) {
        // Catches what the inner handlers do not, such as a failure to import a page or to write
        // the document.
        return std::unexpected(db::Error("Form cannot be written: " + Message(e)));
    }
}

}  // namespace tolva::taxforms
