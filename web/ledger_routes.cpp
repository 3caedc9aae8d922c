/*
 * Answers the JSON listing and the CSV export of issued copies. Each handler opens the ledger for
 * its own request, and a ledger that was never made gives an empty list or a bare header line
 * instead of an error. A ledger_failure raised while opening, searching or exporting becomes a 500
 * with its message. Success headers and body are set only after the try block, so a refusal does
 * not carry them.
 */
#include "ledger_routes.h"

#include <charconv>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "csv_text.h"
#include "identify.h"
#include "issuance_ledger.h"
#include "ledger_access.h"
#include "refusals.h"
#include "utf8.h"

namespace zor::web {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t DEFAULT_LIST_LIMIT = 200, MAX_LIST_LIMIT = 10000;

// The ledger for the views; nullopt when the studio has issued nothing yet.
std::optional<ledger::issuance_ledger> open_ledger(const service_paths& paths) { return issuing::open_if_made(ledger_path(paths)); }

// A whole number parameter; `fallback` when it is missing or not one.
std::size_t count_param(const httplib::Request& req, const char* name, std::size_t fallback) {
    const std::string text = req.get_param_value(name);
    std::size_t n = fallback;
    if (!text.empty()) {
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        // from_chars stops at the first non-digit without an error: "12x" leaves n at 12 with end
        // before the x, so n has to be reset. "-5" and values too large for size_t are caught by
        // ec.
        if (ec != std::errc() || end != text.data() + text.size()) n = fallback;
    }
    return n;
}

}  // namespace

fs::path ledger_path(const service_paths& paths) { return paths.data / text::path_from_utf8(std::string(ledger::LEDGER_FILE_NAME)); }

void answer_ledger(const service_paths& paths, const httplib::Request& req, httplib::Response& res) {
    nlohmann::ordered_json copies = nlohmann::ordered_json::array();
    // limit=50000 is served as 10000. limit=0 lists no rows, while `more` still tells whether a
    // match exists at that offset.
    const std::size_t limit = std::min(count_param(req, "limit", DEFAULT_LIST_LIMIT), MAX_LIST_LIMIT);
    const std::size_t offset = count_param(req, "offset", 0);
    bool more = false;
    try {
        if (auto ledger = open_ledger(paths)) {
            // One row beyond the page tells whether another page follows.
            std::vector<ledger::copy_record> found = ledger->search(req.get_param_value("q"), limit + 1, offset);
            more = found.size() > limit;
            if (more) found.pop_back();
            for (const ledger::copy_record& c : found) {
                nlohmann::ordered_json row = issuing::issued_copy_object(c);
                std::error_code ec;
                const fs::path stored = paths.outputs / text::path_from_utf8(c.output_name).filename();
                // With ec, a file that cannot be examined counts as gone; the throwing overload
                // would raise an exception that the catch below does not take.
                row["download"] = !c.output_name.empty() && fs::is_regular_file(stored, ec)
                                      ? nlohmann::ordered_json("/api/download/" + c.output_name)
                                      : nlohmann::ordered_json(nullptr);
                copies.push_back(std::move(row));
            }
        }
    } catch (const ledger::ledger_failure& e) {
        return answer_detail(res, 500, e.what());
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(dump({{"copies", copies}, {"offset", offset}, {"more", more}}), "application/json");
}

void answer_ledger_csv(const service_paths& paths, const httplib::Request& req, httplib::Response& res) {
    // The export is gathered in memory first, so a failure midway can still be answered as a 500
    // instead of a cut-off file.
    std::ostringstream out;
    try {
        if (auto ledger = open_ledger(paths))
            ledger->export_csv(out, req.get_param_value("q"));
        else
            out << ledger::CSV_UTF8_BOM << ledger::csv_header_line();
    } catch (const ledger::ledger_failure& e) {
        return answer_detail(res, 500, e.what());
    }
    res.set_header("Cache-Control", "no-store");
    res.set_header("Content-Disposition", "attachment; filename=\"ZOR-ledger.csv\"");
    res.set_content(out.str(), "text/csv; charset=utf-8");
}

}  // namespace zor::web
