// For the engine's unit tests: a generated PDF opened by MuPDF from memory.
#pragma once

#include <string>

#include "mupdf/mupdf_boundary.h"

namespace zor::engine {

// Opens bytes as a PDF document of ctx. The document reads its stream lazily; the stream holds a
// copy of the bytes and the document holds the stream, so the caller keeps only the document.
// Throws processing_failure with MuPDF's message.
inline document_ptr open_in_memory(fz_context* ctx, const std::string& bytes) {
    fz_buffer* copy = nullptr;
    guarded(ctx, [&] {
        copy = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    });
    auto owned_copy = own(ctx, copy);
    fz_stream* stream = nullptr;
    guarded(ctx, [&] { stream = fz_open_buffer(ctx, copy); });
    auto owned_stream = own(ctx, stream);
    pdf_document* doc = nullptr;
    guarded(ctx, [&] { doc = pdf_open_document_with_stream(ctx, stream); });
    return own(ctx, doc);
}

}  // namespace zor::engine
