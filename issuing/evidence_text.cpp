/*
 * Turns an identification's per-page evidence into short English text. page_runs splits
 * evidence.pages into runs of neighbours with equal page_key text, and page_run_lines words each
 * run, folding its master pages with number_ranges. copy_layer_names and pixel_pages_line read the
 * same result independently. No state is kept between calls.
 */
#include "evidence_text.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

namespace zor::issuing {

namespace {

// What a page says, as one comparable text: the copies and their layers.
std::string page_key(const identification& result, const page_evidence& p) {
    if (p.copies.empty()) return "no copy";
    // Copies and layers are joined in stored order, so pages listing the same copies in another
    // order get different keys and fall into separate runs.
    std::vector<std::string> parts;
    for (const page_copy_evidence& c : p.copies)
        parts.push_back(fmt::format("copy {} ({})", result.copies[c.copy].record.id.hex(), fmt::join(c.layers, ", ")));
    return fmt::format("{}", fmt::join(parts, "; "));
}

}  // namespace

std::vector<std::string> copy_layer_names(const identification& result, std::size_t index) {
    // at() throws std::out_of_range when index is not a copy of this result.
    const identified_copy& copy = result.copies.at(index);
    std::set<std::string> spoken;
    if (copy.layers.exact_file) spoken.insert("exact_file");
    // The geometry flag is spoken as "mark", the name result.layers uses; under "geometry" the
    // filter below would drop it.
    if (copy.layers.geometry) spoken.insert("mark");
    if (copy.layers.text) spoken.insert("text");
    if (copy.layers.raster) spoken.insert("raster");
    if (copy.layers.short_code) spoken.insert("short_code");
    if (copy.layers.document_id) spoken.insert("document_id");
    if (copy.layers.info) spoken.insert("info");
    if (copy.layers.xmp) spoken.insert("xmp");
    for (const page_evidence& p : result.evidence.pages)
        for (const page_copy_evidence& c : p.copies)
            if (c.copy == index) spoken.insert(c.layers.begin(), c.layers.end());
    std::vector<std::string> out;
    // Walking result.layers rather than the set fixes the order, and a name missing from
    // result.layers is left out.
    for (const std::string& layer : result.layers)
        if (spoken.count(layer)) out.push_back(layer);
    return out;
}

std::string number_ranges(const std::vector<int>& numbers) {
    std::vector<std::string> parts;
    for (std::size_t k = 0; k < numbers.size();) {
        // For 1, 2, 3, 7 end stops at index 2, giving "1-3", and k resumes at 3 for "7". A
        // repeated or falling number starts a new part.
        std::size_t end = k;
        while (end + 1 < numbers.size() && numbers[end + 1] == numbers[end] + 1) ++end;
        parts.push_back(end == k ? fmt::format("{}", numbers[k]) : fmt::format("{}-{}", numbers[k], numbers[end]));
        k = end + 1;
    }
    return fmt::format("{}", fmt::join(parts, ", "));
}

std::string pixel_pages_line(const identification& result) {
    std::vector<int> pages;
    for (const page_evidence& p : result.evidence.pages)
        if (p.read_from_pixels) pages.push_back(p.suspect_page + 1);
    if (pages.empty()) return {};
    return fmt::format("read from pixels: {} {} (pictures of pages)", pages.size() == 1 ? "page" : "pages", number_ranges(pages));
}

std::vector<page_run> page_runs(const identification& result) {
    std::vector<page_run> runs;
    const auto& pages = result.evidence.pages;
    for (std::size_t k = 0; k < pages.size();) {
        const std::string key = page_key(result, pages[k]);
        std::size_t end = k;
        // Suspect pages must follow one another, so an unmatched page between two splits the run.
        // Master pages are not compared.
        while (end + 1 < pages.size() && pages[end + 1].suspect_page == pages[end].suspect_page + 1 &&
               pages[end + 1].source_sha256 == pages[k].source_sha256 && page_key(result, pages[end + 1]) == key)
            ++end;
        runs.push_back({k, end});
        k = end + 1;
    }
    return runs;
}

std::vector<std::string> page_run_lines(const identification& result) {
    std::vector<std::string> lines;
    if (!result.identified()) return lines;
    const auto& pages = result.evidence.pages;
    for (const page_run& run : page_runs(result)) {
        const std::size_t k = run.first, end = run.last;
        std::vector<int> master;
        // Master pages may jump within a run, so all are collected: 5, 2, 3 prints as "5, 2-3".
        for (std::size_t n = k; n <= end; ++n) master.push_back(pages[n].master_page + 1);
        const int first = pages[k].suspect_page + 1, last = pages[end].suspect_page + 1;
        const std::string suspect = first == last ? fmt::format("page {}", first) : fmt::format("pages {}-{}", first, last);
        lines.push_back(fmt::format("{} (master {} {} of {}): {}", suspect, master.size() == 1 ? "page" : "pages",
                                    number_ranges(master), pages[k].source, page_key(result, pages[k])));
    }
    return lines;
}

}  // namespace zor::issuing
