// Number texts of the analysis screens. Reals are rounded on their exact decimal expansion,
// so a value that lies exactly half-way goes away from zero.
#include "analysis/number_text.h"

#include <cassert>
#include <cmath>
#include <cstdio>

namespace morvane {
namespace {

// More decimals than any double in the screens' range carries: the expansion below is exact.
constexpr int kExactDecimals = 80;

// The digits of |value| with `decimals` decimals, rounded half up on the exact expansion.
std::string RoundedMagnitude(double magnitude, int decimals) {
  const int length = std::snprintf(nullptr, 0, "%.*f", kExactDecimals, magnitude);
  assert(length > 0);
  std::string digits(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(digits.data(), digits.size(), "%.*f", kExactDecimals, magnitude);
  digits.pop_back();
  const std::size_t point = digits.find('.');
  const bool roundUp = digits[point + 1 + static_cast<std::size_t>(decimals)] >= '5';
  digits.resize(decimals > 0 ? point + 1 + static_cast<std::size_t>(decimals) : point);
  if (roundUp) {
    std::size_t i = digits.size();
    for (;;) {
      if (i == 0) {
        digits.insert(digits.begin(), '1');
        break;
      }
      --i;
      if (digits[i] == '.') continue;
      if (digits[i] != '9') {
        ++digits[i];
        break;
      }
      digits[i] = '0';
    }
  }
  return digits;
}

}  // namespace

std::string CountText(std::uint64_t count) { return std::to_string(count); }

std::string RealText(double value, int width, int decimals) {
  assert(std::isfinite(value));
  assert(decimals >= 0 && decimals < kExactDecimals && width >= 0);
  std::string text = RoundedMagnitude(std::fabs(value), decimals);
  const bool zero = text.find_first_not_of("0.") == std::string::npos;
  if (value < 0 && !zero) text.insert(text.begin(), '-');
  if (text.size() < static_cast<std::size_t>(width)) {
    text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
  }
  if (text.size() > kNumberTextLimit) text.resize(kNumberTextLimit);
  return text;
}

}  // namespace morvane
