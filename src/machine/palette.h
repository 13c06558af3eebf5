// The colours the screen shows: the 16-colour set, and the mode palette over the background.
#pragma once

#include <array>
#include <cstdint>

namespace morvane {

struct Rgb {
  std::uint8_t r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The classic 16 colours: 0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown,
// 7 light grey, 8 dark grey, 9..15 their bright forms.
inline constexpr std::array<Rgb, 16> kSixteenColours = {{
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
}};

// What colour indices 0..3 show as.
using Palette = std::array<Rgb, 4>;

// Colour 0 is the background colour (its low four bits); 1..3 come from the mode:
// mode 0 green, red, brown; every other mode cyan, magenta, light grey.
[[nodiscard]] constexpr Palette PaletteFor(int graphMode, int backColour) {
  const Rgb background = kSixteenColours[static_cast<unsigned>(backColour) & 0x0F];
  if (graphMode == 0) {
    return {background, kSixteenColours[2], kSixteenColours[4], kSixteenColours[6]};
  }
  return {background, kSixteenColours[3], kSixteenColours[5], kSixteenColours[7]};
}

}  // namespace morvane
