// The fonts that page text is drawn with, and the PDF font resources that carry them.
//
// Two primary fonts exist: standard Helvetica (the PDF standard font, WinAnsi encoding, no font
// file) and, optionally, a body font loaded from a TrueType file. A character that the primary
// font lacks is drawn with a fallback font instead: MuPDF's built-in Korean font first, then the
// script fonts MuPDF falls back to. Every font except standard Helvetica is embedded as a Type0
// font subset to the glyphs actually drawn, with a ToUnicode map so that the text extracts as
// the Unicode it was written from.
//
// Use: pick every glyph with glyph() or fallback_glyph(), then embed() once, then show() lines and register
// resources(). Owns its MuPDF fonts; all calls on the context's thread. Failures throw
// processing_failure.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include "fonts/font_layout.h"
#include "mupdf/mupdf_boundary.h"

namespace zor::engine {

class text_fonts {
public:
    // Loads the body font file when given; a file that is not a usable font throws
    // processing_failure with the font loader's message.
    text_fonts(fz_context* ctx, const std::optional<std::filesystem::path>& body_font_file);

    bool has_body_font() const { return body_font_ != nullptr; }

    // The glyph that draws u at size points: from the body font when use_body_font and one is
    // loaded, else from standard Helvetica; what that font lacks comes from the body font (when
    // loaded), then MuPDF's built-in Korean font, then MuPDF's fallback for the character's script.
    box_glyph glyph(char32_t u, bool use_body_font, double size);

    // The glyph that draws u at size points when the primary font lacks it: from the body font
    // (when loaded), else MuPDF's built-in Korean font, else MuPDF's fallback for the
    // character's script. glyph() falls back through here; the diagonal stamp calls it for the
    // characters Helvetica-Bold lacks.
    box_glyph fallback_glyph(char32_t u, double size);

    // The code that shows g in the content stream: its WinAnsi code in standard Helvetica, a
    // two-byte code in every other font. Valid after embed().
    unsigned code_of(const box_glyph& g) const;

    // Writes the font objects of every font glyph() handed out into doc. Call once, after the
    // last glyph() and before show().
    void embed(pdf_document* doc);

    // Appends the operators that draw one line with its left end at x and its baseline at y
    // (PDF user space: y up) to content. Text is filled in the current fill colour.
    void show(std::string& content, const box_line& line, double x, double y, double size) const;

    // Resource name -> indirect font object, for a page's /Resources /Font dictionary. Valid
    // after embed(); the objects belong to the document.
    const std::vector<std::pair<std::string, pdf_obj*>>& resources() const { return resources_; }

    ~text_fonts();
    text_fonts(const text_fonts&) = delete;
    text_fonts& operator=(const text_fonts&) = delete;

private:
    struct used_font {
        font_ptr font;
        bool standard_helvetica = false;
        std::map<unsigned, char32_t> glyphs;   // glyph id -> first Unicode character drawn with it
        std::map<unsigned, unsigned> codes;    // glyph id -> 2-byte code in the content stream
    };
    int font_index(fz_font* font, bool standard_helvetica);
    box_glyph record(fz_font* font, bool standard_helvetica, unsigned glyph, char32_t u, double advance);
    void embed_subset(pdf_document* doc, used_font& used);
    obj_ptr add_cmap_stream(pdf_document* doc, const std::string& cmap);

    fz_context* ctx_;
    font_ptr helvetica_;
    font_ptr body_font_;
    font_ptr fallback_;
    std::vector<used_font> fonts_;
    std::vector<obj_ptr> refs_;
    std::vector<std::pair<std::string, pdf_obj*>> resources_;
};

// Parses one PDF object written in PDF syntax ("<< /Type /Font ... 12 0 R >>") for doc; the
// caller owns the result.
obj_ptr parse_pdf_object(fz_context* ctx, pdf_document* doc, const std::string& text);

}  // namespace zor::engine
