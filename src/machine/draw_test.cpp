// Pixel tests of lines, aspect-corrected circles and arcs and the flood fill, ending with the
// whole yin-yang construction whose divide must close.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_host.h"
#include "support/pixel_art.h"

namespace morvane {
namespace {

using testing::Capture;
using DrawingFixture = testing::TestScreen;
using testing::Paint;
using Pixels = std::set<std::pair<int, int>>;

// Every pixel of the screen with colour 3.
Pixels LitPixels(const Platform& platform) {
  // Nothing in the line and circle tests sets a colour, so they rely on the fixture drawing in 3.
  // Pixels painted 1 or 2 by a fill stay out of the set, and a set compares regardless of drawing
  // order.
  Pixels lit;
  for (int y = 0; y <= Platform::GetMaxY(); ++y) {
    for (int x = 0; x <= Platform::GetMaxX(); ++x) {
      if (platform.GetPixel(x, y) == 3) lit.emplace(x, y);
    }
  }
  return lit;
}

// --- Lines ------------------------------------------------------------------------------------

// (0,0)-(5,2): the exact line has y = 0.4 x, rounded 0 0 1 1 2 2 with no ties to break.
const std::vector<std::pair<int, int>> kShallowLine = {{0, 0}, {1, 0}, {2, 1},
                                                       {3, 1}, {4, 2}, {5, 2}};

// One of the eight directions a line can take. The axes are swapped first and the signs applied
// afterwards, so signX and signY always speak of the screen and not of the unswapped line.
struct Octant {
  const char* name;
  bool swapAxes;
  int signX, signY;
};

class LineOctantTest : public ::testing::TestWithParam<Octant> {};

TEST_P(LineOctantTest, CoversTheRoundedPixelsBothWays) {
  const Octant octant = GetParam();
  // Maps a point of kShallowLine into the octant round (100, 100). For NorthEast, (5,2) is swapped
  // to (2,5) and then signed to (102, 95).
  const auto place = [&](std::pair<int, int> p) {
    auto [a, b] = p;
    if (octant.swapAxes) std::swap(a, b);
    return std::pair{100 + octant.signX * a, 100 + octant.signY * b};
  };
  Pixels expected;
  for (const auto& p : kShallowLine) expected.insert(place(p));
  const auto [x1, y1] = place(kShallowLine.front());
  const auto [x2, y2] = place(kShallowLine.back());
  // A line must light the same pixels from either end. The sample slope allows this demand,
  // because its exact heights 0, 0.4, 0.8, 1.2, 1.6 and 2 leave no halfway case for the direction
  // to decide.
  for (const bool reversed : {false, true}) {
    // A fresh screen for each direction, otherwise pixels left by the forward line would hide gaps
    // in the reversed one.
    DrawingFixture f;
    if (reversed) {
      f.platform.Line(x2, y2, x1, y1);
    } else {
      f.platform.Line(x1, y1, x2, y2);
    }
    EXPECT_EQ(LitPixels(f.platform), expected) << (reversed ? "reversed" : "forward");
  }
}

// The name field becomes part of the test's name, so it must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    AllEight, LineOctantTest,
    ::testing::Values(Octant{"EastNorth", false, 1, -1}, Octant{"EastSouth", false, 1, 1},
                    Octant{"WestNorth", false, -1, -1}, Octant{"WestSouth", false, -1, 1},
                    Octant{"NorthEast", true, 1, -1}, Octant{"SouthEast", true, 1, 1},
                    Octant{"NorthWest", true, -1, -1}, Octant{"SouthWest", true, -1, 1}),
    [](const ::testing::TestParamInfo<Octant>& octant) { return octant.param.name; });

TEST(LineTest, StraightLinesAndPointsIncludeBothEnds) {
  struct Case {
    int x1, y1, x2, y2;
    // In the art '.' stands for colour 0 and '#' for colour 3.
    std::vector<std::string> art;  // the 6 x 4 corner of the screen
  };
  // Both directions of a level and an upright line, a line whose ends coincide and must still
  // light one pixel, and the two diagonals.
  const std::vector<Case> cases = {
      {1, 1, 4, 1, {"......", ".####.", "......", "......"}},
      {4, 1, 1, 1, {"......", ".####.", "......", "......"}},
      {2, 0, 2, 3, {"..#...", "..#...", "..#...", "..#..."}},
      {2, 3, 2, 0, {"..#...", "..#...", "..#...", "..#..."}},
      {3, 2, 3, 2, {"......", "......", "...#..", "......"}},
      {0, 0, 3, 3, {"#.....", ".#....", "..#...", "...#.."}},
      {5, 0, 2, 3, {".....#", "....#.", "...#..", "..#..."}},
  };
  for (const Case& c : cases) {
    DrawingFixture f;
    f.platform.Line(c.x1, c.y1, c.x2, c.y2);
    EXPECT_EQ(Capture(f.platform, 0, 0, 6, 4), c.art)
        << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
    // Capture sees only the corner, so the count of lit pixels on the whole screen must equal the
    // number of '#' in the art. For the first case both are 4.
    std::size_t expectedCount = 0;
    for (const auto& row : c.art)
      expectedCount += static_cast<std::size_t>(std::count(row.begin(), row.end(), '#'));
    EXPECT_EQ(LitPixels(f.platform).size(), expectedCount) << "nothing drawn beyond the corner";
  }
}

TEST(LineTest, LinesLeavingTheScreenAreClipped) {
  DrawingFixture f;
  f.platform.Line(-10, 0, 3, 0);
  f.platform.Line(317, 199, 330, 199);
  // This line passes x = 4 at about y = -1.7 and meets row 0 only near x = 6, so it cannot light
  // (4,0). It leaves the bottom near x = 267, well away from the pixels checked in the corner.
  f.platform.Line(-20, -20, 400, 300);  // long, mostly off the screen
  const Pixels lit = LitPixels(f.platform);
  EXPECT_TRUE(lit.contains({0, 0}) && lit.contains({3, 0}) && !lit.contains({4, 0}));
  EXPECT_TRUE(lit.contains({317, 199}) && lit.contains({319, 199}));
}

// --- Circles and arcs -------------------------------------------------------------------------

struct Extent {
  // The bounds are inclusive: the outermost rows and columns that hold a pixel.
  int top, bottom, left, right;
};

Extent ExtentOf(const Pixels& pixels) {
  // The starting values lie beyond the screen on the wrong sides, so the first pixel replaces all
  // four. An empty set returns them unchanged, and a test that drew nothing fails on its expected
  // rows.
  Extent e{1000, -1000, 1000, -1000};
  for (const auto& [x, y] : pixels) {
    e.top = std::min(e.top, y);
    e.bottom = std::max(e.bottom, y);
    e.left = std::min(e.left, x);
    e.right = std::max(e.right, x);
  }
  return e;
}

TEST(CircleTest, VerticalRadiusIsCutForThePixelAspect) {
  struct Case {
    int radius;
    int verticalRadius;  // radius x 8333 / 10000, cut
  };
  // The product is cut, not rounded: 24 x 8333 = 199992 gives 19, although the true quotient is
  // almost 20. Radius 1 flattens to a single row, and radius 0 leaves just the centre pixel.
  const std::vector<Case> cases = {{24, 19}, {12, 9}, {6, 4},    {3, 2},  {2, 1},
                                   {1, 0},   {0, 0},  {100, 83}, {30, 24}};
  for (const Case& c : cases) {
    DrawingFixture f;
    f.platform.Circle(160, 100, c.radius);
    const Extent e = ExtentOf(LitPixels(f.platform));
    // Both ends are inclusive, so radius 24 must span rows 81 to 119 and columns 136 to 184.
    EXPECT_EQ(e.top, 100 - c.verticalRadius) << "radius " << c.radius;
    EXPECT_EQ(e.bottom, 100 + c.verticalRadius) << "radius " << c.radius;
    EXPECT_EQ(e.left, 160 - c.radius) << "radius " << c.radius;
    EXPECT_EQ(e.right, 160 + c.radius) << "radius " << c.radius;
  }
}

// Over a range of radii: every pixel lies on the exact ellipse within a pixel, and the curve is
// closed, so a fill from the centre paints the whole inside and nothing beyond the outline.
TEST(CircleTest, OutlineHugsTheEllipseAndHoldsAFill) {
  // Starting at 2 keeps ry at 1 or more, as radius 1 would give 0 and level divides by its square.
  // At 90 the ring checked below reaches rows 23 to 177 and columns 67 to 253, still on the
  // screen.
  for (int radius = 2; radius <= 90; ++radius) {
    DrawingFixture f;
    const int rx = radius;
    const int ry = radius * 8333 / 10000;
    f.platform.Circle(160, 100, radius);
    // The ellipse equation about the centre: below 1 is inside, 1 on the curve, above 1 outside.
    const auto level = [&](double dx, double dy) {
      return dx * dx / (rx * rx) + dy * dy / (ry * ry);
    };
    for (const auto& [x, y] : LitPixels(f.platform)) {
      const double dx = x - 160;
      const double dy = y - 100;
      // The exact curve passes within a pixel of the pixel's centre, across and down.
      const double nearest =
          level(std::max(std::abs(dx) - 1, 0.0), std::max(std::abs(dy) - 1, 0.0));
      // The nearest and farthest points of the pixel's neighbourhood must lie on opposite sides of
      // the curve. For radius 24 the pixel 24,0 gives about 0.92 and 1.09. Clamping at 0 in the
      // nearest point keeps a pixel on an axis from being carried across it.
      const double farthest = level(std::abs(dx) + 1, std::abs(dy) + 1);
      EXPECT_TRUE(nearest <= 1.0 && farthest >= 1.0)
          << "radius " << radius << " pixel " << dx << "," << dy;
    }
    // The fill paints 1 while the outline stays 3, so the border the fill must stop at is never
    // the colour being painted.
    f.platform.SetFillStyle(kSolidFill, 1);
    f.platform.FloodFill(160, 100, 3);
    // A leak would flood everything outside, so the ring round the outline shows it.
    for (int y = 100 - ry - 3; y <= 100 + ry + 3; ++y) {
      for (int x = 160 - rx - 3; x <= 160 + rx + 3; ++x) {
        const double dx = x - 160;
        const double dy = y - 100;
        const int colour = f.platform.GetPixel(x, y);
        // Only pixels whose whole neighbourhood is inside must be painted, and either 1 or 3 will
        // do, since the outline itself may come this close. At radius 2 no pixel qualifies, as
        // even the centre gives 0.25 + 1.
        if (level(std::abs(dx) + 1, std::abs(dy) + 1) < 1.0) {
          ASSERT_NE(colour, 0) << "unfilled inside, radius " << radius << " at " << dx << "," << dy;
        }
        // The mirror case: a pixel whose nearest point is still outside must have kept colour 0.
        // Pixels between the two tests belong to the curve and are not judged.
        if (level(std::max(std::abs(dx) - 1, 0.0), std::max(std::abs(dy) - 1, 0.0)) > 1.0) {
          ASSERT_EQ(colour, 0) << "fill leaked, radius " << radius << " at " << dx << "," << dy;
        }
      }
    }
  }
}

TEST(ArcTest, RunsCounterClockwiseFromStartToEnd) {
  const int cx = 160;
  const int cy = 100;
  DrawingFixture whole;
  whole.platform.Circle(cx, cy, 30);
  // The full circle serves as the reference, so an arc is required to light exactly the circle's
  // own pixels within its angles and not merely similar ones.
  const Pixels circle = LitPixels(whole.platform);

  struct Case {
    int from, to;
    // Chooses the circle pixels the arc should have. The comparisons include 0, so the pixels at
    // both end angles belong to the arc.
    bool (*keep)(int dx, int dy);  // dy counted down, as on the screen
  };
  // 0 points right, 90 up, 180 left and 270 down. An end below the start runs on through 0, so 270
  // to 90 is the right half, the same as -90 to 90. 0 to 360 must give the whole circle and not an
  // empty arc.
  const std::vector<Case> cases = {
      {90, 270, [](int dx, int) { return dx <= 0; }},
      {270, 90, [](int dx, int) { return dx >= 0; }},
      {-90, 90, [](int dx, int) { return dx >= 0; }},
      {0, 90, [](int dx, int dy) { return dx >= 0 && dy <= 0; }},
      {180, 0, [](int, int dy) { return dy >= 0; }},
      {0, 360, [](int, int) { return true; }},
  };
  for (const Case& c : cases) {
    Pixels expected;
    for (const auto& [x, y] : circle) {
      if (c.keep(x - cx, y - cy)) expected.emplace(x, y);
    }
    DrawingFixture f;
    f.platform.Arc(cx, cy, c.from, c.to, 30);
    EXPECT_EQ(LitPixels(f.platform), expected) << c.from << " to " << c.to;
  }
}

// --- Flood fill -------------------------------------------------------------------------------

TEST(FloodFillTest, PaintsTheFourConnectedRegionUpToTheBorder) {
  // The seed is a column and row within the art, counted from its top-left character.
  struct Case {
    const char* name;
    int seedX, seedY;
    std::vector<std::string> before, after;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"diagonal wall holds", 6, 1,
       {"########",
        "#...#..#",
        "#..#...#",
        "#.#..2.#",
        "##..#..#",
        "########"},
       {"########",
        "#...#11#",
        "#..#111#",
        "#.#1111#",
        "##11#11#",
        "########"}},
      {"old colours repainted, island kept", 1, 1,
       {"######",
        "#2..1#",
        "#.#..#",
        "#..2.#",
        "######"},
       {"######",
        "#1111#",
        "#1#11#",
        "#1111#",
        "######"}},
      {"seed on the border", 0, 0,
       {"####",
        "#..#",
        "####"},
       {"####",
        "#..#",
        "####"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    DrawingFixture f;
    // Placed away from the screen's edges so that there is empty screen all round for a leak to
    // show in.
    Paint(f.platform, 10, 10, c.before);
    f.platform.SetFillStyle(kSolidFill, 1);
    // Only colour 3 stops the fill. Pixels that are already 1, the paint colour, must not act as a
    // wall, and the diagonal of '#' must hold because the fill steps sideways and up or down but
    // never cornerwise.
    f.platform.FloodFill(10 + c.seedX, 10 + c.seedY, 3);
    // The first row gives the width, so all rows of one art must be equally long.
    const int w = static_cast<int>(c.before[0].size());
    const int h = static_cast<int>(c.before.size());
    EXPECT_EQ(Capture(f.platform, 10, 10, w, h), c.after) << c.name;
    // Nothing outside the fixture changed.
    EXPECT_EQ(Capture(f.platform, 9, 9, w + 2, 1),
              std::vector<std::string>{std::string(w + 2, '.')})
        << c.name;
    EXPECT_EQ(Capture(f.platform, 9, 10 + h, w + 2, 1),
              std::vector<std::string>{std::string(w + 2, '.')})
        << c.name;
  }
}

TEST(FloodFillTest, StopsAtTheScreenEdgesWithoutWrapping) {
  DrawingFixture f;
  // A wall over the full height cuts off columns 0 to 4. A fill that stepped left from column 0 by
  // pixel index would land in column 319 of the row above, which is why that column is checked for
  // 0.
  f.platform.Line(5, 0, 5, Platform::GetMaxY());
  f.platform.SetFillStyle(kSolidFill, 2);
  f.platform.FloodFill(0, 0, 3);
  for (int y = 0; y <= Platform::GetMaxY(); ++y) {
    ASSERT_EQ(f.platform.GetPixel(0, y), 2);
    ASSERT_EQ(f.platform.GetPixel(4, y), 2);
    ASSERT_EQ(f.platform.GetPixel(6, y), 0);
    ASSERT_EQ(f.platform.GetPixel(Platform::GetMaxX(), y), 0);
  }
}

TEST(FloodFillTest, SeedOffTheScreenFillsNothing) {
  DrawingFixture f;
  // One step beyond the left edge, then one row below the last row, 199. No fill style is set, and
  // the yin-yang tests show that the default paints 3, so LitPixels would reveal a fill.
  f.platform.FloodFill(-1, 10, 3);
  f.platform.FloodFill(10, 200, 3);
  EXPECT_TRUE(LitPixels(f.platform).empty());
}

// The hatch rows A5 D2 69 B4 5A 2D 96 4B, leftmost pixel in the top bit.
// clang-format off
const std::vector<std::string> kHatchTile = {
    "#.#..#.#",
    "##.#..#.",
    ".##.#..#",
    "#.##.#..",
    ".#.##.#.",
    "..#.##.#",
    "#..#.##.",
    ".#..#.##",
};
// clang-format on

bool HatchSetAt(int x, int y) {
  // The pattern repeats every 8 pixels from the screen's corner. Both coordinates must be 0 or
  // more, since a negative remainder would turn into a huge index. (14, 6) reads row 6, column 6,
  // which is set.
  return kHatchTile[static_cast<std::size_t>(y % 8)][static_cast<std::size_t>(x % 8)] == '#';
}

TEST(FloodFillTest, HatchIsAlignedToTheScreen) {
  // A box at an odd place over a mix of old colours; the hatch clears where its bits are clear.
  DrawingFixture f;
  // 13 and 5 are no multiples of 8, so a hatch counted from the box or the seed instead of the
  // screen would come out shifted.
  const int left = 13, top = 5, right = 40, bottom = 22;
  // Old pixels of colour 1 in column 17 on every third row from 6. The one at (17, 6) falls on a
  // clear bit of the hatch and must turn to 0 and not keep its 1.
  for (int y = top + 1; y < bottom; y += 3) f.platform.PutPixel(left + 4, y, 1);
  // Each side starts where the last one ended, so the corners are shared and the box is closed.
  f.platform.Line(left, top, right, top);
  f.platform.Line(right, top, right, bottom);
  f.platform.Line(right, bottom, left, bottom);
  f.platform.Line(left, bottom, left, top);
  f.platform.SetFillStyle(kBackSlashHatch, 2);
  f.platform.FloodFill(left + 1, top + 1, 3);
  for (int y = top + 1; y < bottom; ++y) {
    for (int x = left + 1; x < right; ++x) {
      ASSERT_EQ(f.platform.GetPixel(x, y), HatchSetAt(x, y) ? 2 : 0) << x << "," << y;
    }
  }
  EXPECT_EQ(f.platform.GetPixel(left - 1, top + 1), 0);
}

// The painted colour may be the border colour or the old one; the fill must still end, having
// painted each pixel of the region exactly as the style says.
TEST(FloodFillTest, EndsWhenThePaintMatchesBorderOrOldColour) {
  {
    DrawingFixture f;  // hatch in the border colour over the whole empty screen
    // Set bits turn into border colour as they are painted, while clear bits stay 0 and look
    // unvisited. Colour alone therefore cannot tell the fill where it has been, and the hatch's
    // own diagonals must not stop it.
    f.platform.SetFillStyle(kBackSlashHatch, 3);
    f.platform.FloodFill(160, 100, 3);
    for (int y = 0; y <= Platform::GetMaxY(); ++y) {
      for (int x = 0; x <= Platform::GetMaxX(); ++x) {
        ASSERT_EQ(f.platform.GetPixel(x, y), HatchSetAt(x, y) ? 3 : 0) << x << "," << y;
      }
    }
  }
  {
    DrawingFixture f;  // solid colour 0 over colour 0: nothing changes, but it must end
    f.platform.Line(0, 50, Platform::GetMaxX(), 50);
    // Painted pixels look just like unpainted ones here, so a fill that went by colour alone would
    // never run out of work.
    f.platform.SetFillStyle(kSolidFill, 0);
    f.platform.FloodFill(10, 10, 3);
    // Just the line across row 50 remains, one pixel for each of the 320 columns.
    EXPECT_EQ(LitPixels(f.platform).size(), 320u);
  }
}

// --- The yin-yang -----------------------------------------------------------------------------

int Round(double v) { return static_cast<int>(std::lround(v)); }

// Rows and columns are screen positions; outline, eye and bulge are horizontal radii, which Circle
// and Arc cut down vertically.
struct YinYangPoints {
  int cx;      // centre column of circle, eyes and arcs
  int cy;      // outline centre row
  int ey, ly;  // rows of the upper and lower arc centres
  int outline, eye, bulge;
};

// The values are listed in the order of the struct's fields. At scale 1 they are x+25, y+24, y+15,
// y+33, 24, 3 and 12. At 0.5 the halves round away from zero, so 7.5, 16.5 and 1.5 become 8, 17
// and 2.
YinYangPoints PointsFor(int x, int y, double scale) {
  return {x + 1 + Round(24 * scale), y + Round(24 * scale), y + Round(15 * scale),
          y + Round(33 * scale),     Round(24 * scale),     Round(3 * scale),
          Round(12 * scale)};
}

// The yin-yang construction, step by step as the symbol draws it.
void DrawYinYangSteps(Platform& platform, int x, int y, double scale) {
  const YinYangPoints p = PointsFor(x, y, scale);
  platform.Circle(p.cx, p.cy, p.outline);
  platform.Circle(p.cx, p.ey, p.eye);
  platform.Arc(p.cx, p.ey, 90, 270, p.bulge);
  // The seed is the eye's centre and the eye's circle is the border, so this fills the eye alone.
  platform.FloodFill(p.cx, p.ey, 3);
  // Room for 5 x 5 pixels, 29 bytes with the header, which is what the capture of two pixels
  // either side of the centre needs.
  Image eye(Platform::ImageSize(0, 0, 4, 4));
  // Taken after the fill, so that the copy holds a filled eye.
  platform.GetImage(p.cx - 2, p.ey - 2, p.cx + 2, p.ey + 2, eye);
  platform.Arc(p.cx, p.ly, 270, 90, p.bulge);
  // Needs both arcs in place: together they close the divide, and without the lower one the fill
  // would run into the right side.
  platform.FloodFill(p.cx, p.ly, 3);
  // Not writes 3 minus the captured colour, so the filled eye comes out dark. It has to follow the
  // fill, which starts at the same centre and would otherwise paint the dark eye over.
  platform.PutImage(p.cx - 2, p.ly - 2, eye, PutMode::Not);
}

TEST(YinYangTest, CurvesSpanTheirRowsAtFullSize) {
  const int x = 100, y = 50;
  struct Case {
    const char* name;
    void (*draw)(Platform&, int, int);
    int firstRow, lastRow;  // offsets from the box's top
  };
  // The rows follow from the cut radii: 24 becomes 19, giving 24 - 19 = 5 and 24 + 19 = 43, and 12
  // becomes 9, giving 15 ± 9 and 33 ± 9.
  const std::vector<Case> cases = {
      {"outline", [](Platform& p, int bx, int by) { p.Circle(bx + 25, by + 24, 24); }, 5, 43},
      {"upper arc", [](Platform& p, int bx, int by) { p.Arc(bx + 25, by + 15, 90, 270, 12); }, 6,
       24},
      {"lower arc", [](Platform& p, int bx, int by) { p.Arc(bx + 25, by + 33, 270, 90, 12); }, 24,
       42},
  };
  for (const Case& c : cases) {
    DrawingFixture f;
    c.draw(f.platform, x, y);
    const Extent e = ExtentOf(LitPixels(f.platform));
    EXPECT_EQ(e.top, y + c.firstRow) << c.name;
    EXPECT_EQ(e.bottom, y + c.lastRow) << c.name;
  }
  // The two arcs meet at the centre, and each ends right under or over the outline.
  DrawingFixture f;
  // The upper arc's last row, 15 + 9, equals the lower arc's first, 33 - 9, so they share row 24.
  // Their outer ends at 6 and 42 touch the outline's rows 5 and 43.
  f.platform.Arc(x + 25, y + 15, 90, 270, 12);
  f.platform.Arc(x + 25, y + 33, 270, 90, 12);
  const Pixels divide = LitPixels(f.platform);
  EXPECT_TRUE(divide.contains({x + 25, y + 6}));
  EXPECT_TRUE(divide.contains({x + 25, y + 24}));
  EXPECT_TRUE(divide.contains({x + 25, y + 42}));
}

// Inside or outside an ellipse by a margin of a pixel and a half in each direction, so that
// pixels the curve itself may take are left out of the judgement.
struct EllipseShape {
  // rx and ry must not be 0, because Level divides by their squares.
  double cx, cy, rx, ry;
  [[nodiscard]] double Level(double x, double y) const {
    return (x - cx) * (x - cx) / (rx * rx) + (y - cy) * (y - cy) / (ry * ry);
  }
  [[nodiscard]] bool ClearlyInside(int x, int y) const { return Extreme(x, y, true) < 1.0; }
  [[nodiscard]] bool ClearlyOutside(int x, int y) const { return Extreme(x, y, false) > 1.0; }

 private:
  // Samples nine points round the pixel and returns the largest or smallest level. With rx 24 and
  // ry 19, on the centre row, column 22 from the centre is clearly inside and 26 clearly outside,
  // while 23 to 25 are neither.
  [[nodiscard]] double Extreme(int x, int y, bool largest) const {
    double result = largest ? 0.0 : 1e9;
    for (double ox : {-1.5, 0.0, 1.5}) {
      for (double oy : {-1.5, 0.0, 1.5}) {
        const double level = Level(x + ox, y + oy);
        result = largest ? std::max(result, level) : std::min(result, level);
      }
    }
    return result;
  }
};

class YinYangFillTest : public ::testing::TestWithParam<double> {};

TEST_P(YinYangFillTest, FillsStayOnTheirSideAndTheLowerEyeIsTheInvertedUpperEye) {
  const double scale = GetParam();
  const int x = 60, y = 40;
  const YinYangPoints p = PointsFor(x, y, scale);
  // The division is done in whole numbers before the conversion, so 12 gives 9.0, the same cut
  // that Circle and Arc make.
  const auto ryOf = [](int r) { return static_cast<double>(r * 8333 / 10000); };
  const EllipseShape outline{double(p.cx), double(p.cy), double(p.outline), ryOf(p.outline)};
  const EllipseShape upper{double(p.cx), double(p.ey), double(p.bulge), ryOf(p.bulge)};
  const EllipseShape lower{double(p.cx), double(p.ly), double(p.bulge), ryOf(p.bulge)};
  // Leaves out a block round each eye, whose pixels do not follow the colour of their side. They
  // are compared separately at the end.
  const auto nearEye = [&](int px, int py) {
    return std::abs(px - p.cx) <= p.eye + 2 &&
           (std::abs(py - p.ey) <= 4 || std::abs(py - p.ly) <= 4);
  };

  DrawingFixture f;
  DrawYinYangSteps(f.platform, x, y, scale);

  // Counts of judged pixels, so the test cannot pass because every pixel was skipped.
  int filled = 0, dark = 0;
  for (int py = 0; py <= Platform::GetMaxY(); ++py) {
    for (int px = 0; px <= Platform::GetMaxX(); ++px) {
      const int colour = f.platform.GetPixel(px, py);
      if (outline.ClearlyOutside(px, py)) {
        ASSERT_EQ(colour, 0) << "outside the outline at " << px - x << "," << py - y;
        continue;
      }
      if (!outline.ClearlyInside(px, py) || nearEye(px, py)) continue;
      // The filled side takes in the whole lower bulge, even right of the centre column, but left
      // of that column it gives way to the upper bulge. A pixel 8 columns right of the lower arc
      // centre at full size must be filled.
      const bool leftSide =
          lower.ClearlyInside(px, py) || (px < p.cx && upper.ClearlyOutside(px, py));
      // The same rule with the bulges exchanged. A pixel that fits neither side lies too near the
      // divide to be judged.
      const bool rightSide =
          upper.ClearlyInside(px, py) || (px > p.cx && lower.ClearlyOutside(px, py));
      if (leftSide) {
        ASSERT_EQ(colour, 3) << "unfilled on the filled side at " << px - x << "," << py - y;
        ++filled;
      } else if (rightSide) {
        ASSERT_EQ(colour, 0) << "fill crossed the divide at " << px - x << "," << py - y;
        ++dark;
      }
    }
  }
  EXPECT_GT(filled, 0);
  EXPECT_GT(dark, 0);

  const auto upperEye = Capture(f.platform, p.cx - 2, p.ey - 2, 5, 5);
  const auto lowerEye = Capture(f.platform, p.cx - 2, p.ly - 2, 5, 5);
  // The inversion check alone would also accept an empty upper eye over a filled lower one, so the
  // centre is pinned first.
  EXPECT_EQ(upperEye[2][2], '#') << "upper eye filled";
  std::vector<std::string> inverted = upperEye;
  for (auto& row : inverted) {
    // Does on the art what PutMode::Not does on pixels: '#' becomes '.', 1 becomes 2, and the
    // reverse.
    for (char& c : row) c = testing::CharOf(3 - testing::ColourOf(c));
  }
  EXPECT_EQ(lowerEye, inverted);
}

INSTANTIATE_TEST_SUITE_P(CardAndBorderSizes, YinYangFillTest, ::testing::Values(1.0, 0.5),
                         [](const ::testing::TestParamInfo<double>& size) {
                           // 1.0 is exact in binary, so == is reliable. A third size would need
                           // its own name here, since test names must not repeat.
                           return size.param == 1.0 ? std::string("FullSize")
                                                    : std::string("HalfSize");
                         });

}  // namespace
}  // namespace morvane
