// Repairs made while a source document is read, before the job changes anything: where MuPDF would
// read a damaged file anew in the middle of a job, or write what it read in a form that cannot be
// read back.
#pragma once

#include "mupdf/mupdf_boundary.h"

namespace zor::engine {

// Reads every object of the document once, so that any repair MuPDF makes of a damaged file
// happens now and the job sees one document throughout, and mends on the way what MuPDF 1.21
// would save wrongly: dictionary entries with an empty key, negative stream lengths, objects whose
// whole value is a reference. An object that stays unreadable is null, as MuPDF reads it anyway.
// Throws processing_failure.
void settle_repair(fz_context* ctx, pdf_document* doc);

}  // namespace zor::engine
