// Where a page's own text can be moved, found while its content is rewritten.
//
// A traced copy moves whole lines of the page's text by a fraction of a point (trace/text_layer.h
// chooses which and how far). The content is rewritten by the same syntax cleaning as every
// page's (reading/page_reading.h), with a pass in front of it that follows the text state and
// notes a site at every operator that places a line: Td and Tm (whose operands a copy rewrites:
// the text moves at no cost in bytes), and BT, T*, TD, ' and " (before which, or after BT, a copy
// writes "dx dy Td"). The text shown from one site to the next moves with that site, and each
// site undoes what the one before it moved, so only the lines meant to move do. No word spacing,
// no rise, no image, path, shading, form or annotation changes.
// Text that cannot be moved safely is noted as such: not horizontal left to right as displayed
// (turned, mirrored), Type 3 fonts, vertical writing, clipping render modes; a line that holds
// any of it stays where it is. Text in form XObjects (shared between pages) is not the page's.
// The sites of a page do not depend on any copy: a batch keeps them with the page's content and
// splices each copy's values in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

namespace zor::engine {

// A 2x2 map of displayed points (x right, y down) to the offset of an operator's operands.
struct offset_map {
    double xx = 1, xy = 0, yx = 0, yy = 1;  // operand = (dx * xx + dy * yx, dx * xy + dy * yy)
};

// An operand as the content writes it, exactly: units * 10^-places. A copy's value is written by
// adding its move to these digits, so that the digits of the position it had stay as they were.
// exact false: a form this reading does not take (too many digits); the operand's value is then
// only the float in move_site::operands.
struct written_number {
    std::int64_t units = 0;
    int places = 0;
    bool exact = false;
};

struct move_site {
    enum class kind {
        line_move,    // "tx ty Td" at [at, at + length): its operands are rewritten
        line_matrix,  // "a b c d e f Tm" at [at, at + length): e and f are rewritten
        insert,       // "dx dy Td" is written at `at` (after BT, before T*, TD, ' and ")
    };
    kind how = kind::insert;
    size_t at = 0, length = 0;
    double operands[6] = {};  // Td: tx ty; Tm: a b c d e f
    written_number written[6];  // the same operands as written
    offset_map to_operands;   // displayed offset to the operands' (or the inserted Td's) space
    bool starts_text = false; // BT: nothing placed before it stays moved
};

// One text-showing operator: which site placed its line and where its baseline is.
struct shown_text {
    int site = -1;       // index into text_sites::moves; -1: none (never moved)
    double y = 0;        // the baseline, points, displayed (y down from the top of the page's bounds)
    bool movable = true; // false: text that must stay where it is
};

// Text left where it is, counted by text-showing operators.
struct text_left_alone {
    int shown = 0;          // every text-showing operator of the page's content
    int turned = 0;         // not horizontal left to right as displayed
    int type3 = 0;          // a Type 3 font
    int vertical = 0;       // vertical writing
    int clip = 0;           // a clipping render mode (Tr 4-7)
    int forms = 0;          // form XObjects drawn (their text is not the page's)
};

struct text_sites {
    std::vector<move_site> moves;  // in content order
    std::vector<shown_text> shown; // in content order
    text_left_alone counts;
};

struct sited_content {
    std::string content;  // exactly as the syntax cleaning writes it
    text_sites sites;
};

// Rewrites the content of the page whose dictionary is `page`; nullopt when the cleaning cannot
// write it back (the page then keeps its content as stored and no text of it moves), or when
// memory runs out while noting the sites.
std::optional<sited_content> rewrite_with_text_sites(fz_context* ctx, pdf_document* doc, pdf_obj* page);

// One value to write: the `length` bytes at `at` replaced by `text` (length 0: inserted).
struct site_value {
    size_t at = 0, length = 0;
    std::string text;
};

// `content` with `values` written, which are in ascending order of `at` and do not overlap
// (asserted), each within the content.
std::string with_values(std::string_view content, const std::vector<site_value>& values);

}  // namespace zor::engine
