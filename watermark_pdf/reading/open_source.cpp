#include "reading/open_source.h"

#include <string>

#include <fmt/format.h>

#include "engine.h"
#include "reading/read_repairs.h"

namespace zor::engine {

namespace fs = std::filesystem;

source_document open_source(fz_context* ctx, const fs::path& src, source_reading reading) {
    std::string name = src.string();
    platform::opened_file opened;
    try {
        opened = platform::open_for_reading(src);
    } catch (const platform::platform_error& e) {
        throw processing_failure(fmt::format("PDF를 열 수 없습니다: {} ({})", name, e.what()));
    }
    // MuPDF would read a folder as an empty, damaged file and report something obscure, and wait
    // for ever on a named pipe that no one writes to.
    if (opened.kind == platform::file_kind::directory)
        throw processing_failure(fmt::format("PDF 파일이 아니라 폴더입니다: {}", name));
    if (opened.kind != platform::file_kind::regular)
        throw processing_failure(fmt::format("PDF 파일이 아니라 파이프나 장치입니다: {}", name));
    source_document source{std::move(opened.stream), document_ptr(nullptr, {ctx})};
    std::FILE* file = source.file.get();
    pdf_document* raw = nullptr;
    fz_stream* stream = nullptr;
    try {
        // The document keeps its own reference to the stream.
        guarded(
            ctx,
            [&] {
                stream = fz_open_file_ptr_no_close(ctx, file);
                raw = pdf_open_document_with_stream(ctx, stream);
            },
            [&] { fz_drop_stream(ctx, stream); });
    } catch (const processing_failure& e) {
        // MuPDF's own words ("no objects found") do not say what failed; name the file with them.
        throw processing_failure(fmt::format("PDF를 열 수 없습니다: {} ({})", name, e.what()));
    }
    source.doc = own(ctx, raw);
    int locked = 0;
    guarded(ctx, [&] { locked = pdf_needs_password(ctx, raw); });
    if (locked)
        throw processing_failure(
            fmt::format("암호로 보호된 PDF는 처리할 수 없습니다. 암호를 해제한 파일로 다시 시도하세요: {}", name));
    if (reading == source_reading::whole) settle_repair(ctx, raw);
    return source;
}

}  // namespace zor::engine
