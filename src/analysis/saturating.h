// Counting for the analyses: one more, stopping at the top instead of wrapping, so that a
// file too long for its counters never shows small counts.
#pragma once

#include <cstdint>
#include <limits>

namespace morvane {

inline void CountOne(std::uint32_t& count) {
  if (count != std::numeric_limits<std::uint32_t>::max()) ++count;
}

}  // namespace morvane
