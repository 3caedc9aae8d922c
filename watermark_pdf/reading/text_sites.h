// Where a page's own text can be moved, found while its content is rewritten.
//
// A traced copy moves whole lines of the page's text by a fraction of a point (trace/text_layer.h
// chooses which and how far). The content is rewritten by the same syntax cleaning as every
// page's (reading/page_reading.h), with a pass in front of it that follows the text state and
// notes sites: byte offsets in the rewritten content where a copy's values are written.
// - A rise site comes before a text-showing operator whose baseline differs from the last text's:
//   there "v Ts" lifts the text without moving anything else (no positioning operand changes, so
//   the words of a line keep their spacing).
// - An along site is the start of the TJ array of the first text shown after each positioning
//   operator: a number there moves the line along its baseline; later text of the line follows
//   by its advance. To give it an array, such a Tj is written as TJ, ' and " as T* then TJ.
// Text that cannot be moved safely gets no site: not horizontal left to right as displayed
// (turned, mirrored), Type 3 fonts, vertical writing, clipping render modes; the content's own
// rise is put back before it and before a form XObject (whose text is shared between pages).
// The sites of a page do not depend on any copy: a batch keeps them with the page's content
// and splices each copy's values in.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

namespace zor::engine {

struct rise_site {
    size_t at = 0;          // byte offset in the rewritten content, before a text-showing operator
    double y = 0;           // the baseline of the text there, points, displayed (y down from the top)
    double rise = 0;        // the rise the content itself has there, text space units
    double per_unit = 1;    // displayed points one unit of rise moves the text up
    int before = -1;        // the site whose value is in effect when this one is reached; -1: none
    bool restore = false;   // text that is not moved follows: the content's own rise is put back
};

struct along_site {
    size_t at = 0;          // byte offset just after the "[" of a TJ array
    double y = 0;           // the baseline of the text there, as for rise_site
    double per_unit = 0;    // displayed points one TJ unit moves the text to the left
};

// Text left where it is, counted by text-showing operators.
struct text_left_alone {
    int shown = 0;          // every text-showing operator of the page's content
    int turned = 0;         // not horizontal left to right as displayed
    int type3 = 0;          // a Type 3 font
    int vertical = 0;       // vertical writing
    int clip = 0;           // a clipping render mode (Tr 4-7)
    int forms = 0;          // form XObjects drawn (their text is not moved)
};

struct text_sites {
    std::vector<rise_site> rises;    // in content order
    std::vector<along_site> alongs;  // in content order
    text_left_alone counts;
};

struct sited_content {
    std::string content;  // as the syntax cleaning writes it, but for the Tj, ' and " of along sites
    text_sites sites;
};

// Rewrites the content of the page whose dictionary is `page`; nullopt when the cleaning cannot
// write it back (the page then keeps its content as stored and no text of it moves). Throws
// processing_failure only when memory runs out.
std::optional<sited_content> rewrite_with_text_sites(fz_context* ctx, pdf_document* doc, pdf_obj* page);

// One value to write at a site: `text` inserted at byte `at`.
struct site_value {
    size_t at = 0;
    std::string text;
};

// `content` with `values` inserted, which are in ascending order of `at` (asserted), each within
// the content.
std::string with_values(std::string_view content, const std::vector<site_value>& values);

}  // namespace zor::engine
