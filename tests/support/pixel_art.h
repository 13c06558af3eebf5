// Small pictures as text for pixel tests: '.' is colour 0, '1' and '2', '#' colour 3.
// Paint puts one on the screen; Capture reads a rectangle back the same way.
#pragma once

#include <cassert>
#include <cstddef>
#include <string>
#include <vector>

#include "machine/platform.h"

namespace morvane::testing {

[[nodiscard]] inline int ColourOf(char c) {
  switch (c) {
    case '.':
      return 0;
    case '1':
      return 1;
    case '2':
      return 2;
    case '#':
      return 3;
  }
  assert(false && "art uses . 1 2 #");
  return 0;
}

[[nodiscard]] inline char CharOf(int colour) { return ".12#"[colour & 3]; }

// Paints the art with its top-left at (x, y).
inline void Paint(Platform& platform, int x, int y, const std::vector<std::string>& art) {
  for (std::size_t row = 0; row < art.size(); ++row) {
    for (std::size_t column = 0; column < art[row].size(); ++column) {
      platform.PutPixel(x + static_cast<int>(column), y + static_cast<int>(row),
                        ColourOf(art[row][column]));
    }
  }
}

// The w x h rectangle at (x, y) as art.
[[nodiscard]] inline std::vector<std::string> Capture(const Platform& platform, int x, int y, int w,
                                                      int h) {
  std::vector<std::string> art;
  for (int row = 0; row < h; ++row) {
    std::string line;
    for (int column = 0; column < w; ++column) {
      line += CharOf(platform.GetPixel(x + column, y + row));
    }
    art.push_back(line);
  }
  return art;
}

}  // namespace morvane::testing
