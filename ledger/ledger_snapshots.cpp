#include "ledger_snapshots.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

namespace zor::ledger {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view PREFIX = "ledger-", SUFFIX = ".sqlite3";

std::string utf8(const fs::path& p) {
    const std::u8string text = p.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

std::string utc_time_text(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto second = floor<seconds>(t);
    const auto day = floor<days>(second);
    const year_month_day ymd(day);
    const hh_mm_ss time(second - day);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()), time.hours().count(), time.minutes().count(),
                       time.seconds().count());
}

std::string today_utc() { return utc_time_text(std::chrono::system_clock::now()).substr(0, 10); }

std::string snapshot_name(std::string_view day) { return fmt::format("{}{}{}", PREFIX, day, SUFFIX); }

std::optional<std::string> snapshot_day(std::string_view name) {
    if (name.size() != PREFIX.size() + 10 + SUFFIX.size() || !name.starts_with(PREFIX) || !name.ends_with(SUFFIX))
        return std::nullopt;
    const std::string_view day = name.substr(PREFIX.size(), 10);
    for (std::size_t i = 0; i < day.size(); ++i)
        if ((i == 4 || i == 7) ? day[i] != '-' : (day[i] < '0' || day[i] > '9')) return std::nullopt;
    return std::string(day);
}

std::vector<fs::path> snapshots_in(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        if (snapshot_day(utf8(it->path().filename())) && it->is_regular_file(kind)) found.push_back(it->path());
    }
    // The day is in the name, so the names sort as the days do.
    std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) { return a.filename() > b.filename(); });
    return found;
}

snapshot_outcome daily_snapshot(issuance_ledger& ledger, const fs::path& folder, bool create_folder, std::string_view day) {
    snapshot_outcome out;
    out.folder = folder;
    out.file = folder / fs::path(snapshot_name(day));
    std::error_code ec;
    if (create_folder) fs::create_directories(folder, ec);
    if (!fs::is_directory(folder, ec)) {
        out.error = fmt::format("백업 폴더가 없습니다: {}", utf8(folder));
        return out;
    }
    if (fs::exists(out.file, ec)) return out;
    try {
        ledger.write_snapshot(out.file);
        out.written = true;
    } catch (const std::exception& e) {
        out.error = e.what();
        return out;
    }
    const std::vector<fs::path> kept = snapshots_in(folder);
    for (std::size_t i = SNAPSHOTS_KEPT; i < kept.size(); ++i) fs::remove(kept[i], ec);
    return out;
}

}  // namespace zor::ledger
