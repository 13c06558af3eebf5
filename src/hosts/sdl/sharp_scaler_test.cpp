// The CPU's sharp scaling against the linear filter's definition (OpenGL's: a sample at each
// pixel centre, between the two nearest texels, edges clamped), worked by hand and by a model.
#include "hosts/sdl/sharp_scaler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace morvane::sdl {
namespace {

constexpr std::uint32_t kSentinel = 0x12345678u;
constexpr std::array<std::uint32_t, 4> kGreys = {0x000000u, 0x555555u, 0xAAAAAAu, 0xFFFFFFu};

std::uint32_t Grey(std::uint8_t level) { return 0xFF000000u | level * 0x010101u; }

struct Picture {
  int width, height;
  std::vector<std::uint32_t> pixels;
  [[nodiscard]] std::uint32_t At(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * width + x];
  }
};

Picture ScaleAll(const Framebuffer& screen, int width, int height,
                 const std::array<std::uint32_t, 4>& colours = kGreys) {
  SharpScaler scaler;
  scaler.Prepare(width, height);
  Picture picture{width, height,
                  std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, kSentinel)};
  scaler.Scale(screen, colours, {0, height}, picture.pixels.data(), width * 4);
  return picture;
}

Framebuffer RandomScreen(unsigned seed) {
  std::mt19937 random(seed);
  Framebuffer screen;
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) screen.Set(x, y, static_cast<std::uint8_t>(random() % 4));
  }
  return screen;
}

// Rows alternating colour 0 (black) and colour 3 (white), even rows black.
Framebuffer StripedScreen() {
  Framebuffer screen;
  for (int y = 1; y < kScreenHeight; y += 2) {
    for (int x = 0; x < kScreenWidth; ++x) screen.Set(x, y, 3);
  }
  return screen;
}

TEST(SharpMultipleTest, FirstWholeMultipleThatReachesThePicture) {
  const int cases[][3] = {{320, 320, 1}, {1, 320, 1},   {640, 320, 2},  {641, 320, 3},
                          {960, 320, 3}, {961, 320, 4}, {480, 200, 3},  {1440, 200, 8}};
  for (const auto& c : cases) EXPECT_EQ(SharpMultiple(c[0], c[1]), c[2]) << c[0] << "/" << c[1];
}

TEST(SharpScalerTest, WholeMultiplesAreBlocksOfOneColour) {
  // 1600 x 1200 is 5 x 6 of the screen: every sample falls on a texel centre.
  const Framebuffer screen = RandomScreen(1);
  const Picture picture = ScaleAll(screen, 1600, 1200);
  int wrong = 0;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      wrong += picture.At(x, y) != (0xFF000000u | kGreys[screen.At(x / 5, y / 6)]);
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(SharpScalerTest, RowsBetweenTwoScreenRowsBlendAsTheFilterDoes) {
  // 480 rows from 200 blown up 3 times: row j samples texel 1.25 j + 0.125 of 600, so rows 0 to 7
  // read screen rows 0, 0, 0|1 at 0.625, 1, 1|2 at 0.125, 2, 2, 2|3 at 0.875.
  const Picture picture = ScaleAll(StripedScreen(), 640, 480);
  const std::uint8_t expected[8] = {0, 0, 159, 255, 223, 0, 0, 223};
  for (int y = 0; y < 8; ++y) {
    for (const int x : {0, 1, 320, 639}) {
      EXPECT_EQ(picture.At(x, y), Grey(expected[y])) << "row " << y << ", column " << x;
    }
  }
}

TEST(SharpScalerTest, ColumnsBetweenTwoScreenColumnsBlendAsTheFilterDoes) {
  // 400 columns from 320 blown up twice: column i samples texel 1.6 i + 0.3 of 640, so columns
  // 0 to 4 read screen columns 0, 0|1 at 0.9, 1|2 at 0.5, 2|3 at 0.1 and 3.
  Framebuffer screen;
  for (int y = 0; y < kScreenHeight; ++y) screen.Set(1, y, 3);  // column 1 white
  const Picture picture = ScaleAll(screen, 400, 300);
  // 0.9 is kept as 230/256, which gives 229.1 of 255; a half gives 127.5, rounded up.
  const std::uint8_t expected[5] = {0, 229, 128, 0, 0};
  for (int x = 0; x < 5; ++x) EXPECT_EQ(picture.At(x, 150), Grey(expected[x])) << "column " << x;
}

TEST(SharpScalerTest, MatchesAPlainModelOfBothPassesAtOddSizes) {
  // The model: blow up by whole numbers into a real image, then sample it bilinearly in
  // floating point. The scaler may differ by rounding only.
  const Framebuffer screen = RandomScreen(7);
  const std::array<std::uint32_t, 4> colours = {0x0000AAu, 0x55FFFFu, 0xFF55FFu, 0xAAAAAAu};
  for (const auto& [width, height] : {std::pair{643, 482}, {1111, 833}, {1920, 1440}, {333, 250}}) {
    const Picture picture = ScaleAll(screen, width, height, colours);
    const int mx = SharpMultiple(width, kScreenWidth), my = SharpMultiple(height, kScreenHeight);
    const int bigW = kScreenWidth * mx, bigH = kScreenHeight * my;
    const auto texel = [&](int x, int y, int shift) {
      x = std::clamp(x, 0, bigW - 1);
      y = std::clamp(y, 0, bigH - 1);
      return static_cast<double>((colours[screen.At(x / mx, y / my)] >> shift) & 0xFF);
    };
    int worst = 0;
    for (int y = 0; y < height; ++y) {
      const double v = (y + 0.5) * bigH / height - 0.5;
      const int y0 = static_cast<int>(std::floor(v));
      const double fy = v - y0;
      for (int x = 0; x < width; ++x) {
        const double u = (x + 0.5) * bigW / width - 0.5;
        const int x0 = static_cast<int>(std::floor(u));
        const double fx = u - x0;
        for (const int shift : {0, 8, 16}) {
          const double top = texel(x0, y0, shift) * (1 - fx) + texel(x0 + 1, y0, shift) * fx;
          const double bottom =
              texel(x0, y0 + 1, shift) * (1 - fx) + texel(x0 + 1, y0 + 1, shift) * fx;
          const double want = top * (1 - fy) + bottom * fy;
          const auto got = static_cast<double>((picture.At(x, y) >> shift) & 0xFF);
          worst = std::max(worst, static_cast<int>(std::ceil(std::abs(got - want))));
        }
      }
    }
    EXPECT_LE(worst, 2) << width << "x" << height;
  }
}

TEST(SharpScalerTest, RedrawsOnlyTheRowsThatShowAChangedBand) {
  SharpScaler scaler;
  scaler.Prepare(640, 480);
  // From the row table above: screen row 1 shows in picture rows 2 (blended), 3 and 4 (blended).
  const SharpScaler::Rows one = scaler.RowsShowing(1, 1);
  EXPECT_EQ(one.first, 2);
  EXPECT_EQ(one.end, 5);
  const SharpScaler::Rows all = scaler.RowsShowing(0, kScreenHeight - 1);
  EXPECT_EQ(all.first, 0);
  EXPECT_EQ(all.end, 480);

  std::vector<std::uint32_t> pixels(640u * 480u, kSentinel);
  scaler.Scale(StripedScreen(), kGreys, one, pixels.data(), 640 * 4);
  for (int y = 0; y < 480; ++y) {
    const bool inside = y >= one.first && y < one.end;
    EXPECT_EQ(pixels[static_cast<std::size_t>(y) * 640 + 100] == kSentinel, !inside) << "row " << y;
  }
  EXPECT_EQ(pixels[3u * 640u + 100u], Grey(255));
}

}  // namespace
}  // namespace morvane::sdl
