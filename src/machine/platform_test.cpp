// Random, keys and the drawing state of Platform, over a scripted host.
#include "machine/platform.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

TEST(PaletteTest, BackgroundUsesLowFourBits) {
  EXPECT_EQ(PaletteFor(1, 4)[0], kSixteenColours[4]);
  EXPECT_EQ(PaletteFor(1, 20)[0], kSixteenColours[4]);
  EXPECT_EQ(PaletteFor(1, 1)[1], kSixteenColours[3]);
  EXPECT_EQ(PaletteFor(1, 1)[3], kSixteenColours[7]);
}

}  // namespace
}  // namespace morvane
