// The ledger of the studio and of the MCP server, and their snapshots of it.
//
// Their ledger is the one ZOR_WM_LEDGER names (a PostgreSQL URI, or a file: "~" and relative paths
// taken from the data folder), else "ledger.sqlite3" in the data folder. After each issue, the
// day's snapshot (ledger_snapshots.h) goes into "backups" in the data folder and into the second
// folder the seller names: ZOR_WM_LEDGER_BACKUP, else the folder saved from the "발급 기록" view.
//
// That saved folder is kept in "ledger-backup.json" in the data folder, the one place the studio and
// the MCP server share on a machine: not in the ledger, which a PostgreSQL database may share with
// other machines whose folders are not this one's. What the last snapshot into each folder met is
// kept beside it in "ledger-backup-status.json" and told in "studio.log" when it changes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "issuance_ledger.h"

namespace zor::issuing {

inline constexpr const char* BACKUP_FOLDER_NAME = "backups";
inline constexpr const char* BACKUP_SETTING_FILE = "ledger-backup.json";
inline constexpr const char* BACKUP_STATUS_FILE = "ledger-backup-status.json";

class studio_ledger {
public:
    // From the data folder and the two variables as found (empty counts as unset).
    studio_ledger(std::filesystem::path data, const std::optional<std::string>& ledger_env,
                  const std::optional<std::string>& backup_env);

    // Where the ledger is. Throws ledger_failure (bad_address) when ZOR_WM_LEDGER holds a URI that
    // does not parse: every use of the ledger then fails with that message, the rest of the
    // studio works.
    const ledger::ledger_location& location() const;
    // The same, or null when ZOR_WM_LEDGER does not parse (for a check that leaves that failure
    // to the issue itself).
    const ledger::ledger_location* location_if_usable() const { return location_ ? &*location_ : nullptr; }
    const std::filesystem::path& data() const { return data_; }
    const std::optional<std::string>& backup_env() const { return backup_env_; }

private:
    std::filesystem::path data_;
    std::optional<std::string> backup_env_;
    std::optional<ledger::ledger_location> location_;
    std::optional<ledger::ledger_failure> unusable_;
};

// The second folder now: the variable's, else the saved one, else none.
struct second_folder {
    std::optional<std::filesystem::path> folder;
    bool from_environment = false;
};
second_folder second_folder_of(const studio_ledger& studio);

// Saves the view's second folder (nullopt: none), under a temporary name then renamed, so the file
// is never half written. A relative or empty path is refused (std::invalid_argument, Korean
// message); a folder that cannot be written is reported by the snapshots, not here. Throws
// std::runtime_error when the file cannot be written.
void save_second_folder(const studio_ledger& studio, const std::optional<std::filesystem::path>& folder);

// After an issue: the day's snapshot into each folder that lacks it, the ledger opened for reading
// only when one does. Never throws and never fails the issue: a failure is kept for the view and
// told in studio.log.
void snapshot_after_issue(const studio_ledger& studio);

// What the view shows of one folder.
struct backup_folder_status {
    std::filesystem::path folder;
    bool second = false;                       // the seller's folder, not the data folder's own
    std::optional<std::filesystem::path> latest;  // its newest snapshot
    std::string latest_at;                     // when that was written, UTC "YYYY-MM-DDTHH:MM:SSZ"
    std::string error, error_at;               // the last attempt's failure, empty when it went well
};
std::vector<backup_folder_status> backup_status(const studio_ledger& studio);

}  // namespace zor::issuing
