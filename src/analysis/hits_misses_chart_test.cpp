// The empty chart of the detailed analysis: its rulings, the symbol heads above the first
// table, its ten texts, and nothing in the cells or the places of the result blocks.
#include "analysis/hits_misses_chart.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_host.h"
#include "ui/text_styles.h"

namespace morvane {
namespace {

class HitsMissesChartTest : public ::testing::Test {
 protected:
  HitsMissesChartTest() {
    SmallText(platform_);
    platform_.PutPixel(300, 150, 3);  // left from an earlier screen: the chart clears it
    DrawHitsMissesChart(platform_);
  }

  [[nodiscard]] int InkIn(int left, int top, int right, int bottom) const {
    int count = 0;
    for (int y = top; y <= bottom; ++y) {
      for (int x = left; x <= right; ++x) count += platform_.GetPixel(x, y) != 0;
    }
    return count;
  }

  testing::TestScreen screen_;
  Platform& platform_ = screen_.platform;
};

TEST_F(HitsMissesChartTest, DrawsTheTwentyFiveRulings) {
  struct Ruling {
    int x1, y1, x2, y2;
  };
  // Each table's outline, inner lines and long right border, and the separator at y = 85.
  constexpr Ruling kRulings[] = {
      {50, 30, 250, 30},  {50, 50, 250, 50},   {50, 70, 250, 70},   {50, 30, 50, 70},
      {90, 30, 90, 70},   {130, 30, 130, 70},  {170, 30, 170, 70},  {210, 30, 210, 70},
      {250, 30, 250, 85}, {250, 85, 315, 85},  {50, 85, 250, 85},   {50, 105, 250, 105},
      {50, 125, 250, 125}, {50, 85, 50, 125},  {90, 85, 90, 125},   {130, 85, 130, 125},
      {170, 85, 170, 125}, {210, 85, 210, 125}, {250, 85, 250, 180}, {50, 145, 130, 145},
      {50, 165, 130, 165}, {50, 185, 130, 185}, {50, 145, 50, 185},  {90, 145, 90, 185},
      {130, 125, 130, 185},
  };
  for (const Ruling& r : kRulings) {
    const int length = (r.x2 - r.x1) + (r.y2 - r.y1) + 1;
    EXPECT_EQ(InkIn(r.x1, r.y1, r.x2, r.y2), length)
        << "(" << r.x1 << ", " << r.y1 << ") to (" << r.x2 << ", " << r.y2 << ")";
  }
}

TEST_F(HitsMissesChartTest, LeavesTheCellsAndTheResultPlacesEmpty) {
  constexpr int kTableTops[] = {30, 50, 85, 105};
  for (const int top : kTableTops) {
    for (int left = 50; left < 250; left += 40) {
      EXPECT_EQ(InkIn(left + 1, top + 1, left + 39, top + 19), 0) << "cell at " << left << ", " << top;
    }
  }
  for (const int top : {145, 165}) {
    for (const int left : {50, 90}) {
      EXPECT_EQ(InkIn(left + 1, top + 1, left + 39, top + 19), 0) << "cell at " << left << ", " << top;
    }
  }
  EXPECT_EQ(InkIn(251, 0, 319, 84), 0) << "first result block";
  EXPECT_EQ(InkIn(251, 86, 319, 185), 0) << "second result block";
  EXPECT_EQ(InkIn(131, 126, 249, 185), 0) << "third result block";
}

TEST_F(HitsMissesChartTest, HeadsTheFirstTableWithTheFiveSymbolsAtHalfSize) {
  for (int left = 50; left <= 210; left += 40) {
    EXPECT_GT(InkIn(left, 0, left + 25, 25), 0) << "symbol over column at " << left;
  }
  EXPECT_EQ(InkIn(0, 26, 319, 29), 0) << "between the heads and the table";
  EXPECT_EQ(InkIn(0, 0, 49, 29), 0) << "left of the heads";
}

TEST_F(HitsMissesChartTest, ClearsThenWritesItsTenTexts) {
  const std::vector<std::string> expected = {
      "clear",
      "text 10 33 Hits",
      "text 10 53 Misses",
      "text 10 88 Hits",
      "text 10 108 Misses",
      "text 10 145 Hits",
      "text 10 165 Misses",
      "text 50 74 Place 1   2      3      4      5",
      "text 45 126 Shorter Longer",
      "text 45 135 Times   Times",
      "text 0 190  Enter Q to QUIT and return to MENU",
  };
  // The symbols draw as they draw (the yin-yang puts an image); only clears and texts here.
  std::vector<std::string> drawn;
  for (const std::string& event : screen_.host.events) {
    if (event == "clear" || event.starts_with("text ")) drawn.push_back(event);
  }
  EXPECT_EQ(drawn, expected);
}

}  // namespace
}  // namespace morvane
