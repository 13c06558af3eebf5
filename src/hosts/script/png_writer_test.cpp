// The PNG writer: the file decodes to 320 x 200 RGB showing each index in its palette colour.
// Decoding goes through libpng's own reader, apart from the writing code.
#include "hosts/script/png_writer.h"

#include <gtest/gtest.h>

#include "support/png_reader.h"
#include "support/script_runner.h"

namespace morvane {
namespace {

TEST(PngWriterTest, EveryPixelShowsItsPaletteColour) {
  Framebuffer screen;
  // A small pattern over the whole screen: index = (x + 2y) mod 4.
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      screen.Set(x, y, static_cast<std::uint8_t>((x + 2 * y) % 4));
    }
  }
  const Palette palette = {Rgb{1, 2, 3}, Rgb{0x55, 0xFF, 0x55}, Rgb{0xFF, 0, 0x80},
                           Rgb{0xFF, 0xFF, 0xFF}};
  const testing::TempDir dir;
  ASSERT_TRUE(WritePng(dir.path() / "screen.png", screen, palette));

  const std::optional<testing::Picture> picture = testing::ReadPng(dir.path() / "screen.png");
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 320);
  EXPECT_EQ(picture->height, 200);
  EXPECT_TRUE(picture->rgb);
  int wrong = 0;
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      if (picture->At(x, y) != palette[static_cast<std::size_t>((x + 2 * y) % 4)]) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(PngWriterTest, ReplacesAnOldFileAndRefusesAPlaceItCannotWrite) {
  const testing::TempDir dir;
  const std::filesystem::path file = dir.path() / "screen.png";
  testing::WriteFile(file, std::string(100'000, 'x'));
  Framebuffer screen;
  ASSERT_TRUE(WritePng(file, screen, PaletteFor(1, 1)));
  const std::optional<testing::Picture> picture = testing::ReadPng(file);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->At(0, 0), (Rgb{0x00, 0x00, 0xAA}));

  EXPECT_FALSE(WritePng(dir.path() / "no-folder" / "screen.png", screen, PaletteFor(1, 0)));
  EXPECT_FALSE(WritePng(dir.path(), screen, PaletteFor(1, 0)));  // a folder, not a file
  EXPECT_FALSE(WritePng("/dev/full", screen, PaletteFor(1, 0)));
}

}  // namespace
}  // namespace morvane
