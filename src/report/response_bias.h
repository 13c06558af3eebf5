// The hits against what the spreads of the targets and of the answers alone give: a person who
// favours the place the program favours scores above one in five without any ESP.
#pragma once

#include <cstdint>
#include <optional>

#include "report/contingency.h"

namespace morvane::report {

// Random tables a matching test draws, and the seed it draws them from: the same counts always
// give the same p.
inline constexpr std::uint32_t kMatchingPermutations = 4999;
// Above this many trials the report takes the shuffles' distribution in its normal form: the
// draws' cost grows with the spread of the cells, and there the normal form is as good as they.
inline constexpr std::uint64_t kMatchingDrawnUpTo = 10000;
inline constexpr std::uint64_t kMatchingSeed = 0x6d6f7276616e65;

struct MatchingTest {
  std::uint64_t trials = 0;
  std::uint64_t hits = 0;                // the table's diagonal
  std::optional<double> expectedHits;    // given both spreads; empty without trials
  std::optional<double> z;               // (hits - expected) / its sd; empty when the sd is 0
  std::optional<double> pAtLeast;        // of the permutation test, (1 + as many) / (1 + drawn)
  std::optional<double> pAtMost;
  std::uint32_t permutations = 0;        // 0 where the p is the normal form's
};

// The hits of `table` ([target place][answered place]) against every shuffle of the targets
// over the answers: each shuffle keeps how often each place was the target and how often it
// was answered. Drawn `permutations` times as random tables with the table's row and column
// sums (each as likely as a shuffle makes it), from `seed`; expected hits and their sd exact.
[[nodiscard]] MatchingTest TestMatching(const SquareTable& table,
                                        std::uint32_t permutations = kMatchingPermutations,
                                        std::uint64_t seed = kMatchingSeed);

// The same exact mean and sd, with the p-values of the normal distribution at the hits, a half
// hit towards the mean allowed for (the shuffles' diagonal is a sum of many nearly independent
// matches: Hoeffding's combinatorial central limit theorem).
[[nodiscard]] MatchingTest TestMatchingInNormalForm(const SquareTable& table);

// What a report gives: TestMatching up to kMatchingDrawnUpTo trials, the normal form above.
[[nodiscard]] MatchingTest TestMatchingForReport(const SquareTable& table);

}  // namespace morvane::report
