// The default font, font 0: an 8 x 8 bitmap font, one glyph for each character ' '..'~', in
// force before any SetTextStyle and drawn at 8-px steps whatever the user size.
#pragma once

#include <array>
#include <cstdint>

namespace morvane {

inline constexpr int kBitmapGlyphSize = 8;

// A glyph's rows, top first; the leftmost pixel is the top bit.
using BitmapGlyph = std::array<std::uint8_t, kBitmapGlyphSize>;

// The glyph drawn for c. A character outside ' '..'~' draws as a blank.
[[nodiscard]] const BitmapGlyph& BitmapGlyphFor(char c);

}  // namespace morvane
