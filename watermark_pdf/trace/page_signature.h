// Content signatures of pages: what lets a page of a suspect file be matched to the page of the
// master it came from by what it says, whatever its number, after pages were dropped, reordered
// or mixed with other files' pages.
//
// A page's text is read glyph by glyph (page_glyphs.h) without the stamp's diagonal text and
// without white space, which re-distilling and extractors move about; every run of
// SHINGLE_GLYPHS glyphs is hashed. A master page keeps the SIGNATURE_HASHES smallest distinct
// hashes (a sample that two copies of the same text draw alike); a suspect page is compared by
// how many of a master page's sample it holds among all its own hashes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "trace/page_glyphs.h"

namespace zor::engine {

inline constexpr int SHINGLE_GLYPHS = 8;
inline constexpr int SIGNATURE_HASHES = 32;

// Every distinct shingle hash of the page, ascending.
std::vector<uint32_t> page_shingles(const page_glyphs& page);

// The master's sample of those: the SIGNATURE_HASHES smallest. Empty for a page with too little
// text to be told apart.
std::vector<uint32_t> page_signature(const page_glyphs& page);

// Matches suspect pages to master pages.
class signature_index {
public:
    explicit signature_index(const std::vector<std::vector<uint32_t>>& master_signatures);

    struct match {
        int master_page = -1;
        double share = 0;  // of the master page's sample found on the suspect page
    };
    // The master page whose sample the suspect page (its page_shingles) holds most of, when it
    // holds at least half of it and clearly more than of any other page's; nothing otherwise.
    std::optional<match> best(const std::vector<uint32_t>& suspect_shingles) const;

private:
    std::vector<size_t> sizes_;
    std::vector<std::pair<uint32_t, int>> postings_;  // hash, master page; sorted
};

}  // namespace zor::engine
