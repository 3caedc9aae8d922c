#include "batch_archive.h"

#include <zip.h>

#include <cassert>
#include <memory>

#include <fmt/format.h>

namespace zor::web {

namespace {

// An archive that was not closed is discarded: its temporary file is removed and `archive` left
// as it was.
struct discard_archive {
    void operator()(zip_t* z) const { zip_discard(z); }
};
using archive_owner = std::unique_ptr<zip_t, discard_archive>;

[[noreturn]] void fail(const std::filesystem::path& archive, const std::string& cause) {
    throw archive_error(fmt::format("ZIP 파일을 만들 수 없습니다: {} ({})", archive.string(), cause));
}

}  // namespace

void write_batch_archive(const std::filesystem::path& archive, const std::vector<archive_member>& members) {
    if (members.empty()) fail(archive, "담을 사본이 없습니다");
    int code = 0;
    archive_owner zip(zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
    if (!zip) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string cause = zip_error_strerror(&error);
        zip_error_fini(&error);
        fail(archive, cause);
    }
    for (const auto& member : members) {
        assert(!member.name.empty() && member.name.find_first_of("/\\") == std::string::npos);
        // The file is opened and read only when the archive is closed, piece by piece, and a
        // failure then does not say which member it was: a missing one is named here.
        std::error_code ec;
        const auto type = std::filesystem::status(member.file, ec).type();
        if (type != std::filesystem::file_type::regular) {
            const bool other_fault = ec && type != std::filesystem::file_type::not_found;
            fail(archive, fmt::format("{}: {}", member.file.string(), other_fault ? ec.message() : "사본 파일이 없습니다"));
        }
        zip_source_t* source = zip_source_file(zip.get(), member.file.c_str(), 0, -1);
        if (!source) fail(archive, fmt::format("{}: {}", member.file.string(), zip_strerror(zip.get())));
        zip_int64_t index = zip_file_add(zip.get(), member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            fail(archive, fmt::format("{}: {}", member.name, zip_strerror(zip.get())));
        }
        if (zip_set_file_compression(zip.get(), static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0)
            fail(archive, zip_strerror(zip.get()));
    }
    if (zip_close(zip.get()) != 0) fail(archive, zip_strerror(zip.get()));
    zip.release();  // closed and freed by zip_close
}

}  // namespace zor::web
