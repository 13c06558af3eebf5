// Chance in a test of five symbols: one hit in five, four misses in five.
#pragma once

namespace morvane {

inline constexpr double kHitChance = 1.0 / 5;
inline constexpr double kMissChance = 4.0 / 5;

}  // namespace morvane
