// The 320 x 200 screen scaled to a picture of any size on the CPU, as the window's two passes do
// it on a graphics card: whole-number nearest-neighbour, then linear filtering down to the size.
#include "hosts/sdl/sharp_scaler.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

namespace morvane::sdl {
namespace {

constexpr std::uint32_t kOpaque = 0xFF000000u;

// a blended towards b by weight/256, each colour channel rounded to the nearest.
std::uint32_t Blend(std::uint32_t a, std::uint32_t b, std::uint32_t weight) {
  const std::uint32_t keep = 256 - weight;
  const std::uint32_t redBlue =
      (((a & 0xFF00FFu) * keep + (b & 0xFF00FFu) * weight + 0x800080u) >> 8) & 0xFF00FFu;
  const std::uint32_t green =
      (((a & 0x00FF00u) * keep + (b & 0x00FF00u) * weight + 0x008000u) >> 8) & 0x00FF00u;
  return kOpaque | redBlue | green;
}

}  // namespace

int SharpMultiple(int pictureLength, int screenLength) {
  return std::max(1, (pictureLength + screenLength - 1) / screenLength);
}

std::vector<SharpScaler::Tap> SharpScaler::Taps(int pictureLength, int screenLength) {
  // Linear filtering reads the blown-up screen at each picture pixel's centre, between the two
  // nearest blown-up pixels (the edge ones clamped); the weight is kept to 1/256 steps.
  const int multiple = SharpMultiple(pictureLength, screenLength);
  const int blownUp = screenLength * multiple;
  std::vector<Tap> taps(static_cast<std::size_t>(pictureLength));
  for (int i = 0; i < pictureLength; ++i) {
    const double at = (i + 0.5) * blownUp / pictureLength - 0.5;
    const double below = std::floor(at);
    auto weight = static_cast<std::uint32_t>(std::lround((at - below) * 256));
    const int near = std::clamp(static_cast<int>(below), 0, blownUp - 1);
    const int far = std::clamp(static_cast<int>(below) + 1, 0, blownUp - 1);
    Tap tap{static_cast<std::uint16_t>(near / multiple), static_cast<std::uint16_t>(far / multiple),
            weight};
    if (tap.weight == 256) tap = Tap{tap.second, tap.second, 0};
    if (tap.first == tap.second) tap.weight = 0;
    taps[static_cast<std::size_t>(i)] = tap;
  }
  return taps;
}

void SharpScaler::Prepare(int width, int height) {
  assert(width >= 1 && height >= 1);
  if (width == Width() && height == Height()) return;
  columns_ = Taps(width, kScreenWidth);
  rows_ = Taps(height, kScreenHeight);
  wideRows_.assign(static_cast<std::size_t>(width) * kScreenHeight, 0);
}

SharpScaler::Rows SharpScaler::RowsShowing(int firstScreenRow, int lastScreenRow) const {
  // Picture rows read screen rows in order, so those that show the band are one run.
  const auto within = [&](int screenRow) {
    return screenRow >= firstScreenRow && screenRow <= lastScreenRow;
  };
  Rows rows{Height(), Height()};
  for (int row = 0; row < Height(); ++row) {
    const Tap& tap = rows_[static_cast<std::size_t>(row)];
    if (tap.first > lastScreenRow) break;
    if (!within(tap.first) && !(tap.weight != 0 && within(tap.second))) continue;
    if (rows.first == Height()) rows.first = row;
    rows.end = row + 1;
  }
  if (rows.first == Height()) rows.end = Height();
  return rows;
}

void SharpScaler::Scale(const Framebuffer& screen, const std::array<std::uint32_t, 4>& colours,
                        Rows rows, std::uint32_t* pixels, int pitch) {
  assert(rows.first >= 0 && rows.first <= rows.end && rows.end <= Height());
  if (rows.first == rows.end) return;
  const auto width = static_cast<std::size_t>(Width());
  const std::array<std::uint32_t, 4> opaque = {kOpaque | colours[0], kOpaque | colours[1],
                                               kOpaque | colours[2], kOpaque | colours[3]};
  // Across first, once for each screen row the picture rows read; most picture rows are then a
  // copy of one of them.
  const std::size_t firstWide = rows_[static_cast<std::size_t>(rows.first)].first;
  const std::size_t lastWide = std::max(rows_[static_cast<std::size_t>(rows.end - 1)].first,
                                        rows_[static_cast<std::size_t>(rows.end - 1)].second);
  for (std::size_t y = firstWide; y <= lastWide; ++y) {
    const std::uint8_t* source = screen.Pixels().data() + y * kScreenWidth;
    std::uint32_t* wide = wideRows_.data() + y * width;
    for (std::size_t x = 0; x < width; ++x) {
      const Tap& tap = columns_[x];
      const std::uint32_t first = opaque[source[tap.first]];
      wide[x] = tap.weight == 0 ? first : Blend(first, opaque[source[tap.second]], tap.weight);
    }
  }
  auto* row = reinterpret_cast<std::uint8_t*>(pixels) + static_cast<std::ptrdiff_t>(rows.first) * pitch;
  for (int r = rows.first; r < rows.end; ++r, row += pitch) {
    const Tap& tap = rows_[static_cast<std::size_t>(r)];
    auto* out = reinterpret_cast<std::uint32_t*>(row);
    const std::uint32_t* first = wideRows_.data() + tap.first * width;
    if (tap.weight == 0) {
      std::memcpy(out, first, width * sizeof(std::uint32_t));
      continue;
    }
    const std::uint32_t* second = wideRows_.data() + tap.second * width;
    for (std::size_t x = 0; x < width; ++x) {
      out[x] = first[x] == second[x] ? first[x] : Blend(first[x], second[x], tap.weight);
    }
  }
}

}  // namespace morvane::sdl
