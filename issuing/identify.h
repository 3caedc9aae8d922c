// Naming the copy behind a suspect file, against the issuance ledger.
//
// In order: the suspect's SHA-256 against every copy's output digest (an unchanged copy); then the
// suspect is read once, each page measured against every master record of every book in the
// ledger (a book issued with several mark texts or sizes has a record for each); its pages are
// matched to a book's master by content (never by page number); the weak layer (document ID, Info,
// XMP, the short code in the stamp) is read; and the geometry of the mark is scored for every copy
// of each book whose pages were found, each copy against the reading of its own master record. A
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
    bool geometry = false;     // the mark's geometry clears the bound
};

struct identified_copy {
    ledger::copy_record record;
    ledger::verdict verdict;   // the geometry's score; claimed also when the file is exact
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
    std::vector<std::string> layers_found;  // "exact_file", "document_id", "info", "xmp", "short_code", "geometry"
    std::vector<std::string> weak_copy_ids;  // copy IDs the weak layer names (may disagree with the geometry)
    bool weak_layer_disagrees = false;  // the weak layer names a copy the geometry does not
    std::vector<unproven_copy> unproven;  // copies of the ledger among weak_copy_ids that are not named
    // The file carries this studio's marks: its stamp forms, a copy ID in Info or XMP, a short
    // code, or a traced mark read against a master. Also true of an untraced copy, or of a copy
    // another ledger issued.
    bool studio_marks = false;
};

struct identification {
    std::vector<identified_copy> copies;  // the copies named, highest score first; empty: not identified
    identify_evidence evidence;
    std::string suspect_sha256;
    bool identified() const { return !copies.empty(); }
};

struct identify_options {
    // The suspect's pages read: every page (0), or at most this many spread over the file, for a
    // quick look that still names a copy from a few pages of it.
    int max_pages = 0;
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

// The scoring step of identify: the mark's geometry in `reading` scored for the copy whose keyed
// symbols are `symbol`, among `candidates` copies and `tries` readings of the suspect (the masters
// it was read against).
ledger::verdict score_copy(const engine::trace_reading& reading, const engine::symbol_source& symbol,
                           std::size_t candidates, std::size_t tries);

// The answer every front end gives: {"identified", "copies": [{"copy_id", "buyer", "order",
// "issued", "source", "score", "false_match_bound", "pages_matched", "effective_symbols",
// "read_symbols", "layers": {...}}], "evidence"}; the evidence's "unproven_copies" list each
// unproven copy as {"copy_id", "buyer", "order", "issued", "issued_at", "source", "layers"}.
nlohmann::ordered_json identification_object(const identification& result);
// identification_object as text; bytes that are not UTF-8 are replaced.
std::string identification_json(const identification& result, int indent = -1);

// One issued copy as the ledger's lists show it (the web page's view, the MCP tool): copy_id,
// short_code, buyer, order, issued, issued_at, source, source_sha256, output_name, output_sha256.
nlohmann::ordered_json issued_copy_object(const ledger::copy_record& copy);

// The sentence that reports an unproven copy, in the command line's text form and the MCP answer:
// "unproven: copy {id} (buyer {b}, order {o}, issued {d}) is named by its {layers} only; no mark
// proves it".
std::string unproven_line(const unproven_copy& copy);

}  // namespace zor::issuing
