// The five target symbols: the designs of symbol_designs.h mapped onto the screen and drawn
// with lines, aspect-corrected circles and arcs, and flood fills bounded by colour 3.
#include "symbols/symbols.h"

#include <cassert>
#include <cmath>
#include <span>

#include "symbols/symbol_designs.h"

namespace morvane {
namespace {

using designs::DesignPoint;
using designs::PlacedPoint;

// Each Draw function builds a BoxMapping from its corner and scale, turns design coordinates into
// screen pixels through it, and hands them to the platform as lines, circles, arcs and fills.
// Outlines go down before their seeds are filled, because a fill stops only at border pixels
// already on the screen. The designs that are one polyline share DrawOutlined, while the diamond
// and the yin-yang have sequences of their own.
struct ScreenPoint {
  int x, y;
};

// Where a design point lands for a box at (x, y).
class BoxMapping {
 public:
  BoxMapping(int x, int y, double scale) : x_(x), y_(y), scale_(scale) {}

  // Only the offset inside the box is rounded, then added to the whole-number corner, so a symbol
  // keeps the same pixel shape wherever it is drawn. With x_ = 290 and scale 0.5, design x 25
  // lands on 290 + 13 = 303.
  [[nodiscard]] ScreenPoint Map(DesignPoint p) const {
    return {x_ + ScaleDesign(p.x, scale_), y_ + ScaleDesign(p.y, scale_)};
  }
  // The heart's seed, 24 with a shift of 1, lands at offset 25 at scale 1.0 and at 12 + 1 = 13 at
  // scale 0.5.
  [[nodiscard]] ScreenPoint Place(PlacedPoint p) const {
    const ScreenPoint mapped = Map(p.point);
    return {mapped.x + p.shiftX, mapped.y};
  }
  [[nodiscard]] int Radius(int r) const { return ScaleDesign(r, scale_); }

 private:
  int x_, y_;
  double scale_;
};

// Joins each point to the one before it and adds no closing line; a span of fewer than two points
// draws nothing.
void DrawPolyline(Platform& platform, const BoxMapping& box, std::span<const DesignPoint> points) {
  for (std::size_t i = 1; i < points.size(); ++i) {
    const ScreenPoint from = box.Map(points[i - 1]);
    const ScreenPoint to = box.Map(points[i]);
    platform.Line(from.x, from.y, to.x, to.y);
  }
}

void FillAt(Platform& platform, ScreenPoint seed) {
  platform.FloodFill(seed.x, seed.y, Platform::GetMaxColor());
}

void FillSeeds(Platform& platform, const BoxMapping& box, std::span<const PlacedPoint> seeds) {
  for (const PlacedPoint& seed : seeds) FillAt(platform, box.Place(seed));
}

void DrawOutlined(Platform& platform, int x, int y, double scale,
                  const designs::OutlineDesign& design) {
  const BoxMapping box(x, y, scale);
  DrawPolyline(platform, box, design.outline);
  FillSeeds(platform, box, design.seeds);
}

}  // namespace

int ScaleDesign(int coordinate, double scale) {
  assert(coordinate >= 0 && scale >= 0.0);
  // A plain cast would drop the half: 15 * 0.5 = 7.5 must give 8, not 7.
  return static_cast<int>(std::lround(static_cast<double>(coordinate) * scale));
}

void DrawClef(Platform& platform, int x, int y, double scale) {
  DrawOutlined(platform, x, y, scale, designs::kClef);
}

void DrawHeart(Platform& platform, int x, int y, double scale) {
  DrawOutlined(platform, x, y, scale, designs::kHeart);
}

void DrawYinYang(Platform& platform, int x, int y, double scale) {
  const BoxMapping box(x, y, scale);
  const ScreenPoint centre = box.Place(designs::kYinYangCentre);
  const ScreenPoint upperEye = box.Place(designs::kYinYangUpperEye);
  const ScreenPoint lowerEye = box.Place(designs::kYinYangLowerEye);
  const int divideRadius = box.Radius(designs::kYinYangDivideRadius);
  constexpr int reach = designs::kYinYangEyeBlockReach;

  platform.Circle(centre.x, centre.y, box.Radius(designs::kYinYangRadius));
  platform.Circle(upperEye.x, upperEye.y, box.Radius(designs::kYinYangEyeRadius));
  platform.Arc(upperEye.x, upperEye.y, designs::kUpperDivideFrom, designs::kUpperDivideTo,
               divideRadius);
  FillAt(platform, upperEye);

  // The lower eye is the filled upper eye carried over inverted, so it shows dark on the
  // filled side: it is taken before the fill below can reach it.
  Image eyeBlock(Platform::ImageSize(0, 0, 2 * reach, 2 * reach));
  // Both corners are included, so a reach of 2 takes offsets -2 to 2, matching the 0..4 rectangle
  // the buffer was sized for. The reach is not scaled.
  platform.GetImage(upperEye.x - reach, upperEye.y - reach, upperEye.x + reach, upperEye.y + reach,
                    eyeBlock);

  // Must precede the fill: with the upper arc it completes the divide that keeps the fill out of
  // the right-hand side.
  platform.Arc(lowerEye.x, lowerEye.y, designs::kLowerDivideFrom, designs::kLowerDivideTo,
               divideRadius);
  FillAt(platform, lowerEye);
  // Comes last because its inverted pixels of colour 3 would otherwise bound the fill started at
  // the same centre.
  platform.PutImage(lowerEye.x - reach, lowerEye.y - reach, eyeBlock, PutMode::Not);
}

void DrawClover(Platform& platform, int x, int y, double scale) {
  DrawOutlined(platform, x, y, scale, designs::kClover);
}

void DrawDiamond(Platform& platform, int x, int y, double scale) {
  const BoxMapping box(x, y, scale);
  for (const designs::DesignSegment& segment : designs::kDiamondSegments) {
    const ScreenPoint from = box.Map(segment.from);
    const ScreenPoint to = box.Map(segment.to);
    platform.Line(from.x, from.y, to.x, to.y);
  }
  FillSeeds(platform, box, designs::kDiamondSeeds);
}

void DrawSymbol(Platform& platform, int symbol, int x, int y, double scale) {
  // The cast checks no range: 0 or 6 matches no case and reaches the assert, and with NDEBUG
  // nothing is drawn.
  switch (static_cast<TargetSymbol>(symbol)) {
    case TargetSymbol::Clef:
      return DrawClef(platform, x, y, scale);
    case TargetSymbol::Heart:
      return DrawHeart(platform, x, y, scale);
    case TargetSymbol::YinYang:
      return DrawYinYang(platform, x, y, scale);
    case TargetSymbol::Clover:
      return DrawClover(platform, x, y, scale);
    case TargetSymbol::Diamond:
      return DrawDiamond(platform, x, y, scale);
  }
  assert(false && "symbol number outside 1..5");
}

void DrawSymbolBorder(Platform& platform) {
  platform.ClearDevice();
  // A half-size box spans offsets 0 to 25, so the column at x = 290 ends at 315 and the row at y =
  // 173 ends at 198, both on the screen.
  for (const designs::BorderPlace& place : designs::kBorderPlaces) {
    DrawSymbol(platform, place.symbol, place.x, place.y, designs::kBorderScale);
  }
}

}  // namespace morvane
