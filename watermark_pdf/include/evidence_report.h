// The evidence report: a PDF a seller hands to a lawyer, saying which issued copies a suspect
// file was made from and how sure that is, with the matched pages drawn beside the master's.
//
// The engine lays it out from a plain description that the caller builds from an
// identification; it knows nothing of the ledger (the description carries no secret, only what
// the report prints). Texts are Korean ("ko") or English ("en"); the body font is the legal
// pages' (a Hangul face), embedded as a subset.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zor::engine {

inline constexpr const char* REPORT_LANGUAGES[] = {"ko", "en"};

struct report_copy {
    std::string label;  // how the pages name it: "A", "B", ...
    std::string copy_id, buyer, order, issued, issued_at, source, output_sha256;
    bool scored = false;  // named by its score; false: only as the exact file
    double score = 0, false_match_bound = 1, read_symbols = 0;
    std::vector<std::string> layers;  // the answer's layer names ("mark", "short_code", ...)
};

// A copy as a page names it: its label and the layers that speak for it there.
struct report_mention {
    std::string label;
    std::vector<std::string> layers;
};

// A run of consecutive suspect pages that name the same copies (labels) by the same layers.
struct report_run {
    int first = 0, last = 0;     // 1-based suspect pages
    std::string master_pages;    // "2-39": 1-based master pages, as ranges
    std::string source;          // the book
    std::vector<report_mention> copies;  // empty: no copy speaks there
};

// One matched page drawn with its master.
struct report_page {
    int suspect_page = 0;  // 0-based
    int master_page = 0;   // 0-based content page of the master
    std::string source;
    double match = 0;      // share of the master page's signature found (of its lines, from_pixels)
    bool from_pixels = false;  // the suspect page is a picture, matched to the master page by its lines
    std::vector<report_mention> copies;  // as in report_run
    // The master file to draw page master_page from; without one, what the ledger records of the
    // page (its signature) is drawn and the report says so.
    std::optional<std::filesystem::path> master_file;
    std::size_t signature_size = 0;  // entries in the recorded signature of that page
};

struct evidence_report {
    std::string lang = "ko";
    std::filesystem::path suspect;  // the file checked, whose pages are drawn
    std::string suspect_name;
    std::uint64_t suspect_size = 0;  // bytes
    std::string suspect_sha256;
    std::string checked_at;          // UTC, "YYYY-MM-DDTHH:MM:SSZ"
    bool identified = false;
    bool stamp_removed = false;
    bool pages_from_pixels = false;  // some matched pages are pictures, their lines read from the pixels
    int suspect_pages = 0, pages_matched = 0, master_pages = 0;
    std::vector<report_copy> copies;
    std::vector<report_copy> unproven;  // copies the metadata names that nothing proves (never claimed)
    std::vector<report_run> runs;
    std::vector<report_page> pages;  // the pages drawn, in suspect order
    // What the bound counted.
    std::size_t candidates = 0, readings = 0;
    double claim_score = 0;        // the score a copy needed
    double false_match_target = 0;  // 1e-9
    double min_read_symbols = 0;    // 64
};

// Writes the report to `out` (a temporary file renamed into place: a failure leaves nothing).
// Throws processing_failure for a suspect or master that cannot be drawn, a language not in
// REPORT_LANGUAGES, or a file that cannot be written.
void write_evidence_report(const evidence_report& report, const std::filesystem::path& out);

}  // namespace zor::engine
