// For the end-to-end tests, which are built with the paths of this tree's executables
// (tests/CMakeLists.txt): the command-line tool run in a folder, and the studio copied into a
// bundle of its own, as an unpacked download holds it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace zor::testing {

// watermark_pdf with `args`, run in the folder `cwd`.
inline run_output tool(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                       run_options options = {}) {
    std::vector<std::string> argv{ZOR_WATERMARK_PDF_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    options.cwd = cwd;
    return run(argv, options);
}

// The studio executable copied into `folder` (made if missing), with the browser page beside it
// (web/static) when `with_page`; returns the copy's path.
inline std::filesystem::path copy_studio_into(const std::filesystem::path& folder, bool with_page = true) {
    namespace fs = std::filesystem;
    fs::create_directories(folder);
    const fs::path exe = folder / "zor-watermark-studio";
    fs::copy_file(ZOR_STUDIO_EXE, exe);
    fs::permissions(exe, fs::perms::owner_all, fs::perm_options::add);
    if (with_page) {
        fs::create_directories(folder / "web");
        fs::copy(fs::path(ZOR_SOURCE_DIR) / "web" / "static", folder / "web" / "static", fs::copy_options::recursive);
    }
    return exe;
}

}  // namespace zor::testing
