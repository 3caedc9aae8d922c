#include "reading/text_sites.h"

#include <cassert>
#include <cmath>
#include <new>
#include <type_traits>

#include "mupdf/mupdf_boundary.h"

namespace zor::engine {

namespace {

// The part of the graphics state the pass follows; q and Q save and restore it.
struct text_state {
    fz_matrix ctm = fz_identity;
    double content_rise = 0;  // the rise the content set (its own Ts)
    int render = 0;
    double leading = 0;
    double font_size = 0;
    double scale = 100;       // Tz, percent
    bool type3 = false, vertical = false;
    int in_effect = -1;       // the rise site whose value is in effect; -1: the content's own rise
};

// The data of the pass, reached from MuPDF's callbacks. Plain values only: a callback that
// cannot grow a list sets `failed` and throws a MuPDF error, with no C++ object alive.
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
    bool moved;          // a positioning operator since the last text shown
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

// Before text is shown: whether it can move, and the sites its line needs.
struct shown {
    bool movable = false;
    double y = 0, along_per_unit = 0;
};

shown before_show(fz_context* ctx, chain* c) {
    pass_data& d = *c->data;
    ++d.sites.counts.shown;
    text_state& s = top(c);
    const fz_matrix m = fz_concat(fz_concat(c->tm, s.ctm), c->page_ctm);
    const bool first_after_move = c->moved;
    c->moved = false;
    bool movable = true;
    // Left to right along +x as displayed, up towards -y: anything else (turned, mirrored,
    // sheared) is left where it is.
    if (!(m.a > 0 && std::fabs(m.b) <= 1e-3f * m.a && m.d < 0 && std::fabs(m.c) <= 1e-3f * -m.d)) {
        ++d.sites.counts.turned;
        movable = false;
    } else if (s.type3) {
        ++d.sites.counts.type3;
        movable = false;
    } else if (s.vertical) {
        ++d.sites.counts.vertical;
        movable = false;
    } else if (s.render >= 4) {
        ++d.sites.counts.clip;
        movable = false;
    }
    rise_site site;
    site.at = c->out->len;
    site.rise = s.content_rise;
    site.before = s.in_effect;
    if (!movable) {
        if (s.in_effect >= 0) {
            site.restore = true;
            noting(ctx, [&] { d.sites.rises.push_back(site); });
            s.in_effect = -1;
        }
        return {};
    }
    site.per_unit = -m.d;
    site.y = m.f + s.content_rise * m.d;
    shown out{true, site.y, s.font_size * s.scale / 100.0 * m.a / 1000.0};
    if (!first_after_move || !(out.along_per_unit > 0)) out.along_per_unit = 0;
    if (s.in_effect >= 0) {
        const rise_site& now = d.sites.rises[size_t(s.in_effect)];
        if (!now.restore && now.y == site.y && now.rise == site.rise && now.per_unit == site.per_unit) return out;
    }
    noting(ctx, [&] { d.sites.rises.push_back(site); });
    s.in_effect = int(d.sites.rises.size()) - 1;
    return out;
}

// The site of the TJ array the buffer processor writes next: its "[" is the first byte.
void note_along(fz_context* ctx, chain* c, const shown& s) {
    along_site a;
    a.at = c->out->len + 1;
    a.y = s.y;
    a.per_unit = s.along_per_unit;
    noting(ctx, [&] { c->data->sites.alongs.push_back(a); });
}

void restore_rise(fz_context* ctx, chain* c) {
    text_state& s = top(c);
    if (s.in_effect < 0) return;
    rise_site site;
    site.at = c->out->len;
    site.rise = s.content_rise;
    site.before = s.in_effect;
    site.restore = true;
    noting(ctx, [&] { c->data->sites.rises.push_back(site); });
    s.in_effect = -1;
}

void move_line(chain* c, double tx, double ty) {
    c->tlm = fz_concat(fz_translate(float(tx), float(ty)), c->tlm);
    c->tm = c->tlm;
    c->moved = true;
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
    c->tm = c->tlm = fz_identity;
    c->moved = true;
    c->inner->op_BT(ctx, c->inner);
}
void op_Td(fz_context* ctx, pdf_processor* p, float tx, float ty) {
    chain* c = self(p);
    move_line(c, tx, ty);
    c->inner->op_Td(ctx, c->inner, tx, ty);
}
void op_TD(fz_context* ctx, pdf_processor* p, float tx, float ty) {
    chain* c = self(p);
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
    move_line(c, 0, -top(c).leading);
    c->inner->op_Tstar(ctx, c->inner);
}
void op_Tm(fz_context* ctx, pdf_processor* p, float a, float b, float cc, float d, float e, float f) {
    chain* c = self(p);
    c->tm = c->tlm = fz_make_matrix(a, b, cc, d, e, f);
    c->moved = true;
    c->inner->op_Tm(ctx, c->inner, a, b, cc, d, e, f);
}
void op_Tf(fz_context* ctx, pdf_processor* p, const char* name, pdf_font_desc* font, float size) {
    chain* c = self(p);
    text_state& s = top(c);
    s.type3 = font && font->font && fz_font_t3_procs(ctx, font->font);
    s.vertical = font && font->wmode;
    s.font_size = size;
    c->inner->op_Tf(ctx, c->inner, name, font, size);
}
void op_Tz(fz_context* ctx, pdf_processor* p, float scale) {
    chain* c = self(p);
    top(c).scale = scale;
    c->inner->op_Tz(ctx, c->inner, scale);
}
void op_Tr(fz_context* ctx, pdf_processor* p, int render) {
    chain* c = self(p);
    top(c).render = render;
    c->inner->op_Tr(ctx, c->inner, render);
}
void op_Ts(fz_context* ctx, pdf_processor* p, float rise) {
    chain* c = self(p);
    top(c).content_rise = rise;
    top(c).in_effect = -1;
    c->inner->op_Ts(ctx, c->inner, rise);
}
// The string as a TJ array of one element, so that an along site can precede it.
void show_as_array(fz_context* ctx, chain* c, const shown& s, char* str, size_t len) {
    pdf_obj* array = pdf_new_array(ctx, nullptr, 1);
    fz_try(ctx) {
        pdf_array_push_drop(ctx, array, pdf_new_string(ctx, str, len));
        note_along(ctx, c, s);
        c->inner->op_TJ(ctx, c->inner, array);
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, array);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}
void op_TJ(fz_context* ctx, pdf_processor* p, pdf_obj* array) {
    chain* c = self(p);
    const shown s = before_show(ctx, c);
    if (s.movable && s.along_per_unit > 0) note_along(ctx, c, s);
    c->inner->op_TJ(ctx, c->inner, array);
}
void op_Tj(fz_context* ctx, pdf_processor* p, char* str, size_t len) {
    chain* c = self(p);
    const shown s = before_show(ctx, c);
    if (s.movable && s.along_per_unit > 0) show_as_array(ctx, c, s, str, len);
    else c->inner->op_Tj(ctx, c->inner, str, len);
}
void op_squote(fz_context* ctx, pdf_processor* p, char* str, size_t len) {
    chain* c = self(p);
    move_line(c, 0, -top(c).leading);
    const shown s = before_show(ctx, c);
    if (s.movable && s.along_per_unit > 0) {
        c->inner->op_Tstar(ctx, c->inner);
        show_as_array(ctx, c, s, str, len);
    } else {
        c->inner->op_squote(ctx, c->inner, str, len);
    }
}
void op_dquote(fz_context* ctx, pdf_processor* p, float aw, float ac, char* str, size_t len) {
    chain* c = self(p);
    move_line(c, 0, -top(c).leading);
    const shown s = before_show(ctx, c);
    if (s.movable && s.along_per_unit > 0) {
        c->inner->op_Tw(ctx, c->inner, aw);
        c->inner->op_Tc(ctx, c->inner, ac);
        c->inner->op_Tstar(ctx, c->inner);
        show_as_array(ctx, c, s, str, len);
    } else {
        c->inner->op_dquote(ctx, c->inner, aw, ac, str, len);
    }
}
void op_Do_form(fz_context* ctx, pdf_processor* p, const char* name, pdf_obj* form, pdf_obj* resources) {
    chain* c = self(p);
    ++c->data->sites.counts.forms;
    restore_rise(ctx, c);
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
            &pdf_processor::op_ET, &pdf_processor::op_Tc, &pdf_processor::op_Tw, &pdf_processor::op_d0,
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
    c.super.op_Tz = op_Tz;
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
            c->moved = true;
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
        assert(v.at >= at && v.at <= content.size());
        out.append(content.substr(at, v.at - at));
        out += v.text;
        at = v.at;
    }
    out.append(content.substr(at));
    return out;
}

}  // namespace zor::engine
