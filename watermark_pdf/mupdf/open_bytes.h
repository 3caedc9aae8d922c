// Opening PDF bytes held in memory: the engine's one way to open a document that is not a file.
#pragma once

#include <string_view>

#include "mupdf/mupdf_boundary.h"

namespace zor::engine {

// Opens bytes as a PDF document of ctx without copying them: the document reads them where they
// lie, so they must outlive it and stay unchanged. Several threads may open the same bytes at
// once, each with its own context. Throws processing_failure carrying MuPDF's message.
document_ptr open_pdf_bytes(fz_context* ctx, std::string_view bytes);

}  // namespace zor::engine
