/*
 * Answers the page's two storage requests as JSON. Both build the usage part through storage_json,
 * so the clean-up reply has the same fields as the plain query, plus what was removed. A clean-up
 * reads a bounded body, checks the one number in it, and only then deletes.
 */
#include "storage_routes.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "refusals.h"
#include "storage.h"
#include "utf8.h"

namespace zor::web {

using json = nlohmann::ordered_json;

namespace {

// A clean-up asks for a few bytes; anything longer is not one.
constexpr std::size_t MAX_CLEANUP_BODY_BYTES = 4096;
constexpr long long MAX_DAYS = 36500;

json usage_json(const folder_usage& u) { return {{"files", u.files}, {"bytes", u.bytes}}; }

json storage_json(const service_paths& paths) {
    const storage_usage usage = usage_of(paths);
    return {{"data", text::utf8_of(paths.data)}, {"uploads", usage_json(usage.uploads)}, {"outputs", usage_json(usage.outputs)}};
}

}  // namespace

void answer_storage(const service_paths& paths, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(dump(storage_json(paths)), "application/json");
}

void answer_cleanup(const service_paths& paths, const batch_board& board, httplib::Response& res,
                    const httplib::ContentReader& reader) {
    std::string body;
    bool too_long = false;
    // Returning false stops the reading, so a later chunk can't reset too_long.
    reader([&](const char* data, std::size_t len) {
        too_long = body.size() + len > MAX_CLEANUP_BODY_BYTES;
        if (!too_long) body.append(data, len);
        return !too_long;
    });
    // With exceptions off, a malformed or empty body gives a discarded value, which is_object()
    // then refuses.
    const json asked = json::parse(body, nullptr, false);
    const auto days = !too_long && asked.is_object() ? asked.find("older_than_days") : asked.end();
    // The type check comes before get, which would turn 1.5 into 1. The upper limit keeps the age
    // within 36500 * 24 = 876000 hours.
    if (too_long || !asked.is_object() || days == asked.end() || !days->is_number_integer() ||
        days->get<long long>() < 1 || days->get<long long>() > MAX_DAYS) {
        if (too_long) close_after(res);
        return answer_detail(res, 422, fmt::format(MSG_INVALID_FIELDS, "older_than_days"));
    }
    const folder_usage removed =
        remove_older_than(paths, std::chrono::hours(24 * days->get<long long>()), board.sources_in_use());
    json answer = {{"removed", usage_json(removed)}};
    // Measured after the removal, and kept in a named variable because items() only refers to the
    // object it walks.
    const json usage = storage_json(paths);
    for (const auto& [k, v] : usage.items()) answer[k] = v;
    res.set_header("Cache-Control", "no-store");
    res.set_content(dump(answer), "application/json");
}

}  // namespace zor::web
