// The symbol designs on the screen: rounding of design points, every symbol staying in its box
// with its fills in place, and the yin-yang's closed divide and inverted lower eye.
#include "symbols/symbols.h"

#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_host.h"

namespace morvane {
namespace {

class SymbolTest : public ::testing::Test {
 protected:
  // Ink (colour 3) outside the rectangle [left, right] x [top, bottom].
  [[nodiscard]] int InkOutside(int left, int top, int right, int bottom) const {
    int count = 0;
    for (int y = 0; y < kScreenHeight; ++y) {
      for (int x = 0; x < kScreenWidth; ++x) {
        const bool inside = x >= left && x <= right && y >= top && y <= bottom;
        if (!inside && platform_.GetPixel(x, y) != 0) ++count;
      }
    }
    return count;
  }

  testing::TestScreen screen_;
  Platform& platform_ = screen_.platform;
};

TEST(ScaleDesignTest, RoundsHalvesAwayFromZero) {
  struct Case {
    int coordinate;
    double scale;
    int expected;
  };
  constexpr Case kCases[] = {
      {21, 0.5, 11}, {25, 0.5, 13}, {1, 0.5, 1},  {49, 0.5, 25}, {20, 0.5, 10},
      {0, 0.5, 0},   {3, 0.5, 2},   {24, 1.0, 24}, {49, 1.0, 49}, {0, 1.0, 0},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ScaleDesign(c.coordinate, c.scale), c.expected)
        << c.coordinate << " x " << c.scale;
  }
}

// Each symbol keeps to its box (0..49 at full size, 0..25 at half size) and each fill seed
// ends up inked: a fill that escaped its outline, or a seed that missed it, shows here.
TEST_F(SymbolTest, EverySymbolStaysInItsBoxWithItsFillsInPlace) {
  struct Case {
    int symbol;
    double scale;
    int boxSide;
    std::vector<std::pair<int, int>> seeds;  // design seeds as screen offsets from the box
  };
  const Case kCases[] = {
      {1, 1.0, 50, {{20, 42}}},
      {2, 1.0, 50, {{25, 24}}},
      {3, 1.0, 50, {{25, 15}}},  // L shows the dark lower eye, see below
      {4, 1.0, 50, {{11, 10}, {31, 10}, {11, 30}, {31, 30}}},
      {5, 1.0, 50, {{12, 15}, {40, 10}, {37, 18}}},
      {1, 0.5, 26, {{10, 21}}},
      {2, 0.5, 26, {{13, 12}}},
      {3, 0.5, 26, {{13, 8}}},
      {4, 0.5, 26, {{6, 5}, {16, 5}, {6, 15}, {16, 15}}},
      {5, 0.5, 26, {{6, 8}, {20, 5}, {19, 9}}},
  };
  constexpr int x = 101, y = 57;
  for (const Case& c : kCases) {
    platform_.ClearDevice();
    DrawSymbol(platform_, c.symbol, x, y, c.scale);
    SCOPED_TRACE(::testing::Message() << "symbol " << c.symbol << " at scale " << c.scale);
    EXPECT_EQ(InkOutside(x, y, x + c.boxSide - 1, y + c.boxSide - 1), 0);
    for (const auto& [dx, dy] : c.seeds) {
      EXPECT_EQ(platform_.GetPixel(x + dx, y + dy), 3) << "seed " << dx << "," << dy;
    }
  }
}

TEST_F(SymbolTest, YinYangFillStaysLeftOfTheDivideAndTheLowerEyeIsTheUpperInverted) {
  constexpr int x = 40, y = 30;
  DrawYinYang(platform_, x, y, 1.0);
  const int ex = x + 25, ey = y + 15;  // upper eye E
  const int lx = x + 25, ly = y + 33;  // lower eye L

  // Upper right and the upper bulge stay clear; lower left and the lower bulge are filled.
  EXPECT_EQ(platform_.GetPixel(x + 37, y + 14), 0) << "right of the upper bulge";
  EXPECT_EQ(platform_.GetPixel(x + 40, y + 26), 0) << "right, below the centre";
  EXPECT_EQ(platform_.GetPixel(x + 17, y + 15), 0) << "inside the upper bulge";
  EXPECT_EQ(platform_.GetPixel(x + 12, y + 33), 3) << "left, low";
  EXPECT_EQ(platform_.GetPixel(x + 10, y + 20), 3) << "left of the upper bulge";
  EXPECT_EQ(platform_.GetPixel(x + 33, y + 33), 3) << "inside the lower bulge";
  EXPECT_EQ(platform_.GetPixel(x + 2, y + 2), 0) << "outside the disc";

  EXPECT_EQ(platform_.GetPixel(ex, ey), 3) << "the upper eye is filled";
  for (int dy = -2; dy <= 2; ++dy) {
    for (int dx = -2; dx <= 2; ++dx) {
      EXPECT_EQ(platform_.GetPixel(lx + dx, ly + dy), 3 - platform_.GetPixel(ex + dx, ey + dy))
          << "eye block " << dx << "," << dy;
    }
  }
}

TEST_F(SymbolTest, BorderClearsTheScreenAndLeavesTheMiddleEmpty) {
  platform_.PutPixel(160, 100, 2);  // left over from an earlier screen
  DrawSymbolBorder(platform_);
  // Everything drawn lies in the border strips: top and bottom rows of boxes, side columns.
  int middleInk = 0;
  for (int y = 26; y < 173; ++y) {
    for (int x = 26; x < 290; ++x) middleInk += platform_.GetPixel(x, y) != 0;
  }
  EXPECT_EQ(middleInk, 0);
  for (const auto& [bx, by] : std::vector<std::pair<int, int>>{{0, 0}, {290, 0}, {290, 173},
                                                                {0, 173}, {0, 89}, {290, 89}}) {
    int ink = 0;
    for (int y = by; y < by + 26; ++y) {
      for (int x = bx; x < bx + 26; ++x) ink += platform_.GetPixel(x, y) == 3;
    }
    EXPECT_GT(ink, 20) << "a symbol in the box at " << bx << "," << by;
  }
}

}  // namespace
}  // namespace morvane
