#include "stamp/diagonal_stamp.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "engine.h"
#include "job_inputs.h"
#include "mupdf/mupdf_boundary.h"
#include "pdf_number.h"
#include "stamp/stamp_fonts.h"
#include "stamp/stamp_scale.h"
#include "utf8.h"

namespace zor::engine {

namespace {

// Helvetica-Bold's published advance widths (thousandths of the font size), indexed by WinAnsi
// code; 0 where the encoding has no character.
constexpr std::array<short, 256> HELVETICA_BOLD_WIDTHS = {
    0,   0,   0,   0,   0,   0,   0,   0,   0,    0,   0,    0,   0,    0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,    0,   0,    0,   0,    0,   0,   0,
    278, 333, 474, 556, 556, 889, 722, 238, 333,  333, 389,  584, 278,  333, 278, 278,
    556, 556, 556, 556, 556, 556, 556, 556, 556,  556, 333,  333, 584,  584, 584, 611,
    975, 722, 722, 722, 722, 667, 611, 778, 722,  278, 556,  722, 611,  833, 722, 778,
    667, 778, 722, 667, 611, 722, 667, 944, 667,  667, 611,  333, 278,  333, 584, 556,
    333, 556, 611, 556, 611, 556, 333, 611, 611,  278, 278,  556, 278,  889, 611, 611,
    611, 611, 389, 556, 333, 611, 556, 778, 556,  556, 500,  389, 280,  389, 584, 0,
    556, 0,   278, 556, 500, 1000, 556, 556, 333, 1000, 667, 333, 1000, 0,   611, 0,
    0,   278, 278, 500, 500, 350, 556, 1000, 333, 1000, 556, 333, 944,  0,   500, 667,
    278, 333, 556, 556, 556, 556, 280, 556, 333,  737, 370,  556, 584,  333, 737, 333,
    400, 584, 333, 333, 333, 611, 556, 278, 333,  333, 365,  556, 834,  834, 834, 611,
    722, 722, 722, 722, 722, 722, 1000, 722, 667, 667, 667,  667, 278,  278, 278, 278,
    722, 722, 778, 778, 778, 778, 778, 584, 778,  722, 722,  722, 722,  667, 667, 611,
    556, 556, 556, 556, 556, 556, 889, 556, 556,  556, 556,  556, 278,  278, 278, 278,
    611, 611, 611, 611, 611, 611, 611, 584, 611,  611, 611,  611, 611,  556, 611, 556,
};

// WinAnsi codes 0x80-0x9F, which differ from Latin-1.
constexpr std::array<char16_t, 32> WIN_ANSI_HIGH = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

int win_ansi_code(char32_t c) {
    if (c < 0x80) return c >= 0x20 && c != 0x7F ? int(c) : -1;
    if (c >= 0xA0 && c <= 0xFF) return int(c);
    for (size_t k = 0; k < WIN_ANSI_HIGH.size(); ++k)
        if (WIN_ANSI_HIGH[k] && WIN_ANSI_HIGH[k] == c) return int(0x80 + k);
    return -1;
}

// One code point from the front of s; a malformed byte counts as one replacement character.
char32_t next_code_point(std::string_view& s) {
    char32_t c = 0xFFFD;
    size_t len = zor::text::next_code_point(s, c);
    s.remove_prefix(len ? len : 1);
    return c;
}

// A PDF literal string: parentheses and backslashes escaped, bytes outside printable ASCII as
// octal, so the content stream stays plain ASCII.
std::string pdf_string_literal(std::string_view bytes) {
    std::string out = "(";
    for (char ch : bytes) {
        auto b = static_cast<unsigned char>(ch);
        if (ch == '(' || ch == ')' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (b < 0x20 || b > 0x7E) {
            out += fmt::format("\\{:03o}", b);
        } else {
            out += ch;
        }
    }
    out += ')';
    return out;
}

// A PDF hexadecimal string: the fallback fonts' two-byte codes.
std::string pdf_hex_string(std::string_view bytes) {
    std::string out = "<";
    for (char ch : bytes) out += fmt::format("{:02X}", static_cast<unsigned char>(ch));
    out += '>';
    return out;
}

bool is_control(char32_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0); }

}  // namespace

std::string stamp_font_name(int font) {
    return font == 0 ? std::string(STAMP_FONT_NAME) : fmt::format("F{}", font + 1);
}

std::string drawn_mark(std::string_view text) { return trim_white_space(text.empty() ? DEFAULT_MARK : text); }

bool all_win_ansi(std::string_view drawn) {
    while (!drawn.empty()) {
        char32_t c = next_code_point(drawn);
        if (win_ansi_code(c) < 0 && !is_control(c)) return false;
    }
    return true;
}

std::vector<stamp_run> stamp_runs(std::string_view drawn, const fallback_lookup& fallback) {
    std::vector<stamp_run> runs;
    auto run_of = [&runs](int font) -> stamp_run& {
        if (runs.empty() || runs.back().font != font) runs.push_back({font, {}, 0});
        return runs.back();
    };
    while (!drawn.empty()) {
        char32_t c = next_code_point(drawn);
        // Control characters have no glyph in any font; each shows as the blank it stands for.
        if (is_control(c)) c = U' ';
        int code = win_ansi_code(c);
        if (code < 0 && fallback) {
            fallback_char f = fallback(c);
            stamp_run& run = run_of(f.font);
            run.codes += char((f.code >> 8) & 0xFF);
            run.codes += char(f.code & 0xFF);
            run.width += f.width;
            continue;
        }
        if (code < 0) code = '?';
        stamp_run& run = run_of(0);
        run.codes += char(code);
        run.width += HELVETICA_BOLD_WIDTHS[static_cast<unsigned char>(code)];
    }
    return runs;
}

std::string to_win_ansi(std::string_view utf8) {
    std::string out;
    while (!utf8.empty()) {
        int code = win_ansi_code(next_code_point(utf8));
        out += code < 0 ? '?' : char(code);
    }
    return out;
}

int helvetica_bold_width(std::string_view win_ansi) {
    int w = 0;
    for (char ch : win_ansi) w += HELVETICA_BOLD_WIDTHS[static_cast<unsigned char>(ch)];
    return w;
}

stamp_layout layout_diagonal_stamp(double width, double height, std::string_view text, double fontsize,
                                   double opacity, double step, bool with_centres,
                                   const std::vector<stamp_run>* runs, const stamp_variation* variation) {
    stamp_layout l;
    l.width = width;
    l.height = height;
    l.text = drawn_mark(text);
    l.runs = runs ? *runs : stamp_runs(l.text);
    l.fontsize = std::clamp(fontsize, 16.0, 48.0);
    l.opacity = std::clamp(opacity, 0.05, 0.22);
    l.gray = std::clamp(0.5 + 1.2 * l.opacity, 0.55, 0.78);
    // Helvetica-Bold's table covers every WinAnsi code the text can hold and the fallback
    // fonts give their own advances, so the measurement cannot fail and the estimate by
    // character count is never needed.
    int thousandths = 0;
    for (const auto& run : l.runs) thousandths += run.width;
    l.text_w = thousandths * l.fontsize / 1000.0;
    l.along_gap = std::max({1.18 * l.text_w, 0.9 * step, l.text_w + 24});
    l.perp_gap = std::max({0.55 * step, 2.6 * l.fontsize, 72.0});
    // A page beyond A0 gets the stamp of the page shrunk to A0's area, every length grown back.
    const double scale = stamp_scale(width, height);
    l.fontsize *= scale;
    l.text_w *= scale;
    l.along_gap *= scale;
    l.perp_gap *= scale;
    l.diag = std::sqrt(width * width + height * height);
    // The copies, the time to place them and the content they make grow with the page's area; a
    // page far beyond any real size (or of no finite size) would take hours and gigabytes.
    const double grid = (2 * std::floor(l.diag / l.perp_gap) + 9) * (2 * std::floor(l.diag / l.along_gap) + 9);
    if (!(grid <= MAX_STAMP_GRID))
        throw processing_failure(fmt::format("페이지가 너무 커서 워터마크를 넣을 수 없습니다: {} x {} pt", width, height));
    l.n_perp = int(std::floor(l.diag / l.perp_gap)) + 4;
    l.n_along = int(std::floor(l.diag / l.along_gap)) + 4;
    l.pad = 0.6 * l.text_w;
    if (variation) {
        l.shy_of_diagonal = variation->shy_of_diagonal;
        l.code = to_win_ansi(variation->code);
    }
    if (!with_centres) return l;

    const double ux = std::cos(M_PI / 4), uy = std::sin(M_PI / 4);
    const double vx = -std::sin(M_PI / 4), vy = std::cos(M_PI / 4);
    for (int i = -l.n_perp; i <= l.n_perp; ++i) {
        for (int j = -l.n_along; j <= l.n_along; ++j) {
            double cx = width / 2 + i * l.perp_gap * vx + j * l.along_gap * ux;
            double cy = height / 2 + i * l.perp_gap * vy + j * l.along_gap * uy;
            if (cx < -l.pad || cx > width + l.pad || cy < -l.pad || cy > height + l.pad) continue;
            double shift = variation && variation->shift ? variation->shift(i, j) : 0.0;
            l.centres.push_back({i, j, cx, cy, shift});
        }
    }
    return l;
}

std::string stamp_content(const stamp_layout& l) {
    std::string g = pdf_number(l.gray);
    std::string out = fmt::format("/{} gs {} {} {} rg /{} {} Tf\n", STAMP_GSTATE_NAME, g, g, g, STAMP_FONT_NAME,
                                  pdf_number(l.fontsize));
    std::string shown;
    int font = 0;
    for (const auto& run : l.runs) {
        if (!shown.empty()) shown += ' ';
        // Each run continues where the one before ended: Tj advances by the widths of the
        // glyphs shown, which for the fallback fonts are the widths the runs were measured with.
        if (run.font != font) {
            shown += fmt::format("/{} {} Tf ", stamp_font_name(run.font), pdf_number(l.fontsize));
            font = run.font;
        }
        shown += run.font == 0 ? pdf_string_literal(run.codes) : pdf_hex_string(run.codes);
        shown += " Tj";
    }
    if (shown.empty()) shown = "() Tj";
    const double ux = std::cos(M_PI / 4), uy = std::sin(M_PI / 4);
    // The turn as a text matrix. Short of the diagonal, its cosine terms outweigh its sine terms.
    const std::string turn = l.shy_of_diagonal ? "0.70711 0.7071 -0.7071 0.70711" : "0.7071 0.7071 -0.7071 0.7071";
    // Each copy's first glyph starts half the text's width before its centre, along the baseline.
    for (const auto& p : l.centres) {
        double along = p.shift - l.text_w / 2;
        out += fmt::format("q BT {} {} {} Tm {} ET Q\n", turn, pdf_number(p.cx + along * ux),
                           pdf_number(p.cy + along * uy), shown);
    }
    if (!l.code.empty()) {
        // Halfway between the centre copy's row and the next row up, centred on that copy.
        double code_w = helvetica_bold_width(l.code) * STAMP_CODE_FONTSIZE / 1000.0;
        double x = l.width / 2 - 0.5 * l.perp_gap * uy - code_w / 2 * ux;
        double y = l.height / 2 + 0.5 * l.perp_gap * ux - code_w / 2 * uy;
        out += fmt::format("q BT /{} {} Tf {} {} {} Tm {} Tj ET Q\n", STAMP_FONT_NAME, pdf_number(STAMP_CODE_FONTSIZE),
                           turn, pdf_number(x), pdf_number(y), pdf_string_literal(l.code));
    }
    return out;
}

std::string _make_diagonal_stamp_pdf(double width, double height, std::string_view text, double fontsize,
                                     double opacity, double step, const stamp_variation* variation) {
    mupdf_context ctx;
    pdf_document* doc = nullptr;
    guarded(ctx, [&] { doc = pdf_create_document(ctx); });
    document_ptr doc_owner = own(ctx, doc);
    stamp_fonts fonts = embed_stamp_fonts(ctx, doc, drawn_mark(text));
    stamp_layout layout = layout_diagonal_stamp(width, height, text, fontsize, opacity, step, true, &fonts.runs, variation);
    std::string content = stamp_content(layout);
    // Both names are literals, so their data is NUL-terminated.
    const char* font_name = STAMP_FONT_NAME.data();
    const char* gstate_name = STAMP_GSTATE_NAME.data();
    const char* content_data = content.data();
    size_t content_size = content.size();
    float alpha = float(layout.opacity);
    fz_rect mediabox = fz_make_rect(0, 0, float(width), float(height));

    pdf_obj* resources = nullptr;
    guarded(ctx, [&] {
        resources = pdf_new_dict(ctx, doc, 2);
        pdf_dict_put_dict(ctx, resources, PDF_NAME(Font), 1 + int(fonts.fallback.size()));
    });
    obj_ptr resources_owner = own(ctx, resources);
    add_fallback_fonts(ctx, resources, fonts);

    fz_buffer* out = nullptr;
    guarded(ctx, [&] { out = fz_new_buffer(ctx, content_size + 1024); });
    const auto owned = own(ctx, out);

    fz_buffer* contents = nullptr;
    pdf_obj* page = nullptr;
    fz_output* sink = nullptr;
    guarded(
        ctx,
        [&] {
            contents = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(content_data),
                                                      content_size);
            pdf_obj* font = pdf_new_dict(ctx, doc, 4);
            pdf_dict_puts_drop(ctx, pdf_dict_get(ctx, resources, PDF_NAME(Font)), font_name, font);
            pdf_dict_put(ctx, font, PDF_NAME(Type), PDF_NAME(Font));
            pdf_dict_put(ctx, font, PDF_NAME(Subtype), PDF_NAME(Type1));
            pdf_dict_put_name(ctx, font, PDF_NAME(BaseFont), "Helvetica-Bold");
            pdf_dict_put(ctx, font, PDF_NAME(Encoding), PDF_NAME(WinAnsiEncoding));
            pdf_obj* gs = pdf_new_dict(ctx, doc, 2);
            pdf_dict_puts_drop(ctx, pdf_dict_put_dict(ctx, resources, PDF_NAME(ExtGState), 1), gstate_name, gs);
            pdf_dict_put(ctx, gs, PDF_NAME(Type), PDF_NAME(ExtGState));
            pdf_dict_put_real(ctx, gs, PDF_NAME(ca), alpha);
            page = pdf_add_page(ctx, doc, mediabox, 0, resources, contents);
            pdf_insert_page(ctx, doc, -1, page);
            sink = fz_new_output_with_buffer(ctx, out);
            pdf_write_options opts = pdf_default_write_options;
            opts.do_compress = 1;
            pdf_write_document(ctx, doc, sink, &opts);
            fz_close_output(ctx, sink);
        },
        [&] {
            fz_drop_output(ctx, sink);
            pdf_drop_obj(ctx, page);
            fz_drop_buffer(ctx, contents);
        });
    return buffer_bytes(ctx, out);
}

}  // namespace zor::engine
