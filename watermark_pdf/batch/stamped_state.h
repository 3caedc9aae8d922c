// A batch's stamped state: the source opened, settled and stamped once per distinct mark, kept as
// saved bytes from which each copy is finished (batch.cpp).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "job/process_phases.h"
#include "mupdf/mupdf_boundary.h"

namespace zor::engine {

// The document saved as save_into_place saves it, into memory. Reopen it with open_pdf_bytes
// (mupdf/open_bytes.h). Throws processing_failure carrying MuPDF's message.
std::string save_to_memory(fz_context* ctx, pdf_document* doc);

// The stamped state that copies of one mark are finished from.
struct stamped_source {
    std::string bytes;  // saved decrypted
    int content_pages = 0;
    std::optional<int> source_permissions;  // of the source, which every copy keeps
};

// A copy's book: a document of its own opened from the state, for the copy of `source`.
open_book open_stamped(fz_context* ctx, const stamped_source& stamped, const std::filesystem::path& source);

}  // namespace zor::engine
