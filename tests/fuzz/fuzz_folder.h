// The private folder of one fuzz target process, for the files its inputs are turned into:
// below /dev/shm where it can be written (no disk traffic at thousands of inputs a second), else
// below the system temp folder. Removed with everything in it when the process exits.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <filesystem>
#include <string>
#include <system_error>

namespace zor::fuzz {

inline std::filesystem::path& fuzz_folder_path() {
    static std::filesystem::path path;
    return path;
}

inline const std::filesystem::path& make_fuzz_folder(const char* prefix) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path base = fs::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm")
                                                                                       : fs::temp_directory_path();
    std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) {
        std::perror("cannot make the fuzz target's temporary folder");
        std::abort();
    }
    fuzz_folder_path() = pattern;
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(fuzz_folder_path(), ignored);
    });
    return fuzz_folder_path();
}

// Writes a fuzz input to `path` whole, replacing what was there; false when it could not.
inline bool write_input(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return bool(f);
}

}  // namespace zor::fuzz
