// The state traced copies of one master are finished from: the source opened, settled, described
// and stamped once, every page's stamp a choice among shared variant forms, and what differs
// between copies kept apart as pieces each copy fills in while its file is written: the forms'
// content (its tiles' shifts and code), each page's content with its lines' moves (the text
// layer's site values) and its stamp's variant and offset. A copy's legal pages, document ID,
// metadata and permissions are its own, as for any copy of a batch.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "batch/stamped_state.h"
#include "engine.h"
#include "job.h"
#include "reading/text_sites.h"
#include "stamp/page_stamp.h"
#include "trace_read.h"

namespace zor::engine {

struct traced_state {
    // The stamped document, its pages' content and stamp forms placeholders.
    stamped_source stamped;
    trace_master master;                         // as every copy of this master records it
    std::shared_ptr<const std::string> record;   // its record, the same for every copy
    struct page_piece {
        std::string content;  // as rewritten, with the text sites' places in it
        std::optional<text_sites> sites;
        shared_page_stamp stamp;
    };
    std::vector<page_piece> pages;
    // The object numbers in the saved state of what each copy gives: a content page's stream (index of
    // its page), a stamp form (page whose form inputs it draws, and its variant).
    struct given_piece {
        int page = 0;
        int variant = -1;  // -1: the page's content
    };
    std::unordered_map<int, given_piece> given;
};

// Stamps the source once for traced copies of the stamp of `settings` (settings.trace set, from
// the batch's first copy: its master's recorded pages are followed when one fits). Throws
// processing_failure naming the source, and when a page keeps its content as stored (a copy of
// such a book is made by a job of its own).
traced_state stamp_for_traced_copies(const std::filesystem::path& source, const watermark_settings& settings);

// One traced copy finished from the state: its legal pages, its ID, its pieces, its save.
process_info finish_traced_copy(fz_context* ctx, const traced_state& state, const job_plan& copy);

}  // namespace zor::engine
