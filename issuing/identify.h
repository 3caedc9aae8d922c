// Naming the copy behind a suspect file, against the issuance ledger.
//
// In order: the suspect's SHA-256 against every copy's output digest (an unchanged copy); then the
// suspect is read once, each page measured against every master record of every book in the
// ledger (a book issued with several mark texts or sizes has a record for each); its pages are
// matched to a book's master by content (never by page number); the weak layer (document ID, Info,
// XMP, the short code in the stamp) is read; and the geometry of the mark together with the
// shifts of the pages' own lines (the text layer, which stays when the stamp is removed) is
// scored as one for every copy of each book whose pages were found, each copy against the reading
// of its own master record. A
// copy is claimed only when its score clears the bound that keeps the chance of naming an
// innocent copy anywhere in the ledger at or below ledger::FALSE_MATCH_TARGET (scoring.h), counting
// every master tried, or when the file is that copy's unchanged output. A file made of several
// copies' pages names each copy that clears the bound. The weak layer alone never names a copy:
// a copy it names that nothing proves is reported as unproven.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine.h"
#include "issuance_ledger.h"
#include "ledger_access.h"
#include "scoring.h"
#include "trace_read.h"

namespace zor::issuing {

// Which layers of one copy the suspect still shows.
struct copy_layers {
    bool exact_file = false;   // the file is the copy as issued, byte for byte
    bool document_id = false;  // the document ID carries this copy's ID with its keyed check
    bool info = false;         // the Info dictionary names this copy
    bool xmp = false;          // the XMP metadata names this copy
    bool short_code = false;   // the short code drawn in the stamp names this copy
    bool geometry = false;     // the mark's geometry clears the bound alone
    bool text = false;         // the shifts of the page's own lines (the text layer), read from its text, clear the bound alone
    bool raster = false;       // those shifts read from the pixels of pages that are pictures clear the bound alone
};

struct identified_copy {
    ledger::copy_record record;
    ledger::verdict verdict;   // the mark's and the text's symbols scored as one; claimed also when the file is exact
    std::size_t pages_matched = 0;  // distinct master pages the suspect shows of the copy's book
    copy_layers layers;
};

// A copy of the ledger that the weak layer names and no layer clearing the bound confirms (the
// mark deleted, the metadata kept). Never claimed: an ID planted in a file's metadata must never
// frame anyone. The document ID counts only with its keyed check, which no one without the
// ledger's secret can make; Info, XMP and the short code are checked only by their own form.
struct unproven_copy {
    ledger::copy_record record;
    copy_layers layers;  // the weak layers that name it; exact_file and geometry are false
};

// What one suspect page says of one named copy.
struct page_copy_evidence {
    std::size_t copy = 0;  // index into identification::copies
    // The layers that spoke for the copy on this page: "mark" (the stamp's geometry agrees with
    // the copy's symbols), "short_code" (the code drawn in the stamp names it), and the name of
    // any other layer whose readings agree (engine::trace_layer_name).
    std::vector<std::string> layers;
    // This page's part in the copy's score: its readings' agreement with the copy's symbols over
    // the whole suspect's (sum of w*y*x on the page over the sum on every page); negative where
    // the page disagrees.
    double share = 0;
    // The copy's score on this page alone, by layer: the mark's geometry, the page's own text
    // (about standard normal for a copy that did not make the page; 0 where the layer read nothing).
    double mark_score = 0, text_score = 0;
};

// One suspect page: which master page it is, and which named copies it speaks for.
struct page_evidence {
    int suspect_page = 0;       // 0-based
    std::string source;         // the book's source name as the ledger has it
    std::string source_sha256;  // the book
    int master_page = 0;        // 0-based content page of that book's master
    double match = 0;           // share of the master page's signature found (of its lines, read from pixels)
    // The page is a picture (rasterised, scanned), read by its pixels: matched by where its lines
    // lie, its lines' shifts measured from the image ("raster"); the mark is not read there.
    bool read_from_pixels = false;
    std::vector<page_copy_evidence> copies;  // named copies that a layer speaks for here
};

// What the suspect shows beside the copies it names.
struct identify_evidence {
    int suspect_pages = 0;
    // Distinct master pages the suspect shows: of the first named copy's book, or when nothing is
    // named, of the book whose pages it shows most of.
    int pages_matched = 0;
    int master_pages = 0;           // content pages of that book
    bool legal_pages_missing = false;  // the named copy had legal pages and no suspect page is left over for them
    bool metadata_stripped = false;    // neither Info nor XMP names a copy
    bool pages_missing = false;        // master pages that no suspect page shows
    bool pages_reordered = false;      // matched pages out of the master's order
    std::vector<std::string> layers_found;  // "exact_file", "document_id", "info", "xmp", "short_code", "geometry", "text", "raster"
    std::vector<std::string> weak_copy_ids;  // copy IDs the weak layer names (may disagree with the geometry)
    bool weak_layer_disagrees = false;  // the weak layer names a copy the geometry does not
    std::vector<unproven_copy> unproven;  // copies of the ledger among weak_copy_ids that are not named
    // The file carries this studio's marks: its stamp forms, a copy ID in Info or XMP, a short
    // code, or a traced mark read against a master. Also true of an untraced copy, or of a copy
    // another ledger issued.
    bool studio_marks = false;
    // The suspect pages matched to a master page, in suspect order (pages of no master's book are
    // left out).
    std::vector<page_evidence> pages;
    // Named, while no matched page read from its text shows the mark: what names the copy lives in
    // another layer (the page's own text). Pages read from pixels say nothing of the mark.
    bool stamp_removed = false;
    // What the bound counted: the ledger's copies and the readings of the suspect tried.
    std::size_t candidates = 0, tries = 0;
};

struct identification {
    std::vector<identified_copy> copies;  // the copies named, highest score first; empty: not identified
    identify_evidence evidence;
    std::string suspect_sha256;
    std::string checked_at;  // when the suspect was read, UTC "YYYY-MM-DDTHH:MM:SSZ"
    // Which layers spoke for the named copies, each named once, in a fixed order: "exact_file",
    // "mark", the names of other score layers, "short_code", "document_id", "info", "xmp".
    std::vector<std::string> layers;
    bool identified() const { return !copies.empty(); }
};

struct identify_options {
    // The suspect's pages read: every page (0), or at most this many spread over the file, for a
    // quick look that still names a copy from a few pages of it.
    int max_pages = 0;
    // Pages that are pictures read by their pixels (engine::trace_read_options::pictures).
    bool pictures = true;
};

// Reads `suspect` against `ledger`. Throws engine::processing_failure with the engine's usual
// messages for a suspect that is not a readable PDF (missing, a folder, a named pipe, damaged,
// password-protected), and ledger::ledger_failure for a ledger that cannot be read.
identification identify(ledger::issuance_ledger& ledger, const std::filesystem::path& suspect,
                        const identify_options& options = {});

// identify for a front end, which names its ledger by its location: the suspect is checked first,
// so that a missing one is reported as such whatever the ledger (engine::job_failure of kind
// source_missing, "입력 파일 없음: {suspect}"); then the ledger is opened for reading
// (ledger_access.h) and the suspect read against it. Throws as identify does otherwise.
identification identify(const ledger_location& ledger, const std::filesystem::path& suspect,
                        const identify_options& options = {});

// Which of the fingerprint's layers a score counts: both (the claim), or one alone.
enum class scored_layers { mark_and_text, mark, text };

// The scoring step of identify: the mark's geometry and the text's line shifts in `reading` (or
// one of them) scored for the copy whose keyed symbols are `symbol`, among `candidates` copies and
// `tries` readings of the suspect (the masters it was read against).
ledger::verdict score_copy(const engine::trace_reading& reading, const engine::symbol_source& symbol,
                           std::size_t candidates, std::size_t tries,
                           scored_layers layers = scored_layers::mark_and_text);

// The answer every front end gives: {"identified", "copies": [{"copy_id", "buyer", "order",
// "erased", "issued", "source", "score", "false_match_bound", "pages_matched", "effective_symbols",
// "read_symbols", "layers": {...}}], "evidence", "layers", "checked_at"}; the evidence's "pages" list each
// matched suspect page as {"suspect_page" (1-based), "source", "source_sha256", "master_page"
// (1-based), "match", "read_from_pixels", "copies": [{"copy" (index in copies), "copy_id", "layers", "share", "geometry_score",
// "text_score"}]}; the
// evidence's "unproven_copies" list each
// unproven copy as {"copy_id", "buyer", "order", "erased", "issued", "issued_at", "source", "layers"}.
// An erased copy has "erased": true, an empty buyer and order, and "erased_at".
nlohmann::ordered_json identification_object(const identification& result);
// identification_object as text; bytes that are not UTF-8 are replaced.
std::string identification_json(const identification& result, int indent = -1);

// One issued copy as the ledger's lists show it (the web page's view, the MCP tool): copy_id,
// short_code, buyer, order, erased, erased_at (null when not), issued, issued_at, source,
// source_sha256, output_name, output_sha256.
nlohmann::ordered_json issued_copy_object(const ledger::copy_record& copy);

// The buyer and order as the text forms show them: "(erased)" for a copy whose buyer asked to be
// forgotten, else as recorded.
std::string shown_buyer(const ledger::copy_record& copy);
std::string shown_order(const ledger::copy_record& copy);

// The sentence that reports an unproven copy, in the command line's text form and the MCP answer:
// "unproven: copy {id} (buyer {b}, order {o}, issued {d}) is named by its {layers} only; no mark
// proves it".
std::string unproven_line(const unproven_copy& copy);

}  // namespace zor::issuing
