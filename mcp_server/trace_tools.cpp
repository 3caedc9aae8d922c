/*
 * Answers questions from the issuance ledger: which issued copy a suspect PDF came from, and which
 * copies have been issued. Each function reads its arguments, queries the ledger at the location
 * the studio_ledger gives, then builds a readable text and a JSON object from the same result.
 * Expected failures are caught and returned as "ERROR: " texts without structured content and with
 * the error flag off.
 */
#include "trace_tools.h"

#include <algorithm>

#include <fmt/format.h>

#include "evidence_report_of.h"
#include "evidence_text.h"
#include "identify.h"
#include "issuance_ledger.h"
#include "job.h"
#include "ledger_access.h"
#include "platform.h"
#include "short_code.h"
#include "watermark_tool.h"

namespace zor::mcp {

namespace fs = std::filesystem;

tool_result identify_copy(const json& arguments, const fs::path& base, const issuing::studio_ledger& studio) {
    const fs::path suspect = platform::resolve_user_path(arguments.at("input_path").get<std::string>(), base);
    const std::string report = arguments.value("report_path", std::string());
    const std::string lang = arguments.value("report_lang", std::string("ko"));
    // The schema's enum is advice to the client, as apply_input_schema checks types and not
    // allowed values. Checking here refuses a bad language before the suspect is examined.
    if (lang != "ko" && lang != "en") return {fmt::format("ERROR: report_lang must be \"ko\" or \"en\": {}", lang), false, nullptr};
    issuing::identification result;
    fs::path report_file;
    try {
        result = issuing::identify(studio.location(), suspect);
        // The report is written whether or not a copy was identified. If that fails, the handlers
        // below return the error in place of the identification.
        if (!report.empty()) {
            report_file = platform::resolve_user_path(report, base);
            issuing::report_request request;
            request.lang = lang;
            request.suspect = suspect;
            // The studio's uploads in the data folder hold the masters it issued from.
            request.masters_folder = studio.data() / "uploads";
            auto ledger = issuing::open_for_reading(studio.location());
            issuing::write_report(ledger, result, request, report_file);
        }
    } catch (const engine::job_failure& e) {  // no suspect there
        // failure_answer gives the same wording as watermark_pdf, such as "file not found" with
        // the path.
        return {failure_answer(e), false, nullptr};
    } catch (const std::runtime_error& e) {  // the engine's and the ledger's failures
        return {fmt::format("ERROR: {}", e.what()), false, nullptr};
    }
    std::string text = result.identified() ? "IDENTIFIED" : "NOT IDENTIFIED";
    // The index is needed because copy_layer_names looks up the layers by position in
    // result.copies.
    for (std::size_t k = 0; k < result.copies.size(); ++k) {
        const auto& c = result.copies[k];
        text += fmt::format("\ncopy: {}\nbuyer: {}\norder: {}\nissued: {}\nsource: {}\nscore: {:.2f} ({} pages matched, false-match bound {:.1e})\nlayers: {}",
                            c.record.id.hex(), issuing::shown_buyer(c.record), issuing::shown_order(c.record),
                            c.record.issued, c.record.source_name,
                            c.verdict.z, c.pages_matched, c.verdict.false_match_bound,
                            fmt::join(issuing::copy_layer_names(result, k), ", "));
    }
    if (result.evidence.stamp_removed) text += "\nstamp removed: no page shows the mark; another layer names the copy";
    if (const std::string pixels = issuing::pixel_pages_line(result); !pixels.empty()) text += "\n" + pixels;
    for (const auto& u : result.evidence.unproven) {
        text += '\n';
        text += issuing::unproven_line(u);
    }
    for (const std::string& line : issuing::page_run_lines(result)) {
        text += '\n';
        text += line;
    }
    nlohmann::ordered_json answer = issuing::identification_object(result);
    // A path here means the report was written, since a failure to write it has already returned.
    if (!report_file.empty()) {
        text += fmt::format("\nreport: {}", report_file.string());
        answer["report_path"] = report_file.string();
    }
    return {text, false, answer};
}

tool_result list_issued_copies(const json& arguments, const issuing::studio_ledger& studio) {
    const std::string query = arguments.at("query").get<std::string>();
    // Clamping comes before the conversion to size_t, where a negative limit would turn into a
    // huge one: -5 becomes 0 and 50000 becomes 10000.
    const long long limit = std::clamp<long long>(arguments.at("limit").get<long long>(), 0, 10000);
    std::vector<ledger::copy_record> found;
    try {
        // When there is no ledger yet, found stays empty and the answer is "0 issued copies", not
        // an error.
        if (auto ledger = issuing::open_if_made(studio.location())) found = ledger->search(query, std::size_t(limit));
    } catch (const ledger::ledger_failure& e) {
        return {fmt::format("ERROR: {}", e.what()), false, nullptr};
    }
    json copies = json::array();
    // Counts the records this search returned under its limit, not everything in the ledger.
    std::string text = fmt::format("{} issued copies", found.size());
    for (const auto& c : found) {
        copies.push_back(issuing::issued_copy_object(c));
        text += fmt::format("\n{}  {}  {}  {}  {}  {}", c.id.hex(), c.issued_at, issuing::shown_buyer(c),
                            issuing::shown_order(c), c.source_name, ledger::short_code(c.id));
    }
    return {text, false, json{{"copies", copies}}};
}

}  // namespace zor::mcp
