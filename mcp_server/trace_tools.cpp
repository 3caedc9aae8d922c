#include "trace_tools.h"

#include <algorithm>

#include <fmt/format.h>

#include "identify.h"
#include "issuance_ledger.h"
#include "job.h"
#include "ledger_access.h"
#include "platform.h"
#include "watermark_tool.h"

namespace zor::mcp {

namespace fs = std::filesystem;

tool_result identify_copy(const json& arguments, const fs::path& base, const fs::path& ledger_path) {
    const fs::path suspect = platform::resolve_user_path(arguments.at("input_path").get<std::string>(), base);
    issuing::identification result;
    try {
        result = issuing::identify(ledger_path, suspect);
    } catch (const engine::job_failure& e) {  // no suspect there
        return {failure_answer(e), false, nullptr};
    } catch (const std::runtime_error& e) {  // the engine's and the ledger's failures
        return {fmt::format("ERROR: {}", e.what()), false, nullptr};
    }
    std::string text = result.identified() ? "IDENTIFIED" : "NOT IDENTIFIED";
    for (const auto& c : result.copies)
        text += fmt::format("\ncopy: {}\nbuyer: {}\norder: {}\nissued: {}\nsource: {}\nscore: {:.2f} ({} pages matched, false-match bound {:.1e})",
                            c.record.id.hex(), c.record.buyer, c.record.order, c.record.issued, c.record.source_name,
                            c.verdict.z, c.pages_matched, c.verdict.false_match_bound);
    for (const auto& u : result.evidence.unproven) {
        text += '\n';
        text += issuing::unproven_line(u);
    }
    return {text, false, issuing::identification_object(result)};
}

tool_result list_issued_copies(const json& arguments, const fs::path& ledger_path) {
    const std::string query = arguments.at("query").get<std::string>();
    const long long limit = std::clamp<long long>(arguments.at("limit").get<long long>(), 0, 10000);
    json copies = json::array();
    try {
        if (auto ledger = issuing::open_if_made(ledger_path))
            for (const auto& c : ledger->search(query, std::size_t(limit))) copies.push_back(issuing::issued_copy_object(c));
    } catch (const ledger::ledger_failure& e) {
        return {fmt::format("ERROR: {}", e.what()), false, nullptr};
    }
    std::string text = fmt::format("{} issued copies", copies.size());
    for (const auto& c : copies)
        text += fmt::format("\n{}  {}  {}  {}  {}  {}", c["copy_id"].get<std::string>(), c["issued_at"].get<std::string>(),
                            c["buyer"].get<std::string>(), c["order"].get<std::string>(), c["source"].get<std::string>(),
                            c["short_code"].get<std::string>());
    return {text, false, json{{"copies", copies}}};
}

}  // namespace zor::mcp
