#include "mupdf/mupdf_boundary.h"

#include "mupdf/mupdf_words.h"

namespace zor::engine {

namespace {

// MuPDF prints every warning and every thrown error through these; the engine reports failures
// itself (once, through its caller), so both are silenced.
void quiet(void*, const char*) {}

}  // namespace

mupdf_context::mupdf_context() : mupdf_context(FZ_STORE_DEFAULT) {}

mupdf_context::mupdf_context(size_t store_bytes) {
    ctx_ = fz_new_context(nullptr, nullptr, store_bytes);
    if (!ctx_) throw processing_failure("PDF 엔진을 초기화할 수 없습니다 (메모리 부족).");
    fz_set_warning_callback(ctx_, quiet, nullptr);
    fz_set_error_callback(ctx_, quiet, nullptr);
}

mupdf_context::~mupdf_context() { fz_drop_context(ctx_); }

void throw_caught(const char* message, const char* fallback) {
    // MuPDF's English reaches people: it is said in Korean here, the one door it comes through.
    throw processing_failure(message && *message ? korean_words(message) : fallback);
}

std::string buffer_bytes(fz_context* ctx, fz_buffer* buf) {
    unsigned char* data = nullptr;
    size_t len = fz_buffer_storage(ctx, buf, &data);
    return std::string(reinterpret_cast<const char*>(data), len);
}

}  // namespace zor::engine
