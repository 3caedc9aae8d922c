// Scoring a suspect's fingerprint against one copy, and the bound below which a copy is never
// claimed. Pure functions: the symbols come from the reader of the suspect and from the ledger.
//
// The reader gives soft symbols: y in [-1, 1] (the sign is the symbol read, the size how clearly)
// with a weight w >= 0 (how much that position can be trusted; a position read on several pages
// has their weights summed). A copy j has its expected symbols x_j in {-1, +1} at the same
// positions. With a = w y, its score is
//   z_j = sum(a x_j) / sqrt(sum(a^2)).
// For a copy that did not make the suspect, x_j is independent of y (HMAC outputs under another
// copy ID), so z_j is a weighted sum of fair random signs with variance 1: the null distribution,
// whatever the weights.
//
// judge() scores each copy twice and keeps the better score, its bound counting both tries:
// - summed: a = w y as read. A file mixing pages of several copies is named best this way: a
//   position the copy's own pages show twice stands out against the other copies' noise;
// - capped: a held within [-1, 1], one full reading at most. When every page is the copy's own and
//   reads clearly, this score is at least the summed one, and each page added (new positions,
//   or positions read again) never lowers it: a suspect holding a named suspect's pages and more
//   is named too. (The summed score falls when a page repeats positions already read.)
#pragma once
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zor::ledger {

struct soft_symbol {
    double y = 0;  // in [-1, 1]; taken as the nearest value in it
    double w = 0;  // >= 0; likewise
};

// The probability over the whole ledger that an innocent copy is claimed.
inline constexpr double FALSE_MATCH_TARGET = 1e-9;
// A reading that measured fewer symbols than this (read_symbols) never claims a copy, whatever
// the score. No position counts for more than one, so a few heavy positions (a misread page, a
// wrong page match) never carry a claim on their own; and adding pages only adds positions or
// raises their weights, so more pages never take a claim away on this count.
inline constexpr double MIN_READ_SYMBOLS = 64;
// The scores judge() tries for each copy and reading (summed and capped), which its bound counts.
inline constexpr std::size_t SCORES_PER_READING = 2;

// z_j as above; 0 when no symbol carries weight. read and expected have the same length
// (asserted); expected holds +1 or -1. Each position (layer, master page, slot) must come once:
// the null distribution needs independent signs, and a position read twice (a page that the
// suspect repeats) carries the same sign twice. Fold such readings into one symbol first.
double correlation_score(std::span<const soft_symbol> read, std::span<const std::int8_t> expected);
// As correlation_score with each position's w y held within [-1, 1].
double capped_correlation_score(std::span<const soft_symbol> read, std::span<const std::int8_t> expected);

// How many equally weighted symbols the reading is worth: (sum a^2)^2 / sum a^4 with a = w y.
// 0 when no symbol carries weight. Reported beside a verdict; not what a claim is judged by.
double effective_symbols(std::span<const soft_symbol> read);

// How many symbols the reading measured: the sum of the weights, each taken as one at most. How
// clearly each reads (y) is the score's business, so softer readers are judged alike.
double read_symbols(std::span<const soft_symbol> read);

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
    double z = 0;  // the better of the summed and the capped score
    double effective_symbols = 0;
    double read_symbols = 0;
    double false_match_bound = 1;
    bool claimed = false;  // false_match_bound <= FALSE_MATCH_TARGET and read_symbols >= MIN_READ_SYMBOLS
};

// The score of one copy among `candidates` copies, the suspect read `readings` ways: the bound is
// false_match_bound(z, candidates, readings * SCORES_PER_READING).
verdict judge(std::span<const soft_symbol> read, std::span<const std::int8_t> expected, std::size_t candidates,
              std::size_t readings = 1);

}  // namespace zor::ledger
