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

// How much of a file opening it reads. A job, and a whole reading, read every object now, so that a
// damaged file MuPDF can repair is repaired before any part of it is held. A quick look at a few
// pages (a source checked before its job) reads only what those pages need, and MuPDF repairs
// what it meets on the way: on the 2,415-page R reference manual reading every object costs as much
// as a fifth of the job.
enum class source_reading { whole, as_needed };

// Opens src, refusing anything but a regular file (a folder, a named pipe, a device) before a byte
// is read, an unreadable or damaged file and a password-protected one with processing_failure
// naming the file; read whole, a damaged file MuPDF can repair is repaired now, so the job sees one
// document throughout.
source_document open_source(fz_context* ctx, const std::filesystem::path& src,
                            source_reading reading = source_reading::whole);

}  // namespace zor::engine
