#include "ledger_routes.h"

#include <charconv>
#include <optional>
#include <sstream>
#include <stdexcept>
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
using json = nlohmann::ordered_json;

namespace {

constexpr std::size_t DEFAULT_LIST_LIMIT = 200, MAX_LIST_LIMIT = 10000;
// A form of the ledger's view is a line of JSON; anything longer is not one.
constexpr std::size_t MAX_FORM_BYTES = 64 * 1024;

// The ledger for the views; nullopt when the studio has issued nothing yet.
std::optional<ledger::issuance_ledger> open_ledger(const issuing::studio_ledger& studio) {
    return issuing::open_if_made(studio.location());
}

// A whole number parameter; `fallback` when it is missing or not one.
std::size_t count_param(const httplib::Request& req, const char* name, std::size_t fallback) {
    const std::string text = req.get_param_value(name);
    std::size_t n = fallback;
    if (!text.empty()) {
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (ec != std::errc() || end != text.data() + text.size()) n = fallback;
    }
    return n;
}

// The body of one of the view's forms, a JSON object; answers 400 itself when it is not one.
std::optional<nlohmann::json> form_of(httplib::Response& res, const httplib::ContentReader& reader) {
    std::string body;
    bool too_large = false;
    reader([&](const char* data, std::size_t len) {
        too_large = body.size() + len > MAX_FORM_BYTES;
        if (!too_large) body.append(data, len);
        return !too_large;
    });
    nlohmann::json j = too_large ? nlohmann::json() : nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        answer_detail(res, 400, "Bad Request");
        close_after(res);
        return std::nullopt;
    }
    return j;
}

json text_or_null(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

}  // namespace

issuing::studio_ledger studio_ledger_of(const service_paths& paths) {
    return {paths.data, paths.ledger_env, paths.backup_env};
}

void answer_ledger(const issuing::studio_ledger& studio, const service_paths& paths, const httplib::Request& req,
                   httplib::Response& res) {
    json copies = json::array();
    const std::size_t limit = std::min(count_param(req, "limit", DEFAULT_LIST_LIMIT), MAX_LIST_LIMIT);
    const std::size_t offset = count_param(req, "offset", 0);
    bool more = false;
    try {
        if (auto ledger = open_ledger(studio)) {
            // One row beyond the page tells whether another page follows.
            std::vector<ledger::copy_record> found = ledger->search(req.get_param_value("q"), limit + 1, offset);
            more = found.size() > limit;
            if (more) found.pop_back();
            for (const ledger::copy_record& c : found) {
                json row = issuing::issued_copy_object(c);
                std::error_code ec;
                const fs::path stored = paths.outputs / text::path_from_utf8(c.output_name).filename();
                row["download"] = !c.output_name.empty() && fs::is_regular_file(stored, ec)
                                      ? json("/api/download/" + c.output_name)
                                      : json(nullptr);
                copies.push_back(std::move(row));
            }
        }
    } catch (const ledger::ledger_failure& e) {
        return answer_detail(res, 500, e.what());
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(dump({{"copies", copies}, {"offset", offset}, {"more", more}}), "application/json");
}

void answer_ledger_csv(const issuing::studio_ledger& studio, const httplib::Request& req, httplib::Response& res) {
    std::ostringstream out;
    try {
        if (auto ledger = open_ledger(studio))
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

void answer_ledger_backup(const issuing::studio_ledger& studio, httplib::Response& res) {
    json folders = json::array();
    for (const issuing::backup_folder_status& f : issuing::backup_status(studio))
        folders.push_back({{"folder", text::utf8_of(f.folder)},
                           {"second", f.second},
                           {"latest", f.latest ? json(text::utf8_of(*f.latest)) : json(nullptr)},
                           {"latest_at", text_or_null(f.latest_at)},
                           {"error", text_or_null(f.error)},
                           {"error_at", text_or_null(f.error_at)}});
    const issuing::second_folder second = issuing::second_folder_of(studio);
    json answer;
    try {
        answer["ledger"] = studio.location().shown();
        answer["kind"] = studio.location().is_server() ? "database" : "file";
    } catch (const ledger::ledger_failure& e) {
        answer["ledger"] = nullptr;
        answer["kind"] = nullptr;
        answer["ledger_error"] = e.what();
    }
    answer["folders"] = std::move(folders);
    answer["second_folder"] = {{"folder", second.folder ? json(text::utf8_of(*second.folder)) : json(nullptr)},
                               {"from_environment", second.from_environment}};
    res.set_header("Cache-Control", "no-store");
    res.set_content(dump(answer), "application/json");
}

void save_backup_folder(const issuing::studio_ledger& studio, httplib::Response& res,
                        const httplib::ContentReader& reader) {
    const auto form = form_of(res, reader);
    if (!form) return;
    if (!form->contains("folder") || !(*form)["folder"].is_string())
        return answer_detail(res, 422, fmt::format(MSG_INVALID_FIELDS, "folder"));
    if (issuing::second_folder_of(studio).from_environment)
        return answer_detail(res, 409, "두 번째 백업 폴더는 ZOR_WM_LEDGER_BACKUP 환경 변수로 정해져 있어 여기서 바꿀 수 없습니다.");
    const std::string folder = (*form)["folder"].get<std::string>();
    try {
        issuing::save_second_folder(studio, folder.empty() ? std::nullopt : std::optional(text::path_from_utf8(folder)));
    } catch (const std::invalid_argument& e) {
        return answer_detail(res, 422, e.what());
    } catch (const std::runtime_error& e) {
        return answer_detail(res, 500, e.what());
    }
    answer_ledger_backup(studio, res);
}

void erase_buyer(const issuing::studio_ledger& studio, const service_paths& paths, httplib::Response& res,
                 const httplib::ContentReader& reader) {
    const auto form = form_of(res, reader);
    if (!form) return;
    const auto id = form->contains("copy_id") && (*form)["copy_id"].is_string()
                        ? ledger::copy_id::from_hex((*form)["copy_id"].get<std::string>())
                        : std::nullopt;
    if (!id) return answer_detail(res, 422, fmt::format(MSG_INVALID_FIELDS, "copy_id"));
    ledger::erasure done;
    try {
        auto ledger = issuing::open_for_issuing(studio.location());
        done = ledger.erase_buyer(*id);
        // The studio's stored copy names the buyer on its legal pages: it goes too, so that the
        // view no longer offers it.
        if (const auto row = ledger.find(*id); row && !row->output_name.empty()) {
            std::error_code ec;
            const fs::path stored = paths.outputs / text::path_from_utf8(row->output_name).filename();
            if (fs::is_regular_file(stored, ec)) fs::remove(stored, ec);
        }
    } catch (const ledger::ledger_failure& e) {
        return answer_detail(res, e.kind() == ledger::failure_kind::no_such_copy ? 404 : 500, e.what());
    }
    res.set_content(dump({{"copy_id", id->hex()}, {"erased_at", done.erased_at}, {"already", done.already}}),
                    "application/json");
}

}  // namespace zor::web
