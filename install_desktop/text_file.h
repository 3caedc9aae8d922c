// Reading and writing the clients' configuration files as UTF-8 text: line-break conventions, replacing a file without ever leaving it half-written, and backups.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zor::install {

// CR LF read as LF, so text from either convention is edited the same way.
std::string lf_line_breaks(std::string_view text);
// Every LF written as line_break.
std::string with_line_breaks(std::string_view text, std::string_view line_break);
// The platform's line break for text files: CR LF on Windows, LF elsewhere.
std::string_view native_line_break();

// The file's bytes. Throws install_error naming the file when it cannot be read.
std::string read_bytes(const std::filesystem::path& path);

// Replaces (or creates) the file with bytes through a temporary file in the same folder that is
// renamed into place, so the file holds either its old or its new content, never a part. An
// existing file keeps its permission bits; a symbolic link keeps pointing at the file it names,
// which is the one replaced. Throws install_error on failure and leaves no temporary file.
void write_replacing(const std::filesystem::path& path, std::string_view bytes);

// Copies from to backup (an older backup replaced) with the contents, permission bits and
// modification time of from. Throws install_error when from cannot be read or backup written.
void backup_copy(const std::filesystem::path& from, const std::filesystem::path& backup);

}  // namespace zor::install
