#include "content_size.h"

#include "mupdf_boundary.h"

namespace zor::engine {

size_t decoded_content_bytes(fz_context* ctx, pdf_document* doc, int page_index, size_t limit) {
    pdf_obj* contents = nullptr;
    guarded(ctx, [&] { contents = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, page_index), PDF_NAME(Contents)); });
    size_t total = 0;
    unsigned char chunk[1 << 16];
    fz_stream* stream = nullptr;
    fz_var(stream);
    fz_var(total);
    fz_try(ctx) {
        stream = pdf_open_contents_stream(ctx, doc, contents);
        for (size_t n = 1; n > 0 && total <= limit; total += n) n = fz_read(ctx, stream, chunk, sizeof chunk);
    }
    fz_always(ctx) { fz_drop_stream(ctx, stream); }
    fz_catch(ctx) {
        // A broken stream: the content filter keeps what can be read of it, and so it counts.
    }
    return total > limit ? limit + 1 : total;
}

}  // namespace zor::engine
