#include "trace_tools.h"

#include <algorithm>

#include <fmt/format.h>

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
    issuing::identification result;
    try {
        result = issuing::identify(studio.location(), suspect);
    } catch (const engine::job_failure& e) {  // no suspect there
        return {failure_answer(e), false, nullptr};
    } catch (const std::runtime_error& e) {  // the engine's and the ledger's failures
        return {fmt::format("ERROR: {}", e.what()), false, nullptr};
    }
    std::string text = result.identified() ? "IDENTIFIED" : "NOT IDENTIFIED";
    for (const auto& c : result.copies)
        text += fmt::format("\ncopy: {}\nbuyer: {}\norder: {}\nissued: {}\nsource: {}\nscore: {:.2f} ({} pages matched, false-match bound {:.1e})",
                            c.record.id.hex(), issuing::shown_buyer(c.record), issuing::shown_order(c.record),
                            c.record.issued, c.record.source_name,
                            c.verdict.z, c.pages_matched, c.verdict.false_match_bound);
    for (const auto& u : result.evidence.unproven) {
        text += '\n';
        text += issuing::unproven_line(u);
    }
    return {text, false, issuing::identification_object(result)};
}

tool_result list_issued_copies(const json& arguments, const issuing::studio_ledger& studio) {
    const std::string query = arguments.at("query").get<std::string>();
    const long long limit = std::clamp<long long>(arguments.at("limit").get<long long>(), 0, 10000);
    std::vector<ledger::copy_record> found;
    try {
        if (auto ledger = issuing::open_if_made(studio.location())) found = ledger->search(query, std::size_t(limit));
    } catch (const ledger::ledger_failure& e) {
        return {fmt::format("ERROR: {}", e.what()), false, nullptr};
    }
    json copies = json::array();
    std::string text = fmt::format("{} issued copies", found.size());
    for (const auto& c : found) {
        copies.push_back(issuing::issued_copy_object(c));
        text += fmt::format("\n{}  {}  {}  {}  {}  {}", c.id.hex(), c.issued_at, issuing::shown_buyer(c),
                            issuing::shown_order(c), c.source_name, ledger::short_code(c.id));
    }
    return {text, false, json{{"copies", copies}}};
}

}  // namespace zor::mcp
