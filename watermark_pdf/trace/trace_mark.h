// How a traced copy's keyed symbols shape its stamp and its weak marks.
//
// The main layer is the stamp's geometry: on every content page each copy of the mark is moved
// along its baseline by +/- TRACE_AMPLITUDE, and the whole stamp across the baseline by the same
// amount, each sign a keyed symbol. A page size has STAMP_VARIANTS stamps, each with its own
// shifts, and each page uses the one that its keyed variant number names, so pages keep sharing
// a few stamp forms while neighbouring pages carry different symbols.
//
// Layers and slots asked of symbol_source (engine.h):
//   TRACE_LAYER_TILE      master_page = the stamp variant (0..7), slot = tile_slot(row, column)
//   TRACE_LAYER_VARIANT   master_page = the 0-based content page, slots 0..2 = bits of the variant
//   TRACE_LAYER_PLACE     master_page = the 0-based content page, slot 0 = the stamp's offset across
//   TRACE_LAYER_ID        master_page = 0, slots 0..63 = bits checking the copy ID in the document ID
// and, for the page's own text (trace/text_layer.h), TRACE_LAYER_TEXT_ACROSS and _ALONG (5, 6):
// master_page = the 0-based content page, slot = the line's index in the master's record.
#pragma once

#include <cstdint>
#include <string>

#include <mupdf/fitz.h>

#include "engine.h"
#include "stamp/page_stamp.h"
#include "trace_read.h"

namespace zor::engine {

inline constexpr int TRACE_LAYER_TILE = 1;
inline constexpr int TRACE_LAYER_VARIANT = 2;
inline constexpr int TRACE_LAYER_PLACE = 3;
inline constexpr int TRACE_LAYER_ID = 4;

inline constexpr int STAMP_VARIANTS = 8;

// Points each copy and each page's stamp is moved by: 0.4 pt, well below what the eye sees at
// any zoom a reader uses (1% of the smallest row spacing, 72 pt, is 0.72 pt) and some hundred
// times what Ghostscript's re-distilling moves a glyph (about 0.003 pt).
inline constexpr double TRACE_AMPLITUDE = 0.4;

// How far from the page's origin a grid row or column of the stamp can lie; the stamp draws none
// farther out, so a reader drops what a hostile file puts there.
inline constexpr int TILE_GRID_LIMIT = 1000;

// The slot of the copy in grid row i and column j (both within +/-TILE_GRID_LIMIT).
int tile_slot(int i, int j);

// The stamp variant (0..STAMP_VARIANTS-1) of content page `page` (0-based).
int stamp_variant(const symbol_source& symbol, int page);

// The variation of the copy's stamp variant `variant` (0..STAMP_VARIANTS-1): its tiles' shifts
// and its code.
stamp_variation variant_variation(const copy_mark& mark, int variant);

// The stamp options of content page `page` of a traced copy.
page_stamp_options traced_stamp_options(const copy_mark& mark, int page);

// The grid and the letters of the content pages' stamp for `settings`, as drawn, for the
// master's record (signatures left empty). Loads the fallback font for a mark that needs one.
trace_master describe_traced_stamp(fz_context* ctx, const watermark_settings& settings);

// The document ID of a traced copy: 16 bytes, the copy ID big-endian then 64 keyed check bits.
std::string traced_document_id(const copy_mark& mark);

// The RDF description that carries a copy ID (16 hex digits) in a document's XMP metadata, and
// the ID read back from a packet; empty when it holds none.
std::string xmp_copy_description(const std::string& copy_hex);
std::string copy_id_in_xmp(const std::string& packet);

}  // namespace zor::engine
