#include "reading/text_direction.h"

#include <cmath>

#include "mupdf/mupdf_boundary.h"

namespace zor::engine {

namespace {

// Glyphs after which the count stops: a page's text keeps one direction for far longer, and
// running the rest of a long page would cost as much as stamping it.
constexpr long ENOUGH_GLYPHS = 500;

struct counting_device {
    fz_device super;
    text_directions counts;
    int stopped;
};

// Called by MuPDF while it runs the page: plain arithmetic and a MuPDF error that ends the run
// once enough glyphs are counted.
void count(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
    auto* d = reinterpret_cast<counting_device*>(dev);
    for (const fz_text_span* span = text->head; span; span = span->next) {
        // The baseline's direction on the displayed page, y down.
        const float x = span->trm.a * ctm.a + span->trm.b * ctm.c;
        const float y = span->trm.a * ctm.b + span->trm.b * ctm.d;
        if (std::fabs(x) >= std::fabs(y)) {
            if (x > 0) d->counts.rightwards += span->len;
        } else if (y < 0) {
            d->counts.upwards += span->len;
        }
    }
    if (d->counts.rightwards + d->counts.upwards >= ENOUGH_GLYPHS) {
        d->stopped = 1;
        fz_throw(ctx, FZ_ERROR_ABORT, "counted enough glyphs");
    }
}

void fill_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace*, const float*,
               float, fz_color_params) {
    count(ctx, dev, text, ctm);
}
void stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state*, fz_matrix ctm,
                 fz_colorspace*, const float*, float, fz_color_params) {
    count(ctx, dev, text, ctm);
}
void clip_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect) {
    count(ctx, dev, text, ctm);
}
void clip_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state*, fz_matrix ctm,
                      fz_rect) {
    count(ctx, dev, text, ctm);
}
void ignore_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) { count(ctx, dev, text, ctm); }

}  // namespace

text_directions page_text_directions(fz_context* ctx, pdf_document* doc, pdf_obj* page) {
    counting_device* dev = nullptr;
    pdf_processor* proc = nullptr;
    text_directions counts;
    int stopped = 0;
    // The page's content run as MuPDF runs a page's content for display, from its dictionary:
    // loading the page itself would also load its links and annotations, which the count never
    // looks at.
    auto run = [&] {
        dev = fz_new_derived_device(ctx, counting_device);
        dev->super.fill_text = fill_text;
        dev->super.stroke_text = stroke_text;
        dev->super.clip_text = clip_text;
        dev->super.clip_stroke_text = clip_stroke_text;
        dev->super.ignore_text = ignore_text;
        fz_rect mediabox;
        fz_matrix ctm;
        pdf_page_obj_transform(ctx, page, &mediabox, &ctm);
        proc = pdf_new_run_processor(ctx, &dev->super, ctm, "View", nullptr, nullptr, nullptr);
        pdf_process_contents(ctx, proc, doc, pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources)),
                             pdf_dict_get(ctx, page, PDF_NAME(Contents)), nullptr);
        pdf_close_processor(ctx, proc);
        fz_close_device(ctx, &dev->super);
    };
    auto finish = [&] {
        pdf_drop_processor(ctx, proc);
        if (dev) {
            counts = dev->counts;
            stopped = dev->stopped;
        }
        fz_drop_device(ctx, dev ? &dev->super : nullptr);
    };
    // The count ends the run with an error of its own once it has enough glyphs; only another
    // failure is one.
    char message[256];
    if (!mupdf_attempt(ctx, run, finish, message) && !stopped) throw_caught(message);
    return counts;
}

}  // namespace zor::engine
