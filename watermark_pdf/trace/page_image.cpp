#include "trace/page_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mupdf/mupdf_boundary.h"

namespace zor::engine {

namespace {

fz_page_ptr load_page(fz_context* ctx, fz_document* doc, int index) {
    fz_page* page = nullptr;
    guarded(ctx, [&] { page = fz_load_page(ctx, doc, index); });
    return fz_page_ptr(page, {ctx});
}

// The pixels per point to draw a page at whose finest picture is `image_w` x `image_h` pixels
// placed `across` x `down` points. MuPDF decodes a picture at a half, a quarter... of its size
// when it is drawn at least two pixels smaller than that, and a JPEG decodes that small at once:
// a page of 600 dpi read at 300 is decoded at 300, in a quarter of the memory and much less time.
// So the drawing's resolution is taken a hair under such a fraction when one comes within 1 % of
// MAX_READING_DPI, and a page of more than MAX_READING_PIXELS (a poster) is drawn coarser.
double reading_scale(int image_w, int image_h, double across, double down, double page_w, double page_h) {
    const double most = MAX_READING_DPI / 72;
    double s = std::min(std::min(image_w / across, image_h / down), most);
    for (int k = 6; k >= 1; --k) {
        const double halved = std::min(((image_w >> k) - 2) / across, ((image_h >> k) - 2) / down);
        if (halved >= 0.99 * most) {
            s = std::min(s, halved);
            break;
        }
    }
    const double pixels = page_w * page_h * s * s;
    if (pixels > MAX_READING_PIXELS) s *= std::sqrt(MAX_READING_PIXELS / pixels);
    return s;
}

page_image draw(fz_context* ctx, fz_page* page, double pixels_per_point) {
    fz_pixmap* pix = nullptr;
    const float s = float(pixels_per_point);
    guarded(ctx, [&] { pix = fz_new_pixmap_from_page(ctx, page, fz_scale(s, s), fz_device_gray(ctx), 0); });
    pixmap_ptr owner(pix, {ctx});
    // A grey pixmap without alpha: one byte a pixel; its rows may be padded.
    const int w = fz_pixmap_width(ctx, pix), h = fz_pixmap_height(ctx, pix);
    const ptrdiff_t stride = fz_pixmap_stride(ctx, pix);
    const unsigned char* samples = fz_pixmap_samples(ctx, pix);
    page_image out;
    out.pixels_per_point = pixels_per_point;
    out.grey.create(h, w, CV_8U);
    for (int r = 0; r < h; ++r) std::memcpy(out.grey.ptr<uint8_t>(r), samples + r * stride, size_t(w));
    return out;
}

}  // namespace

page_image draw_grey(fz_context* ctx, fz_document* doc, int index, double pixels_per_point) {
    fz_page_ptr page = load_page(ctx, doc, index);
    return draw(ctx, page.get(), pixels_per_point);
}

std::optional<page_image> draw_picture_page(fz_context* ctx, fz_document* doc, int index) {
    fz_page_ptr page = load_page(ctx, doc, index);
    fz_stext_page* text = nullptr;
    fz_rect bounds{};
    guarded(ctx, [&] {
        bounds = fz_bound_page(ctx, page.get());
        // Only where the pictures lie and how fine they are: the images are not decoded here.
        fz_stext_options options{};
        options.flags = FZ_STEXT_PRESERVE_IMAGES;
        text = fz_new_stext_page_from_page(ctx, page.get(), &options);
    });
    stext_ptr text_owner(text, {ctx});
    const double page_area = double(bounds.x1 - bounds.x0) * double(bounds.y1 - bounds.y0);
    if (!(page_area > 0)) return std::nullopt;
    double covered = 0, finest = 0, scale = 0;
    for (fz_stext_block* block = text->first_block; block; block = block->next) {
        if (block->type != FZ_STEXT_BLOCK_IMAGE || !block->u.i.image) continue;
        const fz_rect shown = fz_intersect_rect(block->bbox, bounds);
        if (fz_is_empty_rect(shown)) continue;
        covered += double(shown.x1 - shown.x0) * double(shown.y1 - shown.y0);
        // The image's pixels per point along each of its sides as placed (turned or not).
        const fz_matrix m = block->u.i.transform;
        const double across = std::hypot(m.a, m.b), down = std::hypot(m.c, m.d);
        if (!(across > 0 && down > 0)) continue;
        const int w = block->u.i.image->w, h = block->u.i.image->h;
        if (const double fineness = std::min(w / across, h / down); fineness > finest) {
            finest = fineness;
            scale = reading_scale(w, h, across, down, bounds.x1 - bounds.x0, bounds.y1 - bounds.y0);
        }
    }
    if (covered < MIN_PICTURE_COVER * page_area || !(finest > 0)) return std::nullopt;
    page_image out = draw(ctx, page.get(), scale);
    // A scan's pictures are drawn once: MuPDF's store would keep each decoded page (34 MB for a
    // page of 600 dpi in grey) until it is full.
    guarded(ctx, [&] { fz_empty_store(ctx); });
    return out;
}

}  // namespace zor::engine
