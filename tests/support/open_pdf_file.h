// For the engine's unit tests: a PDF file opened by MuPDF as it is stored, without the read-time
// repairs that a job's source gets (reading/open_source.h).
#pragma once

#include <filesystem>
#include <string>

#include "mupdf/mupdf_boundary.h"

namespace zor::engine {

// Throws processing_failure with MuPDF's message when the file cannot be opened.
inline document_ptr open_pdf_file(fz_context* ctx, const std::filesystem::path& pdf) {
    const std::string name = pdf.string();
    pdf_document* raw = nullptr;
    guarded(ctx, [&] { raw = pdf_open_document(ctx, name.c_str()); });
    return own(ctx, raw);
}

}  // namespace zor::engine
