// Lines, aspect-corrected circles and arcs, and the flood fill, drawn pixel by pixel through
// PutPixel in the drawing colour and the current fill style.
#include <array>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <utility>
#include <vector>

#include "machine/platform.h"

namespace morvane {
namespace {

// The screen's pixels are taller than wide: a round circle is this much shorter in pixels
// down than across.
constexpr int kAspectNumerator = 8333;
constexpr int kAspectDenominator = 10000;

[[nodiscard]] constexpr int VerticalRadius(int radius) {
  return static_cast<int>(static_cast<std::int64_t>(radius) * kAspectNumerator /
                          kAspectDenominator);
}

// The back-slash hatch, rows top first, leftmost pixel in the top bit.
constexpr std::array<std::uint8_t, 8> kBackSlashHatchRows = {0xA5, 0xD2, 0x69, 0xB4,
                                                             0x5A, 0x2D, 0x96, 0x4B};

// Calls plot(dx, dy) for every pixel of the quarter ellipse with dx, dy >= 0 (dy counted up),
// from (0, ry) round to (rx, 0): the midpoint method, in integers, giving an 8-connected run.
// Much flatter ellipses than the screen's aspect gives could stop short of (rx, 0).
template <typename Plot>
void ForEachQuarterEllipsePixel(int rx, int ry, Plot plot) {
  if (ry == 0) {  // radius 0 or 1: a flat ellipse is a horizontal run
    for (int dx = 0; dx <= rx; ++dx) plot(dx, 0);
    return;
  }
  const std::int64_t rx2 = static_cast<std::int64_t>(rx) * rx;
  const std::int64_t ry2 = static_cast<std::int64_t>(ry) * ry;
  std::int64_t x = 0;
  std::int64_t y = ry;
  // Decision terms are kept four times over so that the half-pixel midpoints stay integral.
  // Upper part, where the curve is flatter than 45 degrees: step across, sometimes down.
  std::int64_t decision = 4 * ry2 - 4 * rx2 * ry + rx2;
  while (ry2 * x < rx2 * y) {
    plot(static_cast<int>(x), static_cast<int>(y));
    if (decision >= 0) {
      --y;
      decision -= 8 * rx2 * y;
    }
    ++x;
    decision += 4 * ry2 * (2 * x + 1);
  }
  // Lower part, steeper than 45 degrees: step down, sometimes across.
  decision = ry2 * (2 * x + 1) * (2 * x + 1) + 4 * rx2 * (y - 1) * (y - 1) - 4 * rx2 * ry2;
  while (y >= 0) {
    plot(static_cast<int>(x), static_cast<int>(y));
    if (decision <= 0) {
      ++x;
      decision += 8 * ry2 * x;
    }
    --y;
    decision += 4 * rx2 * (1 - 2 * y);
  }
}

// Degrees counter-clockwise from 3 o'clock of the pixel (dx, dy) from the centre (dy counted
// up), taken on the round circle the ellipse shows as. Pixels on the axes get exact angles so
// that arcs ending at 0, 90, 180 or 270 include their end pixels.
[[nodiscard]] double PixelAngle(int dx, int dy, int rx, int ry) {
  if (dy == 0) return dx >= 0 ? 0.0 : 180.0;
  if (dx == 0) return dy > 0 ? 90.0 : 270.0;
  const double across = static_cast<double>(dx) * ry;
  const double up = static_cast<double>(dy) * rx;
  const double degrees = std::atan2(up, across) * 180.0 / std::numbers::pi;
  return degrees < 0 ? degrees + 360.0 : degrees;
}

// The counter-clockwise sweep from startAngle to endAngle, both ends included.
class AngleRange {
 public:
  AngleRange(int startAngle, int endAngle)
      : start_(((startAngle % 360) + 360) % 360), sweep_(endAngle - startAngle) {
    while (sweep_ < 0) sweep_ += 360;
  }
  [[nodiscard]] bool Contains(double angle) const {
    if (sweep_ >= 360) return true;
    double offset = angle - start_;
    if (offset < 0) offset += 360.0;
    return offset <= sweep_;
  }

 private:
  int start_;
  int sweep_;
};

[[nodiscard]] std::uint8_t FillColourAt(const FillStyle& style, int screenX, int screenY) {
  if (style.pattern != kBackSlashHatch) return static_cast<std::uint8_t>(style.colour);
  const std::uint8_t row = kBackSlashHatchRows[static_cast<std::size_t>(screenY % 8)];
  const bool set = ((row >> (7 - screenX % 8)) & 1) != 0;
  return set ? static_cast<std::uint8_t>(style.colour) : std::uint8_t{0};
}

}  // namespace

void Platform::Line(int x1, int y1, int x2, int y2) {
  const int colour = GetMaxColor();
  if (y1 == y2) {
    if (x1 > x2) std::swap(x1, x2);
    for (int x = x1; x <= x2; ++x) PutPixel(x, y1, colour);
    return;
  }
  if (x1 == x2) {
    if (y1 > y2) std::swap(y1, y2);
    for (int y = y1; y <= y2; ++y) PutPixel(x1, y, colour);
    return;
  }
  // Bresenham along the longer axis, always from its lower end, so that a line and its reverse
  // cover the same pixels.
  const bool steep = std::abs(y2 - y1) > std::abs(x2 - x1);
  if (steep) {
    std::swap(x1, y1);
    std::swap(x2, y2);
  }
  if (x1 > x2) {
    std::swap(x1, x2);
    std::swap(y1, y2);
  }
  const int run = x2 - x1;
  const int rise = std::abs(y2 - y1);
  const int step = y1 < y2 ? 1 : -1;
  int error = 2 * rise - run;
  for (int x = x1, y = y1; x <= x2; ++x) {
    if (steep) {
      PutPixel(y, x, colour);
    } else {
      PutPixel(x, y, colour);
    }
    if (error > 0) {
      y += step;
      error -= 2 * run;
    }
    error += 2 * rise;
  }
}

void Platform::Circle(int x, int y, int radius) {
  assert(radius >= 0);
  DrawEllipseArc(x, y, 0, 360, radius, VerticalRadius(radius));
}

void Platform::Arc(int x, int y, int startAngle, int endAngle, int radius) {
  assert(radius >= 0);
  DrawEllipseArc(x, y, startAngle, endAngle, radius, VerticalRadius(radius));
}

void Platform::DrawEllipseArc(int cx, int cy, int startAngle, int endAngle, int rx, int ry) {
  const AngleRange range(startAngle, endAngle);
  const int colour = GetMaxColor();
  ForEachQuarterEllipsePixel(rx, ry, [&](int dx, int dy) {
    // The four mirror images; screen rows grow downwards, so "up" is minus.
    const std::array<std::pair<int, int>, 4> mirrors = {
        {{dx, dy}, {-dx, dy}, {-dx, -dy}, {dx, -dy}}};
    for (const auto& [mx, my] : mirrors) {
      if (range.Contains(PixelAngle(mx, my, rx, ry))) PutPixel(cx + mx, cy - my, colour);
    }
  });
}

void Platform::FloodFill(int x, int y, int border) {
  // The region is searched in screen coordinates, within the viewport when it clips.
  const int left = viewPort_.clip ? viewPort_.left : 0;
  const int top = viewPort_.clip ? viewPort_.top : 0;
  const int right = viewPort_.clip ? viewPort_.right : GetMaxX();
  const int bottom = viewPort_.clip ? viewPort_.bottom : GetMaxY();
  const auto inside = [&](int sx, int sy) {
    return sx >= left && sx <= right && sy >= top && sy <= bottom;
  };
  const int seedX = x + viewPort_.left;
  const int seedY = y + viewPort_.top;
  if (!inside(seedX, seedY) || screen_.At(seedX, seedY) == border) return;

  // Painted pixels may take the border colour or keep their old one, so the screen cannot tell
  // what is done: the mask does. Each pixel is marked when first queued and painted once.
  std::vector<std::uint8_t> queued(static_cast<std::size_t>(kScreenWidth) * kScreenHeight, 0);
  const auto index = [](int sx, int sy) {
    return static_cast<std::size_t>(sy) * kScreenWidth + static_cast<std::size_t>(sx);
  };
  std::vector<std::pair<int, int>> pending;
  pending.emplace_back(seedX, seedY);
  queued[index(seedX, seedY)] = 1;
  constexpr std::array<std::pair<int, int>, 4> kNeighbours = {{{1, 0}, {-1, 0}, {0, 1}, {0, -1}}};
  while (!pending.empty()) {
    const auto [sx, sy] = pending.back();
    pending.pop_back();
    for (const auto& [ox, oy] : kNeighbours) {
      const int nx = sx + ox;
      const int ny = sy + oy;
      if (!inside(nx, ny) || queued[index(nx, ny)] != 0 || screen_.At(nx, ny) == border) continue;
      queued[index(nx, ny)] = 1;
      pending.emplace_back(nx, ny);
    }
    PutPixel(sx - viewPort_.left, sy - viewPort_.top, FillColourAt(fillStyle_, sx, sy));
  }
}

}  // namespace morvane
