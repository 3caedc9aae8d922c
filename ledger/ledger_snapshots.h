// Snapshots of a ledger kept in a folder, one a day: "ledger-YYYY-MM-DD.sqlite3" (the day in UTC),
// each a whole SQLite ledger that identify and the views open as they are
// (issuance_ledger::write_snapshot), the newest SNAPSHOTS_KEPT of them kept.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "issuance_ledger.h"

namespace zor::ledger {

inline constexpr std::size_t SNAPSHOTS_KEPT = 14;

// A moment as the ledger writes times, UTC "YYYY-MM-DDTHH:MM:SSZ".
std::string utc_time_text(std::chrono::system_clock::time_point t);
// Today in UTC, "YYYY-MM-DD".
std::string today_utc();
// "ledger-{day}.sqlite3".
std::string snapshot_name(std::string_view day);
// The day of a snapshot's name, nullopt for any other name.
std::optional<std::string> snapshot_day(std::string_view name);
// The snapshots in a folder, newest day first; nothing when it cannot be read.
std::vector<std::filesystem::path> snapshots_in(const std::filesystem::path& folder);

struct snapshot_outcome {
    std::filesystem::path folder;
    std::filesystem::path file;  // the day's snapshot, written now or before
    bool written = false;        // written by this call
    std::string error;           // why it could not be written; empty when it was or was there
};

// The day's snapshot in the folder, unless the folder has it already; then every snapshot beyond
// the newest SNAPSHOTS_KEPT removed. A missing folder is made when create_folder (the studio's
// own), else reported (a synced or external folder that is not there). Never throws.
snapshot_outcome daily_snapshot(issuance_ledger& ledger, const std::filesystem::path& folder, bool create_folder,
                                std::string_view day);

}  // namespace zor::ledger
