/*
 * Settles where the ledger is, keeps the seller's second backup folder in a JSON file, and after
 * an issue fills the backup folders that lack the day's snapshot. snapshot_after_issue and
 * backup_status walk the same list from folders_of and share the status file, keyed by each
 * folder's path as UTF-8: the first stores a failure there or erases it, the second shows it. A
 * folder without an entry has no failure on record. Nothing is held in memory between calls, so a
 * change to either file counts from the next call.
 */
#include "studio_ledger.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ledger_snapshots.h"
#include "platform.h"
#include "studio.h"
#include "utf8.h"

namespace zor::issuing {

namespace fs = std::filesystem;
using json = nlohmann::json;
using std::chrono::system_clock;

namespace {

// A folder whose snapshot failed is tried again after this long, not at every issue: a full disk
// would otherwise take a whole ledger's writing from each copy.
constexpr std::chrono::minutes RETRY_AFTER{10};

// Absent, not JSON, or JSON other than an object all give nullopt, so callers have one fallback:
// an empty status, or no saved folder.
std::optional<json> read_json(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    json j = json::parse(text.str(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
}

// Under a temporary name beside it, then renamed: a reader never sees half a file.
void write_json(const fs::path& file, const json& j) {
    // The random ID keeps two processes that save at once off each other's temporary file; the
    // same folder keeps the rename within one file system.
    const fs::path temporary = file.parent_path() / fmt::format(".{}.{}.tmp", text::utf8_of(file.filename()),
                                                                ledger::random_copy_id().hex());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << j.dump(2) << "\n";
        // Closed before the test, since buffered text may fail only when it is flushed, and a
        // destructor would hide that.
        out.close();
        if (!out) {
            std::error_code ec;
            fs::remove(temporary, ec);
            throw std::runtime_error(fmt::format("설정 파일을 쓸 수 없습니다: {}", text::utf8_of(file)));
        }
    }
    std::error_code ec;
    fs::rename(temporary, file, ec);
    if (ec) {
        fs::remove(temporary, ec);
        throw std::runtime_error(fmt::format("설정 파일을 쓸 수 없습니다: {} ({})", text::utf8_of(file), ec.message()));
    }
}

// Best effort: a log that does not open drops the line. Nothing may escape, as
// snapshot_after_issue calls this from its own catch handler.
void log_line(const studio_ledger& studio, const std::string& line) {
    try {
        std::ofstream log(studio.data() / zor::studio::LOG_FILE_NAME, std::ios::app);
        log << line << "\n";
    } catch (...) {
    }
}

struct folder_to_fill {
    fs::path folder;
    bool own;
};

std::vector<folder_to_fill> folders_of(const studio_ledger& studio) {
    std::vector<folder_to_fill> folders{{studio.data() / BACKUP_FOLDER_NAME, true}};
    // Looked up anew at each call, so a folder saved since the last issue is used at the next.
    if (const auto second = second_folder_of(studio).folder) folders.push_back({*second, false});
    return folders;
}

}  // namespace

studio_ledger::studio_ledger(fs::path data, const std::optional<std::string>& ledger_env,
                             const std::optional<std::string>& backup_env)
    : data_(std::move(data)), backup_env_(backup_env && !backup_env->empty() ? backup_env : std::nullopt) {
    // Ends with exactly one of location_ and unusable_ set, which location() relies on. Relative
    // paths resolve against data_, because the parameter has been moved from.
    try {
        if (ledger_env && !ledger_env->empty())
            location_ = ledger::ledger_location::from_text(
                *ledger_env, [&](const std::string& p) { return platform::resolve_user_path(p, data_); });
        else
            location_ = ledger::ledger_location::file(data_ / text::path_from_utf8(std::string(ledger::LEDGER_FILE_NAME)));
    } catch (const ledger::ledger_failure& e) {
        unusable_ = e;
    }
}

const ledger::ledger_location& studio_ledger::location() const {
    if (unusable_) throw *unusable_;
    return *location_;
}

second_folder second_folder_of(const studio_ledger& studio) {
    if (studio.backup_env()) return {platform::resolve_user_path(*studio.backup_env(), studio.data()), true};
    const auto saved = read_json(studio.data() / BACKUP_SETTING_FILE);
    // A saved null means "none" and is not a string, so it ends here like a missing key.
    if (!saved || !saved->contains("second_folder") || !(*saved)["second_folder"].is_string()) return {};
    const std::string folder = (*saved)["second_folder"].get<std::string>();
    if (folder.empty()) return {};
    return {text::path_from_utf8(folder), false};
}

void save_second_folder(const studio_ledger& studio, const std::optional<fs::path>& folder) {
    // Checked before anything is written, so a refused path leaves the earlier setting standing.
    if (folder && !folder->is_absolute())
        throw std::invalid_argument(fmt::format("백업 폴더는 전체 경로로 적어 주세요: {}", text::utf8_of(*folder)));
    json j = json::object();
    j["second_folder"] = folder ? json(text::utf8_of(*folder)) : json(nullptr);
    write_json(studio.data() / BACKUP_SETTING_FILE, j);
}

void snapshot_after_issue(const studio_ledger& studio) {
    try {
        const auto now = system_clock::now();
        const std::string day = ledger::today_utc();
        json status = read_json(studio.data() / BACKUP_STATUS_FILE).value_or(json::object());
        // The folders that lack the day's snapshot, but for one that failed a moment ago.
        std::vector<folder_to_fill> due;
        for (const folder_to_fill& f : folders_of(studio)) {
            const json last = status.value(text::utf8_of(f.folder), json::object());
            // A folder without an entry gets second 0, in 1970, which is longer ago than any
            // pause.
            const auto last_at = system_clock::time_point(std::chrono::seconds(last.value("at_seconds", 0LL)));
            std::error_code ec;
            // A folder that cannot be looked into counts as lacking the snapshot, so it stays due
            // and daily_snapshot gets to report why.
            if (fs::exists(f.folder / ledger::snapshot_name(day), ec)) continue;
            // After a failure at 12:00:00 an issue at 12:07 skips the folder, and one at 12:10:00
            // tries it again.
            if (!last.value("error", "").empty() && now - last_at < RETRY_AFTER) continue;
            due.push_back(f);
        }
        if (due.empty()) return;
        auto ledger = ledger::issuance_ledger::open_for_reading(studio.location());
        bool changed = false;
        for (const folder_to_fill& f : due) {
            const std::string key = text::utf8_of(f.folder);
            // Read before the entry changes, so that the same failure met again is not logged a
            // second time.
            const std::string last_error = status.value(key, json::object()).value("error", "");
            const ledger::snapshot_outcome done = ledger::daily_snapshot(ledger, f.folder, f.own, day);
            if (done.written) log_line(studio, fmt::format("ledger snapshot written: {}", text::utf8_of(done.file)));
            if (!done.error.empty() && done.error != last_error)
                log_line(studio, fmt::format("ledger snapshot failed: {}", done.error));
            // No failure before and none now: the usual day leaves the status file untouched.
            if (done.error.empty() && last_error.empty()) continue;
            // A repeated failure is stored again with the new time, which starts the pause afresh.
            if (done.error.empty())
                status.erase(key);
            else
                status[key] = {{"error", done.error},
                               {"at", ledger::utc_time_text(now)},
                               {"at_seconds", std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count()}};
            changed = true;
        }
        if (changed) write_json(studio.data() / BACKUP_STATUS_FILE, status);
    } catch (const std::exception& e) {
        // Takes what belongs to no single folder, such as a ledger that does not open, or a status
        // entry of the wrong type.
        log_line(studio, fmt::format("ledger snapshot failed: {}", e.what()));
    }
}

// Never asks for the ledger's location, so the view can still list the folders when that address
// does not parse.
std::vector<backup_folder_status> backup_status(const studio_ledger& studio) {
    std::vector<backup_folder_status> out;
    const json status = read_json(studio.data() / BACKUP_STATUS_FILE).value_or(json::object());
    for (const folder_to_fill& f : folders_of(studio)) {
        backup_folder_status s;
        s.folder = f.folder;
        s.second = !f.own;
        // snapshots_in lists the newest first.
        if (const auto found = ledger::snapshots_in(f.folder); !found.empty()) {
            s.latest = found.front();
            std::error_code ec;
            // Should the file vanish in between, the time stays empty and the snapshot is still
            // named.
            const auto written = fs::last_write_time(found.front(), ec);
            if (!ec) s.latest_at = ledger::utc_time_text(std::chrono::file_clock::to_sys(written));
        }
        const json last = status.value(text::utf8_of(f.folder), json::object());
        s.error = last.value("error", "");
        s.error_at = last.value("at", "");
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace zor::issuing
