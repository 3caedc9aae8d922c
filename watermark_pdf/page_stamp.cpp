#include "page_stamp.h"

#include <cstring>
#include <string>

#include <fmt/format.h>

#include "diagonal_stamp.h"
#include "mupdf_boundary.h"

namespace zor::engine {

namespace {

// Catalog key of the document's index of shared stamp objects; removed before saving. The
// catalog, not the trailer: MuPDF replaces the trailer dictionary when the first change to a
// document opens a new cross-reference section, which would lose the index.
constexpr const char* INDEX_KEY = "ZORSharedStamps";

std::string hex_of(std::string_view bytes) {
    std::string out;
    for (char c : bytes) out += fmt::format("{:02x}", static_cast<unsigned char>(c));
    return out;
}


// The document's index of shared stamp objects, created on first use.
pdf_obj* stamp_index(fz_context* ctx, pdf_document* doc) {
    pdf_obj* index = nullptr;
    guarded(ctx, [&] {
        pdf_obj* catalog = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
        index = pdf_dict_gets(ctx, catalog, INDEX_KEY);
        if (!index) {
            index = pdf_new_dict(ctx, doc, 4);
            pdf_dict_puts_drop(ctx, catalog, INDEX_KEY, index);
        }
    });
    return index;
}

// An indirect content stream holding `ops`, one per distinct text per document.
pdf_obj* shared_stream(fz_context* ctx, pdf_document* doc, pdf_obj* index, const std::string& ops) {
    std::string key = "ops ";
    key += ops;
    pdf_obj* stream = nullptr;
    fz_buffer* buffer = nullptr;
    char message[256] = "";
    int failed = 0;
    fz_var(failed);
    fz_var(stream);
    fz_var(buffer);
    fz_try(ctx) {
        stream = pdf_dict_gets(ctx, index, key.c_str());
        if (!stream) {
            buffer = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(ops.data()), ops.size());
            stream = pdf_add_stream(ctx, doc, buffer, nullptr, 0);
            pdf_dict_puts_drop(ctx, index, key.c_str(), stream);
        }
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, buffer);
    }
    fz_catch(ctx) {
        failed = 1;
        fz_strlcpy(message, fz_caught_message(ctx), sizeof message);
    }
    if (failed) throw_caught(message);
    return stream;
}

// How a page's content leaves the graphics-state stack: its lowest depth (below zero when it
// restores more states than it saved) and its final depth, and whether it ends inside a text
// object. Knowing these, the stamp can be drawn from the page's initial state with a few q/Q
// around the content, without rewriting the content itself.
struct content_balance {
    int lowest = 0;
    int depth = 0;
    bool in_text = false;
};

std::string opening_ops(const content_balance& b) {
    std::string out;
    for (int k = 0; k < 1 - b.lowest; ++k) out += "q\n";
    return out;
}

std::string closing_ops(const content_balance& b) {
    std::string out = b.in_text ? "\nET\n" : "\n";
    for (int k = 0; k < 1 - b.lowest + b.depth; ++k) out += "Q\n";
    return out;
}

inline bool is_white(int c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0; }

// Reads the page's content tokens once. Best effort: content that cannot be read to its end
// is counted as far as it could be read, which is as far as any viewer draws it.
content_balance scan_content_balance(fz_context* ctx, pdf_document* doc, pdf_obj* page) {
    int depth = 0, lowest = 0, in_text = 0;
    fz_stream* in = nullptr;
    pdf_lexbuf lex;
    pdf_lexbuf_init(ctx, &lex, PDF_LEXBUF_SMALL);
    fz_var(in);
    fz_var(depth);
    fz_var(lowest);
    fz_var(in_text);
    fz_try(ctx) {
        pdf_obj* contents = pdf_dict_get(ctx, page, PDF_NAME(Contents));
        if (contents) in = pdf_open_contents_stream(ctx, doc, contents);
        while (in) {
            pdf_token t = pdf_lex(ctx, in, &lex);
            if (t == PDF_TOK_EOF) break;
            if (t != PDF_TOK_KEYWORD) continue;
            const char* k = lex.scratch;
            if (k[0] == 'q' && !k[1]) {
                ++depth;
            } else if (k[0] == 'Q' && !k[1]) {
                if (--depth < lowest) lowest = depth;
            } else if (!strcmp(k, "BT")) {
                in_text = 1;
            } else if (!strcmp(k, "ET")) {
                in_text = 0;
            } else if (!strcmp(k, "ID")) {
                // Inline image data has no stored length: it ends at white space, "EI", then
                // white space or the end, the rule viewers apply.
                int a = ' ', b = fz_read_byte(ctx, in);
                for (int c = fz_read_byte(ctx, in); c != EOF; c = fz_read_byte(ctx, in)) {
                    if (is_white(a) && b == 'E' && c == 'I') {
                        int next = fz_peek_byte(ctx, in);
                        if (next == EOF || is_white(next)) break;
                    }
                    a = b;
                    b = c;
                }
            }
        }
    }
    fz_always(ctx) {
        fz_drop_stream(ctx, in);
        pdf_lexbuf_fin(ctx, &lex);
    }
    fz_catch(ctx) {
        // counted as far as it was read
    }
    content_balance result;
    result.lowest = lowest;
    result.depth = depth;
    result.in_text = in_text;
    return result;
}

// The shared form XObject for this stamp, built on first use. Returns a borrowed reference
// held by the document's stamp index.
pdf_obj* shared_stamp_form(fz_context* ctx, pdf_document* doc, const stamp_layout& quantities, double width,
                           double height, double step) {
    std::string form_key = fmt::format("form {} {} {} {} {} {} {}", width, height, quantities.fontsize,
                                       quantities.opacity, quantities.along_gap, quantities.perp_gap,
                                       hex_of(quantities.encoded));
    std::string gs_key = fmt::format("gs {}", quantities.opacity);
    pdf_obj* index = stamp_index(ctx, doc);
    pdf_obj* form = nullptr;
    guarded(ctx, [&] { form = pdf_dict_gets(ctx, index, form_key.c_str()); });
    if (form) return form;

    stamp_layout layout = layout_diagonal_stamp(width, height, quantities.text, quantities.fontsize,
                                                quantities.opacity, step);
    std::string content = stamp_content(layout);
    const char* font_name = STAMP_FONT_NAME.data();
    const char* gstate_name = STAMP_GSTATE_NAME.data();
    const char* form_key_c = form_key.c_str();
    const char* gs_key_c = gs_key.c_str();
    fz_rect bbox = fz_make_rect(0, 0, float(width), float(height));
    float alpha = float(layout.opacity);

    pdf_obj* resources = nullptr;
    fz_buffer* buffer = nullptr;
    char message[256] = "";
    int failed = 0;
    fz_var(failed);
    fz_var(resources);
    fz_var(buffer);
    fz_try(ctx) {
        // One font and one graphics state per document (per opacity), shared by every stamp.
        pdf_obj* font = pdf_dict_gets(ctx, index, "font");
        if (!font) {
            font = pdf_add_new_dict(ctx, doc, 4);
            pdf_dict_puts_drop(ctx, index, "font", font);
            pdf_dict_put(ctx, font, PDF_NAME(Type), PDF_NAME(Font));
            pdf_dict_put(ctx, font, PDF_NAME(Subtype), PDF_NAME(Type1));
            pdf_dict_put_name(ctx, font, PDF_NAME(BaseFont), "Helvetica-Bold");
            pdf_dict_put(ctx, font, PDF_NAME(Encoding), PDF_NAME(WinAnsiEncoding));
        }
        pdf_obj* gs = pdf_dict_gets(ctx, index, gs_key_c);
        if (!gs) {
            gs = pdf_add_new_dict(ctx, doc, 2);
            pdf_dict_puts_drop(ctx, index, gs_key_c, gs);
            pdf_dict_put(ctx, gs, PDF_NAME(Type), PDF_NAME(ExtGState));
            pdf_dict_put_real(ctx, gs, PDF_NAME(ca), alpha);
        }
        resources = pdf_add_new_dict(ctx, doc, 2);
        pdf_dict_puts(ctx, pdf_dict_put_dict(ctx, resources, PDF_NAME(Font), 1), font_name, font);
        pdf_dict_puts(ctx, pdf_dict_put_dict(ctx, resources, PDF_NAME(ExtGState), 1), gstate_name, gs);
        buffer = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(content.data()),
                                                content.size());
        form = pdf_new_xobject(ctx, doc, bbox, fz_identity, resources, buffer);
        pdf_dict_puts_drop(ctx, index, form_key_c, form);
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, buffer);
        pdf_drop_obj(ctx, resources);
    }
    fz_catch(ctx) {
        failed = 1;
        fz_strlcpy(message, fz_caught_message(ctx), sizeof message);
    }
    if (failed) throw_caught(message);
    return form;
}

}  // namespace

void add_diagonal_text_watermark(fz_context* ctx, pdf_document* doc, int page_index, std::string_view text,
                                 double opacity, double fontsize, double step) {
    pdf_obj* page = nullptr;
    fz_rect bounds{};
    fz_matrix ctm{};
    guarded(ctx, [&] {
        page = pdf_lookup_page_obj(ctx, doc, page_index);
        fz_rect mediabox;
        pdf_page_obj_transform(ctx, page, &mediabox, &ctm);
        bounds = fz_transform_rect(mediabox, ctm);
    });

    // The visible rectangle, as displayed: top-left origin, y down.
    double width = double(bounds.x1) - bounds.x0, height = double(bounds.y1) - bounds.y0;
    stamp_layout quantities = layout_diagonal_stamp(width, height, text, fontsize, opacity, step, false);
    pdf_obj* form = shared_stamp_form(ctx, doc, quantities, width, height, step);

    // The stamp's y axis points up while the displayed page's points down: flip it onto the
    // visible rectangle, then undo the page's own transform (crop offset, /Rotate, /UserUnit) to
    // land in the page's initial coordinate system.
    fz_matrix place = fz_concat(fz_make_matrix(1, 0, 0, -1, bounds.x0, float(bounds.y0 + height)), fz_invert_matrix(ctm));

    // The resource name carries the form's object number, so pages that share one resource
    // dictionary but need different stamps (different sizes) each find their own.
    pdf_obj* resources = nullptr;
    int form_num = 0;
    guarded(ctx, [&] {
        form_num = pdf_to_num(ctx, form);
        resources = pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources));
        if (!resources) resources = pdf_dict_put_dict(ctx, page, PDF_NAME(Resources), 2);
    });
    std::string name = fmt::format("ZorStamp{}", form_num);
    for (int n = 2;; ++n) {
        int usable = 0;
        guarded(ctx, [&] {
            pdf_obj* xobjects = pdf_dict_get(ctx, resources, PDF_NAME(XObject));
            pdf_obj* there = pdf_dict_gets(ctx, xobjects, name.c_str());
            usable = !there || pdf_to_num(ctx, there) == form_num;
        });
        if (usable) break;
        name = fmt::format("ZorStamp{}x{}", form_num, n);
    }

    content_balance balance = scan_content_balance(ctx, doc, page);
    std::string before = opening_ops(balance);
    std::string after = closing_ops(balance) +
                        fmt::format("q {} {} {} {} {} {} cm /{} Do Q\n", pdf_number(place.a), pdf_number(place.b),
                                    pdf_number(place.c), pdf_number(place.d), pdf_number(place.e),
                                    pdf_number(place.f), name);
    pdf_obj* index = stamp_index(ctx, doc);
    pdf_obj* head = shared_stream(ctx, doc, index, before);
    pdf_obj* tail = shared_stream(ctx, doc, index, after);
    guarded(ctx, [&] {
        pdf_obj* xobjects = pdf_dict_get(ctx, resources, PDF_NAME(XObject));
        if (!xobjects) xobjects = pdf_dict_put_dict(ctx, resources, PDF_NAME(XObject), 1);
        pdf_dict_puts(ctx, xobjects, name.c_str(), form);

        // [head, the page's own streams..., tail] in a new array of this page's own: the old
        // /Contents (a stream or an array) may be shared with other pages.
        pdf_obj* old = pdf_dict_get(ctx, page, PDF_NAME(Contents));
        int n = pdf_is_array(ctx, old) ? pdf_array_len(ctx, old) : old ? 1 : 0;
        pdf_obj* list = pdf_new_array(ctx, doc, n + 2);
        pdf_keep_obj(ctx, old);
        pdf_dict_put_drop(ctx, page, PDF_NAME(Contents), list);
        pdf_array_push(ctx, list, head);
        if (pdf_is_array(ctx, old))
            for (int k = 0; k < n; ++k) pdf_array_push(ctx, list, pdf_array_get(ctx, old, k));
        else if (old)
            pdf_array_push(ctx, list, old);
        pdf_drop_obj(ctx, old);
        pdf_array_push(ctx, list, tail);
    });
}

void forget_shared_stamps(fz_context* ctx, pdf_document* doc) {
    guarded(ctx, [&] { pdf_dict_dels(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)), INDEX_KEY); });
}

}  // namespace zor::engine
