// The suspect of the "유출본 확인" view, kept while the seller looks at its evidence: the pages'
// thumbnails and the evidence report are made from it.
//
// One check at a time: a new check replaces the one before, the page forgets its check when the
// seller leaves the view, and a studio that starts again finds none (the folder is emptied).
// So the folder holds at most one suspect and its reports, and only one the seller asked about.
// Thread-safe.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "identify.h"

namespace zor::web {

// "checks" in the data folder.
std::filesystem::path checks_folder(const std::filesystem::path& data);

struct kept_check {
    std::string id;
    std::filesystem::path suspect;  // the kept file
    std::string name;               // the suspect's name as the seller's browser sent it
    issuing::identification result;
};

class check_store {
public:
    // Empties `folder` (made when missing): checks of an earlier run are gone with it.
    explicit check_store(std::filesystem::path folder);

    // Moves `upload` into the folder as the check `id`, dropping the check before. Returns false
    // (and removes `upload`) when it cannot be moved.
    bool keep(const std::string& id, const std::filesystem::path& upload, const std::string& name,
              issuing::identification result);
    // The check `id` when it is the one kept.
    std::optional<kept_check> find(const std::string& id) const;
    // Where the report of check `id` in `lang` is written: beside the suspect, gone with it.
    std::filesystem::path report_path(const std::string& id, const std::string& lang) const;
    // Drops check `id` and its files; nothing when another check is kept.
    void forget(const std::string& id);

private:
    void drop_locked();

    std::filesystem::path folder_;
    mutable std::mutex mutex_;
    std::optional<kept_check> current_;
};

}  // namespace zor::web
