#include "page_stamp.h"

#include <string>

#include <fmt/format.h>

#include "diagonal_stamp.h"
#include "mupdf_boundary.h"

namespace zor::engine {

namespace {

// Trailer key of the document's index of shared stamp objects; never saved.
constexpr const char* INDEX_KEY = "ZORSharedStamps";

// Called by MuPDF's content filter once the page's own content has been written and its
// graphics state brought back to the page's initial one. Only MuPDF calls happen here.
void append_stamp_ops(fz_context* ctx, fz_buffer* buffer, void* ops) {
    fz_append_string(ctx, buffer, static_cast<const char*>(ops));
}

std::string hex_of(std::string_view bytes) {
    std::string out;
    for (char c : bytes) out += fmt::format("{:02x}", static_cast<unsigned char>(c));
    return out;
}

// The shared form XObject for this stamp, built on first use. Returns a borrowed reference
// held by the document's stamp index.
pdf_obj* shared_stamp_form(fz_context* ctx, pdf_document* doc, const stamp_layout& quantities, double width,
                           double height, double step) {
    std::string form_key = fmt::format("form {} {} {} {} {} {} {}", width, height, quantities.fontsize,
                                       quantities.opacity, quantities.along_gap, quantities.perp_gap,
                                       hex_of(quantities.encoded));
    std::string gs_key = fmt::format("gs {}", quantities.opacity);
    pdf_obj* index = nullptr;
    pdf_obj* form = nullptr;
    guarded(ctx, [&] {
        pdf_obj* trailer = pdf_trailer(ctx, doc);
        index = pdf_dict_gets(ctx, trailer, INDEX_KEY);
        if (!index) {
            index = pdf_new_dict(ctx, doc, 4);
            pdf_dict_puts_drop(ctx, trailer, INDEX_KEY, index);
        }
        form = pdf_dict_gets(ctx, index, form_key.c_str());
    });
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
    pdf_page* raw = nullptr;
    fz_rect bounds{};
    fz_matrix ctm{};
    guarded(ctx, [&] {
        raw = pdf_load_page(ctx, doc, page_index);
        fz_rect mediabox;
        pdf_page_transform(ctx, raw, &mediabox, &ctm);
        bounds = fz_transform_rect(mediabox, ctm);
    });
    page_ptr page = own(ctx, raw);

    // The visible rectangle, as displayed: top-left origin, y down.
    double width = double(bounds.x1) - bounds.x0, height = double(bounds.y1) - bounds.y0;
    stamp_layout quantities = layout_diagonal_stamp(width, height, text, fontsize, opacity, step, false);
    pdf_obj* form = shared_stamp_form(ctx, doc, quantities, width, height, step);

    // The stamp's y axis points up while the displayed page's points down: flip it onto the
    // visible rectangle, then undo the page's own transform (crop offset, /Rotate, /UserUnit) to
    // land in the page's initial coordinate system.
    fz_matrix place = fz_concat(fz_make_matrix(1, 0, 0, -1, bounds.x0, float(bounds.y0 + height)), fz_invert_matrix(ctm));

    // A resource name the page does not use yet.
    std::string name = "ZorStamp";
    for (int n = 2;; ++n) {
        int taken = 0;
        guarded(ctx, [&] {
            pdf_obj* xobjects = pdf_dict_get(ctx, pdf_page_resources(ctx, raw), PDF_NAME(XObject));
            taken = pdf_dict_gets(ctx, xobjects, name.c_str()) != nullptr;
        });
        if (!taken) break;
        name = fmt::format("ZorStamp{}", n);
    }
    std::string ops = fmt::format("q {} {} {} {} {} {} cm /{} Do Q\n", pdf_number(place.a), pdf_number(place.b),
                                  pdf_number(place.c), pdf_number(place.d), pdf_number(place.e),
                                  pdf_number(place.f), name);

    pdf_filter_options filter{};
    filter.sanitize = 1;
    filter.end_page = append_stamp_ops;
    filter.opaque = const_cast<char*>(ops.c_str());
    guarded(ctx, [&] {
        // The filter writes its result back into the page's content stream object when there is
        // only one; that object may be shared with other pages, so hand the filter an array,
        // which makes it write a new stream of this page's own and leave the original alone.
        pdf_obj* contents = pdf_dict_get(ctx, raw->obj, PDF_NAME(Contents));
        if (!pdf_is_array(ctx, contents)) {
            pdf_keep_obj(ctx, contents);  // replacing the entry below drops the page's hold on it
            pdf_obj* list = pdf_dict_put_array(ctx, raw->obj, PDF_NAME(Contents), 1);
            if (contents) pdf_array_push_drop(ctx, list, contents);
        }
        pdf_filter_page_contents(ctx, doc, raw, &filter);
        pdf_obj* resources = pdf_page_resources(ctx, raw);
        pdf_obj* xobjects = pdf_dict_get(ctx, resources, PDF_NAME(XObject));
        if (!xobjects) xobjects = pdf_dict_put_dict(ctx, resources, PDF_NAME(XObject), 1);
        pdf_dict_puts(ctx, xobjects, name.c_str(), form);
    });
}

void forget_shared_stamps(fz_context* ctx, pdf_document* doc) {
    guarded(ctx, [&] { pdf_dict_dels(ctx, pdf_trailer(ctx, doc), INDEX_KEY); });
}

}  // namespace zor::engine
