// Naming the copy behind a suspect file, against the issuance ledger.
//
// In order: the suspect's SHA-256 against every copy's output digest (an unchanged copy); then for
// each book in the ledger, the suspect's pages matched to that book's master by content (never by
// page number); the weak layer (document ID, Info, XMP, the short code in the stamp); and the
// geometry of the mark scored against every copy of each book whose pages were found. A copy is
// claimed only when its score clears the bound that keeps the chance of naming an innocent copy
// anywhere in the ledger at or below ledger::FALSE_MATCH_TARGET (scoring.h), or when the file is
// that copy's unchanged output. A file made of several copies' pages names each copy that clears
// the bound; the weak layer alone never names a copy.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "issuance_ledger.h"
#include "scoring.h"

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
    std::size_t pages_matched = 0;
    copy_layers layers;
};

// What the suspect shows beside the copies it names.
struct identify_evidence {
    int suspect_pages = 0;
    int pages_matched = 0;          // suspect pages matched to a master page of a named copy's book
    int master_pages = 0;           // content pages of that book
    bool legal_pages_missing = false;  // the copy had legal pages and no suspect page is left over for them
    bool metadata_stripped = false;    // neither Info nor XMP names a copy
    bool pages_missing = false;        // master pages that no suspect page shows
    bool pages_reordered = false;      // matched pages out of the master's order
    std::vector<std::string> layers_found;  // "exact_file", "document_id", "info", "xmp", "short_code", "geometry"
    std::vector<std::string> weak_copy_ids;  // copy IDs the weak layer names (may disagree with the geometry)
    bool weak_layer_disagrees = false;  // the weak layer names a copy the geometry does not
};

struct identification {
    std::vector<identified_copy> copies;  // the copies named, highest score first; empty: not identified
    identify_evidence evidence;
    bool identified() const { return !copies.empty(); }
};

// Reads `suspect` against `ledger` (opened for reading). Throws engine::processing_failure with the
// engine's usual messages for a suspect that is not a readable PDF (missing, a folder, a named
// pipe, damaged, password-protected), and ledger::ledger_failure for a ledger that cannot be read.
identification identify(ledger::issuance_ledger& ledger, const std::filesystem::path& suspect);

// The answer every front end gives: {"identified", "copies": [{"copy_id", "buyer", "order",
// "erased", "issued", "source", "score", "false_match_bound", "pages_matched", "layers": {...}}],
// "evidence"}. An erased copy has "erased": true, an empty buyer and order, and "erased_at".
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

}  // namespace zor::issuing
