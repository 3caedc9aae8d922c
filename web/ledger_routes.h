// The ledger's views for the browser page: the copies issued, as JSON and as CSV, and where the
// ledger of the studio's data folder is.
#pragma once

#include <filesystem>

#include <httplib.h>

#include "app.h"

namespace zor::web {

// "ledger.sqlite3" in the data folder: the ledger of every copy the page issues.
std::filesystem::path ledger_path(const service_paths& paths);

// GET /api/ledger?q=TEXT[&limit=N]: {"copies": [...]}, newest first, each copy as
// issuing::issued_copy_object with "download" (its stored file, or null when it is gone). No
// ledger yet: no copies. A ledger that cannot be read: 500 with its message.
void answer_ledger(const service_paths& paths, const httplib::Request& req, httplib::Response& res);

// GET /api/ledger.csv?q=TEXT: the same copies as CSV (UTF-8 with a byte-order mark), as an
// attachment "ZOR-ledger.csv".
void answer_ledger_csv(const service_paths& paths, const httplib::Request& req, httplib::Response& res);

}  // namespace zor::web
