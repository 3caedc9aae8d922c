// Opening a PDF that a job reads, with the engine's messages for what cannot be read.
#pragma once

#include <filesystem>

#include "mupdf_boundary.h"

namespace zor::engine {

// Opens src, refusing a folder, an unreadable or damaged file and a password-protected one with
// processing_failure naming the file; a damaged file MuPDF can repair is repaired now, so the
// job sees one document throughout.
document_ptr open_source_pdf(fz_context* ctx, const std::filesystem::path& src);

}  // namespace zor::engine
