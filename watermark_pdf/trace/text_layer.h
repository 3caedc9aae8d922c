// The text layer of a traced copy: keyed moves of the master's own lines of text, the layer that
// stays when the stamp is removed, because the text is what a leaker keeps.
//
// A master page's horizontal glyphs are grouped into units, one per line (baselines within
// max(1 pt, 0.6 font sizes) of each other: a superscript, a footnote mark or a subscript moves
// with its line). Each unit that can move without changing what a text extractor reads is
// shifted: up or down by TEXT_SHIFT (symbol(TRACE_LAYER_TEXT_ACROSS, page, unit)) and left or
// right by TEXT_SHIFT (symbol(TRACE_LAYER_TEXT_ALONG, page, unit)). Whole lines move, so no gap
// between words or letters changes. Left alone, and kept as anchors of the reading's fit:
// - lines of fewer than MIN_READ_GLYPHS glyphs, which the reading cannot tell apart (a closing
//   bracket of code, a page number) and extractors often set apart as blocks of their own;
// - lines set in columns: a gap of more than COLUMN_GAP font sizes between two inked glyphs (a
//   table, code with a comment, an index, a stretched line), another unit beside it at nearly
//   the same height, or a word gap that lines up with gaps of the lines above and below
//   (numbers or code in a fixed-width font); and every unit within NEAR_COLUMNS font sizes above
//   or below one, since extractors group such text into blocks by its distances to its
//   neighbours;
// - a line that begins or ends within 2 TEXT_SHIFT (TEXT_SHIFT, when that line stays) of where a
//   piece of another line, anywhere on the page, ends or begins (a piece: glyphs with no gap
//   wider than COLUMN_GAP font sizes, as a list's term and its description on one baseline are
//   two): pdftotext orders its blocks by whether their spans along the baseline overlap, so
//   such moves could read a term after its description, or before it;
// - a line reaching within EDGE_MARGIN of the page's left or right edge after a move, where an
//   extractor drops what the page no longer holds;
// - every line of a text object that draws a glyph stacked over another (text_page_layout::stacked).
// Moved along its baseline only (text_unit::across false, recorded as 'a'; the across symbol
// neither written nor read): a unit that a move across could carry across a BASELINE_POOL band
// of baselines, which pdftotext sorts lines into before building its blocks, and two lines whose
// distance lies within 2 TEXT_SHIFT of SAME_LINE or SAME_BLOCK font sizes, where pdftotext
// decides whether a word (a superscript set apart) belongs to a line and whether a line belongs
// to the block above it (a move along leaves that distance as it is).
// The master's units are recorded once per master (trace_master::text); a suspect page is read
// by finding those units again by their characters, fitting the similarity that maps the
// suspect's page onto the master's, and reading each shifted unit's residual.
#pragma once

#include <vector>

#include "engine.h"
#include "reading/text_sites.h"
#include "trace/page_glyphs.h"
#include "trace_read.h"

namespace zor::engine {

inline constexpr int TRACE_LAYER_TEXT_ACROSS = 5;
inline constexpr int TRACE_LAYER_TEXT_ALONG = 6;

// Points a shifted line moves each way: about 1/300 inch. Ghostscript's re-distilling moves body
// text by an affine map the reading's fit takes out (what is left is below 0.001 pt), and a
// reader sees no difference at 400% beside the master. A quarter point is exact in binary: a
// line placed after a moved one, from its moved position, lands on the same bits as before
// (reading/text_sites.h), where extractors break ties between glyphs on those bits.
inline constexpr double TEXT_SHIFT = 0.25;

inline constexpr double COLUMN_GAP = 0.8;
inline constexpr double NEAR_COLUMNS = 4;
inline constexpr double BASELINE_POOL = 4;
inline constexpr int MIN_READ_GLYPHS = 4;
inline constexpr double EDGE_MARGIN = 1;
inline constexpr double SAME_LINE = 0.5;
inline constexpr double SAME_BLOCK = 1.5;
// Glyphs whose origins lie this close along the baseline stand one above the other (points):
// two moves the opposite way could turn their order.
inline constexpr double STACKED_X = 2 * TEXT_SHIFT + 0.02;

// The units of one page of the master, read before anything is drawn on it.
text_page_layout text_layout_of(const page_glyphs& page);

// Which of the layout's shifted units the page's content can move: every site that places some
// of a unit's text places only that unit's, and none of it is text that must stay.
std::vector<char> movable_units(const text_sites& sites, const text_page_layout& layout);

// The values a copy writes at a page's sites: each movable unit's line placed TEXT_SHIFT up or
// down and right or left, from the copy's symbols for content page `page` (0-based), and the
// next site placing the line back. In ascending order of offset.
std::vector<site_value> text_site_values(const text_sites& sites, const text_page_layout& layout,
                                         const symbol_source& symbol, int page);

// The shifts of the master page's units as the suspect page shows them; empty when too few of
// them are found to fit the page (fewer than six), or the fit fails.
std::vector<text_symbol> measure_text(const page_glyphs& suspect, const text_page_layout& master);

// The record's text for one page's units ("text W H" then each unit), and back; nullopt for a
// text serialise_text_layout did not write.
std::string serialise_text_layout(const text_page_layout& layout);
std::optional<text_page_layout> parse_text_layout(std::string_view line);

}  // namespace zor::engine
