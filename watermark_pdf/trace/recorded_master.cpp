#include "trace/recorded_master.h"

#include <string_view>

#include "trace/page_glyphs.h"
#include "trace/page_signature.h"
#include "trace/text_layer.h"

namespace zor::engine {

recorded_page record_of_page(fz_context* ctx, fz_document* doc, int index) {
    const page_glyphs glyphs = read_page_glyphs(ctx, doc, index);
    recorded_page page{page_signature(glyphs), text_layout_of(glyphs)};
    // Positions and sizes rounded as the record keeps them: which line a shown text belongs to
    // is decided from them, by this copy and by every copy that follows its record.
    if (std::optional<text_page_layout> kept = parse_text_layout(serialise_text_layout(page.text)))
        page.text = std::move(*kept);
    return page;
}

std::optional<followed_record> record_to_follow(const std::vector<std::shared_ptr<const std::string>>& records,
                                                const trace_master& stamp, int content_pages) {
    // The record's first lines say which record version and which stamp it is of.
    const std::string head = serialise_trace_master(stamp);
    for (const auto& record : records) {
        if (!record || std::string_view(*record).substr(0, head.size()) != head) continue;
        try {
            trace_master master = parse_trace_master(*record);
            if (master.signatures.size() != size_t(content_pages) || master.text.size() != size_t(content_pages))
                continue;
            return followed_record{record, std::move(master)};
        } catch (const processing_failure&) {
            continue;
        }
    }
    return std::nullopt;
}

}  // namespace zor::engine
