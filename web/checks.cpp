/*
 * Ties one suspect file on disk to its result in memory through the check's id, which begins the
 * name of each file. Keeping a new check and forgetting the current one share one clean-up, which
 * finds the files by that prefix.
 */
#include "checks.h"

#include <system_error>
#include <utility>

namespace zor::web {

namespace fs = std::filesystem;

fs::path checks_folder(const fs::path& data) { return data / "checks"; }

check_store::check_store(fs::path folder) : folder_(std::move(folder)) {
    std::error_code ec;
    fs::remove_all(folder_, ec);
    fs::create_directories(folder_, ec);
}

bool check_store::keep(const std::string& id, const fs::path& upload, const std::string& name,
                       issuing::identification result) {
    std::lock_guard lock(mutex_);
    // The check before is gone even when the move below fails, so a false return leaves none kept.
    drop_locked();
    std::error_code ec;
    fs::create_directories(folder_, ec);
    const fs::path kept = folder_ / (id + ".pdf");
    fs::rename(upload, kept, ec);
    if (ec) {
        fs::remove(upload, ec);
        return false;
    }
    current_ = kept_check{id, kept, name, std::move(result)};
    return true;
}

std::optional<kept_check> check_store::find(const std::string& id) const {
    std::lock_guard lock(mutex_);
    if (current_ && current_->id == id) return current_;
    return std::nullopt;
}

fs::path check_store::report_path(const std::string& id, const std::string& lang) const {
    // Must start with the id and a dot, as in "a1.report-ko.pdf", for drop_locked to find it.
    return folder_ / (id + ".report-" + lang + ".pdf");
}

void check_store::forget(const std::string& id) {
    std::lock_guard lock(mutex_);
    if (current_ && current_->id == id) drop_locked();
}

// The caller holds mutex_, which is not recursive, so this must not lock it.
void check_store::drop_locked() {
    if (!current_) return;
    std::error_code ec;
    // The suspect and every report made of it share the check's name.
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().rfind(current_->id + ".", 0) == 0) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    // Comes last because the loop reads the id from it.
    current_.reset();
}

}  // namespace zor::web
