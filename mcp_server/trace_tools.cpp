#include "trace_tools.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "identify.h"
#include "issuance_ledger.h"
#include "platform.h"
#include "short_code.h"

namespace zor::mcp {

namespace fs = std::filesystem;

tool_result identify_copy(const json& arguments, const fs::path& base, const issuing::studio_ledger& studio) {
    const fs::path suspect = platform::resolve_user_path(arguments.at("input_path").get<std::string>(), base);
    std::error_code ec;
    if (!fs::exists(suspect, ec)) return {fmt::format("ERROR: file not found: {}", suspect.string()), false, nullptr};
    issuing::identification result;
    try {
        auto ledger = ledger::issuance_ledger::open_for_reading(studio.location());
        result = issuing::identify(ledger, suspect);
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
    json copies = json::array();
    std::string text;
    try {
        auto ledger = ledger::issuance_ledger::open_for_reading(studio.location());
        const auto found = ledger.search(query, std::size_t(limit));
        text = fmt::format("{} issued copies", found.size());
        for (const auto& c : found) {
            copies.push_back(issuing::issued_copy_object(c));
            text += fmt::format("\n{}  {}  {}  {}  {}  {}", c.id.hex(), c.issued_at, issuing::shown_buyer(c),
                                issuing::shown_order(c), c.source_name, ledger::short_code(c.id));
        }
    } catch (const ledger::ledger_failure& e) {
        if (e.kind() != ledger::failure_kind::missing) return {fmt::format("ERROR: {}", e.what()), false, nullptr};
        text = "0 issued copies";
    }
    return {text, false, json{{"copies", copies}}};
}

}  // namespace zor::mcp
