// What the studio keeps in its data folder, and clearing old files from it at the seller's word.
// The studio never deletes on its own: only remove_older_than, asked for by the page, does, and it
// touches only uploads and outputs, never the ledger or anything else in the data folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>

#include "app.h"

namespace zor::web {

struct folder_usage {
    std::uintmax_t files = 0;
    std::uintmax_t bytes = 0;
};

struct storage_usage {
    folder_usage uploads, outputs;
};

// The regular files directly in the uploads and outputs folders and their sizes. A folder that is
// missing holds nothing.
storage_usage usage_of(const service_paths& paths);

// Removes the regular files directly in the uploads and outputs folders last written more than
// `age` before `now`, except the studio's own temporary files (their names begin with ".") and the
// files in `in_use` (the uploads of batches still running). Best effort: a file that cannot be
// removed stays and is not counted. Returns what was removed.
folder_usage remove_older_than(const service_paths& paths, std::chrono::hours age,
                               const std::set<std::filesystem::path>& in_use,
                               std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

}  // namespace zor::web
