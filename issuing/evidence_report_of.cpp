/*
 * Turns an identification result and the ledger's records into the evidence report that the engine
 * writes out. describe_report fills in the facts about the suspect file, then the copies, then the
 * page runs and the pages to draw. Copies are tied together by position: an index into the
 * result's copies becomes a letter, and the pages refer to a copy by that letter. Master files and
 * signature counts are looked up by the SHA-256 of the source, so the digests are gathered from
 * the page evidence before either lookup.
 */
#include "evidence_report_of.h"

#include <map>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "evidence_text.h"
#include "file_hash.h"
#include "scoring.h"
#include "trace_read.h"
#include "utf8.h"

namespace zor::issuing {

namespace fs = std::filesystem;

namespace {

// Spreadsheet-style letters without a zero digit, which is why 1 is taken off n at each step.
// Index 0 gives "A", 25 gives "Z" and 26 gives "AA"; for 27, n = 28 yields "B", then n = 1 puts
// "A" in front, giving "AB".
std::string label_of(std::size_t index) {
    std::string label;
    for (std::size_t n = index + 1; n > 0; n = (n - 1) / 26) label.insert(label.begin(), char('A' + (n - 1) % 26));
    return label;
}

// The ledger row's part of a copy in the report, named or unproven alike.
engine::report_copy row_of(const ledger::copy_record& record, std::string label) {
    engine::report_copy out;
    out.label = std::move(label);
    out.copy_id = record.id.hex();
    out.buyer = record.buyer;
    out.order = record.order;
    out.issued = record.issued;
    out.issued_at = record.issued_at;
    out.source = record.source_name;
    out.output_sha256 = record.output_sha256;
    return out;
}

// k must be the copy's position in result.copies, since the label, the verdict and the layer names
// are all taken by it.
engine::report_copy copy_of(const identification& result, std::size_t k) {
    const identified_copy& c = result.copies[k];
    engine::report_copy out = row_of(c.record, label_of(k));
    out.scored = c.verdict.claimed;
    out.score = c.verdict.z;
    out.false_match_bound = c.verdict.false_match_bound;
    out.read_symbols = c.verdict.read_symbols;
    out.layers = copy_layer_names(result, k);
    return out;
}

// Numbered from "?1", so these labels cannot be confused with the letters of label_of. No verdict
// is carried over: the score fields keep the defaults of report_copy.
engine::report_copy unproven_of(const unproven_copy& u, std::size_t k) {
    engine::report_copy out = row_of(u.record, fmt::format("?{}", k + 1));
    const std::pair<const char*, bool> layers[] = {{"short_code", u.layers.short_code},
                                                   {"document_id", u.layers.document_id},
                                                   {"info", u.layers.info},
                                                   {"xmp", u.layers.xmp}};
    for (const auto& [name, on] : layers)
        if (on) out.layers.push_back(name);
    return out;
}

// Goes through the same label_of as copy_of, so the letter on a page agrees with the one in the
// list of copies.
std::vector<engine::report_mention> mentions(const page_evidence& p) {
    std::vector<engine::report_mention> out;
    for (const page_copy_evidence& c : p.copies) out.push_back({label_of(c.copy), c.layers});
    return out;
}

// SHA-256 -> the PDF files of `folder` (not below it) with that digest, the first found of each.
std::map<std::string, fs::path> files_by_digest(const fs::path& folder, const std::set<std::string>& wanted) {
    std::map<std::string, fs::path> found;
    std::error_code ec;
    // Stops as soon as every wanted digest is found, so with an empty set no file is hashed. An
    // error in opening or advancing the listing ends the search quietly with what was found so
    // far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end && found.size() < wanted.size(); it.increment(ec)) {
        // Kept apart from ec, so that an entry whose type cannot be read is skipped without ending
        // the loop.
        std::error_code kind;
        if (!it->is_regular_file(kind)) continue;
        const fs::path file = it->path();
        std::string ext = text::utf8_of(file.extension());
        // tolower is undefined for negative values other than EOF, and the bytes of a non-ASCII
        // extension can be negative as char.
        for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (ext != ".pdf") continue;
        try {
            const std::string digest = ledger::sha256_file(file);
            if (wanted.count(digest)) found.try_emplace(digest, file);
        } catch (const std::exception&) {
            // A file that went or cannot be read is no master.
        }
    }
    return found;
}

// The number of signature entries of each master page of each book, from the book's first
// master record (every record of a book has its content pages' signatures).
std::map<std::string, std::vector<std::size_t>> signature_sizes(ledger::issuance_ledger& ledger,
                                                                 const std::set<std::string>& books) {
    std::map<std::string, std::vector<std::size_t>> out;
    for (const ledger::book& b : ledger.books()) {
        if (!books.count(b.source_sha256) || b.masters.empty() || !b.masters.front()) continue;
        try {
            const engine::trace_master m = engine::parse_trace_master(*b.masters.front());
            // Position in the vector is the zero-based master page. Parsing comes first, so a
            // record that fails to parse leaves no entry for its book.
            for (const auto& sig : m.signatures) out[b.source_sha256].push_back(sig.size());
        } catch (const engine::processing_failure&) {
            // identify has already refused a damaged record; nothing to draw from one here.
        }
    }
    return out;
}

}  // namespace

engine::evidence_report describe_report(ledger::issuance_ledger& ledger, const identification& result,
                                        const report_request& request) {
    engine::evidence_report r;
    r.lang = request.lang;
    r.suspect = request.suspect;
    // The path's own file name stands in when the request gives no name.
    r.suspect_name = request.suspect_name.empty() ? text::utf8_of(request.suspect.filename()) : request.suspect_name;
    std::error_code ec;
    r.suspect_size = fs::file_size(request.suspect, ec);
    r.suspect_sha256 = result.suspect_sha256;
    r.checked_at = result.checked_at;
    r.identified = result.identified();
    r.stamp_removed = result.evidence.stamp_removed;
    r.pages_from_pixels = std::any_of(result.evidence.pages.begin(), result.evidence.pages.end(),
                                      [](const page_evidence& p) { return p.read_from_pixels; });
    r.suspect_pages = result.evidence.suspect_pages;
    r.pages_matched = result.evidence.pages_matched;
    r.master_pages = result.evidence.master_pages;
    for (std::size_t k = 0; k < result.copies.size(); ++k) r.copies.push_back(copy_of(result, k));
    for (std::size_t k = 0; k < result.evidence.unproven.size(); ++k)
        r.unproven.push_back(unproven_of(result.evidence.unproven[k], k));
    // A buyer who asked to be forgotten is named as erased, in the report's language.
    const auto erased = [&](engine::report_copy& c, const ledger::copy_record& record) {
        // Buyer and order are both overwritten, while the copy id, dates and digest stay. Any
        // language other than "en" gets the Korean word.
        if (record.erased_at.empty()) return;
        c.buyer = c.order = request.lang == "en" ? "(erased)" : "(삭제됨)";
    };
    // Relies on r.copies and r.unproven having been filled in the same order as their sources, one
    // for one.
    for (std::size_t k = 0; k < result.copies.size(); ++k) erased(r.copies[k], result.copies[k].record);
    for (std::size_t k = 0; k < result.evidence.unproven.size(); ++k)
        erased(r.unproven[k], result.evidence.unproven[k].record);
    r.candidates = result.evidence.candidates;
    r.readings = result.evidence.tries;
    r.false_match_target = ledger::FALSE_MATCH_TARGET;
    r.min_read_symbols = ledger::MIN_READ_SYMBOLS;
    // Both counts are raised to at least 1, so a result with no candidates or no readings still
    // asks for the threshold of one.
    r.claim_score = ledger::claim_threshold(std::max<std::size_t>(1, r.candidates),
                                            std::max<std::size_t>(1, r.readings) * ledger::SCORES_PER_READING);

    const auto& pages = result.evidence.pages;
    std::set<std::string> books;
    for (const page_evidence& p : pages) books.insert(p.source_sha256);
    std::map<std::string, fs::path> masters;
    if (request.master) {
        const std::string digest = ledger::sha256_file(*request.master);
        // A master given explicitly must match a source digest among the pages; otherwise the
        // report ends here with an exception. It also takes precedence over the folder, which is
        // then not searched.
        if (!books.count(digest))
            throw master_mismatch(fmt::format("원본 파일이 이 유출본의 원본과 다릅니다(SHA-256 {}): {}", digest,
                                              request.master->string()));
        masters[digest] = *request.master;
    } else if (request.masters_folder) {
        // A digest with no file in the folder is no error; its pages are drawn without a
        // master_file.
        masters = files_by_digest(*request.masters_folder, books);
    }
    const auto signatures = signature_sizes(ledger, books);

    // Every run is listed; its first and last pages are drawn, until MAX_REPORT_PAGES are.
    for (const page_run& run : page_runs(result)) {
        // run.last is inclusive. Runs hold page numbers counted from 1, whereas the drawn pages
        // below keep the zero-based ones.
        std::vector<int> numbers;
        for (std::size_t n = run.first; n <= run.last; ++n) numbers.push_back(pages[n].master_page + 1);
        const page_evidence& first = pages[run.first];
        // The source and the mentions of the whole run are taken from its first page.
        r.runs.push_back({first.suspect_page + 1, pages[run.last].suspect_page + 1, number_ranges(numbers), first.source,
                          mentions(first)});
        for (std::size_t n : {run.first, run.last}) {
            // The limit is tested here and not in the outer loop, so later runs are still listed
            // once it is reached. A run from 4 to 4 is drawn once, one from 4 to 9 gives pages 4
            // and 9.
            if (r.pages.size() >= MAX_REPORT_PAGES || (n == run.last && run.last == run.first)) continue;
            const page_evidence& p = pages[n];
            engine::report_page drawn;
            drawn.suspect_page = p.suspect_page;
            drawn.master_page = p.master_page;
            drawn.source = p.source;
            drawn.match = p.match;
            drawn.from_pixels = p.read_from_pixels;
            drawn.copies = mentions(p);
            if (auto at = masters.find(p.source_sha256); at != masters.end()) drawn.master_file = at->second;
            // The page is checked against the vector's size before indexing; a negative page
            // becomes a huge size_t and fails the same test. Without a match signature_size keeps
            // its default.
            if (auto at = signatures.find(p.source_sha256);
                at != signatures.end() && std::size_t(p.master_page) < at->second.size())
                drawn.signature_size = at->second[std::size_t(p.master_page)];
            r.pages.push_back(std::move(drawn));
        }
    }
    return r;
}

void write_report(ledger::issuance_ledger& ledger, const identification& result, const report_request& request,
                  const fs::path& out) {
    // The report is complete before the writer is called, so an exception such as master_mismatch
    // leaves out untouched.
    engine::write_evidence_report(describe_report(ledger, result, request), out);
}

}  // namespace zor::issuing
