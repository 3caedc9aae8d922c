#include "scoring.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "keyed_symbols.h"

namespace zor::ledger {
namespace {

struct position {
    int layer, page, slot;
};

std::vector<position> positions(int pages, int slots) {
    std::vector<position> all;
    for (int p = 0; p < pages; ++p)
        for (int s = 0; s < slots; ++s) all.push_back({1, p, s});
    return all;
}

std::vector<std::int8_t> expected(const symbol_key& key, copy_id copy, const std::vector<position>& where) {
    std::vector<std::int8_t> x;
    for (const auto& p : where) x.push_back(static_cast<std::int8_t>(key.symbol(copy, p.layer, p.page, p.slot)));
    return x;
}

// What a reader might make of a copy's marks: the true sign pulled towards zero and blurred by
// noise, with uneven weights.
std::vector<soft_symbol> noisy_reading(const std::vector<std::int8_t>& truth, double strength, std::mt19937_64& rng) {
    std::normal_distribution<double> noise(0, 0.5);
    std::uniform_real_distribution<double> weight(0.2, 1.0);
    std::vector<soft_symbol> read;
    for (std::int8_t x : truth) read.push_back({std::clamp(strength * x + noise(rng), -1.0, 1.0), weight(rng)});
    return read;
}

secret_key seeded_secret(std::mt19937_64& rng) {
    secret_key key;
    for (auto& b : key) b = static_cast<unsigned char>(rng());
    return key;
}

// Scores of a reading against thousands of copies that did not make it, each under a key of its
// own: the null distribution must be the standard normal the bound is built on.
TEST(Scoring, DecoyKeysScoreAsAStandardNormalAndNoneIsClaimed) {
    std::mt19937_64 rng(20261218);
    const auto where = positions(10, 30);
    const symbol_key true_key(seeded_secret(rng));
    const copy_id true_copy{rng()};
    const auto read = noisy_reading(expected(true_key, true_copy, where), 0.3, rng);

    constexpr int decoys = 4000;
    std::vector<double> z;
    for (int d = 0; d < decoys; ++d) {
        const symbol_key key(seeded_secret(rng));
        z.push_back(correlation_score(read, expected(key, copy_id{rng()}, where)));
        EXPECT_FALSE(judge(read, expected(key, copy_id{rng()}, where), decoys).claimed);
    }
    double mean = 0, var = 0;
    for (double v : z) mean += v / decoys;
    for (double v : z) var += (v - mean) * (v - mean) / (decoys - 1);
    EXPECT_NEAR(mean, 0, 5 / std::sqrt(decoys));
    EXPECT_NEAR(var, 1, 5 * std::sqrt(2.0 / decoys));
    for (double t : {1.0, 2.0, 3.0}) {
        SCOPED_TRACE(t);
        const double share = static_cast<double>(std::count_if(z.begin(), z.end(), [t](double v) { return v >= t; })) /
                             decoys;
        const double p = gaussian_tail(t);
        EXPECT_NEAR(share, p, 5 * std::sqrt(p * (1 - p) / decoys) + 1.0 / decoys);
        EXPECT_LE(share, innocent_tail_bound(t));
    }
    EXPECT_LT(*std::max_element(z.begin(), z.end()), claim_threshold(decoys));

    const verdict truth = judge(read, expected(true_key, true_copy, where), decoys + 1);
    EXPECT_TRUE(truth.claimed) << truth.z;
    EXPECT_GT(truth.z, claim_threshold(decoys + 1));
}

// Half the pages from one copy, half from another: both clear the bound, the other copies of the
// book do not.
TEST(Scoring, AFileMadeOfTwoCopiesClaimsBothAndNoOther) {
    std::mt19937_64 rng(42);
    const symbol_key key(seeded_secret(rng));
    const auto where = positions(20, 30);
    std::vector<copy_id> copies;
    for (int i = 0; i < 1000; ++i) copies.push_back(copy_id{rng()});
    const auto x_a = expected(key, copies[10], where), x_b = expected(key, copies[500], where);
    std::vector<std::int8_t> mixed(where.size());
    for (std::size_t i = 0; i < where.size(); ++i) mixed[i] = where[i].page < 10 ? x_a[i] : x_b[i];
    const auto read = noisy_reading(mixed, 0.6, rng);
    std::vector<std::size_t> claimed;
    for (std::size_t j = 0; j < copies.size(); ++j)
        if (judge(read, expected(key, copies[j], where), copies.size()).claimed) claimed.push_back(j);
    EXPECT_EQ(claimed, (std::vector<std::size_t>{10, 500}));
}

// Equal weights: the score is a binomial, whose tail can be computed exactly. The bound must lie
// above it everywhere, also where few symbols make the plain normal tail too small.
TEST(Scoring, TheBoundHoldsForExactBinomialTails) {
    for (int n : {1, 2, 4, 9, 16, 64, 256}) {
        // P(z >= t) for z = (2k - n)/sqrt(n), k ~ Binomial(n, 1/2).
        std::vector<double> tail(n + 2, 0.0);
        for (int k = n; k >= 0; --k)
            tail[k] = tail[k + 1] + std::exp(std::lgamma(n + 1) - std::lgamma(k + 1) - std::lgamma(n - k + 1) -
                                             n * std::log(2.0));
        for (int k = 0; k <= n; ++k) {
            const double t = (2.0 * k - n) / std::sqrt(n);
            SCOPED_TRACE(testing::Message() << "n=" << n << " t=" << t);
            EXPECT_LE(tail[k], innocent_tail_bound(t) * (1 + 1e-9));
        }
    }
    // Four coins, three or more heads: 5/16, nearly twice the normal tail at z = 1.
    EXPECT_GT(5.0 / 16, 1.9 * gaussian_tail(1.0));
}

TEST(Scoring, BoundsAndThresholds) {
    EXPECT_EQ(innocent_tail_bound(0), 1.0);
    EXPECT_EQ(innocent_tail_bound(-3), 1.0);
    EXPECT_NEAR(innocent_tail_bound(8) / gaussian_tail(8), 2 * std::exp(3.0) / 9, 1e-9);
    EXPECT_NEAR(innocent_tail_bound(1), std::exp(-0.5), 1e-12);
    EXPECT_NEAR(gaussian_tail(8), 6.22096e-16, 1e-20);
    EXPECT_GT(gaussian_tail(37), 0.0);
    for (double z = 0.25; z < 12; z += 0.25) {
        EXPECT_GE(innocent_tail_bound(z), gaussian_tail(z));
        EXPECT_LT(innocent_tail_bound(z + 0.25), innocent_tail_bound(z));
    }

    EXPECT_EQ(false_match_bound(8, 1000), 1000 * innocent_tail_bound(8));
    EXPECT_EQ(false_match_bound(8, 1000, 4), 4000 * innocent_tail_bound(8));
    EXPECT_EQ(false_match_bound(0.5, 1000), 1.0);
    EXPECT_EQ(false_match_bound(8, 0), innocent_tail_bound(8));

    struct case_t {
        std::size_t candidates, readings;
        double low, high;  // where the threshold must lie
    };
    const case_t cases[] = {{1, 1, 6.1, 6.4}, {1000, 1, 7.2, 7.4}, {1000000, 1, 8.0, 8.3}, {1000, 64, 7.7, 7.9}};
    double previous = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.candidates << " x " << c.readings);
        const double t = claim_threshold(c.candidates, c.readings);
        EXPECT_GT(t, c.low);
        EXPECT_LT(t, c.high);
        EXPECT_LE(false_match_bound(t, c.candidates, c.readings), FALSE_MATCH_TARGET);
        EXPECT_GT(false_match_bound(t - 1e-6, c.candidates, c.readings), FALSE_MATCH_TARGET);
        if (c.readings == 1) {
            EXPECT_GT(t, previous);
            previous = t;
        }
    }
}

TEST(Scoring, ScoresEffectiveAndReadSymbols) {
    const std::vector<std::int8_t> plus(100, 1);
    std::vector<soft_symbol> sure(100, {1.0, 1.0});
    EXPECT_NEAR(correlation_score(sure, plus), 10, 1e-12);
    EXPECT_NEAR(effective_symbols(sure), 100, 1e-9);
    std::vector<soft_symbol> against = sure;
    for (auto& s : against) s.y = -0.5;
    EXPECT_NEAR(correlation_score(against, plus), -10, 1e-12);
    const std::vector<soft_symbol> nothing(100, {0.7, 0.0});
    EXPECT_EQ(correlation_score(nothing, plus), 0.0);
    EXPECT_EQ(effective_symbols(nothing), 0.0);
    EXPECT_EQ(correlation_score({}, {}), 0.0);

    EXPECT_NEAR(read_symbols(sure), 100, 1e-9);
    EXPECT_NEAR(read_symbols(against), 100, 1e-9);
    EXPECT_EQ(read_symbols(nothing), 0.0);
}

// What a claim needs besides a score above the bound: 64 symbols measured, where no position
// counts for more than one, however heavy a reader makes it. The score is the better of the
// summed and the capped one, the bound counting both.
TEST(Scoring, AClaimNeedsSixtyFourSymbolsMeasuredAndNoPositionCountsForMore) {
    const auto many = [](std::size_t n, soft_symbol s) { return std::vector<soft_symbol>(n, s); };
    std::vector<soft_symbol> heavy = many(65, {1.0, 1.0});
    heavy[0].w = 3;  // a position read on three of the copy's pages, its weights summed
    heavy[1].y = 5;
    // A file mixing copies: 80 positions the copy's own pages show twice, 100 that other copies'
    // pages show, half of them agreeing by chance. Summed z 7.8, capped 5.96.
    std::vector<soft_symbol> mixed = many(80, {1.0, 2.0});
    for (int i = 0; i < 100; ++i) mixed.push_back({i % 2 ? 1.0 : -1.0, 1.0});
    const struct {
        const char* name;
        std::vector<soft_symbol> read;
        std::size_t candidates;
        bool claimed;
    } cases[] = {
        {"65 even symbols clear the bound of one candidate (z 8.06)", many(65, {1.0, 1.0}), 1, true},
        {"the same against a billion candidates", many(65, {1.0, 1.0}), 1000000000, false},
        {"a heavy position counts as one", heavy, 1, true},
        {"63 symbols: z 7.94 clears the bound, too few measured", many(63, {1.0, 1.0}), 1, false},
        {"64 symbols", many(64, {1.0, 1.0}), 1, true},
        {"127 half-weighted positions are 63.5 symbols", many(127, {1.0, 0.5}), 1, false},
        {"128 half-weighted positions", many(128, {1.0, 0.5}), 1, true},
        {"64 faintly read symbols count as measured", many(64, {0.2, 1.0}), 1, true},
        {"a mixed file is named by the summed score", mixed, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::int8_t> x(c.read.size(), 1);
        const verdict v = judge(c.read, x, c.candidates);
        EXPECT_EQ(v.claimed, c.claimed) << "z " << v.z << ", measured " << v.read_symbols;
        EXPECT_EQ(v.z, std::max(correlation_score(c.read, x), capped_correlation_score(c.read, x)));
        EXPECT_EQ(v.false_match_bound, false_match_bound(v.z, c.candidates, SCORES_PER_READING));
    }
    const std::vector<std::int8_t> x(65, 1);
    EXPECT_NEAR(correlation_score(heavy, x), 67 / std::sqrt(73.0), 1e-12);
    EXPECT_NEAR(capped_correlation_score(heavy, x), std::sqrt(65.0), 1e-12);
    EXPECT_EQ(judge(heavy, x, 1).read_symbols, 65);
    const std::vector<std::int8_t> mixed_x(mixed.size(), 1);
    EXPECT_LT(capped_correlation_score(mixed, mixed_x), claim_threshold(1, SCORES_PER_READING));
}

}  // namespace
}  // namespace zor::ledger
