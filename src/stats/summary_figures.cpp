// The summary analysis' figures through the classic binomial and chi-square functions.
#include "stats/summary_figures.h"

#include <cassert>

#include "stats/binomial.h"
#include "stats/chance.h"
#include "stats/chi_square.h"

namespace morvane {
namespace {

// The two-by-two chi-square of the person's hits and misses against those of chance;
// n is at least 1, so both column shares are above 0.
[[nodiscard]] double ChanceChiSquare(double n, double k) {
  const double hitShare = (kHitChance * n + k) / (2 * n);
  const double missShare = (kMissChance * n + n - k) / (2 * n);
  double cells[4] = {0, 0, 0, 0};
  if (hitShare > 0) {
    const double expected = n * hitShare;
    cells[0] = (kHitChance * n - expected) * (kHitChance * n - expected) / expected;
    cells[1] = (k - expected) * (k - expected) / expected;
  }
  if (missShare > 0) {
    const double expected = n * missShare;
    cells[2] = (kMissChance * n - expected) * (kMissChance * n - expected) / expected;
    cells[3] = ((n - k) - expected) * ((n - k) - expected) / expected;
  }
  return cells[0] + cells[1] + cells[2] + cells[3];
}

}  // namespace

SummaryFigures ComputeSummaryFigures(std::uint32_t attempts, std::uint32_t hits) {
  assert(attempts >= 1 && hits <= attempts);
  SummaryFigures figures;
  // More than one hit in five, compared exactly.
  figures.aboveChance = std::uint64_t{5} * hits > attempts;
  figures.probability = figures.aboveChance ? 1 - BinomialLowerTail(attempts, hits - 1)
                                            : BinomialLowerTail(attempts, hits);
  figures.chiSquare = ChanceChiSquare(attempts, hits);
  // One degree of freedom always has a significance.
  figures.significance = *ChiSquareSignificance(figures.chiSquare, 1);
  return figures;
}

}  // namespace morvane
