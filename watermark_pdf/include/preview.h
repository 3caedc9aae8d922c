// A picture of one page of a produced document, so that the seller sees the mark before sending
// the file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zor::engine {

// Renders page `page_1based` of the PDF at `pdf` as PNG bytes (RGB, no alpha), scaled so that its
// longer side is at most `max_side` pixels and never above 2 pixels per point. nullopt when the
// document has no such page. Throws processing_failure when the file cannot be opened or drawn.
// Each call has its own MuPDF context, so calls may run on several threads at once.
std::optional<std::string> render_page_png(const std::filesystem::path& pdf, int page_1based, int max_side);

}  // namespace zor::engine
