// Figures within runs: the hit rate's trend over the positions of a run, and the spread of the
// run scores against the binomial's.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "report/contingency.h"
#include "report/tally.h"

namespace morvane::report {

// The Cochran-Armitage test for a linear trend of the hit rate over groups scored 1, 2, ...:
// z > 0 when later groups hit more. Empty without two groups holding trials, or with no hit or
// no miss at all.
struct TrendTest {
  std::optional<double> z;
  std::optional<double> chiSquare;  // z squared, df 1
  std::optional<double> p;          // two-sided
};
[[nodiscard]] TrendTest TestTrend(std::span<const GroupCount> groups);

// The run scores of full 25-trial runs against binomial(25, 1/5), whose variance is 4:
// the sample variance, its ratio to 4 and the dispersion test (runs - 1) s^2 / 4 against
// chi-square with runs - 1 df, two-sided. Empty below two runs.
struct RunVarianceTest {
  std::uint64_t runs = 0;
  std::optional<double> mean;
  std::optional<double> variance;
  double binomialVariance = 0;
  std::optional<double> ratio;
  std::optional<double> chiSquare;
  std::optional<std::uint64_t> df;
  std::optional<double> p;
};
[[nodiscard]] RunVarianceTest TestRunVariance(
    const std::array<std::uint64_t, kRunLength + 1>& runsByHits);

}  // namespace morvane::report
