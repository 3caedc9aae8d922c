#include "text_file.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "install.h"
#include "platform.h"
#include "utf8.h"

namespace zor::install {

namespace fs = std::filesystem;

std::string lf_line_breaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

std::string with_line_breaks(std::string_view text, std::string_view line_break) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\n') out += line_break;
        else out += c;
    }
    return out;
}

std::string read_bytes(const fs::path& path) {
    std::error_code ec;
    std::ifstream in;
    if (!fs::is_directory(path, ec)) in.open(path, std::ios::binary);
    if (!in.is_open()) throw install_error("파일을 읽을 수 없습니다: " + zor::text::utf8_of(path));
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) throw install_error("파일을 읽을 수 없습니다: " + zor::text::utf8_of(path));
    return std::move(bytes).str();
}

namespace {

// A name of our own beside the file, so the final rename stays within one folder (and so one
// file system) and cannot clash with another installer running at the same time.
fs::path temporary_beside(const fs::path& target) {
    fs::path name = ".";
    name += target.filename();
    name += ".zor-tmp-" + std::to_string(platform::current_pid());
    return target.parent_path() / name;
}

// A link to a configuration file (dotfiles kept in a repository, say) must stay a link: the file
// it points to is the one to replace.
fs::path link_target(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_symlink(path, ec)) return path;
    fs::path resolved = fs::canonical(path, ec);
    return ec ? path : resolved;
}

void drop(const fs::path& temporary) {
    std::error_code ec;
    fs::remove(temporary, ec);
}

}  // namespace

void write_replacing(const fs::path& path, std::string_view bytes) {
    const fs::path target = link_target(path);
    const fs::path temporary = temporary_beside(target);
    const auto fail = [&](const std::string& reason) {
        drop(temporary);
        return install_error("파일을 쓸 수 없습니다: " + zor::text::utf8_of(path) + (reason.empty() ? "" : " (" + reason + ")"));
    };
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) throw fail("");
    // Set before any content is written: a file holding keys or tokens must not be readable by
    // others even for a moment.
    std::error_code ec;
    const auto old = fs::status(target, ec);
    if (!ec && fs::exists(old)) fs::permissions(temporary, old.permissions(), fs::perm_options::replace, ec);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw fail("");
    fs::rename(temporary, target, ec);
    if (ec) throw fail(ec.message());
}

void backup_copy(const fs::path& from, const fs::path& backup) {
    const fs::path temporary = temporary_beside(backup);
    std::error_code ec;
    const auto fail = [&] {
        drop(temporary);
        return install_error("백업을 만들 수 없습니다: " + zor::text::utf8_of(backup) + " (" + ec.message() + ")");
    };
    if (fs::is_directory(from, ec)) {
        ec = std::make_error_code(std::errc::is_a_directory);
        throw fail();
    }
    if (!fs::copy_file(from, temporary, fs::copy_options::overwrite_existing, ec)) throw fail();
    const auto permissions = fs::status(from, ec).permissions();
    if (ec) throw fail();
    fs::permissions(temporary, permissions, fs::perm_options::replace, ec);
    if (ec) throw fail();
    const auto modified = fs::last_write_time(from, ec);
    if (ec) throw fail();
    fs::last_write_time(temporary, modified, ec);
    if (ec) throw fail();
    fs::rename(temporary, backup, ec);
    if (ec) throw fail();
}

}  // namespace zor::install
