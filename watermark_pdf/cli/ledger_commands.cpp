/*
 * Carries out the ledger commands and returns each one's summary as text, leaving printing to the
 * caller. Each summary is put together only after the ledger work has returned, so a failure
 * leaves by exception and no "OK" is produced for it. The commands share no state: each works from
 * the locations it is given.
 */
#include "ledger_commands.h"

#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "ledger_snapshots.h"
#include "short_code.h"
#include "utf8.h"

namespace zor::cli {

namespace fs = std::filesystem;

namespace {

// The label is padded to 17 columns, counting its indent and colon. "buyer erased" takes 15,
// leaving two spaces; a name of 14 or more characters would touch its value.
std::string line(std::string_view name, std::string_view value) {
    return fmt::format("{:<17}{}\n", fmt::format("  {}:", name), value);
}

}  // namespace

std::string backup_ledger(const ledger::ledger_location& where, const fs::path& dest) {
    std::error_code ec;
    // With the error code passed, a dest that does not exist counts as no folder instead of
    // throwing, and is then used as the snapshot's file name.
    const fs::path file = fs::is_directory(dest, ec) ? dest / ledger::snapshot_name(ledger::today_utc()) : dest;
    if (fs::exists(file, ec)) {
        // Replacing a file that is not a ledger would lose it.
        try {
            // Opened only as a test, and the result is dropped. A ledger_failure means the file
            // stays untouched; other exceptions pass through.
            ledger::issuance_ledger::open_for_reading(file);
        } catch (const ledger::ledger_failure&) {
            throw std::runtime_error(
                fmt::format("발급 기록이 아닌 파일이 있어 스냅숏으로 덮어쓰지 않았습니다: {}", text::utf8_of(file)));
        }
    }
    auto book = ledger::issuance_ledger::open_for_reading(where);
    book.write_snapshot(file);
    return "OK\n" + line("ledger", book.name()) + line("snapshot", text::utf8_of(file)) +
           line("copies", std::to_string(book.copy_count()));
}

std::string check_ledger(const ledger::ledger_location& where) {
    auto book = ledger::issuance_ledger::open_for_reading(where);
    const ledger::ledger_summary s = book.check();
    std::string out = "OK\n" + line("ledger", book.name());
    out += line("kind", fmt::format("{} (schema {})", s.kind, s.schema_version));
    out += line("copies", fmt::format("{} ({} erased)", s.copies, s.erased));
    out += line("books", std::to_string(s.books));
    out += line("first issue", s.first_issued_at.empty() ? "(none)" : s.first_issued_at);
    out += line("last issue", s.last_issued_at.empty() ? "(none)" : s.last_issued_at);
    if (s.pending > 0) out += line("pending", fmt::format("{} (copies not yet put in place)", s.pending));
    return out;
}

std::string erase_buyer(const ledger::ledger_location& where, const std::string& copy) {
    auto id = ledger::copy_id::from_hex(copy);
    // The hexadecimal ID is tried first and the short code only if that fails; the summary shows
    // the full ID either way.
    if (!id) id = ledger::decode_short_code(copy);
    if (!id)
        throw std::runtime_error(fmt::format("사본 ID가 아닙니다 (16자리 16진수 또는 짧은 코드): {}", copy));
    auto book = ledger::issuance_ledger::open_for_issuing(where);
    const ledger::erasure done = book.erase_buyer(*id);
    // A copy erased earlier is no failure: its date is shown with "(before)".
    return "OK\n" + line("ledger", book.name()) + line("copy", id->hex()) +
           line("buyer erased", done.already ? done.erased_at + " (before)" : done.erased_at);
}

std::string copy_ledger(const ledger::ledger_location& from, const ledger::ledger_location& to) {
    const ledger::ledger_copy_outcome done = ledger::copy_ledger(from, to);
    return "OK\n" + line("from", from.shown()) + line("to", to.shown()) +
           line("copies", fmt::format("{} copied, {} there already", done.copied, done.present));
}

}  // namespace zor::cli
