/*
 * Measures a page's content in three ways: a ceiling worked out from the stream dictionaries, an
 * actual count made by decoding, and a sum of the stored lengths. The budget asks for the cheap
 * ceiling first and decodes when that does not settle the matter. Its checks are const and reserve
 * nothing, so the caller has to spend a page's bytes before asking about the next page. Sums over
 * streams stick at SIZE_MAX instead of wrapping, since a wrapped total would look small and be
 * admitted.
 */
#include "reading/content_size.h"

#include <cstdint>
#include <map>

#include "mupdf/mupdf_boundary.h"

namespace zor::engine {

namespace {

// zlib's deflate cannot describe more than 1032 output bytes per input byte.
constexpr size_t MAX_FLATE_EXPANSION = 1032;

bool is_flate(fz_context* ctx, pdf_obj* filter) {
    return pdf_name_eq(ctx, filter, PDF_NAME(FlateDecode)) || pdf_name_eq(ctx, filter, PDF_NAME(Fl));
}

// A stream's bound: only MuPDF calls.
size_t stream_bound(fz_context* ctx, pdf_document* doc, pdf_obj* stream) {
    // A missing /Contents or an array entry that is no stream adds nothing to the bound.
    if (!pdf_is_stream(ctx, stream)) return 0;
    pdf_obj* filter = pdf_dict_get(ctx, stream, PDF_NAME(Filter));
    if (pdf_is_array(ctx, filter) && pdf_array_len(ctx, filter) == 1) filter = pdf_array_get(ctx, filter, 0);
    // No filter and an empty filter array both leave the factor at 1; 15 stored bytes under one
    // Flate pass give 15 * 1032 = 15480.
    size_t expansion = 1;
    if (is_flate(ctx, filter))
        expansion = MAX_FLATE_EXPANSION;
    else if (filter && !(pdf_is_array(ctx, filter) && pdf_array_len(ctx, filter) == 0))
        return SIZE_MAX;
    const int64_t file = doc->file_size > 0 ? doc->file_size : 0;
    int64_t length = pdf_to_int64(ctx, pdf_dict_get(ctx, stream, PDF_NAME(Length)));
    // A missing or broken length makes MuPDF look for the data's end itself, within the file.
    if (length <= 0 || length > file) length = file;
    const size_t raw = static_cast<size_t>(length);
    return raw > SIZE_MAX / expansion ? SIZE_MAX : raw * expansion;
}

// Compares by subtraction because a + b could already have wrapped. Once a sum is SIZE_MAX it
// stays there.
size_t saturating_add(size_t a, size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

}  // namespace

namespace {

// The decoded bytes of a content stream or array of them, read through a small fixed buffer.
size_t decoded_bytes(fz_context* ctx, pdf_document* doc, pdf_obj* contents, size_t limit) {
    // Kept outside the lambda so that the bytes counted before a failure survive it.
    size_t total = 0;
    unsigned char chunk[1 << 16];
    fz_stream* stream = nullptr;
    // A broken stream: the content filter keeps what can be read of it, and so it counts.
    (void)guarded_attempt(
        ctx,
        [&] {
            stream = pdf_open_contents_stream(ctx, doc, contents);
            // n starts at 1 only to enter the loop; a read of 0 bytes ends it. The last chunk can
            // carry total past limit, hence the clamp in the return.
            for (size_t n = 1; n > 0 && total <= limit; total += n) n = fz_read(ctx, stream, chunk, sizeof chunk);
        },
        [&] { fz_drop_stream(ctx, stream); });
    return total > limit ? limit + 1 : total;
}

}  // namespace

size_t decoded_content_bytes(fz_context* ctx, pdf_document* doc, int page_index, size_t limit) {
    pdf_obj* contents = nullptr;
    // The lookup has a guard of its own because its failure must reach the caller, while a
    // decoding failure just ends the count.
    guarded(ctx, [&] { contents = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, page_index), PDF_NAME(Contents)); });
    return decoded_bytes(ctx, doc, contents, limit);
}

size_t content_size_bound(fz_context* ctx, pdf_document* doc, int page_index) {
    size_t bound = 0;
    guarded(ctx, [&] {
        pdf_obj* contents = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, page_index), PDF_NAME(Contents));
        if (pdf_is_array(ctx, contents)) {
            for (int k = 0; k < pdf_array_len(ctx, contents); ++k)
                bound = saturating_add(bound, stream_bound(ctx, doc, pdf_array_get(ctx, contents, k)));
        } else {
            bound = stream_bound(ctx, doc, contents);
        }
    });
    return bound;
}

size_t stored_content_bytes(fz_context* ctx, pdf_document* doc, int page_index) {
    size_t bytes = 0;
    guarded(ctx, [&] {
        pdf_obj* contents = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, page_index), PDF_NAME(Contents));
        // A missing or negative length adds 0 here, whereas stream_bound falls back to the file's
        // size.
        auto length = [&](pdf_obj* stream) {
            int64_t n = pdf_to_int64(ctx, pdf_dict_get(ctx, stream, PDF_NAME(Length)));
            return n > 0 ? static_cast<size_t>(n) : size_t(0);
        };
        if (pdf_is_array(ctx, contents)) {
            for (int k = 0; k < pdf_array_len(ctx, contents); ++k)
                bytes = saturating_add(bytes, length(pdf_array_get(ctx, contents, k)));
        } else {
            bytes = length(contents);
        }
    });
    return bytes;
}

bool content_budget::admits_shared_streams(fz_context* ctx, pdf_document* doc, int pages) const {
    std::map<int, size_t> uses;  // object number of a content stream -> pages that show it
    for (int i = 0; i < pages; ++i) {
        guarded(ctx, [&] {
            pdf_obj* contents = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, i), PDF_NAME(Contents));
            const int n = pdf_is_array(ctx, contents) ? pdf_array_len(ctx, contents) : 1;
            for (int k = 0; k < n; ++k) {
                pdf_obj* stream = pdf_is_array(ctx, contents) ? pdf_array_get(ctx, contents, k) : contents;
                // Object numbers identify shared streams, so direct objects are passed over. A
                // stream listed twice in one page's array adds 2.
                if (pdf_is_indirect(ctx, stream) && pdf_is_stream(ctx, stream)) ++uses[pdf_to_num(ctx, stream)];
            }
        });
    }
    size_t total = 0;
    for (const auto& use : uses) {
        // Named, not bound: clang 14 cannot capture a structured binding in the lambda below.
        const int num = use.first;
        const size_t count = use.second;
        // A stream that appears once is left to admits, which judges it with its page.
        if (count < 2) continue;
        pdf_obj* stream = nullptr;
        guarded(ctx, [&] { stream = pdf_new_indirect(ctx, doc, num, 0); });
        // With left_ as the limit, an oversized stream comes back as left_ + 1, enough to fail the
        // check below.
        const size_t once = decoded_bytes(ctx, doc, stream, left_);
        // pdf_new_indirect returns a reference owned here, unlike the borrowed results of
        // pdf_dict_get.
        pdf_drop_obj(ctx, stream);
        total = once > SIZE_MAX / count ? SIZE_MAX : saturating_add(total, once * count);
        if (total > left_) return false;
    }
    return true;
}

bool content_budget::admits(fz_context* ctx, pdf_document* doc, int page_index) const {
    // A ceiling within the budget proves that the page fits. A larger one proves nothing, since
    // real data usually expands less, so the page is then counted.
    if (content_size_bound(ctx, doc, page_index) <= left_) return true;
    return decoded_content_bytes(ctx, doc, page_index, left_) <= left_;
}

}  // namespace zor::engine
