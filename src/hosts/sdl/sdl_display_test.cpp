// Where the 4:3 picture stands in a window of any shape.
#include "hosts/sdl/sdl_display.h"

#include <gtest/gtest.h>

namespace morvane::sdl {
namespace {

TEST(PictureRectTest, LargestFourByThreeCentredWithBarsOnTheSidesLeftOver) {
  // {window width, height, then the picture's left, top, width, height}, worked out by hand.
  const int cases[][6] = {
      {960, 720, 0, 0, 960, 720},         // 4:3 itself
      {320, 240, 0, 0, 320, 240},         // the smallest window
      {1000, 600, 100, 0, 800, 600},      // wider: bars left and right
      {1920, 1080, 240, 0, 1440, 1080},   // a wide screen
      {720, 900, 0, 180, 720, 540},       // taller: bars above and below
      {643, 482, 0, 0, 642, 482},         // a pixel too wide: cut down, no room for a bar
      {1280, 1024, 0, 32, 1280, 960},     // a 5:4 screen
  };
  for (const auto& c : cases) {
    const SDL_Rect rect = PictureRect(c[0], c[1]);
    EXPECT_EQ(rect.x, c[2]) << c[0] << "x" << c[1];
    EXPECT_EQ(rect.y, c[3]) << c[0] << "x" << c[1];
    EXPECT_EQ(rect.w, c[4]) << c[0] << "x" << c[1];
    EXPECT_EQ(rect.h, c[5]) << c[0] << "x" << c[1];
  }
}

}  // namespace
}  // namespace morvane::sdl
