// Reading PNG pictures back in tests: the frames and screenshots morvane-script writes.
// Decoded independently of the writer, through libpng's simplified reading interface.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "machine/palette.h"

namespace morvane::testing {

struct Picture {
  int width = 0, height = 0;
  bool rgb = false;  // stored as 8-bit RGB without alpha
  std::vector<Rgb> pixels;  // row by row, top first

  [[nodiscard]] Rgb At(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
};

// Decodes the PNG at `file`; nothing when it is missing or not a readable PNG.
[[nodiscard]] std::optional<Picture> ReadPng(const std::filesystem::path& file);

}  // namespace morvane::testing
