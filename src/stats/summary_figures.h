// The figures of the summary analysis for a score: the tail the score lies in and its
// probability, the chi-square comparison with chance and its significance.
#pragma once

#include <cstdint>

namespace morvane {

struct SummaryFigures {
  bool aboveChance = false;  // more than one hit in five: the verdict is ESP
  double probability = 0;    // of this many hits or more (above chance), or this many or fewer
  double chiSquare = 0;      // hits and misses against those of chance, a two-by-two table
  double significance = 0;   // the chi-square distribution function at chiSquare, 1 degree
};

// For 1 <= attempts and hits <= attempts.
[[nodiscard]] SummaryFigures ComputeSummaryFigures(std::uint32_t attempts, std::uint32_t hits);

}  // namespace morvane
