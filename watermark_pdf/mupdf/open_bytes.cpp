#include "mupdf/open_bytes.h"

namespace zor::engine {

document_ptr open_pdf_bytes(fz_context* ctx, std::string_view bytes) {
    fz_buffer* shared = nullptr;
    fz_stream* stream = nullptr;
    pdf_document* doc = nullptr;
    // The document keeps the stream and the stream the buffer; the bytes themselves stay the
    // caller's.
    guarded(
        ctx,
        [&] {
            shared = fz_new_buffer_from_shared_data(ctx, reinterpret_cast<const unsigned char*>(bytes.data()),
                                                    bytes.size());
            stream = fz_open_buffer(ctx, shared);
            doc = pdf_open_document_with_stream(ctx, stream);
        },
        [&] {
            fz_drop_stream(ctx, stream);
            fz_drop_buffer(ctx, shared);
        });
    return own(ctx, doc);
}

}  // namespace zor::engine
