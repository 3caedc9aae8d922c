/*
 * Measures and prunes the uploads and outputs folders, both by way of each_file, which looks at
 * the folder's direct entries only. Errors are skipped rather than reported, so the totals cover
 * just the files that could be handled. usage_of counts dot files as well, whereas
 * remove_older_than leaves them alone.
 */
#include "storage.h"

#include <system_error>

namespace zor::web {

namespace fs = std::filesystem;

namespace {

template <class Visit>
void each_file(const fs::path& folder, Visit visit) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Separate from ec, so that one unreadable entry is passed over without ending the walk.
        std::error_code file_ec;
        if (!it->is_regular_file(file_ec)) continue;
        visit(it->path());
    }
}

}  // namespace

storage_usage usage_of(const service_paths& paths) {
    storage_usage usage;
    for (const auto& counted : {std::pair{&paths.uploads, &usage.uploads}, std::pair{&paths.outputs, &usage.outputs}}) {
        // A named pair, not a structured binding: clang 14 lets no lambda capture one.
        folder_usage* into = counted.second;
        each_file(*counted.first, [&](const fs::path& file) {
            std::error_code ec;
            const auto size = fs::file_size(file, ec);
            if (ec) return;
            ++into->files;
            into->bytes += size;
        });
    }
    return usage;
}

folder_usage remove_older_than(const service_paths& paths, std::chrono::hours age, const std::set<fs::path>& in_use,
                               fs::file_time_type now) {
    folder_usage removed;
    for (const fs::path* folder : {&paths.uploads, &paths.outputs}) {
        each_file(*folder, [&](const fs::path& file) {
            // The studio's temporary files start with a dot, so unfinished work stays. in_use must
            // spell its paths as the folder joined with the file name, since paths compare by
            // text.
            if (file.filename().string().starts_with('.') || in_use.contains(file)) return;
            std::error_code ec;
            const auto written = fs::last_write_time(file, ec);
            // A file exactly age old stays, as does one dated in the future.
            if (ec || now - written <= age) return;
            // Taken before the removal, after which there is no size to ask for.
            const auto size = fs::file_size(file, ec);
            if (ec || !fs::remove(file, ec) || ec) return;
            ++removed.files;
            removed.bytes += size;
        });
    }
    return removed;
}

}  // namespace zor::web
