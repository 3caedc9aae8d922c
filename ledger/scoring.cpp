#include "scoring.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>
#include <map>
#include <vector>

namespace zor::ledger {

namespace {

// A position's part in the summed score: its weight times its reading, each within its range.
double amplitude(const soft_symbol& s) { return std::max(s.w, 0.0) * std::clamp(s.y, -1.0, 1.0); }
// Its part in the capped score: one full reading at most.
double capped_amplitude(const soft_symbol& s) { return std::clamp(amplitude(s), -1.0, 1.0); }

template <typename Amplitude>
double score(std::span<const soft_symbol> read, std::span<const std::int8_t> expected, Amplitude part) {
    assert(read.size() == expected.size());
    double sum = 0, energy = 0;
    for (std::size_t i = 0; i < read.size(); ++i) {
        const double a = part(read[i]);
        sum += a * expected[i];
        energy += a * a;
    }
    return energy > 0 ? sum / std::sqrt(energy) : 0.0;
}

}  // namespace

double correlation_score(std::span<const soft_symbol> read, std::span<const std::int8_t> expected) {
    return score(read, expected, amplitude);
}

double capped_correlation_score(std::span<const soft_symbol> read, std::span<const std::int8_t> expected) {
    return score(read, expected, capped_amplitude);
}

double effective_symbols(std::span<const soft_symbol> read) {
    double second = 0, fourth = 0;
    for (const soft_symbol& s : read) {
        const double a2 = amplitude(s) * amplitude(s);
        second += a2;
        fourth += a2 * a2;
    }
    return fourth > 0 ? second * second / fourth : 0.0;
}

double read_symbols(std::span<const soft_symbol> read) {
    double measured = 0;
    for (const soft_symbol& s : read) measured += std::clamp(s.w, 0.0, 1.0);
    return measured;
}

double gaussian_tail(double z) { return 0.5 * std::erfc(z / std::numbers::sqrt2); }

double innocent_tail_bound(double z) {
    if (z <= 0) return 1.0;
    // Pinelis (1994): for fair random signs e_i and sum a_i^2 = 1, P(sum a_i e_i >= z) <=
    // (2e^3/9) P(N(0,1) >= z). Hoeffding's bound is the tighter one for small z.
    const double pinelis = 2 * std::exp(3.0) / 9 * gaussian_tail(z);
    const double hoeffding = std::exp(-z * z / 2);
    return std::min({1.0, pinelis, hoeffding});
}

double false_match_bound(double z, std::size_t candidates, std::size_t readings) {
    const double tests = static_cast<double>(std::max<std::size_t>(candidates, 1)) *
                         static_cast<double>(std::max<std::size_t>(readings, 1));
    return std::min(1.0, tests * innocent_tail_bound(z));
}

double claim_threshold(std::size_t candidates, std::size_t readings, double target) {
    // The bound falls monotonically in z: bisect. 40 is far beyond any target a double can hold.
    double low = 0, high = 40;
    for (int i = 0; i < 200 && high - low > 1e-12; ++i) {
        const double mid = (low + high) / 2;
        (false_match_bound(mid, candidates, readings) <= target ? high : low) = mid;
    }
    return high;
}

verdict judge(std::span<const soft_symbol> read, std::span<const std::int8_t> expected, std::size_t candidates,
              std::size_t readings) {
    verdict v;
    v.z = std::max(correlation_score(read, expected), capped_correlation_score(read, expected));
    v.effective_symbols = effective_symbols(read);
    v.read_symbols = read_symbols(read);
    v.false_match_bound =
        false_match_bound(v.z, candidates, std::max<std::size_t>(readings, 1) * SCORES_PER_READING);
    v.claimed = v.false_match_bound <= FALSE_MATCH_TARGET && v.read_symbols >= MIN_READ_SYMBOLS;
    return v;
}

std::size_t runs_tried(std::size_t pages) {
    std::size_t runs = 0;
    for (std::size_t length = 2; length < pages; length *= 2) runs += pages - length + 1;
    return runs;
}

verdict judge(std::span<const soft_symbol> read, std::span<const std::int8_t> expected,
              std::span<const page_part> pages, std::size_t candidates, std::size_t readings) {
    const std::size_t runs = runs_tried(pages.size());
    if (runs == 0) return judge(read, expected, candidates, readings);
    readings = std::max<std::size_t>(readings, 1);
    // Half the budget: the whole file counts as twice its tries.
    verdict whole = judge(read, expected, candidates, readings * 2);
    verdict best_run;
    const auto better = [](const verdict& a, const verdict& b) {  // whether a is the stronger claim
        const bool a_enough = a.read_symbols >= MIN_READ_SYMBOLS, b_enough = b.read_symbols >= MIN_READ_SYMBOLS;
        return a_enough != b_enough ? a_enough : a.false_match_bound < b.false_match_bound;
    };
    // The other half, shared by every run tried (a skipped run is still counted).
    const std::size_t run_tries = readings * runs * 2;
    const std::size_t n = pages.size();
    std::vector<double> agreement(n + 1, 0), energy(n + 1, 0), measured(n + 1, 0);
    for (std::size_t k = 0; k < n; ++k) {
        agreement[k + 1] = agreement[k] + pages[k].agreement;
        energy[k + 1] = energy[k] + pages[k].energy;
        measured[k + 1] = measured[k] + pages[k].measured;
    }
    // reach[first]: the end of the longest run from `first` that shows no master page twice.
    std::vector<std::size_t> reach(n, n);
    std::map<int, std::size_t> count;
    for (std::size_t first = 0, end = 0; first < n; ++first) {
        while (end < n && count[pages[end].master_page] == 0) ++count[pages[end++].master_page];
        reach[first] = end;
        --count[pages[first].master_page];
    }
    for (std::size_t length = 2; length < n; length *= 2)
        for (std::size_t first = 0; first + length <= n; ++first) {
            if (first + length > reach[first]) continue;
            const std::size_t end = first + length;
            const double e = energy[end] - energy[first];
            verdict v;
            v.z = e > 0 ? (agreement[end] - agreement[first]) / std::sqrt(e) : 0.0;
            v.read_symbols = measured[end] - measured[first];
            v.effective_symbols = whole.effective_symbols;
            v.false_match_bound = false_match_bound(v.z, candidates, run_tries);
            v.run_first = first;
            v.run_count = length;
            if (best_run.run_count == 0 || better(v, best_run)) best_run = v;
        }
    verdict& chosen = best_run.run_count > 0 && better(best_run, whole) ? best_run : whole;
    chosen.claimed = chosen.false_match_bound <= FALSE_MATCH_TARGET && chosen.read_symbols >= MIN_READ_SYMBOLS;
    return chosen;
}

}  // namespace zor::ledger
