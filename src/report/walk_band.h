// The bands of chance around the cumulative hits minus expected: pointwise at each trial, and
// simultaneous, holding the whole walk up to the last trial at once.
#pragma once

#include <cstdint>

namespace morvane::report {

// P(sup over t in [0, 1] of |W(t)| < c) for a standard Brownian motion W; c > 0.
[[nodiscard]] double BrownianStaysWithin(double c);

// The c at which BrownianStaysWithin(c) is 0.95: about 2.2414.
[[nodiscard]] double SimultaneousFactor95();

// Half-widths, in hits, of the 95 % bands of chance for the walk D(n) = hits(n) - n / 5:
// pointwise, 1.96 sqrt(0.16 n) at trial n, which each trial alone stays inside with 95 %;
// simultaneous, SimultaneousFactor95() sqrt(0.16 N) at every trial up to N, which the whole walk
// up to N stays inside with 95 %.
[[nodiscard]] double PointwiseHalfWidth95(double n);
[[nodiscard]] double SimultaneousHalfWidth95(std::uint64_t lastTrial);

}  // namespace morvane::report
