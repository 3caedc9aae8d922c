// Naming the copy behind a suspect file, against the issuance ledger.
//
// In order: the suspect's SHA-256 against every copy's output digest (an unchanged copy); then for
// each book in the ledger, the suspect's pages matched to that book's master by content (never by
// page number); the weak layer (document ID, Info, XMP, the short code in the stamp); and the
// geometry of the mark together with the shifts of the pages' own lines (the text layer, which
// stays when the stamp is removed) scored as one against every copy of each book whose pages were
// found. A copy is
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
    bool text = false;         // the shifts of the page's own lines (the text layer) clear the bound alone
};

struct identified_copy {
    ledger::copy_record record;
    ledger::verdict verdict;   // the mark's and the text's symbols scored together; claimed also when the file is exact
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
    std::vector<std::string> layers_found;  // "exact_file", "document_id", "info", "xmp", "short_code", "geometry", "text"
    std::vector<std::string> weak_copy_ids;  // copy IDs the weak layer names (may disagree with the geometry)
    bool weak_layer_disagrees = false;  // the weak layer names a copy the geometry does not
    // No matched page carries a copy of the mark any more, and the page's own text names a copy.
    bool stamp_removed = false;
    // Each matched suspect page, in suspect order: which master page it is and, for each copy
    // named, its score on that page alone by layer (about standard normal for a copy that did
    // not make the page).
    struct page_copy {
        std::string copy_id;
        double mark_score = 0, text_score = 0;
        bool mark = false, text = false;  // the layer speaks for this copy on this page (score >= PAGE_LAYER_SCORE)
    };
    struct page {
        int suspect_page = 0;  // 1-based
        int master_page = 0;   // 1-based content page of the master
        std::vector<page_copy> copies;
    };
    std::vector<page> pages;
};

// A layer speaks for a copy on one page when its score there reaches this: three standard
// deviations, which one page in 700 of an innocent copy reaches by chance. Evidence to show, never
// a claim (claims are the bound's, over the whole suspect).
inline constexpr double PAGE_LAYER_SCORE = 3;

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
// "issued", "source", "score", "false_match_bound", "pages_matched", "layers": {...}}], "evidence"}
// (web/API.md).
nlohmann::ordered_json identification_object(const identification& result);
// identification_object as text; bytes that are not UTF-8 are replaced.
std::string identification_json(const identification& result, int indent = -1);

// One issued copy as the ledger's lists show it (the web page's view, the MCP tool): copy_id,
// short_code, buyer, order, issued, issued_at, source, source_sha256, output_name, output_sha256.
nlohmann::ordered_json issued_copy_object(const ledger::copy_record& copy);

}  // namespace zor::issuing
