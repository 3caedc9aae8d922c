#include "job/process_phases.h"

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "engine.h"
#include "mupdf/mupdf_boundary.h"
#include "writer/pdf_writer.h"

namespace zor::engine {

namespace fs = std::filesystem;

namespace {

int page_count(fz_context* ctx, pdf_document* doc) {
    int n = 0;
    guarded(ctx, [&] { n = pdf_count_pages(ctx, doc); });
    return n;
}

// A name in dst's folder that no other job uses, so the finished file can be renamed into place.
fs::path temporary_beside(const fs::path& dst) {
    std::random_device random;
    auto tag = fmt::format("{:08x}{:08x}", random(), random());
    return dst.parent_path() / fmt::format(".{}.{}.tmp", dst.filename().string(), tag);
}

}  // namespace

void save_into_place(fz_context* ctx, document_ptr doc, const fs::path& dst, int& pages, std::optional<int> permissions,
                     const given_streams& given) {
    fs::path folder = dst.parent_path();
    std::error_code ec;
    if (!folder.empty()) {
        fs::create_directories(folder, ec);
        if (ec) throw processing_failure(fmt::format("출력 폴더를 만들 수 없습니다: {} ({})", folder.string(), ec.message()));
    }
    fs::path tmp = temporary_beside(dst);
    pdf_document* raw = doc.get();
    try {
        try {
            // Unused objects dropped, the rest renumbered and packed into object streams. Duplicates
            // were merged before (merge_duplicate_objects) and content streams cleaned while
            // stamping. The output is saved decrypted, or encrypted anew to carry its permissions.
            write_pdf(ctx, raw, tmp, work_pool::shared(), permissions, given);
        } catch (const processing_failure& e) {
            // MuPDF names the temporary file; the user knows the destination.
            throw processing_failure(fmt::format("출력 파일을 쓸 수 없습니다: {} ({})", dst.string(), e.what()));
        }
        pages = page_count(ctx, raw);
        doc.reset();
        fs::rename(tmp, dst, ec);
        if (ec) throw processing_failure(fmt::format("출력 파일을 쓸 수 없습니다: {} ({})", dst.string(), ec.message()));
    } catch (...) {
        fs::remove(tmp, ec);
        throw;
    }
}

}  // namespace zor::engine
