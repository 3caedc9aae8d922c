#include "engine.h"

namespace zor::engine {

process_info process_pdf(const std::filesystem::path&, const std::filesystem::path&, const watermark_settings&) {
    throw processing_failure("not built yet");
}

}  // namespace zor::engine
