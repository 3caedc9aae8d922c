// For the engine's unit tests: a generated PDF opened by MuPDF from memory.
#pragma once

#include <memory>
#include <string>

#include "mupdf/open_bytes.h"

namespace zor::engine {

// A document opened over bytes it keeps: open_pdf_bytes reads them where they lie, and a test's
// bytes are often a temporary. get() is the document, valid as long as the owner.
class memory_pdf {
public:
    memory_pdf(fz_context* ctx, std::string bytes)
        : bytes_(std::make_unique<std::string>(std::move(bytes))), doc_(open_pdf_bytes(ctx, *bytes_)) {}
    pdf_document* get() const { return doc_.get(); }

private:
    std::unique_ptr<std::string> bytes_;  // declared first: it outlives the document
    document_ptr doc_;
};

// Opens bytes as a PDF document of ctx. Throws processing_failure with MuPDF's message.
inline memory_pdf open_in_memory(fz_context* ctx, std::string bytes) { return memory_pdf(ctx, std::move(bytes)); }

}  // namespace zor::engine
