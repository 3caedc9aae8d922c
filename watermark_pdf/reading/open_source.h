// Opening a PDF that a job reads, with the engine's messages for what cannot be read.
#pragma once

#include <filesystem>

#include "mupdf/mupdf_boundary.h"
#include "platform.h"

namespace zor::engine {

// The source document and the open file it is read from, which must outlive it.
struct source_document {
    platform::unique_file file;
    document_ptr doc;
};

// Opens src, refusing anything but a regular file (a folder, a named pipe, a device) before a byte
// is read, an unreadable or damaged file and a password-protected one with processing_failure
// naming the file; a damaged file MuPDF can repair is repaired now, so the job sees one document
// throughout.
source_document open_source(fz_context* ctx, const std::filesystem::path& src);

}  // namespace zor::engine
