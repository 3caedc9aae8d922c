#include "legal/legal_pages.h"

#include <string>

#include <fmt/format.h>

#include "engine.h"
#include "fonts/font_embed.h"
#include "fonts/font_layout.h"
#include "fonts/font_search.h"
#include "legal/legal_fit.h"
#include "legal/legal_text.h"
#include "mupdf/mupdf_boundary.h"
#include "pdf_number.h"
#include "stamp/diagonal_stamp.h"
#include "stamp/page_stamp.h"
#include "utf8.h"

namespace zor::engine {

namespace {

constexpr double HEADER_SIZE = 13;

constexpr double LEGAL_STAMP_OPACITY = 0.07;
constexpr double LEGAL_STAMP_FONTSIZE = 24;
constexpr double LEGAL_STAMP_STEP = 110;

std::vector<box_glyph> glyphs_for(text_fonts& fonts, const std::u32string& text, bool body, double size) {
    std::vector<box_glyph> glyphs;
    glyphs.reserve(text.size());
    for (char32_t u : text) {
        // Control characters have no glyph in any font; a tab or carriage return in a value shows
        // as the blank it stands for.
        if (u != U'\n' && (u < 0x20 || u == 0x7F)) u = U' ';
        glyphs.push_back(fonts.glyph(u, body, size));
    }
    return glyphs;
}

std::string rgb(double r, double g, double b, const char* op) {
    return fmt::format("{} {} {} {}\n", pdf_number(r), pdf_number(g), pdf_number(b), op);
}

fz_rect visible_rect(fz_context* ctx, pdf_document* doc, int page_index) {
    pdf_page* page = nullptr;
    guarded(ctx, [&] { page = pdf_load_page(ctx, doc, page_index); });
    const auto owner = own(ctx, page);
    fz_rect bounds{};
    guarded(ctx, [&] { bounds = pdf_bound_page(ctx, page); });
    return bounds;
}

// The size of a page in its own units: MuPDF reports a page's bounds grown by its /UserUnit (a
// page of 1476 by 1080 at /UserUnit 10 is 14,760 by 10,800 points as displayed), while the
// content drawn on it is measured in that unit.
struct page_size {
    double width = 0, height = 0;
    double unit = 1;  // the page's /UserUnit, 1 when it has none
};

page_size size_in_own_units(fz_context* ctx, pdf_document* doc, int page_index) {
    const fz_rect bounds = visible_rect(ctx, doc, page_index);
    double unit = 1;
    guarded(ctx, [&] {
        pdf_obj* value = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, page_index), PDF_NAME(UserUnit));
        if (pdf_is_number(ctx, value)) unit = pdf_to_real(ctx, value);
    });
    if (!(unit > 0)) unit = 1;
    return {double(bounds.x1 - bounds.x0) / unit, double(bounds.y1 - bounds.y0) / unit, unit};
}

// Adds the fonts to the page's resources and the content after what the page already draws.
void append_to_page(fz_context* ctx, pdf_document* doc, int page_index, const std::string& content,
                    const std::vector<std::pair<std::string, pdf_obj*>>& fonts) {
    fz_buffer* buffer = nullptr;
    guarded(ctx, [&] {
        buffer = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(content.data()),
                                                content.size());
    });
    const auto buffer_owner = own(ctx, buffer);
    pdf_obj* page = nullptr;
    pdf_obj* font_dict = nullptr;
    guarded(ctx, [&] {
        page = pdf_lookup_page_obj(ctx, doc, page_index);
        // Resources may be inherited from the page tree or be one object that several pages
        // refer to, and so may their font dictionary: the page gets copies of its own before
        // anything is added, so no other page changes.
        pdf_obj* shared = pdf_resolve_indirect(ctx, pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources)));
        if (pdf_is_dict(ctx, shared))
            pdf_dict_put_drop(ctx, page, PDF_NAME(Resources), pdf_deep_copy_obj(ctx, shared));
        else
            pdf_dict_put_dict(ctx, page, PDF_NAME(Resources), 2);
        pdf_obj* resources = pdf_dict_get(ctx, page, PDF_NAME(Resources));
        font_dict = pdf_dict_get(ctx, resources, PDF_NAME(Font));
        if (pdf_is_indirect(ctx, font_dict)) {
            pdf_dict_put_drop(ctx, resources, PDF_NAME(Font),
                              pdf_deep_copy_obj(ctx, pdf_resolve_indirect(ctx, font_dict)));
            font_dict = pdf_dict_get(ctx, resources, PDF_NAME(Font));
        }
        if (!font_dict) font_dict = pdf_dict_put_dict(ctx, resources, PDF_NAME(Font), 4);
    });
    for (const auto& [name, ref] : fonts) {
        const char* key = name.c_str();
        pdf_obj* value = ref;
        guarded(ctx, [&] { pdf_dict_puts(ctx, font_dict, key, value); });
    }
    pdf_obj* stream = nullptr;
    guarded(ctx, [&] { stream = pdf_add_stream(ctx, doc, buffer, nullptr, 0); });
    const auto stream_owner = own(ctx, stream);
    guarded(ctx, [&] {
        pdf_obj* contents = pdf_dict_get(ctx, page, PDF_NAME(Contents));
        if (!contents) {
            pdf_dict_put(ctx, page, PDF_NAME(Contents), stream);
        } else if (pdf_is_array(ctx, contents)) {
            pdf_array_push(ctx, contents, stream);
        } else {
            pdf_obj* both = pdf_dict_put_array(ctx, page, PDF_NAME(Contents), 2);
            pdf_array_push(ctx, both, contents);
            pdf_array_push(ctx, both, stream);
        }
    });
}

// The notice of one job with the fonts that draw it: the header at its size, the body with
// advances for 1 pt, so that it can be fitted at any size before a page is made for it.
struct notice {
    text_fonts fonts;
    std::vector<box_glyph> header;
    std::vector<box_glyph> body;

    notice(fz_context* ctx, std::string_view mark, std::string_view buyer, std::string_view order,
           std::string_view issued, std::string_view lang)
        : fonts(ctx, find_body_font()) {
        std::string header_text(mark);
        header_text += "  ·  LEGAL NOTICE  ·  ZOR";
        std::u32string body_text = zor::text::decode_lenient(build_legal_body(mark, buyer, order, issued, lang));
        // No-break spaces would keep words together past the box edge; the body breaks at them.
        for (char32_t& u : body_text)
            if (u == 0xA0) u = U' ';
        header = glyphs_for(fonts, zor::text::decode_lenient(header_text), false, HEADER_SIZE);
        body = glyphs_for(fonts, body_text, true, 1);
    }
};

// Draws the notice, fitted as fit says, on every page of pages, all of fit's size. The fonts
// are embedded once: the pages share the font objects and get equal content streams.
void draw_legal_pages(fz_context* ctx, pdf_document* doc, const std::vector<int>& pages, notice& n,
                      const legal_fit& fit) {
    const double w = fit.width;
    const double h = fit.height;
    const text_box header_box{28, 14, w - 28, 48};
    const text_box body_box = legal_body_box(w, h);
    const auto header_lines = lay_out_in_box(n.header, header_box, HEADER_SIZE, HEADER_SIZE * LEGAL_LEADING);
    n.fonts.embed(doc);

    // Page space has y downwards from the top; PDF user space has y upwards from the bottom.
    std::string content = "q\n";
    content += rgb(0.98, 0.97, 0.94, "rg");
    content += fmt::format("0 0 {} {} re f\n", pdf_number(w), pdf_number(h));
    content += rgb(0.12, 0.1, 0.08, "rg");
    content += fmt::format("0 {} {} 56 re f\n", pdf_number(h - 56), pdf_number(w));
    content += rgb(0.95, 0.85, 0.45, "rg");
    for (const auto& line : header_lines) n.fonts.show(content, line, header_box.left, h - line.baseline, HEADER_SIZE);
    content += rgb(0.12, 0.12, 0.12, "rg");
    for (const auto& line : fit.body_lines)
        n.fonts.show(content, line, body_box.left, h - line.baseline, fit.body_size);
    content += rgb(0.75, 0.65, 0.35, "RG");
    content += fmt::format("0.8 w\n40 32 m {} 32 l S\nQ\n", pdf_number(w - 40));

    for (int page : pages) append_to_page(ctx, doc, page, content, n.fonts.resources());
}

// A new empty page of w by h (in units of unit points, its /UserUnit) without rotation,
// inserted before index at (the page count appends it).
void insert_blank_page(fz_context* ctx, pdf_document* doc, int at, double w, double h, double unit) {
    pdf_obj* resources = nullptr;
    guarded(ctx, [&] { resources = pdf_new_dict(ctx, doc, 1); });
    const auto resources_owner = own(ctx, resources);
    pdf_obj* page = nullptr;
    guarded(ctx, [&] {
        page = pdf_add_page(ctx, doc, fz_make_rect(0, 0, static_cast<float>(w), static_cast<float>(h)), 0,
                            resources, nullptr);
    });
    const auto page_owner = own(ctx, page);
    guarded(ctx, [&] {
        if (unit != 1) pdf_dict_put_real(ctx, page, PDF_NAME(UserUnit), unit);
        pdf_insert_page(ctx, doc, at, page);
    });
}

int page_count(fz_context* ctx, pdf_document* doc) {
    int count = 0;
    guarded(ctx, [&] { count = pdf_count_pages(ctx, doc); });
    return count;
}

}  // namespace

void fill_legal_page(fz_context* ctx, pdf_document* doc, int page_index, std::string_view mark,
                     std::string_view buyer, std::string_view order, std::string_view issued,
                     std::string_view lang) {
    const page_size size = size_in_own_units(ctx, doc, page_index);
    notice n(ctx, mark, buyer, order, issued, lang);
    draw_legal_pages(ctx, doc, {page_index}, n, fit_legal_body(n.body, size.width, size.height, false));
}

std::vector<int> insert_legal_pages(fz_context* ctx, pdf_document* doc, std::string_view mark,
                                    std::string_view buyer, std::string_view order, std::string_view issued,
                                    std::string_view lang) {
    // Sized in the first page's own units and given its /UserUnit, so the legal pages show at the
    // first page's size and the notice takes the share of them it takes on a page of that size.
    const page_size first = size_in_own_units(ctx, doc, 0);
    notice n(ctx, mark, buyer, order, issued, lang);
    const legal_fit fit = fit_legal_body(n.body, first.width, first.height, true);
    insert_blank_page(ctx, doc, 1, fit.width, fit.height, first.unit);
    insert_blank_page(ctx, doc, page_count(ctx, doc), fit.width, fit.height, first.unit);
    const int last = page_count(ctx, doc) - 1;
    draw_legal_pages(ctx, doc, {1, last}, n, fit);
    for (int page : {1, last})
        add_diagonal_text_watermark(ctx, doc, page, mark, LEGAL_STAMP_OPACITY, LEGAL_STAMP_FONTSIZE, LEGAL_STAMP_STEP);
    return {2, last + 1};
}

}  // namespace zor::engine
