// A batch's stamped state: the source opened, settled and stamped once per distinct mark, kept as
// saved bytes from which each copy is finished (batch.cpp).
#pragma once

#include <string>

#include "mupdf/mupdf_boundary.h"

namespace zor::engine {

// The document saved as save_into_place saves it, into memory. Reopen it with open_pdf_bytes
// (mupdf/open_bytes.h). Throws processing_failure carrying MuPDF's message.
std::string save_to_memory(fz_context* ctx, pdf_document* doc);

}  // namespace zor::engine
