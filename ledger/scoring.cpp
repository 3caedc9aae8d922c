#include "scoring.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>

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

// Computing 1 minus the distribution function instead would round to 0 from about z = 8.3.
double gaussian_tail(double z) { return 0.5 * std::erfc(z / std::numbers::sqrt2); }

double innocent_tail_bound(double z) {
    if (z <= 0) return 1.0;
    // Pinelis (1994): for fair random signs e_i and sum a_i^2 = 1, P(sum a_i e_i >= z) <=
    // (2e^3/9) P(N(0,1) >= z). Hoeffding's bound is the tighter one for small z.
    const double pinelis = 2 * std::exp(3.0) / 9 * gaussian_tail(z);
    // At z = 1 this gives 0.61 against Pinelis's 0.71; at z = 8 it gives 1.3e-14 against 2.8e-15.
    const double hoeffding = std::exp(-z * z / 2);
    return std::min({1.0, pinelis, hoeffding});
}

double false_match_bound(double z, std::size_t candidates, std::size_t readings) {
    // A count of 0 is taken as 1, so it cannot make the bound 0. Multiplying as doubles avoids
    // integer overflow.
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
    // high moves only to points that meet the target, so it is returned rather than low or the
    // middle.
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

}  // namespace zor::ledger
