// The service's routes, defined once: the request guard answers 404 and 405 from this table, and
// the server registers its handlers from it.
#pragma once

#include <string>

namespace zor::web {

// What a route accepts; GET routes answer HEAD too.
enum class route_kind { none, get, post };

enum class endpoint {
    index, favicon, static_file, watermark, download, preview, batch, batch_review, batch_progress, batch_zip,
    identify, ledger, ledger_csv, batches, storage, cleanup
};

struct route {
    endpoint what;
    route_kind kind;
    const char* pattern;  // a whole-path regular expression; its groups are the handler's arguments
};

inline constexpr route ROUTES[] = {
    {endpoint::index, route_kind::get, "/"},
    {endpoint::favicon, route_kind::get, R"(/favicon\.png)"},
    {endpoint::static_file, route_kind::get, "/static/(.*)"},
    {endpoint::watermark, route_kind::post, "/api/watermark"},
    {endpoint::download, route_kind::get, "/api/download/([^/]+)"},
    {endpoint::preview, route_kind::get, "/api/preview/([^/]+)/([0-9]+)"},
    {endpoint::batch, route_kind::post, "/api/batch"},
    {endpoint::batch_review, route_kind::post, "/api/batch/review"},
    {endpoint::batch_progress, route_kind::get, "/api/batch/([0-9a-f]+)"},
    {endpoint::batch_zip, route_kind::get, "/api/batch/([0-9a-f]+)/zip"},
    {endpoint::identify, route_kind::post, "/api/identify"},
    {endpoint::ledger, route_kind::get, "/api/ledger"},
    {endpoint::ledger_csv, route_kind::get, R"(/api/ledger\.csv)"},
    {endpoint::batches, route_kind::get, "/api/batches"},
    {endpoint::storage, route_kind::get, "/api/storage"},
    {endpoint::cleanup, route_kind::post, "/api/storage/cleanup"},
};

// The kind of the route whose pattern matches the whole path; none when no route does.
route_kind route_of(const std::string& path);

}  // namespace zor::web
