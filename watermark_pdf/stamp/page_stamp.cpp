#include "stamp/page_stamp.h"

#include <cmath>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "mupdf/mupdf_boundary.h"
#include "pdf_number.h"
#include "mupdf/open_bytes.h"
#include "stamp/content_as_stored.h"
#include "stamp/diagonal_stamp.h"
#include "stamp/save_balance.h"
#include "stamp/stamp_fonts.h"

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
        // pdf_dict_puts_drop does not drop what it was given when the target is no dictionary.
        if (!pdf_is_dict(ctx, catalog)) fz_throw(ctx, FZ_ERROR_GENERIC, "no catalog dictionary");
        index = pdf_dict_gets(ctx, catalog, INDEX_KEY);
        if (!index) {
            index = pdf_new_dict(ctx, doc, 4);
            pdf_dict_puts_drop(ctx, catalog, INDEX_KEY, index);
        }
    });
    return index;
}

// The key of a stamp's text in the index: its runs, font by font.
std::string runs_key(const std::vector<stamp_run>& runs) {
    std::string key;
    for (const auto& run : runs) key += fmt::format("{}:{}/", run.font, hex_of(run.codes));
    return key;
}

// The drawn mark split into runs. A mark with characters outside WinAnsi gets its fallback
// fonts embedded into the document once, on first use; the index keeps them with the runs
// (/Runs: font, codes and width of each, /Fonts: the fonts by resource name), so every later
// page and every stamp of another size reuses the same subset fonts.
std::vector<stamp_run> shared_runs(fz_context* ctx, pdf_document* doc, const std::string& drawn,
                                   pdf_obj*& fallback_fonts) {
    fallback_fonts = nullptr;
    if (all_win_ansi(drawn)) return stamp_runs(drawn);
    const std::string key = fmt::format("text {}", hex_of(drawn));
    const char* key_c = key.c_str();
    pdf_obj* index = stamp_index(ctx, doc);
    pdf_obj* entry = nullptr;
    guarded(ctx, [&] { entry = pdf_dict_gets(ctx, index, key_c); });
    if (!entry) {
        stamp_fonts fonts = embed_stamp_fonts(ctx, doc, drawn);
        pdf_obj* list = nullptr;
        guarded(ctx, [&] {
            entry = pdf_new_dict(ctx, doc, 2);
            pdf_dict_puts_drop(ctx, index, key_c, entry);
            list = pdf_dict_puts_dict(ctx, entry, "Fonts", int(fonts.fallback.size()));
        });
        for (const auto& [name, font] : fonts.fallback) {
            const char* name_c = name.c_str();
            pdf_obj* font_obj = font.get();
            guarded(ctx, [&] { pdf_dict_puts(ctx, list, name_c, font_obj); });
        }
        guarded(ctx, [&] {
            list = pdf_new_array(ctx, doc, 3 * int(fonts.runs.size()));
            pdf_dict_puts_drop(ctx, entry, "Runs", list);
        });
        for (const auto& run : fonts.runs) {
            const char* codes = run.codes.data();
            size_t length = run.codes.size();
            guarded(ctx, [&] {
                pdf_array_push_int(ctx, list, run.font);
                pdf_array_push_string(ctx, list, codes, length);
                pdf_array_push_int(ctx, list, run.width);
            });
        }
    }
    std::vector<stamp_run> runs;
    pdf_obj* list = nullptr;
    int count = 0;
    guarded(ctx, [&] {
        fallback_fonts = pdf_dict_gets(ctx, entry, "Fonts");
        list = pdf_dict_gets(ctx, entry, "Runs");
        count = pdf_array_len(ctx, list);
    });
    for (int k = 0; k + 2 < count; k += 3) {
        int font = 0, width = 0;
        const char* codes = nullptr;
        size_t length = 0;
        guarded(ctx, [&] {
            font = pdf_array_get_int(ctx, list, k);
            codes = pdf_to_str_buf(ctx, pdf_array_get(ctx, list, k + 1));
            length = pdf_to_str_len(ctx, pdf_array_get(ctx, list, k + 1));
            width = pdf_array_get_int(ctx, list, k + 2);
        });
        runs.push_back({font, std::string(codes, length), width});
    }
    return runs;
}

}  // namespace

std::string wrapped_content_and_stamp(std::string_view content, std::string_view stamp_ops) {
    const save_balance b = balance_of_written_content(content);
    const int saves = 1 - b.lowest;
    const std::string_view end_text = b.in_text ? "\nET\n" : "\n";
    std::string out;
    out.reserve(2 * size_t(saves) + content.size() + end_text.size() + 2 * size_t(saves + b.depth) + stamp_ops.size());
    for (int k = 0; k < saves; ++k) out += "q\n";
    out += content;
    out += end_text;
    for (int k = 0; k < saves + b.depth; ++k) out += "Q\n";
    out += stamp_ops;
    return out;
}

namespace {

// The content of the stamp document's only page: the stamp is written as a PDF of its own and
// read back, so the form carries exactly what _make_diagonal_stamp_pdf draws. Its resources are
// not copied: the form refers to the document's shared fonts and graphics state under the same
// names instead. The stamp document embeds its own subsets of the same fallback fonts for the
// same glyphs, so the codes of its content are those of the document's shared subsets.
// fontsize and step are the inputs the quantities were laid out from: a page beyond A0 has its
// font size grown past the clamped range, which laying it out again would grow once more.
std::string stamp_page_content(fz_context* ctx, double width, double height, const stamp_layout& quantities,
                               double fontsize, double step, const stamp_variation& variation) {
    std::string bytes =
        _make_diagonal_stamp_pdf(width, height, quantities.text, fontsize, quantities.opacity, step, &variation);
    document_ptr stamp_doc = open_pdf_bytes(ctx, bytes);
    pdf_document* stamp = stamp_doc.get();
    fz_buffer* content = nullptr;
    guarded(ctx, [&] {
        content = pdf_load_stream(ctx, pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, stamp, 0), PDF_NAME(Contents)));
    });
    buffer_ptr content_owner = own(ctx, content);
    return buffer_bytes(ctx, content);
}

// The shared form XObject for this stamp, built on first use. Returns a borrowed reference
// held by the document's stamp index.
pdf_obj* shared_stamp_form(fz_context* ctx, pdf_document* doc, const stamp_layout& quantities,
                           pdf_obj* fallback_fonts, double width, double height, double fontsize, double step,
                           const stamp_variation& variation, const std::string& variant_key,
                           const std::string* placeholder = nullptr) {
    std::string form_key = fmt::format("form {} {} {} {} {} {} {} {} {}", width, height, quantities.fontsize,
                                       quantities.opacity, quantities.along_gap, quantities.perp_gap,
                                       runs_key(quantities.runs), variation.shy_of_diagonal ? "shy" : "diagonal",
                                       hex_of(variant_key));
    std::string gs_key = fmt::format("gs {}", quantities.opacity);
    pdf_obj* index = stamp_index(ctx, doc);
    pdf_obj* form = nullptr;
    guarded(ctx, [&] { form = pdf_dict_gets(ctx, index, form_key.c_str()); });
    if (form) return form;

    std::string content =
        placeholder ? *placeholder : stamp_page_content(ctx, width, height, quantities, fontsize, step, variation);
    const char* font_name = STAMP_FONT_NAME.data();
    const char* gstate_name = STAMP_GSTATE_NAME.data();
    const char* form_key_c = form_key.c_str();
    const char* gs_key_c = gs_key.c_str();
    fz_rect bbox = fz_make_rect(0, 0, float(width), float(height));
    float alpha = float(quantities.opacity);

    pdf_obj* resources = nullptr;
    fz_buffer* buffer = nullptr;
    guarded(
        ctx,
        [&] {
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
            pdf_obj* fonts = pdf_dict_put_dict(ctx, resources, PDF_NAME(Font), 1 + pdf_dict_len(ctx, fallback_fonts));
            pdf_dict_puts(ctx, fonts, font_name, font);
            for (int k = 0; k < pdf_dict_len(ctx, fallback_fonts); ++k)
                pdf_dict_put(ctx, fonts, pdf_dict_get_key(ctx, fallback_fonts, k), pdf_dict_get_val(ctx, fallback_fonts, k));
            pdf_dict_puts(ctx, pdf_dict_put_dict(ctx, resources, PDF_NAME(ExtGState), 1), gstate_name, gs);
            buffer = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(content.data()),
                                                    content.size());
            form = pdf_new_xobject(ctx, doc, bbox, fz_identity, resources, buffer);
            pdf_dict_puts_drop(ctx, index, form_key_c, form);
        },
        [&] {
            fz_drop_buffer(ctx, buffer);
            pdf_drop_obj(ctx, resources);
        });
    return form;
}

}  // namespace

namespace {

// A page's dictionary and its visible rectangle, with the transform from the page's initial
// coordinate system to the displayed one.
struct page_geometry {
    pdf_obj* page = nullptr;  // borrowed from the document
    fz_rect bounds{};         // the visible rectangle: top-left origin, y down
    fz_matrix ctm{};
};

page_geometry geometry_of(fz_context* ctx, pdf_document* doc, int page_index) {
    pdf_obj* page = nullptr;
    fz_rect bounds{};
    fz_matrix ctm{};
    guarded(ctx, [&] {
        page = pdf_lookup_page_obj(ctx, doc, page_index);
        fz_rect mediabox;
        pdf_page_obj_transform(ctx, page, &mediabox, &ctm);
        bounds = fz_transform_rect(mediabox, ctm);
    });
    return {page, bounds, ctm};
}

// The resource dictionary the page's stamp is registered in, made for a page that has none.
pdf_obj* stamp_resources(fz_context* ctx, pdf_document* doc, pdf_obj* page) {
    pdf_obj* resources = nullptr;
    guarded(ctx, [&] {
        resources = pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources));
        if (!resources) {
            resources = pdf_dict_put_dict(ctx, page, PDF_NAME(Resources), 2);
        } else if (!pdf_is_indirect(ctx, resources) && pdf_dict_get(ctx, page, PDF_NAME(Resources)) != resources) {
            // Inherited from a page-tree node as a direct dictionary. The content filter below
            // puts the page's resources on the page itself; a direct dictionary in two places
            // gets the references inside it renumbered twice when MuPDF saves, so it is made an
            // indirect object first, which both places then refer to.
            for (pdf_obj* node = pdf_dict_get(ctx, page, PDF_NAME(Parent)); node; node = pdf_dict_get(ctx, node, PDF_NAME(Parent))) {
                if (pdf_dict_get(ctx, node, PDF_NAME(Resources)) != resources) continue;
                pdf_obj* ref = pdf_add_object(ctx, doc, resources);
                pdf_dict_put_drop(ctx, node, PDF_NAME(Resources), ref);
                resources = pdf_resolve_indirect(ctx, ref);
                break;
            }
        }
    });
    return resources;
}

// The resource name carries the form's object number, so pages that share one resource
// dictionary but need different stamps (different sizes) each find their own.
std::string stamp_name(fz_context* ctx, pdf_obj* resources, pdf_obj* form) {
    int form_num = 0;
    guarded(ctx, [&] { form_num = pdf_to_num(ctx, form); });
    std::string name = fmt::format("{}{}", STAMP_FORM_PREFIX, form_num);
    for (int n = 2;; ++n) {
        int usable = 0;
        guarded(ctx, [&] {
            pdf_obj* xobjects = pdf_dict_get(ctx, resources, PDF_NAME(XObject));
            pdf_obj* there = pdf_dict_gets(ctx, xobjects, name.c_str());
            usable = !there || pdf_to_num(ctx, there) == form_num;
        });
        if (usable) break;
        name = fmt::format("{}{}x{}", STAMP_FORM_PREFIX, form_num, n);
    }
    return name;
}

// Gives the page its rewritten content followed by the form `name`, drawn with the operators
// `ops`, through `sink` when there is one; a page whose content could not be rewritten keeps it
// as stored (stamp/content_as_stored.h).
void draw_after_content(fz_context* ctx, pdf_document* doc, pdf_obj* page, const page_reading& reading,
                        const std::string& ops, const std::string& name, pdf_obj* form, const content_sink& sink) {
    if (reading.content) {
        std::string bytes = wrapped_content_and_stamp(*reading.content, ops);
        fz_buffer* buffer = nullptr;
        const std::string_view now = sink ? std::string_view() : std::string_view(bytes);
        guarded(ctx, [&] {
            buffer = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(now.data()), now.size());
        });
        buffer_ptr buffer_owner = own(ctx, buffer);
        pdf_obj* contents = nullptr;
        guarded(ctx, [&] {
            // A stream of the page's own, whether its content was one stream (which other pages
            // may share), several or none; its resources, inherited or not, go on the page itself.
            pdf_obj* resources = pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources));
            contents = pdf_add_object_drop(ctx, doc, pdf_new_dict(ctx, doc, 1));
            pdf_dict_put_drop(ctx, page, PDF_NAME(Contents), contents);
            pdf_update_stream(ctx, doc, contents, buffer, 0);
            if (resources) pdf_dict_put(ctx, page, PDF_NAME(Resources), resources);
        });
        if (sink) sink(contents, std::move(bytes));
    } else {
        // Content the syntax cleaning reads but cannot write back is kept as stored; only content
        // that cannot be read at all fails the page.
        keep_content_and_stamp(ctx, doc, page, ops);
    }
    guarded(ctx, [&] {
        pdf_obj* own_resources = pdf_dict_get(ctx, page, PDF_NAME(Resources));
        if (!own_resources) own_resources = pdf_dict_put_dict(ctx, page, PDF_NAME(Resources), 1);
        pdf_obj* xobjects = pdf_dict_get(ctx, own_resources, PDF_NAME(XObject));
        if (!xobjects) xobjects = pdf_dict_put_dict(ctx, own_resources, PDF_NAME(XObject), 1);
        pdf_dict_puts(ctx, xobjects, name.c_str(), form);
    });
}

}  // namespace

void add_diagonal_text_watermark(fz_context* ctx, pdf_document* doc, int page_index, std::string_view text,
                                 double opacity, double fontsize, double step, const page_stamp_options& options) {
    stamp_read_page(ctx, doc, page_index, read_page_at(ctx, doc, page_index), text, opacity, fontsize, step, options);
}

namespace {

// What every stamp of a page shares, whichever variation it draws.
struct page_stamp_frame {
    page_geometry geometry;
    double width = 0, height = 0;
    pdf_obj* fallback_fonts = nullptr;
    stamp_layout quantities;
    bool shy_of_diagonal = false;
    // The stamp's y axis points up while the displayed page's points down: flipped onto the
    // visible rectangle, then the page's own transform (crop offset, /Rotate, /UserUnit) undone to
    // land in the page's initial coordinate system.
    fz_matrix base{};
};

page_stamp_frame frame_of(fz_context* ctx, pdf_document* doc, int page_index, const page_reading& reading,
                          std::string_view text, double opacity, double fontsize, double step) {
    // The count of the page's text directions failed: so does the page, before anything changes.
    if (reading.failure) throw processing_failure(*reading.failure);
    page_stamp_frame f;
    f.geometry = geometry_of(ctx, doc, page_index);
    const fz_rect& bounds = f.geometry.bounds;
    // The visible rectangle, as displayed: top-left origin, y down.
    f.width = double(bounds.x1) - bounds.x0;
    f.height = double(bounds.y1) - bounds.y0;
    const std::vector<stamp_run> runs = shared_runs(ctx, doc, drawn_mark(text), f.fallback_fonts);
    f.quantities = layout_diagonal_stamp(f.width, f.height, text, fontsize, opacity, step, false, &runs);
    // The side of the diagonal that the page's own text uses least.
    f.shy_of_diagonal = reading.directions.upwards > reading.directions.rightwards;
    f.base = fz_concat(fz_make_matrix(1, 0, 0, -1, bounds.x0, float(bounds.y0 + f.height)),
                       fz_invert_matrix(f.geometry.ctm));
    return f;
}

}  // namespace

std::string stamp_ops(const fz_matrix& base, double offset_along, double offset_across, const std::string& name) {
    // A page's offset moves the stamp first.
    const double c45 = std::cos(M_PI / 4);
    fz_matrix offset = fz_translate(float(c45 * (offset_along - offset_across)), float(c45 * (offset_along + offset_across)));
    fz_matrix place = fz_concat(offset, base);
    return fmt::format("q {} {} {} {} {} {} cm /{} Do Q\n", pdf_number(place.a), pdf_number(place.b),
                       pdf_number(place.c), pdf_number(place.d), pdf_number(place.e), pdf_number(place.f), name);
}

void stamp_read_page(fz_context* ctx, pdf_document* doc, int page_index, const page_reading& reading,
                     std::string_view text, double opacity, double fontsize, double step,
                     const page_stamp_options& options, const content_sink& sink) {
    const page_stamp_frame f = frame_of(ctx, doc, page_index, reading, text, opacity, fontsize, step);
    stamp_variation variation = options.variation;
    variation.shy_of_diagonal = f.shy_of_diagonal;
    pdf_obj* form = shared_stamp_form(ctx, doc, f.quantities, f.fallback_fonts, f.width, f.height, fontsize, step,
                                      variation, options.variant_key);
    const std::string name = stamp_name(ctx, stamp_resources(ctx, doc, f.geometry.page), form);
    draw_after_content(ctx, doc, f.geometry.page, reading,
                       stamp_ops(f.base, options.offset_along, options.offset_across, name), name, form, sink);
}

shared_page_stamp stamp_page_for_copies(fz_context* ctx, pdf_document* doc, int page_index, const page_reading& reading,
                                        std::string_view text, double opacity, double fontsize, double step,
                                        int variants) {
    if (!reading.content) throw processing_failure("page content kept as stored");
    const page_stamp_frame f = frame_of(ctx, doc, page_index, reading, text, opacity, fontsize, step);
    shared_page_stamp out;
    out.base = f.base;
    out.form = {f.width, f.height, fontsize, step, f.quantities, f.shy_of_diagonal};
    stamp_variation variation;
    variation.shy_of_diagonal = f.shy_of_diagonal;
    pdf_obj* resources = stamp_resources(ctx, doc, f.geometry.page);
    pdf_obj* first_form = nullptr;
    for (int v = 0; v < variants; ++v) {
        const std::string key = fmt::format("shared variant {}", v);
        // Each form unique in the document, so that merging duplicates keeps every one apart.
        const std::string placeholder = fmt::format("% {} {} {} {} {}\n", f.width, f.height, fontsize, step, key);
        pdf_obj* form = shared_stamp_form(ctx, doc, f.quantities, f.fallback_fonts, f.width, f.height, fontsize, step,
                                          variation, key, &placeholder);
        if (!first_form) first_form = form;
        out.names.push_back(stamp_name(ctx, resources, form));
        guarded(ctx, [&] {
            pdf_obj* own_resources = pdf_dict_get(ctx, f.geometry.page, PDF_NAME(Resources));
            if (!own_resources) own_resources = pdf_dict_put_dict(ctx, f.geometry.page, PDF_NAME(Resources), 1);
            pdf_obj* xobjects = pdf_dict_get(ctx, own_resources, PDF_NAME(XObject));
            if (!xobjects) xobjects = pdf_dict_put_dict(ctx, own_resources, PDF_NAME(XObject), 1);
            pdf_dict_puts(ctx, xobjects, out.names.back().c_str(), form);
        });
    }
    // The page's own stream, unique to it, whose bytes each copy gives when it is written.
    page_reading placeholder;
    placeholder.content = fmt::format("% page {}\n", page_index);
    draw_after_content(ctx, doc, f.geometry.page, placeholder, "", out.names.front(), first_form, {});
    return out;
}

std::string stamp_form_content(fz_context* ctx, const stamp_form_inputs& form, stamp_variation variation) {
    variation.shy_of_diagonal = form.shy_of_diagonal;
    return stamp_page_content(ctx, form.width, form.height, form.quantities, form.fontsize, form.step, variation);
}

void forget_shared_stamps(fz_context* ctx, pdf_document* doc) {
    guarded(ctx, [&] { pdf_dict_dels(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)), INDEX_KEY); });
}

}  // namespace zor::engine
