// The hit-proportion chi-square test: expected counts from the pooled proportions, the cells
// added hit row first, then the significance with K - 1 degrees of freedom.
#include "analysis/hit_proportion.h"

#include <cassert>

#include "machine/program_exit.h"
#include "stats/chi_square.h"

namespace morvane {
namespace {

// (observed - expected)^2 / expected, or 0 when nothing is expected.
[[nodiscard]] double Cell(double observed, double expected) {
  if (!(expected > 0)) return 0;
  const double difference = observed - expected;
  return difference * difference / expected;
}

}  // namespace

double ScreenSignificance(double chiSquare, double degreesOfFreedom) {
  const std::optional<double> significance = ChiSquareSignificance(chiSquare, degreesOfFreedom);
  if (!significance) throw ProgramExit{0};
  return *significance;
}

HitProportionResult HitProportionTest(std::span<const std::uint32_t> hits,
                                      std::span<const std::uint32_t> trials) {
  assert(hits.size() == trials.size() && hits.size() >= 2);
  std::uint64_t totalHits = 0, totalTrials = 0;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    assert(hits[i] <= trials[i]);
    totalHits += hits[i];
    totalTrials += trials[i];
  }
  // With no trials every expectation is 0, and no proportion is formed.
  double hitShare = 0, missShare = 0;
  if (totalTrials > 0) {
    hitShare = static_cast<double>(totalHits) / static_cast<double>(totalTrials);
    missShare = static_cast<double>(totalTrials - totalHits) / static_cast<double>(totalTrials);
  }

  double chiSquare = 0;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    chiSquare += Cell(hits[i], trials[i] * hitShare);
  }
  for (std::size_t i = 0; i < hits.size(); ++i) {
    chiSquare += Cell(trials[i] - hits[i], trials[i] * missShare);
  }
  const double degreesOfFreedom = static_cast<double>(hits.size() - 1);
  return {chiSquare, ScreenSignificance(chiSquare, degreesOfFreedom)};
}

}  // namespace morvane
