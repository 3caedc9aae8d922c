#include "trace/page_signature.h"

#include <algorithm>
#include <cmath>

namespace zor::engine {

namespace {

// The stamp's copies run at 45 degrees; a page's own text almost never does.
bool diagonal(const page_glyph& g) { return std::fabs(g.dx) > 0.5 && std::fabs(g.dy) > 0.5; }

bool blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0xA0 || c == 0x2002 || c == 0x2009; }

}  // namespace

std::vector<uint32_t> page_shingles(const page_glyphs& page) {
    std::vector<int> text;
    for (const auto& g : page.glyphs)
        if (!diagonal(g) && !blank(g.c)) text.push_back(g.c);
    std::vector<uint32_t> hashes;
    for (size_t k = 0; k + SHINGLE_GLYPHS <= text.size(); ++k) {
        // FNV-1a over the code points, folded to 32 bits.
        uint64_t h = 1469598103934665603ull;
        for (int n = 0; n < SHINGLE_GLYPHS; ++n) {
            h ^= uint32_t(text[k + n]);
            h *= 1099511628211ull;
        }
        hashes.push_back(uint32_t(h ^ (h >> 32)));
    }
    std::sort(hashes.begin(), hashes.end());
    hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
    return hashes;
}

std::vector<uint32_t> page_signature(const page_glyphs& page) {
    std::vector<uint32_t> all = page_shingles(page);
    // Fewer than a handful of shingles (a page number, a figure's label) match too many pages.
    if (all.size() < 8) return {};
    if (all.size() > size_t(SIGNATURE_HASHES)) all.resize(SIGNATURE_HASHES);
    return all;
}

signature_index::signature_index(const std::vector<std::vector<uint32_t>>& master_signatures) {
    for (size_t p = 0; p < master_signatures.size(); ++p) {
        sizes_.push_back(master_signatures[p].size());
        for (uint32_t h : master_signatures[p]) postings_.push_back({h, int(p)});
    }
    std::sort(postings_.begin(), postings_.end());
}

std::optional<signature_index::match> signature_index::best(const std::vector<uint32_t>& suspect_shingles) const {
    std::vector<int> found(sizes_.size(), 0);
    for (uint32_t h : suspect_shingles) {
        auto it = std::lower_bound(postings_.begin(), postings_.end(), std::make_pair(h, -1));
        for (; it != postings_.end() && it->first == h; ++it) ++found[size_t(it->second)];
    }
    match first, second;
    for (size_t p = 0; p < sizes_.size(); ++p) {
        if (!sizes_[p]) continue;
        double share = double(found[p]) / double(sizes_[p]);
        if (share > first.share) {
            second = first;
            first = {int(p), share};
        } else if (share > second.share) {
            second = {int(p), share};
        }
    }
    // Two master pages of (nearly) the same text cannot be told apart; neither is claimed.
    if (first.master_page < 0 || first.share < 0.5 || first.share - second.share < 0.25) return std::nullopt;
    return first;
}

}  // namespace zor::engine
