// The hit-proportion test: Pearson's chi-square on a table of K categories by hit and miss,
// against the pooled hit proportion of all its trials.
#pragma once

#include <cstdint>
#include <span>

namespace morvane {

struct HitProportionResult {
  double chiSquare = 0;     // X, at least 0
  double significance = 0;  // chi-square distribution function at X with K - 1 degrees, 0..1
};

// Tests whether the hit proportion differs between the K categories (K = hits.size() =
// trials.size(), 2 or more; hits[i] at most trials[i]). A category with no trials adds 0. With
// no trials at all nothing differs from anything: X is 0 and so is its significance.
// The chi-square significance as the analysis screens show it; fewer than 0.5 degrees of
// freedom (no screen passes them) end the program with exit code 0.
[[nodiscard]] double ScreenSignificance(double chiSquare, double degreesOfFreedom);

[[nodiscard]] HitProportionResult HitProportionTest(std::span<const std::uint32_t> hits,
                                                    std::span<const std::uint32_t> trials);

}  // namespace morvane
