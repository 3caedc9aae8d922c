/*
 * Picks a font and glyph for each character, embeds the fonts used and writes the operators that
 * show the text. glyph measures a character and records it under its font in fonts_; embed turns
 * the recorded fonts into PDF objects, cutting all but standard Helvetica down to the recorded
 * glyphs; show then writes lines with the resulting codes and resource names. The order is
 * binding: a glyph first recorded after embed is not in the subset, and show reads resources_ and
 * codes that embed fills.
 */
#include "fonts/font_embed.h"

#include <cmath>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CID_H

#include "engine.h"
#include "fonts/font_subset.h"
#include "pdf_number.h"

namespace zor::engine {

// Builds an object from its written PDF syntax, so dictionaries can be composed with fmt::format.
// The stream reads text in place, so text must stay alive until parsing is done. The caller owns
// the result.
obj_ptr parse_pdf_object(fz_context* ctx, pdf_document* doc, const std::string& text) {
    fz_stream* stream = nullptr;
    guarded(ctx, [&] {
        stream = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    });
    const auto owned_stream = own(ctx, stream);
    pdf_obj* obj = nullptr;
    // pdf_lexbuf is a plain C struct; it is released in the clean-up step on every path.
    pdf_lexbuf lexbuf;
    pdf_lexbuf_init(ctx, &lexbuf, PDF_LEXBUF_SMALL);
    guarded(
        ctx, [&] { obj = pdf_parse_stm_obj(ctx, doc, stream, &lexbuf); }, [&] { pdf_lexbuf_fin(ctx, &lexbuf); });
    return own(ctx, obj);
}

namespace {

FT_Face face_of(fz_context* ctx, fz_font* font) { return static_cast<FT_Face>(fz_font_ft_face(ctx, font)); }

// PostScript names allow no blanks or delimiters; a subset carries a six-letter tag before it.
std::string postscript_name(fz_context* ctx, fz_font* font) {
    const FT_Face face = face_of(ctx, font);
    const char* ps = face ? FT_Get_Postscript_Name(face) : nullptr;
    std::string_view raw = ps ? std::string_view(ps) : std::string_view(fz_font_name(ctx, font));
    std::string name;
    // The result is pasted into PDF syntax unescaped, so characters that could end a name must go:
    // "Noto Sans KR" becomes NotoSansKR, and a name with nothing left becomes Font.
    for (char c : raw)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') name += c;
    return name.empty() ? std::string("Font") : name;
}

// Derives the tag from the glyph and code pairs, so the same subset gets the same tag and
// different subsets of one font tend to differ. std::map iterates in key order, which keeps the
// hash independent of the order in which characters were used.
std::string subset_tag(const std::map<unsigned, unsigned>& codes) {
    std::uint32_t hash = 2166136261u;
    for (const auto& [gid, code] : codes) {
        for (unsigned v : {gid, code}) {
            hash ^= v;
            hash *= 16777619u;
        }
    }
    std::string tag;
    for (int i = 0; i < 6; ++i) {
        tag += static_cast<char>('A' + hash % 26);
        hash /= 26;
    }
    return tag;
}

// Writes a character as big-endian UTF-16 hex, the form a ToUnicode map takes. Above U+FFFF it
// becomes a surrogate pair: for U+1F600, v is 0xF600, whose upper bits 0x3D give D83D and lower
// ten bits 0x200 give DE00.
void append_utf16_hex(std::string& out, char32_t u) {
    if (u > 0xFFFF) {
        const char32_t v = u - 0x10000;
        out += fmt::format("{:04X}{:04X}", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
    } else {
        out += fmt::format("{:04X}", static_cast<unsigned>(u));
    }
}

// code_bytes: 1 for a simple font's single-byte codes, 2 for Identity-H.
std::string to_unicode_cmap(const std::map<unsigned, char32_t>& code_to_unicode, int code_bytes) {
    std::string cmap =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n";
    cmap += code_bytes == 1 ? "1 begincodespacerange\n<00> <FF>\nendcodespacerange\n"
                            : "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    // A bfchar block holds at most 100 entries.
    auto it = code_to_unicode.begin();
    while (it != code_to_unicode.end()) {
        std::string block;
        int count = 0;
        // With 250 entries the blocks hold 100, 100 and 50. The count stands before its block in
        // the output, so the block is built first.
        for (; it != code_to_unicode.end() && count < 100; ++it, ++count) {
            block += code_bytes == 1 ? fmt::format("<{:02X}> <", it->first) : fmt::format("<{:04X}> <", it->first);
            append_utf16_hex(block, it->second);
            block += ">\n";
        }
        cmap += fmt::format("{} beginbfchar\n{}endbfchar\n", count, block);
    }
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return cmap;
}

}  // namespace

text_fonts::text_fonts(fz_context* ctx, const std::optional<std::filesystem::path>& body_font_file) : ctx_(ctx) {
    fz_font* helvetica = nullptr;
    guarded(ctx, [&] { helvetica = fz_new_base14_font(ctx, "Helvetica"); });
    helvetica_ = own(ctx, helvetica);
    if (body_font_file) {
        const std::string path = body_font_file->string();
        fz_font* body = nullptr;
        // Named after its path, so that the loader's message names the file.
        guarded(ctx, [&] { body = fz_new_font_from_file(ctx, path.c_str(), path.c_str(), 0, 0); });
        body_font_ = own(ctx, body);
    }
}

text_fonts::~text_fonts() = default;

// Finds the entry for a font or appends one that holds its own reference. The flag is part of the
// key because it decides what the recorded numbers mean. Entries are only appended, so an index
// already given out stays valid.
int text_fonts::font_index(fz_font* font, bool standard_helvetica) {
    for (std::size_t i = 0; i < fonts_.size(); ++i)
        if (fonts_[i].font.get() == font && fonts_[i].standard_helvetica == standard_helvetica)
            return static_cast<int>(i);
    used_font used;
    used.font = own(ctx_, fz_keep_font(ctx_, font));
    used.standard_helvetica = standard_helvetica;
    fonts_.push_back(std::move(used));
    return static_cast<int>(fonts_.size() - 1);
}

// Standard Helvetica is tried when the body font is not asked for or there is none; what it cannot
// show goes to fallback_glyph. A line break gets no width and is not recorded, so it adds nothing
// to a font's subset.
box_glyph text_fonts::glyph(char32_t u, bool use_body_font, double size) {
    if (u == U'\n') return {0, 0, u, 0};
    fz_context* ctx = ctx_;
    const int unicode = static_cast<int>(u);
    int gid = 0;
    float advance = 0;
    if (!use_body_font || !body_font_) {
        // Standard Helvetica can only show what WinAnsi encodes and its font program holds.
        const int code = fz_windows_1252_from_unicode(unicode);
        // Code and Unicode value can differ: the euro sign U+20AC has code 0x80. Control codes and
        // 0x7F are turned away.
        if (code >= 0x20 && code != 0x7F && code <= 0xFF) {
            fz_font* helvetica = helvetica_.get();
            guarded(ctx, [&] {
                gid = fz_encode_character(ctx, helvetica, unicode);
                if (gid > 0) advance = fz_advance_glyph(ctx, helvetica, gid, 0);
            });
            // The WinAnsi code is recorded, not gid, because this font's strings are written in
            // that encoding; gid served to find the advance, a fraction of the em that size turns
            // into points.
            if (gid > 0) return record(helvetica, true, static_cast<unsigned>(code), u, advance * size);
        }
    }
    return fallback_glyph(u, size);
}

// Tries the body font, then MuPDF's Korean font with its own fallbacks, loaded on first need and
// kept. The last step accepts glyph 0, so a character found in no font still gets a box and layout
// goes on.
box_glyph text_fonts::fallback_glyph(char32_t u, double size) {
    fz_context* ctx = ctx_;
    const int unicode = static_cast<int>(u);
    int gid = 0;
    float advance = 0;
    // The body font also stands in for what Helvetica lacks in the header, so that a Hangul
    // mark looks like the body and costs no second Hangul font.
    if (body_font_) {
        fz_font* body = body_font_.get();
        guarded(ctx, [&] {
            gid = fz_encode_character(ctx, body, unicode);
            if (gid > 0) advance = fz_advance_glyph(ctx, body, gid, 0);
        });
        if (gid > 0) return record(body, false, static_cast<unsigned>(gid), u, advance * size);
    }
    if (!fallback_) {
        fz_font* korean = nullptr;
        guarded(ctx, [&] { korean = fz_new_cjk_font(ctx, FZ_ADOBE_KOREA); });
        fallback_ = own(ctx, korean);
    }
    fz_font* fallback = fallback_.get();
    fz_font* found = nullptr;
    guarded(ctx, [&] {
        gid = fz_encode_character_with_fallback(ctx, fallback, unicode, 0, FZ_LANG_ko, &found);
        if (!found) found = fallback;
        advance = fz_advance_glyph(ctx, found, gid, 0);
    });
    return record(found, false, static_cast<unsigned>(gid), u, advance * size);
}

// glyph is the WinAnsi code for standard Helvetica, the glyph id for every other font.
box_glyph text_fonts::record(fz_font* font, bool standard_helvetica, unsigned glyph, char32_t u, double advance) {
    const int index = font_index(font, standard_helvetica);
    // emplace keeps the first entry, so when two characters share a glyph, the ToUnicode map gives
    // the one recorded first.
    fonts_[static_cast<std::size_t>(index)].glyphs.emplace(glyph, u);
    return {index, glyph, u, advance};
}

obj_ptr text_fonts::add_cmap_stream(pdf_document* doc, const std::string& cmap) {
    fz_context* ctx = ctx_;
    fz_buffer* buffer = nullptr;
    guarded(ctx, [&] {
        buffer = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(cmap.data()), cmap.size());
    });
    const auto buffer_owner = own(ctx, buffer);
    pdf_obj* ref = nullptr;
    guarded(ctx, [&] { ref = pdf_add_stream(ctx, doc, buffer, nullptr, 0); });
    return own(ctx, ref);
}

// Names the fonts ZL0, ZL1 and so on in fonts_ order. resources_ holds a bare pointer to the
// object that refs_ owns, so refs_ must live at least as long. show looks names up by font index,
// which relies on resources_ having the same order as fonts_.
void text_fonts::embed(pdf_document* doc) {
    for (std::size_t i = 0; i < fonts_.size(); ++i) {
        used_font& used = fonts_[i];
        const std::string name = fmt::format("ZL{}", i);
        if (used.standard_helvetica) {
            // Readers map WinAnsi codes to Unicode themselves, but some turn the no-break space
            // (0xA0) into a plain one; the map keeps every character as it was written.
            const auto cmap_ref = add_cmap_stream(doc, to_unicode_cmap(used.glyphs, 1));
            auto dict = parse_pdf_object(ctx_, doc,
                                         fmt::format("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                                                     "/Encoding /WinAnsiEncoding /ToUnicode {} 0 R >>",
                                                     pdf_to_num(ctx_, cmap_ref.get())));
            pdf_obj* ref = nullptr;
            guarded(ctx_, [&] { ref = pdf_add_object(ctx_, doc, dict.get()); });
            refs_.push_back(own(ctx_, ref));
        } else {
            embed_subset(doc, used);
        }
        resources_.emplace_back(name, refs_.back().get());
    }
}

namespace {

// The font program of a used font cut down to its glyphs, and the codes the content stream uses
// for them (glyph id -> code).
struct subset_program {
    std::string program;  // CFF when cff, else a TrueType sfnt
    bool cff = false;
    std::map<unsigned, unsigned> codes;
};

// Throws processing_failure when the font has no FreeType face, no file bytes in memory or cannot
// be subset, so after a normal return the face is known to exist. The codes are keyed by the full
// font's glyph ids, the ones the text was recorded with.
subset_program subset_of(fz_context* ctx, fz_font* font, const std::map<unsigned, char32_t>& used_glyphs) {
    const FT_Face face = face_of(ctx, font);
    fz_buffer* file = font->buffer;
    if (!face || !file) throw processing_failure(fmt::format("글꼴을 문서에 넣을 수 없습니다: {}", fz_font_name(ctx, font)));

    std::set<unsigned> glyphs;
    for (const auto& [gid, u] : used_glyphs) glyphs.insert(gid);
    // FreeType keeps the face number in the low 16 bits of face_index and a variation instance
    // above them, so the mask leaves the position in a font collection.
    const auto subset = subset_font(std::string_view(reinterpret_cast<const char*>(file->data), file->len),
                                    static_cast<unsigned>(face->face_index & 0xFFFF), glyphs);
    if (!subset) throw processing_failure(fmt::format("글꼴을 문서에 넣을 수 없습니다: {}", fz_font_name(ctx, font)));
    subset_program out;
    out.cff = !subset->cff.empty();

    // With CFF outlines the content stream's codes are CIDs, which the font's charset maps to its
    // glyphs; HarfBuzz keeps a CID-keyed font's CIDs, so they are read back from the subset. With
    // TrueType outlines the codes are the subset's glyph ids (CIDToGIDMap /Identity).
    if (out.cff) {
        fz_font* reloaded = nullptr;
        guarded(ctx, [&] {
            reloaded = fz_new_font_from_memory(ctx, nullptr, reinterpret_cast<const unsigned char*>(subset->sfnt.data()),
                                               static_cast<int>(subset->sfnt.size()), 0, 0);
        });
        const auto owned = own(ctx, reloaded);
        const FT_Face subset_face = face_of(ctx, reloaded);
        for (const auto& [old_gid, new_gid] : subset->gids) {
            FT_UInt cid = 0;
            // FreeType reports an error for a CFF font that is not CID-keyed; there the CID is the
            // glyph id itself, so new_gid serves as the code.
            out.codes[old_gid] =
                subset_face && FT_Get_CID_From_Glyph_Index(subset_face, new_gid, &cid) == 0 ? cid : new_gid;
        }
    } else {
        out.codes = subset->gids;
    }
    out.program = out.cff ? subset->cff : subset->sfnt;
    return out;
}

// What each code stands for and how wide it is, in thousandths of the font size.
struct code_metrics {
    std::map<unsigned, char32_t> unicode;
    std::map<unsigned, int> widths;
};

// Rekeys characters and widths from the full font's glyph ids to the subset's codes. Widths are
// measured in the full font, as the layout's advances are, so the two agree: 0.92 of the em is
// stored as 920. A glyph without a code is left out.
code_metrics metrics_of(fz_context* ctx, fz_font* font, const std::map<unsigned, char32_t>& used_glyphs,
                        const std::map<unsigned, unsigned>& codes) {
    code_metrics out;
    for (const auto& [gid, u] : used_glyphs) {
        const auto code = codes.find(gid);
        if (code == codes.end()) continue;
        out.unicode.emplace(code->second, u);
        float advance = 0;
        const int glyph = static_cast<int>(gid);  // clang 14 cannot capture a structured binding
        guarded(ctx, [&] { advance = fz_advance_glyph(ctx, font, glyph, 0); });
        out.widths[code->second] = static_cast<int>(std::lround(advance * 1000));
    }
    return out;
}

// The font program as a deflated stream of the document.
obj_ptr add_font_file(fz_context* ctx, pdf_document* doc, const subset_program& subset) {
    const std::string& program = subset.program;
    fz_buffer* packed = nullptr;
    guarded(ctx, [&] {
        size_t packed_length = 0;
        unsigned char* data = fz_new_deflated_data(ctx, &packed_length,
                                                   reinterpret_cast<const unsigned char*>(program.data()),
                                                   program.size(), FZ_DEFLATE_BEST);
        packed = fz_new_buffer_from_data(ctx, data, packed_length);
    });
    const auto packed_owner = own(ctx, packed);
    const auto file_dict = parse_pdf_object(
        ctx, doc,
        subset.cff ? std::string("<< /Subtype /CIDFontType0C /Filter /FlateDecode >>")
                   : fmt::format("<< /Length1 {} /Filter /FlateDecode >>", program.size()));
    pdf_obj* file_ref = nullptr;
    // The 1 says the bytes are already packed as the Filter entry states, so MuPDF stores them as
    // they are.
    guarded(ctx, [&] { file_ref = pdf_add_stream(ctx, doc, packed, file_dict.get(), 1); });
    return own(ctx, file_ref);
}

// Adds an object written in PDF syntax to the document; the caller owns the reference.
obj_ptr add_object(fz_context* ctx, pdf_document* doc, const std::string& text) {
    const auto object = parse_pdf_object(ctx, doc, text);
    pdf_obj* ref = nullptr;
    guarded(ctx, [&] { ref = pdf_add_object(ctx, doc, object.get()); });
    return own(ctx, ref);
}

}  // namespace

// Builds a composite font from the inside out, because each dictionary is written with the object
// numbers of those it refers to: font file, descriptor, CID font, then Type0. The Type0 reference
// goes on refs_, where embed picks it up as the last entry.
void text_fonts::embed_subset(pdf_document* doc, used_font& used) {
    fz_context* ctx = ctx_;
    fz_font* font = used.font.get();
    const subset_program subset = subset_of(ctx, font, used.glyphs);
    used.codes = subset.codes;
    const code_metrics metrics = metrics_of(ctx, font, used.glyphs, used.codes);

    const FT_Face face = face_of(ctx, font);
    const std::string base_font = subset_tag(used.codes) + "+" + postscript_name(ctx, font);
    const double em = face->units_per_EM ? face->units_per_EM : 1000;
    // Font units become thousandths of the em: with 2048 units to the em, 1900 becomes 928.
    auto units = [em](long v) { return pdf_number(std::round(v * 1000.0 / em)); };

    const auto file = add_font_file(ctx, doc, subset);
    const auto cmap = add_cmap_stream(doc, to_unicode_cmap(metrics.unicode, 2));
    const auto descriptor = add_object(
        ctx, doc,
        fmt::format("<< /Type /FontDescriptor /FontName /{} /Flags 4 /FontBBox [{} {} {} {}] /ItalicAngle 0 "
                    "/Ascent {} /Descent {} /CapHeight {} /StemV 80 /{} {} 0 R >>",
                    base_font, units(face->bbox.xMin), units(face->bbox.yMin), units(face->bbox.xMax),
                    units(face->bbox.yMax), units(face->ascender), units(face->descender), units(face->ascender),
                    subset.cff ? "FontFile3" : "FontFile2", pdf_to_num(ctx, file.get())));

    std::string w = "[";
    // Code 5 with width 920 is written as 5 [920]; codes absent from the list take the DW of 1000.
    for (const auto& [code, width] : metrics.widths) w += fmt::format(" {} [{}]", code, width);
    w += " ]";
    const auto cid_font = add_object(
        ctx, doc,
        fmt::format("<< /Type /Font /Subtype /{} /BaseFont /{} /CIDSystemInfo << /Registry (Adobe) "
                    "/Ordering (Identity) /Supplement 0 >> /FontDescriptor {} 0 R /DW 1000 /W {}{} >>",
                    subset.cff ? "CIDFontType0" : "CIDFontType2", base_font, pdf_to_num(ctx, descriptor.get()), w,
                    subset.cff ? "" : " /CIDToGIDMap /Identity"));
    refs_.push_back(add_object(
        ctx, doc,
        fmt::format("<< /Type /Font /Subtype /Type0 /BaseFont /{} /Encoding /Identity-H /DescendantFonts [{} 0 R] "
                    "/ToUnicode {} 0 R >>",
                    base_font, pdf_to_num(ctx, cid_font.get()), pdf_to_num(ctx, cmap.get()))));
}

// Standard Helvetica's glyphs are already codes; other fonts need the map that embed_subset
// stores. A glyph missing from it becomes code 0.
unsigned text_fonts::code_of(const box_glyph& g) const {
    const used_font& used = fonts_[static_cast<std::size_t>(g.font)];
    if (used.standard_helvetica) return g.glyph;
    const auto code = used.codes.find(g.glyph);
    return code == used.codes.end() ? 0u : code->second;
}

// Appends one text object for the line, split into runs of neighbouring glyphs from the same font,
// since a Tj string is read with one font. x and y are the start of the baseline; an empty line
// writes nothing.
void text_fonts::show(std::string& content, const box_line& line, double x, double y, double size) const {
    if (line.glyphs.empty()) return;
    content += "BT\n";
    std::size_t i = 0;
    double run_x = x;
    while (i < line.glyphs.size()) {
        const int font = line.glyphs[i].font;
        const used_font& used = fonts_[static_cast<std::size_t>(font)];
        std::string hex;
        double run_width = 0;
        for (; i < line.glyphs.size() && line.glyphs[i].font == font; ++i) {
            const box_glyph& g = line.glyphs[i];
            // One byte per glyph for Helvetica, two for Identity-H: code 65 is written 41 in the
            // first and 0041 in the second.
            hex += used.standard_helvetica ? fmt::format("{:02X}", code_of(g)) : fmt::format("{:04X}", code_of(g));
            run_width += g.advance;
        }
        content += fmt::format("/{} {} Tf\n1 0 0 1 {} {} Tm\n<{}> Tj\n", resources_[static_cast<std::size_t>(font)].first,
                               pdf_number(size), pdf_number(run_x), pdf_number(y), hex);
        // Tm sets an absolute position, so the next run starts where the summed advances end: from
        // x 72, a run 30 wide puts it at 102.
        run_x += run_width;
    }
    content += "ET\n";
}

}  // namespace zor::engine
