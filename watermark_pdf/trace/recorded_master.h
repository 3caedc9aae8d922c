// The record of a traced copy's master: what reading copies back needs of the source's pages
// (trace_read.h), made once per master by its first copy and kept in the ledger, so that every
// later copy of the same source and stamp takes it instead of reading every page again.
//
// The first copy describes each content page from the page before anything is drawn on it (its
// signature, page_signature.h, and its lines, text_layer.h), wherever the page is read: on the
// job's thread or on a reader of the pool (reading/read_ahead.h). Its lines are taken as the
// record writes them back, so that the first copy moves its lines exactly as every later copy
// made from the record does.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <mupdf/fitz.h>

#include "reading/page_reading.h"
#include "trace_read.h"

namespace zor::engine {

// Page `index` (0-based) of a document as the record keeps it. Throws processing_failure carrying
// MuPDF's message when the page cannot be read.
recorded_page record_of_page(fz_context* ctx, fz_document* doc, int index);

// A record that a copy can follow, parsed, and the text it was parsed from.
struct followed_record {
    std::shared_ptr<const std::string> text;
    trace_master master;
};

// The first of `records` that a copy whose stamp is `stamp` (describe_traced_stamp: no pages) of a
// source of `content_pages` content pages can follow: written by this engine's version of the
// record, for the same stamp, with a signature and lines for each content page. nullopt when
// none fits; a record that does not parse fits nothing.
std::optional<followed_record> record_to_follow(const std::vector<std::shared_ptr<const std::string>>& records,
                                                const trace_master& stamp, int content_pages);

}  // namespace zor::engine
