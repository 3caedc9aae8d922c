// The ledger's views for the browser page: the copies issued, as JSON and as CSV; its snapshots
// and the seller's second folder for them; erasing a buyer.
#pragma once

#include <httplib.h>

#include "app.h"
#include "studio_ledger.h"

namespace zor::web {

// The studio's ledger: ZOR_WM_LEDGER's as the paths carry it, else "ledger.sqlite3" in the data folder.
issuing::studio_ledger studio_ledger_of(const service_paths& paths);

// GET /api/ledger?q=TEXT[&limit=N]: {"copies": [...]}, newest first, each copy as
// issuing::issued_copy_object with "download" (its stored file, or null when it is gone). No
// ledger yet: no copies. A ledger that cannot be read: 500 with its message.
void answer_ledger(const issuing::studio_ledger& ledger, const service_paths& paths, const httplib::Request& req,
                   httplib::Response& res);

// GET /api/ledger.csv?q=TEXT: the same copies as CSV (UTF-8 with a byte-order mark), as an
// attachment "ZOR-ledger.csv".
void answer_ledger_csv(const issuing::studio_ledger& ledger, const httplib::Request& req, httplib::Response& res);

// GET /api/ledger/backup: {"ledger", "kind": "file"|"database", "folders": [{"folder", "second",
// "latest", "latest_at", "error", "error_at"}], "second_folder": {"folder", "from_environment"}}.
void answer_ledger_backup(const issuing::studio_ledger& ledger, httplib::Response& res);

// POST /api/ledger/backup-folder with {"folder": PATH or "" for none}: saves the second folder of
// the snapshots and answers as GET /api/ledger/backup. 422 for a path that is not whole, 409 when
// ZOR_WM_LEDGER_BACKUP decides it.
void save_backup_folder(const issuing::studio_ledger& ledger, httplib::Response& res,
                        const httplib::ContentReader& reader);

// POST /api/ledger/erase with {"copy_id": ID}: the copy's buyer and order erased, and the studio's
// stored copy of it (which names the buyer) removed from the outputs folder;
// {"copy_id", "erased_at", "already"}. 422 for an ID that is not one, 404 for a copy the ledger does
// not have, 500 with the ledger's message.
void erase_buyer(const issuing::studio_ledger& ledger, const service_paths& paths, httplib::Response& res,
                 const httplib::ContentReader& reader);

}  // namespace zor::web
