#include "interrupted_issues.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "platform.h"
#include "utf8.h"

namespace zor::issuing {

namespace fs = std::filesystem;

namespace {

// "{pid} {start}": the ID alone could name a later process.
std::string process_here() {
    const int pid = platform::current_pid();
    return fmt::format("{} {}", pid, platform::process_start(pid).value_or("?"));
}

bool is_hex16(std::string_view text) {
    return text.size() == 16 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The engine writes a file through a temporary of its own beside it, ".{name}.{16 hex}.tmp": for a
// pending file, whose name holds the copy ID, every such name is that issue's.
void remove_with_its_temporaries(const fs::path& pending) {
    std::error_code ec;
    fs::remove(pending, ec);
    // Built by appending: gcc 12 warns falsely (-Wrestrict) about "." + std::string&&.
    std::string prefix(1, '.');
    prefix += text::utf8_of(pending.filename());
    prefix += '.';
    for (fs::directory_iterator it(pending.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = text::utf8_of(it->path().filename());
        if (name.size() == prefix.size() + 16 + 4 && name.starts_with(prefix) && name.ends_with(".tmp") &&
            is_hex16(std::string_view(name).substr(prefix.size(), 16))) {
            std::error_code file_ec;
            fs::remove(it->path(), file_ec);
        }
    }
}

}  // namespace

ledger::pending_issue pending_issue_here(ledger::copy_id id, const fs::path& pending_file, const fs::path& destination) {
    return {id, platform::machine_id(), process_here(), text::utf8_of(pending_file), text::utf8_of(destination)};
}

bool issuer_gone(const ledger::pending_issue& issue) {
    const std::string_view process = issue.process;
    int pid = 0;
    const auto [end, ec] = std::from_chars(process.data(), process.data() + process.size(), pid);
    if (ec != std::errc() || end == process.data() + process.size() || *end != ' ') return true;
    const auto start = platform::process_start(pid);
    return !start || *start != process.substr(static_cast<std::size_t>(end - process.data()) + 1);
}

settled_issues finish_interrupted_issues(ledger::issuance_ledger& ledger) {
    settled_issues done;
    for (const ledger::pending_issue& issue : ledger.pending_issues(platform::machine_id())) {
        if (!issuer_gone(issue)) continue;
        const fs::path pending = text::path_from_utf8(issue.pending_file);
        std::error_code ec;
        // Recorded and its temporary gone: only the rename takes it away.
        if (issue.recorded && !fs::exists(pending, ec) && !ec) {
            ledger.finish_issue(issue.id);
            remove_with_its_temporaries(pending);
            ++done.finished;
            continue;
        }
        // Withdrawn before the file goes: a file without a row is only a temporary, while a row
        // whose file went first would be taken for a copy put in place.
        ledger.withdraw_issue(issue.id);
        remove_with_its_temporaries(pending);
        ++done.undone;
    }
    return done;
}

bool settle_interrupted_issues(const ledger::ledger_location& where) {
    try {
        auto reader = ledger::issuance_ledger::open_for_reading(where);
        const auto pending = reader.pending_issues(platform::machine_id());
        if (std::none_of(pending.begin(), pending.end(), issuer_gone)) return true;
        auto writer = ledger::issuance_ledger::open_for_issuing(where);
        finish_interrupted_issues(writer);
        return true;
    } catch (const ledger::ledger_failure& e) {
        return e.kind() == ledger::failure_kind::missing;
    }
}

}  // namespace zor::issuing
