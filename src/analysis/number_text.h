// How the analysis screens write numbers: counts in plain decimal, reals in fixed point
// right-aligned in a width, and no number text longer than 7 characters.
#pragma once

#include <cstdint>
#include <string>

namespace morvane {

// Longest number text an analysis screen draws; longer texts lose their tail.
inline constexpr std::size_t kNumberTextLimit = 7;

// A count in decimal, no leading blanks or zeros: 0, 17, 65536.
[[nodiscard]] std::string CountText(std::uint64_t count);

// value with `decimals` decimals, rounded half away from zero, right-aligned in `width`
// (longer when the number needs it), then cut to its first 7 characters: (6.25, 6, 3) gives
// " 6.250", (1234.5678, 6, 3) "1234.56". A value that rounds to zero has no minus sign.
// value must be finite.
[[nodiscard]] std::string RealText(double value, int width, int decimals);

}  // namespace morvane
