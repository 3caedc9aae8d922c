// Reading a traced copy's marks back from a suspect file.
//
// What the engine needs of the master is kept as a small text (trace_master, serialised with the
// copy's record at issue time). From a suspect file it reads, page by page: which master page the
// page is (by content, page_signature.h; a sheet of two pages printed side by side or one above
// the other, which matches no page as a whole, is read as its two halves), and for each copy of the mark on it how far it sits from
// where the plain stamp puts it, measured from MuPDF's structured text relative to the grid the
// copies form on that page, so that scaling, turning and moving the whole page cancel. These
// readings are soft symbols in [-1, 1] with weights; trace_terms() lines them up with one
// copy's keyed symbols for scoring, which is the caller's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine.h"

namespace zor::engine {

// One letter of the mark: its Unicode character and where it starts, in points along the
// baseline from the copy's first glyph.
struct trace_glyph {
    int c = 0;
    double before = 0;
};

// One line of a master page's own text as the text layer knows it (trace/text_layer.h): the
// horizontal glyphs whose baselines lie together, in points, displayed coordinates from the
// top-left of the page's bounds, y down.
struct text_unit {
    double y = 0;            // mean baseline of its glyphs
    double x0 = 0, x1 = 0;   // first glyph's origin, last glyph's end along the baseline
    double size = 0;         // median font size
    int glyphs = 0;          // glyphs other than blanks
    uint32_t hash = 0;       // of those glyphs' characters in order: finds the line on a suspect page
    bool shifted = false;    // moved in traced copies (slot = its index); false: left alone, an anchor
    bool across = true;      // when shifted, moved across its baseline too; false: along it only
};

struct text_page_layout {
    double width = 0, height = 0;  // the page's bounds as displayed
    std::vector<text_unit> units;  // top to bottom
    // Units holding a glyph set at (nearly) the same x as a glyph of another baseline just above
    // or below it (a fraction, a sub- and superscript stacked): which of the two an extractor
    // reads first is decided by how far apart they are along the baseline, down to the last bits
    // of their positions, which any line moved before them in their text object changes. Found
    // on the master page and kept in the record with each unit's flag, so that a copy made from
    // the record keeps those text objects still as the first copy did.
    std::vector<int> stacked;
};

// What reading back needs of a master: the grid of its content pages' stamp as drawn (the
// widths of fallback fonts are those found at issue time), the mark's letters, each content
// page's signature and, from version 2 of the record on, each content page's lines.
struct trace_master {
    double fontsize = 26;                 // clamped, as drawn
    double text_w = 0, along_gap = 0, perp_gap = 0;
    std::vector<trace_glyph> glyphs;
    std::vector<std::vector<uint32_t>> signatures;  // per content page, 0-based
    std::vector<text_page_layout> text;             // per content page; empty in a version 1 record
};

// A line-based text, ASCII only, a few hundred bytes per page (a few kilobytes with the lines).
std::string serialise_trace_master(const trace_master& master);
// Throws processing_failure for a text that serialise_trace_master() did not write.
trace_master parse_trace_master(std::string_view text);

struct trace_tile {
    int i = 0, j = 0;  // grid row and column
    double y = 0;      // soft symbol: the copy's measured shift along its baseline over TRACE_AMPLITUDE
    double w = 0;      // weight, 0..1: how many of its glyphs were measured
};

// One line of the page's own text as the suspect shows it: its shift across or along its
// baseline, as a soft symbol of the text layer (layer TRACE_LAYER_TEXT_ACROSS or _ALONG,
// slot = the master unit's index), or its shift across read from the pixels of a page that is a
// picture (TRACE_LAYER_RASTER, trace/raster_reading.h: keyed as TRACE_LAYER_TEXT_ACROSS).
struct text_symbol {
    int layer = 0;
    int unit = 0;
    double y = 0;  // the measured shift over the layer's amplitude, in [-1, 1]
    double w = 0;  // weight, 0..1: how many of the line's glyphs were found
};

struct trace_page {
    int suspect_page = 0;  // 0-based in the suspect; the two halves of a sheet of two pages share it
    int master_page = 0;   // 0-based content page of the master
    double match = 0;      // share of the master page's signature found
    double scale = 1;      // the suspect's size over the master's
    std::vector<trace_tile> tiles;
    double placement_y = 0, placement_w = 0;  // the stamp's offset across the baseline, as a soft symbol
    std::vector<std::string> codes;  // the short codes read on this page (also in trace_reading::codes)
    std::vector<text_symbol> text;   // the page's own text: its lines' shifts
    // Read by its pixels: the page is a picture (rasterised, scanned), matched to its master page
    // by where its lines lie (match: the share of the master page's lines found); no mark is read.
    bool picture = false;
};

struct trace_reading {
    int suspect_pages = 0;
    std::vector<trace_page> pages;   // the pages matched to a master page, in suspect order
    std::string document_id;         // bytes of the first string of the trailer's /ID; empty: none
    std::string info_copy;           // the Info dictionary's copy ID (16 hex digits); empty: none
    std::string xmp_copy;            // the XMP metadata's copy ID (16 hex digits); empty: none
    std::vector<std::string> codes;  // small diagonal texts in the stamp's place, in page order
};

// Reads `suspect`. Throws processing_failure with the engine's usual messages for a file that is
// not a readable PDF (a folder, damaged, password-protected).
trace_reading read_trace(const std::filesystem::path& suspect, const trace_master& master);

struct trace_read_options {
    // 0 reads every page; n reads at most n pages, spread evenly over the file from its first
    // (a quick look, such as at a job's source, which leaves the objects no such page needs unread).
    int max_pages = 0;
    // Pages that no master's text matches and that are pictures are read by their pixels against
    // the masters' recorded lines, on the engine's pool: a fraction of a second a page. A quick
    // look that needs only the text leaves them.
    bool pictures = true;
};

// A suspect read once against several masters (a book issued with several marks or sizes has
// a master for each): each page's text is read once and measured against every master, and each
// page that is a picture drawn once and measured against every master that recorded its lines.
struct suspect_reading {
    int suspect_pages = 0;
    std::string document_id, info_copy, xmp_copy;  // as in trace_reading
    // A page read draws one of this engine's stamp forms: the file is a copy this engine made,
    // traced or not, unless the forms were flattened away.
    bool stamped = false;
    // One per master, in the order given; each repeats suspect_pages and the weak layer above.
    std::vector<trace_reading> readings;
};

// Reads `suspect` against every master in `masters` (none: only what the file says of itself,
// without reading any page's text). Throws as read_trace does.
suspect_reading read_suspect(const std::filesystem::path& suspect, const std::vector<trace_master>& masters,
                             const trace_read_options& options = {});

// One keyed symbol of a copy as the suspect shows it: readings of the same symbol on several
// pages are summed (y the weighted mean, w the summed weight, so w*y the summed w*y), so that a
// symbol counts once; how much a symbol read several times may weigh is the scoring's choice.
struct trace_term {
    double y = 0, w = 0;
    int x = 0;      // the copy's symbol, +1 or -1
    int layer = 0;  // which layer the symbol is of (trace/trace_mark.h, trace/text_layer.h)
};

// Whether a term's layer is the page's own text (trace/text_layer.h) rather than the stamp's.
bool text_layer_term(const trace_term& term);
// Whether a layer's symbols are keyed by the master page, so that pages showing different master
// pages never read the same symbol (the page's own lines and the stamp's placement; the stamp's
// tiles are keyed by one of a few variants that many pages share).
bool master_page_keyed_layer(int layer);

// The terms of `reading` for the copy whose keyed symbols are `symbol`. The copy's correlation
// score is sum(w*y*x) / sqrt(sum(w*w*y*y)), about standard normal for any other copy.
std::vector<trace_term> trace_terms(const trace_reading& reading, const symbol_source& symbol);

// One page's reading of one of a copy's symbols: what trace_terms() folds, kept apart per page so
// that a caller can tell which pages, and which layers on them, agree with a copy. A layer's
// readings enter both through the same walk over a reading's pages, so a layer that adds its
// readings there shows in the terms and in the pages alike.
struct trace_page_term {
    int suspect_page = 0;  // 0-based
    int master_page = 0;   // 0-based content page of the master
    int layer = 0;         // the layer of the reading (trace_layer_name); TRACE_LAYER_RASTER is keyed as _TEXT_ACROSS
    double y = 0, w = 0;
    int x = 0;             // the copy's symbol, +1 or -1
};

// Every page's readings of `reading` for the copy whose keyed symbols are `symbol`, page by page
// in suspect order; readings of the same symbol on several pages are not folded.
std::vector<trace_page_term> trace_page_terms(const trace_reading& reading, const symbol_source& symbol);

// The name an answer gives the layer of a reading: "mark" for the stamp's tiles and its placement,
// "text" for the shifts of the page's own lines, "raster" for those shifts read from the pixels of
// a page that is a picture. Empty for a number no reading uses.
std::string_view trace_layer_name(int layer);

// The copy ID a document ID's first string carries when its check bits are those of `symbol`
// for that ID; nothing otherwise (another copy's, a master's or a forged ID).
std::optional<uint64_t> copy_id_of_document_id(const std::string& id0, const symbol_source& symbol);

// The copy ID a document ID's first string would carry if it were a traced copy's, unchecked:
// where to look in the ledger.
std::optional<uint64_t> claimed_copy_id(const std::string& id0);

}  // namespace zor::engine
