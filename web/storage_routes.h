// The data folder for the browser page: where it is and what it holds, and the clean-up the seller
// asks for.
#pragma once

#include <httplib.h>

#include "app.h"
#include "batches.h"

namespace zor::web {

// GET /api/storage: {"data": DATA, "uploads": {"files", "bytes"}, "outputs": {"files", "bytes"}}.
void answer_storage(const service_paths& paths, httplib::Response& res);

// POST /api/storage/cleanup with the JSON body {"older_than_days": N} (N a whole number of days,
// 1 to 36500): removes the uploads and outputs older than that (storage.h), leaving the uploads of
// running batches alone; {"removed": {"files", "bytes"}} and the usage after it, as GET
// /api/storage has it. Anything else: 422 naming older_than_days.
void answer_cleanup(const service_paths& paths, const batch_board& board, httplib::Response& res,
                    const httplib::ContentReader& reader);

}  // namespace zor::web
