/*
 * Both functions throw processing_failure at once, without touching the context or the document,
 * so callers get no page list back and the PDF stays as it was.
 */
#include "legal_pages.h"

#include "engine.h"

namespace zor::engine {

std::vector<int> insert_legal_pages(fz_context*, pdf_document*, std::string_view, std::string_view,
                                    std::string_view, std::string_view, std::string_view) {
    throw processing_failure("legal pages are not available yet");
}

void fill_legal_page(fz_context*, pdf_document*, int, std::string_view, std::string_view,
                     std::string_view, std::string_view, std::string_view) {
    throw processing_failure("legal pages are not available yet");
}

}  // namespace zor::engine
