/*
 * Builds JSON refusals: answer_detail writes its body through dump, whose replace handler is
 * needed because the library's default throws on invalid UTF-8.
 */
#include "refusals.h"

namespace zor::web {

using json = nlohmann::ordered_json;

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

void answer_detail(httplib::Response& res, int status, const std::string& detail) {
    res.status = status;
    res.set_content(dump(json{{"detail", detail}}), "application/json");
}

void close_after(httplib::Response& res) { res.set_header("Connection", "close"); }

}  // namespace zor::web
