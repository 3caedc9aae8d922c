#include "page_evidence.h"

#include <algorithm>
#include <map>
#include <set>

#include "short_code.h"

namespace zor::issuing {

namespace {

struct page_sums {
    double wyx = 0, w = 0;
};

// One named copy's readings, summed per suspect page and layer.
struct copy_pages {
    std::map<int, std::map<std::string, page_sums>> by_page;  // suspect page -> layer name -> sums
    double total = 0;                                         // sum of w*y*x over every page
};

copy_pages sum_pages(const engine::trace_reading& reading, const engine::symbol_source& symbol) {
    copy_pages out;
    for (const engine::trace_page_term& t : engine::trace_page_terms(reading, symbol)) {
        std::string name(engine::trace_layer_name(t.layer));
        if (name.empty()) name = "layer " + std::to_string(t.layer);
        page_sums& s = out.by_page[t.suspect_page][name];
        s.wyx += t.w * t.y * t.x;
        s.w += t.w;
        out.total += t.w * t.y * t.x;
    }
    return out;
}

bool shows_mark(const engine::trace_page& p) { return !p.tiles.empty() || p.placement_w > 0; }

// The copy's score on one page alone, by one layer; the bound's counts are left at one, as the
// page's score is evidence to show and never a claim.
double page_score(const engine::trace_page& page, const engine::symbol_source& symbol, scored_layers layers) {
    engine::trace_reading one;
    one.pages.push_back(page);
    return score_copy(one, symbol, 1, 1, layers).z;
}

}  // namespace

pages_found pages_evidence(const std::vector<read_master>& masters, const std::vector<named_reading>& named) {
    // suspect page -> (master, its page) for every master that matched it
    std::map<int, std::vector<std::pair<std::size_t, const engine::trace_page*>>> matched;
    for (std::size_t m = 0; m < masters.size(); ++m)
        for (const engine::trace_page& p : masters[m].reading->pages) matched[p.suspect_page].push_back({m, &p});

    std::vector<copy_pages> sums;
    std::set<std::size_t> named_masters;
    for (const named_reading& n : named) {
        sums.push_back(sum_pages(*masters[n.master].reading, n.symbol));
        named_masters.insert(n.master);
    }

    pages_found out;
    bool any_mark = false, any_text_page = false, any_scored = false;
    for (const named_reading& n : named) any_scored = any_scored || n.scored;
    for (const auto& [suspect_page, readings] : matched) {
        auto chosen = readings.front();
        for (const auto& r : readings)
            if (named_masters.count(r.first)) {
                chosen = r;
                break;
            }
        page_evidence e;
        e.suspect_page = suspect_page;
        e.source = masters[chosen.first].source;
        e.source_sha256 = masters[chosen.first].source_sha256;
        e.master_page = chosen.second->master_page;
        e.match = chosen.second->match;
        e.read_from_pixels = chosen.second->picture;
        for (std::size_t c = 0; c < named.size(); ++c) {
            page_copy_evidence pc;
            pc.copy = c;
            const auto at = sums[c].by_page.find(suspect_page);
            if (at != sums[c].by_page.end()) {
                double wyx = 0;
                for (const auto& [layer, s] : at->second) {
                    wyx += s.wyx;
                    if (s.w >= PAGE_MIN_WEIGHT && s.wyx / s.w >= PAGE_AGREEMENT) pc.layers.push_back(layer);
                }
                if (sums[c].total > 0) pc.share = wyx / sums[c].total;
            }
            // The short code is read per page against each master; the page's own codes count.
            for (const auto& r : readings) {
                if (r.first != named[c].master) continue;
                pc.mark_score = page_score(*r.second, named[c].symbol, scored_layers::mark);
                pc.text_score = page_score(*r.second, named[c].symbol, scored_layers::text);
                const bool names_it = std::any_of(r.second->codes.begin(), r.second->codes.end(), [&](const std::string& code) {
                    const auto id = ledger::decode_short_code(code);
                    return id && id->value == named[c].copy_id;
                });
                if (names_it) pc.layers.push_back("short_code");
            }
            if (!pc.layers.empty()) e.copies.push_back(std::move(pc));
        }
        // A picture's mark is not read: only pages read from their text tell that it is gone.
        for (const auto& r : readings)
            if (named_masters.count(r.first) && !r.second->picture) {
                any_text_page = true;
                any_mark = any_mark || shows_mark(*r.second);
            }
        out.pages.push_back(std::move(e));
    }
    out.stamp_removed = any_scored && any_text_page && !any_mark;
    return out;
}

}  // namespace zor::issuing
