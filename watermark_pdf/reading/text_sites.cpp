#include "reading/text_sites.h"

#include <cassert>
#include <cmath>
#include <initializer_list>
#include <new>
#include <type_traits>

#include "mupdf/mupdf_boundary.h"

namespace zor::engine {

namespace {

// The part of the graphics state the pass follows; q and Q save and restore it.
struct text_state {
    fz_matrix ctm = fz_identity;
    double rise = 0;
    int render = 0;
    double leading = 0;
    bool type3 = false, vertical = false;
};

// The data of the pass, reached from MuPDF's callbacks. Plain values only: a callback that
// cannot grow a list throws a MuPDF error, with no C++ object alive.
struct pass_data {
    std::vector<text_state> stack{1};
    text_sites sites;
};

// A processor in front of the buffer processor: every operator goes on to it, a few are
// followed on the way. Its first member is MuPDF's, as MuPDF's own processors are laid out.
struct chain {
    pdf_processor super;
    pdf_processor* inner;
    fz_buffer* out;
    fz_matrix page_ctm;  // user space to displayed, origin at the top-left of the page's bounds
    fz_matrix tm, tlm;
    int site;            // the site that placed the current line; -1: none
    pass_data* data;
};

chain* self(pdf_processor* p) { return reinterpret_cast<chain*>(p); }

text_state& top(chain* c) { return c->data->stack.back(); }

// Runs `step` (which may allocate); a failure to allocate becomes a MuPDF error once no C++
// object is alive.
template <class Step>
void noting(fz_context* ctx, Step&& step) {
    bool failed = false;
    try {
        step();
    } catch (...) {
        failed = true;
    }
    if (failed) fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory noting text sites");
}

template <class F>
struct forward;
template <class... A>
struct forward<void (*)(fz_context*, pdf_processor*, A...)> {
    template <auto M>
    static void call(fz_context* ctx, pdf_processor* p, A... a) {
        chain* c = self(p);
        (c->inner->*M)(ctx, c->inner, a...);
    }
};

template <auto M>
void pass_one(chain& c) {
    using F = std::remove_reference_t<decltype(c.super.*M)>;
    c.super.*M = (c.inner->*M) ? &forward<F>::template call<M> : nullptr;
}

// Operators the pass does not follow go on to the buffer processor as they are.
template <auto... M>
void pass_on(chain& c) {
    (pass_one<M>(c), ...);
}

// How a displayed offset maps into the space whose linear part `m` maps to displayed points.
offset_map inverse_of(const fz_matrix& m) {
    const double det = double(m.a) * m.d - double(m.b) * m.c;
    if (!(std::fabs(det) > 1e-12)) return {0, 0, 0, 0};
    return {m.d / det, -m.b / det, -m.c / det, m.a / det};
}

fz_matrix to_displayed(chain* c, const fz_matrix& text) { return fz_concat(fz_concat(text, top(c).ctm), c->page_ctm); }

// A site at the current end of the written content, in the space of the line matrix `space`.
void note_site(fz_context* ctx, chain* c, move_site::kind how, const fz_matrix& space) {
    move_site site;
    site.how = how;
    site.at = c->out->len;
    site.to_operands = inverse_of(to_displayed(c, space));
    noting(ctx, [&] { c->data->sites.moves.push_back(site); });
    c->site = int(c->data->sites.moves.size()) - 1;
}

// A number in PDF syntax ([+-] digits [. digits], either side of the point may be empty), when
// it has at most 12 digits.
written_number decimal_of(const unsigned char* at, size_t length) {
    written_number n;
    size_t k = 0;
    bool negative = false, point = false;
    int digits = 0;
    if (k < length && (at[k] == '+' || at[k] == '-')) negative = at[k++] == '-';
    for (; k < length; ++k) {
        if (at[k] == '.' && !point) {
            point = true;
            continue;
        }
        if (at[k] < '0' || at[k] > '9' || ++digits > 12) return {};
        n.units = n.units * 10 + (at[k] - '0');
        if (point) ++n.places;
    }
    if (!digits) return {};
    if (negative) n.units = -n.units;
    n.exact = true;
    return n;
}

// The operator just written after the site: its bytes without the white space around them, and
// its operands, as floats and as written.
void close_site(chain* c, std::initializer_list<float> operands) {
    move_site& site = c->data->sites.moves.back();
    const unsigned char* data = c->out->data;
    const auto blank = [&](size_t at) { const unsigned char b = data[at]; return b == ' ' || b == '\n' || b == '\r' || b == '\t'; };
    size_t end = c->out->len;
    while (end > site.at && blank(end - 1)) --end;
    while (site.at < end && blank(site.at)) ++site.at;
    site.length = end - site.at;
    size_t k = 0;
    for (float v : operands) site.operands[k++] = v;
    // The operands are the words before the operator's name.
    size_t at = site.at;
    for (size_t n = 0; n < k; ++n) {
        while (at < end && blank(at)) ++at;
        const size_t word = at;
        while (at < end && !blank(at)) ++at;
        site.written[n] = decimal_of(data + word, at - word);
    }
}

void before_show(fz_context* ctx, chain* c) {
    pass_data& d = *c->data;
    ++d.sites.counts.shown;
    const text_state& s = top(c);
    const fz_matrix m = to_displayed(c, c->tm);
    shown_text shown;
    shown.site = c->site;
    shown.y = m.f + s.rise * m.d;
    // Left to right along +x as displayed, up towards -y: anything else (turned, mirrored,
    // sheared) stays where it is.
    if (!(m.a > 0 && std::fabs(m.b) <= 1e-3f * m.a && m.d < 0 && std::fabs(m.c) <= 1e-3f * -m.d)) {
        ++d.sites.counts.turned;
        shown.movable = false;
    } else if (s.type3) {
        ++d.sites.counts.type3;
        shown.movable = false;
    } else if (s.vertical) {
        ++d.sites.counts.vertical;
        shown.movable = false;
    } else if (s.render >= 4) {
        ++d.sites.counts.clip;
        shown.movable = false;
    }
    noting(ctx, [&] { d.sites.shown.push_back(shown); });
}

void move_line(chain* c, double tx, double ty) {
    c->tlm = fz_concat(fz_translate(float(tx), float(ty)), c->tlm);
    c->tm = c->tlm;
}

void op_q(fz_context* ctx, pdf_processor* p) {
    chain* c = self(p);
    noting(ctx, [&] { c->data->stack.push_back(c->data->stack.back()); });
    c->inner->op_q(ctx, c->inner);
}
void op_Q(fz_context* ctx, pdf_processor* p) {
    chain* c = self(p);
    // An unbalanced Q (the interpreter passes it on) restores nothing the pass follows.
    if (c->data->stack.size() > 1) c->data->stack.pop_back();
    c->inner->op_Q(ctx, c->inner);
}
void op_cm(fz_context* ctx, pdf_processor* p, float a, float b, float cc, float d, float e, float f) {
    chain* c = self(p);
    top(c).ctm = fz_concat(fz_make_matrix(a, b, cc, d, e, f), top(c).ctm);
    c->inner->op_cm(ctx, c->inner, a, b, cc, d, e, f);
}
void op_BT(fz_context* ctx, pdf_processor* p) {
    chain* c = self(p);
    c->inner->op_BT(ctx, c->inner);
    c->tm = c->tlm = fz_identity;
    note_site(ctx, c, move_site::kind::insert, fz_identity);
    c->data->sites.moves.back().starts_text = true;
}
void op_Td(fz_context* ctx, pdf_processor* p, float tx, float ty) {
    chain* c = self(p);
    note_site(ctx, c, move_site::kind::line_move, c->tlm);
    c->inner->op_Td(ctx, c->inner, tx, ty);
    close_site(c, {tx, ty});
    move_line(c, tx, ty);
}
void op_TD(fz_context* ctx, pdf_processor* p, float tx, float ty) {
    chain* c = self(p);
    note_site(ctx, c, move_site::kind::insert, c->tlm);
    top(c).leading = -ty;
    move_line(c, tx, ty);
    c->inner->op_TD(ctx, c->inner, tx, ty);
}
void op_TL(fz_context* ctx, pdf_processor* p, float leading) {
    chain* c = self(p);
    top(c).leading = leading;
    c->inner->op_TL(ctx, c->inner, leading);
}
void op_Tstar(fz_context* ctx, pdf_processor* p) {
    chain* c = self(p);
    note_site(ctx, c, move_site::kind::insert, c->tlm);
    move_line(c, 0, -top(c).leading);
    c->inner->op_Tstar(ctx, c->inner);
}
void op_Tm(fz_context* ctx, pdf_processor* p, float a, float b, float cc, float d, float e, float f) {
    chain* c = self(p);
    note_site(ctx, c, move_site::kind::line_matrix, fz_identity);
    c->inner->op_Tm(ctx, c->inner, a, b, cc, d, e, f);
    close_site(c, {a, b, cc, d, e, f});
    c->tm = c->tlm = fz_make_matrix(a, b, cc, d, e, f);
}
void op_Tf(fz_context* ctx, pdf_processor* p, const char* name, pdf_font_desc* font, float size) {
    chain* c = self(p);
    text_state& s = top(c);
    s.type3 = font && font->font && fz_font_t3_procs(ctx, font->font);
    s.vertical = font && font->wmode;
    c->inner->op_Tf(ctx, c->inner, name, font, size);
}
void op_Tr(fz_context* ctx, pdf_processor* p, int render) {
    chain* c = self(p);
    top(c).render = render;
    c->inner->op_Tr(ctx, c->inner, render);
}
void op_Ts(fz_context* ctx, pdf_processor* p, float rise) {
    chain* c = self(p);
    top(c).rise = rise;
    c->inner->op_Ts(ctx, c->inner, rise);
}
// The advance of shown text is along the baseline: it never changes the line's height, and the
// next line is placed from the line matrix, which shown text leaves alone.
void op_TJ(fz_context* ctx, pdf_processor* p, pdf_obj* array) {
    chain* c = self(p);
    before_show(ctx, c);
    c->inner->op_TJ(ctx, c->inner, array);
}
void op_Tj(fz_context* ctx, pdf_processor* p, char* str, size_t len) {
    chain* c = self(p);
    before_show(ctx, c);
    c->inner->op_Tj(ctx, c->inner, str, len);
}
void op_squote(fz_context* ctx, pdf_processor* p, char* str, size_t len) {
    chain* c = self(p);
    note_site(ctx, c, move_site::kind::insert, c->tlm);
    move_line(c, 0, -top(c).leading);
    before_show(ctx, c);
    c->inner->op_squote(ctx, c->inner, str, len);
}
void op_dquote(fz_context* ctx, pdf_processor* p, float aw, float ac, char* str, size_t len) {
    chain* c = self(p);
    note_site(ctx, c, move_site::kind::insert, c->tlm);
    move_line(c, 0, -top(c).leading);
    before_show(ctx, c);
    c->inner->op_dquote(ctx, c->inner, aw, ac, str, len);
}
void op_Do_form(fz_context* ctx, pdf_processor* p, const char* name, pdf_obj* form, pdf_obj* resources) {
    chain* c = self(p);
    ++c->data->sites.counts.forms;
    c->inner->op_Do_form(ctx, c->inner, name, form, resources);
}
void close_chain(fz_context* ctx, pdf_processor* p) { pdf_close_processor(ctx, self(p)->inner); }

void set_up(chain& c) {
    pass_on<&pdf_processor::op_w, &pdf_processor::op_j, &pdf_processor::op_J, &pdf_processor::op_M,
            &pdf_processor::op_d, &pdf_processor::op_ri, &pdf_processor::op_i, &pdf_processor::op_gs_begin,
            &pdf_processor::op_gs_BM, &pdf_processor::op_gs_ca, &pdf_processor::op_gs_CA, &pdf_processor::op_gs_SMask,
            &pdf_processor::op_gs_end, &pdf_processor::op_m, &pdf_processor::op_l, &pdf_processor::op_c,
            &pdf_processor::op_v, &pdf_processor::op_y, &pdf_processor::op_h, &pdf_processor::op_re,
            &pdf_processor::op_S, &pdf_processor::op_s, &pdf_processor::op_F, &pdf_processor::op_f,
            &pdf_processor::op_fstar, &pdf_processor::op_B, &pdf_processor::op_Bstar, &pdf_processor::op_b,
            &pdf_processor::op_bstar, &pdf_processor::op_n, &pdf_processor::op_W, &pdf_processor::op_Wstar,
            &pdf_processor::op_ET, &pdf_processor::op_Tc, &pdf_processor::op_Tw, &pdf_processor::op_Tz, &pdf_processor::op_d0,
            &pdf_processor::op_d1, &pdf_processor::op_CS, &pdf_processor::op_cs, &pdf_processor::op_SC_pattern,
            &pdf_processor::op_sc_pattern, &pdf_processor::op_SC_shade, &pdf_processor::op_sc_shade,
            &pdf_processor::op_SC_color, &pdf_processor::op_sc_color, &pdf_processor::op_G, &pdf_processor::op_g,
            &pdf_processor::op_RG, &pdf_processor::op_rg, &pdf_processor::op_K, &pdf_processor::op_k,
            &pdf_processor::op_BI, &pdf_processor::op_sh, &pdf_processor::op_Do_image, &pdf_processor::op_MP,
            &pdf_processor::op_DP, &pdf_processor::op_BMC, &pdf_processor::op_BDC, &pdf_processor::op_EMC,
            &pdf_processor::op_BX, &pdf_processor::op_EX, &pdf_processor::op_gs_OP, &pdf_processor::op_gs_op,
            &pdf_processor::op_gs_OPM, &pdf_processor::op_gs_UseBlackPtComp, &pdf_processor::op_END>(c);
    c.super.close_processor = close_chain;
    c.super.op_q = op_q;
    c.super.op_Q = op_Q;
    c.super.op_cm = op_cm;
    c.super.op_BT = op_BT;
    c.super.op_Td = op_Td;
    c.super.op_TD = op_TD;
    c.super.op_TL = op_TL;
    c.super.op_Tstar = op_Tstar;
    c.super.op_Tm = op_Tm;
    c.super.op_Tf = op_Tf;
    c.super.op_Tr = op_Tr;
    c.super.op_Ts = op_Ts;
    c.super.op_TJ = op_TJ;
    c.super.op_Tj = op_Tj;
    c.super.op_squote = op_squote;
    c.super.op_dquote = op_dquote;
    c.super.op_Do_form = op_Do_form;
    c.super.usage = c.inner->usage;
}

}  // namespace

std::optional<sited_content> rewrite_with_text_sites(fz_context* ctx, pdf_document* doc, pdf_obj* page) {
    pass_data data;
    fz_buffer* buffer = nullptr;
    pdf_processor* writer = nullptr;
    chain* c = nullptr;
    const bool written = guarded_attempt(
        ctx,
        [&] {
            fz_rect mediabox;
            fz_matrix page_ctm;
            pdf_page_obj_transform(ctx, page, &mediabox, &page_ctm);
            const fz_rect bounds = fz_transform_rect(mediabox, page_ctm);
            buffer = fz_new_buffer(ctx, 1024);
            writer = pdf_new_buffer_processor(ctx, buffer, 0);
            c = static_cast<chain*>(pdf_new_processor(ctx, sizeof(chain)));
            c->inner = writer;
            c->out = buffer;
            c->page_ctm = fz_concat(page_ctm, fz_translate(-bounds.x0, -bounds.y0));
            c->tm = c->tlm = fz_identity;
            c->site = -1;
            c->data = &data;
            set_up(*c);
            pdf_process_contents(ctx, &c->super, doc, pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources)),
                                 pdf_dict_get(ctx, page, PDF_NAME(Contents)), nullptr);
            pdf_close_processor(ctx, &c->super);
        },
        [&] {
            pdf_drop_processor(ctx, c ? &c->super : nullptr);
            pdf_drop_processor(ctx, writer);
        });
    buffer_ptr owner = own(ctx, buffer);
    if (!written) return std::nullopt;
    return sited_content{buffer_bytes(ctx, buffer), std::move(data.sites)};
}

std::string with_values(std::string_view content, const std::vector<site_value>& values) {
    size_t extra = 0;
    for (const auto& v : values) extra += v.text.size();
    std::string out;
    out.reserve(content.size() + extra);
    size_t at = 0;
    for (const auto& v : values) {
        assert(v.at >= at && v.at + v.length <= content.size());
        out.append(content.substr(at, v.at - at));
        out += v.text;
        at = v.at + v.length;
    }
    out.append(content.substr(at));
    return out;
}

}  // namespace zor::engine
