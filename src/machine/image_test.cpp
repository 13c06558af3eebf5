// Capturing and putting back images: the five put modes on colour numbers, the edge rules and
// the put event, and round trips through GetImage and PutImage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_host.h"
#include "support/pixel_art.h"

namespace morvane {
namespace {

using testing::Capture;
using DrawingFixture = testing::TestScreen;
using testing::Paint;

// Image colours run 0..3 across, screen colours 0..3 down: each mode's table is its truth table.
TEST(PutImageTest, ModesCombineColourNumbers) {
  struct Case {
    PutMode mode;
    // The row is the old screen colour and the column the image colour. In Xor, row 2, column 3 is
    // 2 ^ 3 = 1.
    std::vector<std::string> result;
  };
  const std::vector<Case> cases = {
      {PutMode::Copy, {".12#", ".12#", ".12#", ".12#"}},
      {PutMode::Xor, {".12#", "1.#2", "2#.1", "#21."}},
      {PutMode::Or, {".12#", "11##", "2#2#", "####"}},
      {PutMode::And, {"....", ".1.1", "..22", ".12#"}},
      {PutMode::Not, {"#21.", "#21.", "#21.", "#21."}},
  };
  for (const Case& c : cases) {
    DrawingFixture f;
    Paint(f.platform, 0, 0, {".12#"});
    // Room for 4 x 4 pixels, though only one row is captured. GetImage asks for enough capacity
    // and then sets the real size, here 4 x 1.
    Image image(Platform::ImageSize(0, 0, 3, 3));
    f.platform.GetImage(0, 0, 3, 0, image);
    Paint(f.platform, 50, 20, {"....", "1111", "2222", "####"});
    // The one-row image is put on each of the four screen colours in turn, which yields the whole
    // table.
    for (int row = 0; row < 4; ++row) f.platform.PutImage(50, 20 + row, image, c.mode);
    EXPECT_EQ(Capture(f.platform, 50, 20, 4, 4), c.result) << static_cast<int>(c.mode);
  }
}

TEST(PutImageTest, RefusedAtTheSidesAndTopCutAtTheBottom) {
  struct Case {
    int x, y;
    bool drawn;
    // The width limit is exact: 317 + 3 = 320 still fits and 318 is refused. At y = 199 only 200 -
    // 199 = 1 of the two rows is left.
    int rowsShown;
  };
  // A 3 x 2 image of colour 2.
  const std::vector<Case> cases = {
      {0, 0, true, 2},   {317, 0, true, 2},   {318, 0, false, 0},  {-1, 0, false, 0},
      {0, -1, false, 0}, {100, 198, true, 2}, {100, 199, true, 1},
  };
  for (const Case& c : cases) {
    DrawingFixture f;
    Paint(f.platform, 0, 0, {"222", "222"});
    Image image(Platform::ImageSize(0, 0, 2, 1));
    f.platform.GetImage(0, 0, 2, 1, image);
    // Wipes the source again, so that whatever is lit afterwards came from the put.
    Paint(f.platform, 0, 0, {"...", "..."});

    f.platform.PutImage(c.x, c.y, image, PutMode::Copy);

    int painted = 0;
    for (int y = 0; y <= Platform::GetMaxY(); ++y) {
      for (int x = 0; x <= Platform::GetMaxX(); ++x) {
        if (f.platform.GetPixel(x, y) == 0) continue;
        ++painted;
        EXPECT_TRUE(x >= c.x && x < c.x + 3 && y >= c.y && y < c.y + 2) << c.x << "," << c.y;
      }
    }
    EXPECT_EQ(painted, 3 * c.rowsShown) << c.x << "," << c.y;
    if (c.drawn) {
      // Position, width, height and mode, with Copy as 0. The height stays 2 even when the bottom
      // cuts a row, because the event is sent before the cut.
      const std::string put = "put " + std::to_string(c.x) + " " + std::to_string(c.y) + " 3 2 0";
      EXPECT_EQ(f.host.events, std::vector<std::string>{put}) << c.x << "," << c.y;
    } else {
      // A refused put returns before it traces anything.
      EXPECT_TRUE(f.host.events.empty()) << c.x << "," << c.y;
    }
  }
}

TEST(PutImageTest, EventCarriesTheMode) {
  DrawingFixture f;
  Image image(Platform::ImageSize(0, 0, 7, 9));
  // The rectangle differs from the one used for the size, but both are 8 x 10, which is all that
  // matters. Not is logged as 4 and And as 3.
  f.platform.GetImage(1, 1, 8, 10, image);
  f.platform.PutImage(30, 40, image, PutMode::Not);
  f.platform.PutImage(30, 40, image, PutMode::And);
  EXPECT_EQ(f.host.events, (std::vector<std::string>{"put 30 40 8 10 4", "put 30 40 8 10 3"}));
}

// A blank card put with AND at a card's corner clears exactly its 61 x 91 rectangle.
TEST(PutImageTest, BlankCardAndClearsOnlyItsRectangle) {
  DrawingFixture f;
  Image blank(Platform::ImageSize(0, 0, 60, 90));
  // Captured while the screen is still empty, so every pixel is 0 and And can only give 0.
  f.platform.GetImage(0, 0, 60, 90, blank);
  f.platform.SetFillStyle(kBackSlashHatch, 3);
  // No pixel has the border colour 2, so the fill reaches the whole screen.
  f.platform.FloodFill(0, 0, 2);  // hatch everywhere
  Image before(Platform::ImageSize(0, 0, 319, 199));
  f.platform.GetImage(0, 0, 319, 199, before);

  f.platform.PutImage(90, 70, blank, PutMode::And);

  for (int y = 0; y <= Platform::GetMaxY(); ++y) {
    for (int x = 0; x <= Platform::GetMaxX(); ++x) {
      // The last column and row are inclusive: 90 + 60 = 150 and 70 + 90 = 160.
      const bool inCard = x >= 90 && x <= 150 && y >= 70 && y <= 160;
      ASSERT_EQ(f.platform.GetPixel(x, y), inCard ? 0 : before.At(x, y)) << x << "," << y;
    }
  }
}

TEST(GetImageTest, RoundTripRestoresTheRectangle) {
  const std::vector<std::string> art = {
      "#..1.",
      ".2#..",
      "..#2#",
  };
  DrawingFixture f;
  // 315 + 5 = 320 and 197 + 3 = 200, so the art ends exactly at the last column and row.
  Paint(f.platform, 315, 197, art);  // the bottom-right corner of the screen
  Image image(Platform::ImageSize(315, 197, 319, 199));
  f.platform.GetImage(315, 197, 319, 199, image);
  EXPECT_EQ(image.Width(), 5);
  EXPECT_EQ(image.Height(), 3);

  f.platform.ClearDevice();
  f.platform.PutImage(7, 11, image, PutMode::Copy);
  EXPECT_EQ(Capture(f.platform, 7, 11, 5, 3), art);
  // The rows just above and below the image, one column wider on each side, must have stayed
  // empty.
  EXPECT_EQ(Capture(f.platform, 6, 10, 7, 1), std::vector<std::string>{"......."});
  EXPECT_EQ(Capture(f.platform, 6, 14, 7, 1), std::vector<std::string>{"......."});
}

TEST(GetImageTest, WholeScreenRoundTrip) {
  DrawingFixture f;
  f.platform.Circle(160, 100, 90);
  f.platform.Line(0, 0, 319, 199);
  f.platform.SetFillStyle(kBackSlashHatch, 2);
  f.platform.FloodFill(200, 100, 3);
  // A copy by value, since the clear below changes the live screen.
  const Framebuffer drawn = f.platform.Screen();
  Image screen(Platform::ImageSize(0, 0, 319, 199));
  f.platform.GetImage(0, 0, 319, 199, screen);
  f.platform.ClearDevice();
  // A full-width image at x = 0 exactly meets the limit of 320 and is accepted.
  f.platform.PutImage(0, 0, screen, PutMode::Copy);
  EXPECT_TRUE(f.platform.Screen() == drawn);
}

#ifndef NDEBUG
// The check is an assert, so the test exists only where asserts are compiled in. 4 x 4 pixels give
// 20 bytes while the 5 x 5 capture needs 29, and "Capacity" is matched against the text of the
// failed condition.
TEST(GetImageDeathTest, ImageTooSmallForTheRectangleIsAMistake) {
  DrawingFixture f;
  Image small(Platform::ImageSize(0, 0, 3, 3));
  EXPECT_DEATH(f.platform.GetImage(0, 0, 4, 4, small), "Capacity");
}
#endif

}  // namespace
}  // namespace morvane
