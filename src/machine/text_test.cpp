// Text on screen: where glyphs land, how far the position moves, how big the two text styles
// are, that the screens' longest lines fit, and the text event a recording host is told.
#include "machine/platform.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_host.h"

#include "ui/text_styles.h"

namespace morvane {
namespace {

enum class Style { Large, Small };

struct Screen {
  Screen() {
    int driver = 1, mode = 1;
    platform.InitGraph(driver, mode, "");
  }
  void Select(Style style) {
    if (style == Style::Large) {
      LargeText(platform);
    } else {
      SmallText(platform);
    }
  }
  testing::FakeHost host;
  Platform platform{host};
};

// The smallest rectangle holding every lit pixel; nothing when the screen is blank.
struct Ink {
  int left, top, right, bottom;
};

std::optional<Ink> InkOf(const Platform& p) {
  std::optional<Ink> ink;
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      if (p.GetPixel(x, y) == 0) continue;
      if (!ink) {
        ink = Ink{x, y, x, y};
      } else {
        ink = Ink{std::min(ink->left, x), std::min(ink->top, y), std::max(ink->right, x), std::max(ink->bottom, y)};
      }
    }
  }
  return ink;
}

std::optional<Ink> InkOfText(Style style, int x, int y, std::string_view text) {
  Screen screen;
  screen.Select(style);
  screen.platform.MoveTo(x, y);
  screen.platform.OutText(text);
  return InkOf(screen.platform);
}

// Small at its own size, as its pixel hints draw it (tools/fontgen.cpp): 'I' a stem with
// serifs, 4 px advance; '-' a bar, 6 px; 'L' a stem and a foot, 6 px; each glyph's ink from its
// left edge and one blank column after it.
TEST(TextPlacementTest, SmallGlyphsLandWhereTheirStrokesSay) {
  Screen screen;
  screen.Select(Style::Small);
  screen.platform.MoveTo(0, 0);
  screen.platform.OutText("I-L");
  const std::vector<std::string> expected = {
      "###.......#......",  //
      ".#........#......",  //
      ".#........#......",  //
      ".#........#......",  //
      ".#..#####.#......",  //
      ".#........#......",  //
      "###.......#####..",  //
      ".................",  //
      ".................",  //
      ".................",
  };
  for (int y = 0; y < static_cast<int>(expected.size()); ++y) {
    std::string row;
    for (int x = 0; x < static_cast<int>(expected[0].size()); ++x) row += screen.platform.GetPixel(x, y) == 3 ? '#' : '.';
    EXPECT_EQ(row, expected[static_cast<std::size_t>(y)]) << "row " << y;
  }
  EXPECT_EQ(screen.platform.GetX(), 16);
}

// Every glyph stays right of and below the position and inside its line: 19 rows of a 20-px
// LargeText line, 9 rows of a 10-px SmallText line, so stacked lines never touch.
TEST(TextPlacementTest, EveryGlyphStaysInsideItsLine) {
  for (const auto& [style, lineHeight] : {std::pair{Style::Large, 19}, std::pair{Style::Small, 9}}) {
    for (char c = '!'; c <= '~'; ++c) {
      const auto ink = InkOfText(style, 100, 50, std::string(1, c));
      ASSERT_TRUE(ink) << "'" << c << "' draws nothing";
      EXPECT_GE(ink->left, 100) << "'" << c << "'";
      EXPECT_GE(ink->top, 50) << "'" << c << "'";
      EXPECT_LT(ink->bottom, 50 + lineHeight) << "'" << c << "'";
    }
  }
}

// The bar is the font's tallest glyph: it marks the line's top and bottom rows exactly.
TEST(TextPlacementTest, BarFillsTheLineFromItsTopRow) {
  for (const auto& [style, lineHeight] : {std::pair{Style::Large, 19}, std::pair{Style::Small, 9}}) {
    const auto ink = InkOfText(style, 40, 30, "|");
    ASSERT_TRUE(ink);
    EXPECT_EQ(ink->top, 30);
    EXPECT_EQ(ink->bottom, 30 + lineHeight - 1);
    EXPECT_EQ(ink->right - ink->left, 0) << "one column";
  }
}

// A glyph's ink never reaches past the start of the next glyph's place.
TEST(TextPlacementTest, GlyphsStayWithinTheirAdvance) {
  for (const Style style : {Style::Large, Style::Small}) {
    for (char c = '!'; c <= '~'; ++c) {
      Screen screen;
      screen.Select(style);
      const std::string glyph(1, c);
      const int advance = screen.platform.TextWidth(glyph);
      const auto ink = InkOfText(style, 0, 0, glyph);
      ASSERT_TRUE(ink);
      EXPECT_LE(ink->right, advance) << "'" << c << "' advances " << advance;
    }
  }
}

// The name entry writes one character every 6 px and erases 8 px from the next place on, so the
// letters and digits it can show must keep within 6 columns.
TEST(TextPlacementTest, NameCharactersFitTheEntryCells) {
  for (const char c : std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789")) {
    const auto ink = InkOfText(Style::Small, 120, 180, std::string(1, c));
    ASSERT_TRUE(ink);
    EXPECT_LE(ink->right, 125) << "'" << c << "'";
  }
}

// A repeated glyph looks the same wherever it falls along the line.
TEST(TextPlacementTest, EqualGlyphsDrawEqualPixels) {
  for (const Style style : {Style::Large, Style::Small}) {
    Screen screen;
    screen.Select(style);
    const int advance = screen.platform.TextWidth("e");
    screen.platform.MoveTo(3, 7);
    screen.platform.OutText("eeeeeeee");
    for (int k = 1; k < 8; ++k) {
      for (int y = 7; y < 7 + 19; ++y) {
        for (int x = 0; x < advance; ++x) {
          ASSERT_EQ(screen.platform.GetPixel(3 + x, y), screen.platform.GetPixel(3 + k * advance + x, y))
              << "copy " << k << " at (" << x << ", " << y - 7 << ")";
        }
      }
    }
  }
}

TEST(TextAdvanceTest, PositionMovesRightByTheWidth) {
  struct Case {
    Style style;
    std::string text;
  };
  const Case cases[] = {
      {Style::Large, "C Change defaults"},
      {Style::Large, "  Must be I C T A or Q  "},
      {Style::Small, "Do you want a Sound to tell when you're right?"},
      {Style::Small, "   "},
      {Style::Small, ""},
  };
  for (const Case& c : cases) {
    Screen screen;
    screen.Select(c.style);
    screen.platform.MoveTo(10, 60);
    const int width = screen.platform.TextWidth(c.text);
    screen.platform.OutText(c.text);
    EXPECT_EQ(screen.platform.GetX(), 10 + width) << c.text;
    EXPECT_EQ(screen.platform.GetY(), 60) << c.text;
    if (!c.text.empty()) {
      EXPECT_GT(width, 0) << c.text;
    }
    // Widths add up, so a text written in pieces ends where the whole would.
    const std::string_view whole(c.text);
    const std::size_t half = whole.size() / 2;
    EXPECT_EQ(width, screen.platform.TextWidth(whole.substr(0, half)) + screen.platform.TextWidth(whole.substr(half)));
  }
}

// The ruler "12345678" stands over the name entry's 6-px steps: Small digits advance exactly 6.
TEST(TextAdvanceTest, SmallDigitsAdvanceSixPixels) {
  Screen screen;
  screen.Select(Style::Small);
  EXPECT_EQ(screen.platform.TextWidth("12345678"), 48);
  EXPECT_EQ(screen.platform.TextWidth("0"), 6);
}

// The user size scales across and down on their own.
TEST(TextAdvanceTest, UserSizeScalesAcrossAndDownIndependently) {
  Screen screen;
  screen.platform.SetUserCharSize(2, 1, 1, 1);
  screen.platform.SetTextStyle(kSmallFont, 0, 0);
  EXPECT_EQ(screen.platform.TextWidth("12345678"), 96);
  screen.platform.SetUserCharSize(1, 1, 2, 1);
  screen.platform.SetTextStyle(kSmallFont, 0, 0);
  EXPECT_EQ(screen.platform.TextWidth("12345678"), 48);
  screen.platform.MoveTo(0, 0);
  screen.platform.OutText("|");
  const auto ink = InkOf(screen.platform);
  ASSERT_TRUE(ink);
  EXPECT_EQ(ink->bottom - ink->top + 1, 18);  // twice the 9 rows of SmallText, less the rounding
}

TEST(TextAdvanceTest, CharactersWithoutGlyphDrawAsBlanks) {
  Screen screen;
  screen.Select(Style::Small);
  const std::string odd = {'\t', '\x7f', static_cast<char>(0xE9)};
  EXPECT_EQ(screen.platform.TextWidth(odd), 3 * screen.platform.TextWidth(" "));
  screen.platform.OutText(odd);
  EXPECT_FALSE(InkOf(screen.platform));
}

// Average advance over the program's own texts, and the capitals' height.
TEST(TextSizeTest, StylesHaveTheirSizes) {
  struct Case {
    Style style;
    std::string_view sample;
    double lowest, highest;  // average advance, px
    int capitalRowsLow, capitalRowsHigh;
  };
  const Case cases[] = {
      {Style::Large, "C Color is S Sound Reinforcing  V Visual Reinforcing  T Type is F File of scores",
       10.0, 12.0, 13, 15},
      {Style::Small, "latter for a full analysis.  Each ASCII record    saves: the time, date, color", 5.0,
       6.5, 6, 7},
  };
  for (const Case& c : cases) {
    Screen screen;
    screen.Select(c.style);
    const double average = static_cast<double>(screen.platform.TextWidth(c.sample)) / static_cast<double>(c.sample.size());
    EXPECT_GE(average, c.lowest);
    EXPECT_LE(average, c.highest);
    const auto capital = InkOfText(c.style, 0, 0, "H");
    ASSERT_TRUE(capital);
    EXPECT_GE(capital->bottom - capital->top + 1, c.capitalRowsLow);
    EXPECT_LE(capital->bottom - capital->top + 1, c.capitalRowsHigh);
  }
}

// The longest lines of the screens, at their places: all of their ink on the 320-px screen.
TEST(TextSizeTest, LongestScreenLinesFit) {
  struct Case {
    Style style;
    int x;
    std::string_view text;
  };
  const Case cases[] = {
      {Style::Small, 0, " Enter Q to QUIT Analysis; enter M for MORE Analysis"},
      {Style::Small, 0, "Do you want a Sound to tell when you're right?"},
      {Style::Small, 0, "     Each trial is saved in full detail to be used  "},
      {Style::Small, 0, "of test, elapsed time in seconds, the image of the"},
      {Style::Small, 0, "     The analysis screen computes the probability,"},
      {Style::Small, 0, "You have been successful 65535 times; a  1.000 ratio"},
      {Style::Small, 0, "To have 65535 hits or more out of 65535 has a"},
      {Style::Small, 255, "X  = 33.333"},
      {Style::Small, 252, "Significance"},
      {Style::Large, 255, "MISS"},
      {Style::Large, 255, "NONE"},
      {Style::Large, 20, "  Must be I C T A or Q  "},
      {Style::Large, 20, "  Must be 1 2 3 4 5 or Q  "},
      {Style::Large, 20, "Disk problems writing file"},
      {Style::Large, 130, "CLARIVOYANCE"},
      {Style::Large, 130, "PRECOGNITION"},
      {Style::Large, 170, "Psi-missing"},
      {Style::Large, 50, "WWWWWWWW.ESP"},
  };
  for (const Case& c : cases) {
    const auto ink = InkOfText(c.style, c.x, 100, c.text);
    ASSERT_TRUE(ink);
    EXPECT_LT(ink->right, kScreenWidth - 1) << c.text;
  }
  // The sound and visual labels end before their values at x = 255.
  for (const std::string_view label : {"S Sound Reinforcing  ", "V Visual Reinforcing  "}) {
    const auto ink = InkOfText(Style::Large, 0, 20, label);
    ASSERT_TRUE(ink);
    EXPECT_LT(ink->right, 250) << label;
  }
}

// The default font, in force before any SetTextStyle: an 8 x 8 bitmap font at 8-px steps.
TEST(DefaultFontTest, TextAdvancesEightPixelsACharacter) {
  const struct {
    std::string_view text;
    int width;
  } cases[] = {{"Opening New File", 128}, {"Disk problems", 104}, {"Unable to write file!", 168}, {"", 0}};
  for (const auto& c : cases) {
    Screen screen;
    screen.platform.MoveTo(10, 40);
    EXPECT_EQ(screen.platform.TextWidth(c.text), c.width) << c.text;
    screen.platform.OutText(c.text);
    EXPECT_EQ(screen.platform.GetX(), 10 + c.width) << c.text;
    const auto ink = InkOf(screen.platform);
    if (c.text.empty()) continue;
    ASSERT_TRUE(ink) << c.text;
    EXPECT_GE(ink->left, 10);
    EXPECT_LT(ink->right, 10 + c.width);
    EXPECT_GE(ink->top, 40);
    EXPECT_LT(ink->bottom, 48);
  }
}

// Each glyph keeps to its own cell and leaves the cell's right column blank, so neighbours
// never touch; no two characters look alike ("s" is no "9", "D" no "O").
TEST(DefaultFontTest, EachCharacterHasItsOwnGlyphInsideItsCell) {
  std::vector<std::string> seen;
  for (char c = ' '; c <= '~'; ++c) {
    Screen screen;
    screen.platform.MoveTo(16, 24);
    screen.platform.OutText(std::string(1, c));
    std::string picture;
    for (int y = 16; y < 40; ++y) {
      for (int x = 8; x < 32; ++x) {
        const bool lit = screen.platform.GetPixel(x, y) != 0;
        picture += lit ? '#' : '.';
        if (lit) {
          EXPECT_TRUE(x >= 16 && x < 23 && y >= 24 && y < 32) << "'" << c << "' inks (" << x - 16 << ", " << y - 24 << ")";
        }
      }
    }
    EXPECT_EQ(picture.find('#') == std::string::npos, c == ' ') << "'" << c << "'";
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_NE(picture, seen[i]) << "'" << c << "' looks like '" << static_cast<char>(' ' + i) << "'";
    }
    seen.push_back(picture);
  }
  // Characters without a glyph draw as blanks.
  Screen screen;
  screen.platform.OutText(std::string{'\t', '\x7f', static_cast<char>(0xE9)});
  EXPECT_FALSE(InkOf(screen.platform));
  EXPECT_EQ(screen.platform.GetX(), 24);
}

// The text event tells where the ink fell, in columns from the position, before clipping.
TEST(TextTraceTest, EventCarriesTheInkColumns) {
  for (const Style style : {Style::Large, Style::Small}) {
    Screen screen;
    screen.Select(style);
    screen.platform.MoveTo(300, 10);
    screen.platform.OutText("WWW");
    ASSERT_EQ(screen.host.texts.size(), 1u);
    Screen whole;
    whole.Select(style);
    whole.platform.MoveTo(0, 10);
    whole.platform.OutText("WWW");
    const auto ink = InkOf(whole.platform);
    ASSERT_TRUE(ink);
    EXPECT_EQ(screen.host.inks[0].left, ink->left);
    EXPECT_EQ(screen.host.inks[0].right, ink->right);
  }
  Screen screen;
  screen.platform.OutText("   ");
  EXPECT_GT(screen.host.inks[0].left, screen.host.inks[0].right) << "blanks ink nothing";
}

TEST(TextClipTest, TextOffTheScreenIsCut) {
  Screen screen;
  screen.Select(Style::Large);
  screen.platform.MoveTo(290, 190);
  screen.platform.OutText("MORVANE");
  screen.platform.MoveTo(-30, -8);
  screen.platform.OutText("MORVANE");
  const auto ink = InkOf(screen.platform);
  ASSERT_TRUE(ink);
  EXPECT_EQ(ink->left, 0);
  EXPECT_EQ(ink->top, 0);
  EXPECT_EQ(screen.platform.GetX(), -30 + screen.platform.TextWidth("MORVANE"));
}

TEST(TextTraceTest, EventCarriesPositionBeforeDrawingAndTheWholeString) {
  Screen screen;
  screen.Select(Style::Large);
  screen.platform.MoveTo(20, 100);
  screen.platform.OutText("  Must be Q ");
  screen.platform.OutText("");
  ASSERT_EQ(screen.host.texts.size(), 2u);
  EXPECT_EQ(screen.host.texts[0].x, 20);
  EXPECT_EQ(screen.host.texts[0].y, 100);
  EXPECT_EQ(screen.host.texts[0].text, "  Must be Q ");
  EXPECT_EQ(screen.host.texts[1].x, 20 + screen.platform.TextWidth("  Must be Q "));
  EXPECT_EQ(screen.host.texts[1].text, "");
}

}  // namespace
}  // namespace morvane
