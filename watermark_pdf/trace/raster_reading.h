// The pages of a suspect that are only pictures (rasterised, scanned), read by their pixels against
// every master that recorded its lines: what identify does with a page no master's text matches.
//
// A page is drawn once and its lines found once (picture_page.h), then matched against each
// master's recorded lines and the moves of the matched page's shifted lines measured: the text
// layer's across symbols (TRACE_LAYER_TEXT_ACROSS), read from the image. In the walk of readings
// they go by TRACE_LAYER_RASTER, so that the evidence names them apart from the text read from
// glyphs, while they are keyed and scored as the text layer's own.
//
// Drawing is most of the cost (a 600 dpi page is decoded and drawn at 300 dpi), so pages are read
// on the engine's pool (writer/work_pool.h): on the calling thread and on tasks of the pool, each
// with a MuPDF context and a document of its own, a page at a time, MuPDF's store emptied after
// each. Memory is bounded by one page per thread however long the scan.
#pragma once

#include <filesystem>
#include <vector>

#include "trace_read.h"

namespace zor::engine {

// A reading's layer, keying nothing of its own: the across shifts of a page's lines read from its
// pixels, keyed as TRACE_LAYER_TEXT_ACROSS.
inline constexpr int TRACE_LAYER_RASTER = 7;

// Pages `pages` (0-based, ascending) of `suspect` read by their pixels: for each master of
// `masters` (in order), the pages that are pictures matched to one of its recorded pages, in
// suspect order, each with `picture` set and its shifted lines' symbols in `text` (none when the
// lines do not move: the master, an untraced copy). Masters without recorded lines (a version 1
// record) get none, and pages that are text or drawings are passed over. Masters whose lines are
// the same (one book issued with several marks) share one index of them. Throws processing_failure
// with the engine's usual messages when the suspect cannot be opened or a page cannot be drawn.
std::vector<std::vector<trace_page>> read_raster_pages(const std::filesystem::path& suspect, const std::vector<int>& pages,
                                                       const std::vector<trace_master>& masters);

}  // namespace zor::engine
