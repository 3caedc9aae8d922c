#include "batch_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

namespace zor::web {

namespace {

constexpr std::size_t PIECE_BYTES = 64 * 1024;

[[noreturn]] void fail(const std::string& cause) { throw archive_error(fmt::format("ZIP 파일을 만들 수 없습니다 ({})", cause)); }

// libarchive hands every byte it writes to this callback, which keeps them for next() to send.
la_ssize_t keep_written(struct ::archive*, void* pending, const void* bytes, std::size_t n) {
    try {
        static_cast<std::string*>(pending)->append(static_cast<const char*>(bytes), n);
    } catch (...) {
        return -1;  // no exception may cross libarchive's C frames
    }
    return static_cast<la_ssize_t>(n);
}

std::string cause_of(struct ::archive* zip) {
    const char* text = archive_error_string(zip);
    return text ? text : "알 수 없는 오류";
}

}  // namespace

archive_stream::archive_stream(std::vector<archive_member> members) : members_(std::move(members)) {
    zip_ = archive_write_new();
    if (!zip_) throw std::bad_alloc();
    // Stored, not compressed again; names as UTF-8 with the archive's UTF-8 flag, whatever the
    // studio's locale; every write handed on at once rather than in blocks.
    if (archive_write_set_format_zip(zip_) != ARCHIVE_OK ||
        archive_write_set_options(zip_, "zip:compression=store,zip:hdrcharset=UTF-8") != ARCHIVE_OK ||
        archive_write_set_bytes_per_block(zip_, 0) != ARCHIVE_OK ||
        archive_write_open2(zip_, &pending_, nullptr, keep_written, nullptr, nullptr) != ARCHIVE_OK) {
        const std::string cause = cause_of(zip_);
        archive_write_free(zip_);
        fail(cause);
    }
}

archive_stream::~archive_stream() {
    // An archive abandoned half way is closed all the same (into pending_, which no one sends):
    // libarchive frees a member's entry only when it is finished, and a failed archive keeps it.
    if (!closed_) archive_write_close(zip_);
    archive_write_free(zip_);
}

void archive_stream::step() {
    if (member_ == members_.size()) {
        if (archive_write_close(zip_) != ARCHIVE_OK) fail(cause_of(zip_));
        closed_ = true;
        return;
    }
    const archive_member& m = members_[member_];
    if (!member_open_) {
        assert(!m.name.empty() && m.name.find_first_of("/\\") == std::string::npos);
        file_.reset(std::fopen(m.file.c_str(), "rb"));
        std::error_code ec;
        const auto size = std::filesystem::file_size(m.file, ec);
        if (!file_ || ec) fail(fmt::format("{}: {}", m.name, file_ ? ec.message() : "사본 파일이 없습니다"));
        std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname_utf8(entry.get(), m.name.c_str());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
        std::error_code time_ec;
        const auto written = std::filesystem::last_write_time(m.file, time_ec);
        if (!time_ec) {
            const auto since_epoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
            archive_entry_set_mtime(entry.get(), std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count(), 0);
        }
        if (archive_write_header(zip_, entry.get()) != ARCHIVE_OK) fail(fmt::format("{}: {}", m.name, cause_of(zip_)));
        member_open_ = true;
        return;
    }
    char buf[PIECE_BYTES];
    const std::size_t n = std::fread(buf, 1, sizeof buf, file_.get());
    if (std::ferror(file_.get())) fail(fmt::format("{}: {}", m.name, std::strerror(errno ? errno : EIO)));
    if (n > 0 && archive_write_data(zip_, buf, n) < 0) fail(fmt::format("{}: {}", m.name, cause_of(zip_)));
    if (n < sizeof buf) {
        if (archive_write_finish_entry(zip_) != ARCHIVE_OK) fail(fmt::format("{}: {}", m.name, cause_of(zip_)));
        file_.reset();
        member_open_ = false;
        ++member_;
    }
}

bool archive_stream::next(const std::function<bool(std::string_view)>& out) {
    while (pending_.empty() && !closed_) step();
    const std::string piece = std::move(pending_);
    pending_.clear();
    return piece.empty() || out(piece);
}

}  // namespace zor::web
