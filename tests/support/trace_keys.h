// Keyed symbols for tests and benchmarks of traced copies: a plain mixing function of a key
// stands in for the ledger's HMAC, so runs repeat exactly and need no ledger.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine.h"
#include "trace_read.h"

namespace zor::testing {

inline engine::symbol_source keyed_symbols(uint64_t key) {
    return [key](int layer, int page, int slot) {
        uint64_t x = key ^ (uint64_t(uint32_t(layer)) << 56) ^ (uint64_t(uint32_t(page)) << 28) ^ uint64_t(uint32_t(slot));
        x += 0x9E3779B97F4A7C15ull;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        x ^= x >> 31;
        return (x & 1) ? 1 : -1;
    };
}

// The correlation score of a copy's terms: sum(w*y*x) / sqrt(sum(w*w*y*y)).
inline double z_score(const std::vector<engine::trace_term>& terms) {
    double num = 0, den = 0;
    for (const auto& t : terms) {
        num += t.w * t.y * t.x;
        den += t.w * t.w * t.y * t.y;
    }
    return den > 0 ? num / std::sqrt(den) : 0;
}

}  // namespace zor::testing
