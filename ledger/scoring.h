// Scoring a suspect's fingerprint against one copy, and the bound below which a copy is never
// claimed. Pure functions: the symbols come from the reader of the suspect and from the ledger.
//
// The reader gives soft symbols: y in [-1, 1] (the sign is the symbol read, the size how clearly)
// with a weight w >= 0 (how much that position can be trusted). A copy j has its expected symbols
// x_j in {-1, +1} at the same positions. Its score is
//   z_j = sum(w y x_j) / sqrt(sum(w^2 y^2)).
// For a copy that did not make the suspect, x_j is independent of y (HMAC outputs under another
// copy ID), so z_j is a weighted sum of fair random signs with variance 1: the null distribution.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zor::ledger {

struct soft_symbol {
    double y = 0;  // in [-1, 1]
    double w = 0;  // >= 0
};

// The probability over the whole ledger that an innocent copy is claimed.
inline constexpr double FALSE_MATCH_TARGET = 1e-9;
// Fewer effective symbols than this never claim a copy, whatever the score: a few heavy
// positions (a misread page, a wrong page match) must not carry a claim on their own.
inline constexpr double MIN_EFFECTIVE_SYMBOLS = 64;

// z_j as above; 0 when no symbol carries weight. read and expected have the same length
// (asserted); expected holds +1 or -1. Each position (layer, master page, slot) must come once:
// the null distribution needs independent signs, and a position read twice (a page that the
// suspect repeats) carries the same sign twice. Fold such readings into one symbol first.
double correlation_score(std::span<const soft_symbol> read, std::span<const std::int8_t> expected);

// How many equally weighted symbols the reading is worth: (sum a^2)^2 / sum a^4 with a = w y.
// 0 when no symbol carries weight.
double effective_symbols(std::span<const soft_symbol> read);

// P(N(0,1) >= z), accurate far into the tail (1e-300 and below).
double gaussian_tail(double z);

// An upper bound on P(z_j >= z) for one innocent copy, valid for any weights: the smaller of
// Hoeffding's exp(-z^2/2) and Pinelis's (2e^3/9) * gaussian_tail(z), both proven bounds for sums
// of weighted fair random signs; 1 for z <= 0.
double innocent_tail_bound(double z);

// The chance that any of `candidates` innocent copies scores z or more, when the reader tried
// `readings` ways of reading the suspect and kept the best (Bonferroni): candidates * readings *
// innocent_tail_bound(z), at most 1.
double false_match_bound(double z, std::size_t candidates, std::size_t readings = 1);

// The smallest z whose false_match_bound is at most target.
double claim_threshold(std::size_t candidates, std::size_t readings = 1, double target = FALSE_MATCH_TARGET);

struct verdict {
    double z = 0;
    double effective_symbols = 0;
    double false_match_bound = 1;
    bool claimed = false;  // false_match_bound <= FALSE_MATCH_TARGET and enough effective symbols
};

// The score of one copy among `candidates` (every copy of that book in the ledger).
verdict judge(std::span<const soft_symbol> read, std::span<const std::int8_t> expected, std::size_t candidates,
              std::size_t readings = 1);

}  // namespace zor::ledger
