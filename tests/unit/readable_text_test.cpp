// Texts a person must read at a glance, checked in the frames of whole sessions: the test
// screen's answer labels over their cells, and a typed record-file name whole on screen.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/palette.h"
#include "ui/text_styles.h"
#include "support/fake_host.h"
#include "support/png_reader.h"
#include "support/script_runner.h"

namespace morvane::testing {
namespace {

namespace fs = std::filesystem;

// Text is drawn in colour 3, light grey in the mode every fresh start uses.
constexpr Rgb kInk = kSixteenColours[7];

// A rectangle of a frame as rows of '#' (ink) and '.', for messages that show the fault.
std::vector<std::string> InkRows(const Picture& frame, int left, int top, int width, int height) {
  std::vector<std::string> rows;
  for (int y = top; y < top + height; ++y) {
    std::string row;
    for (int x = left; x < left + width; ++x) row += frame.At(x, y) == kInk ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

// The same rectangle of a glyph drawn alone in the small style with its corner at (0, 0).
std::vector<std::string> GlyphAlone(char c, int width, int height) {
  TestScreen screen;
  SmallText(screen.platform);
  screen.platform.MoveTo(0, 0);
  screen.platform.OutText(std::string(1, c));
  std::vector<std::string> rows;
  for (int y = 0; y < height; ++y) {
    std::string row;
    for (int x = 0; x < width; ++x) row += screen.platform.GetPixel(x, y) == 0 ? '.' : '#';
    rows.push_back(row);
  }
  return rows;
}

// The ink's leftmost and rightmost columns within the rows, or nothing.
struct Columns {
  int left, right;
};
std::optional<Columns> InkColumns(const std::vector<std::string>& rows) {
  std::optional<Columns> ink;
  for (const std::string& row : rows) {
    for (int x = 0; x < static_cast<int>(row.size()); ++x) {
      if (row[static_cast<std::size_t>(x)] != '#') continue;
      if (!ink) ink = Columns{x, x};
      ink->left = std::min(ink->left, x);
      ink->right = std::max(ink->right, x);
    }
  }
  return ink;
}

std::string Joined(const std::vector<std::string>& rows) {
  std::string text;
  for (const std::string& row : rows) text += row + "\n";
  return text;
}

Picture Frame(const fs::path& frames, int number) {
  char name[16];
  std::snprintf(name, sizeof name, "%04d.png", number);
  const auto picture = ReadPng(frames / name);
  EXPECT_TRUE(picture) << name;
  return picture.value_or(Picture{});
}

// The answer row: cells between x = 40, 80, ..., 280, places 1 to 5 and then Q; the labels
// stand in the rows from 164 down to the small symbols at 172. Each cell holds its own label
// whole, near its left side, on the first trial's screen and on the next one, after the
// first answer key of the run.
TEST(AnswerLabelTest, EachLabelStandsWholeInsideItsOwnCell) {
  TempDir dir;
  const fs::path frames = dir.path() / "frames";
  const auto run = RunScript(dir.path(), {"--keys", "xT1", "--frames", frames.string()});
  ASSERT_EQ(run.exitCode, 3) << run.err;
  // Frames: the title's key, the menu's, the first trial's answer, the second trial's.
  for (const int number : {3, 4}) {
    const Picture frame = Frame(frames, number);
    ASSERT_EQ(frame.width, 320);
    const std::string_view labels = "12345Q";
    for (int cell = 1; cell <= 6; ++cell) {
      const char label = labels[static_cast<std::size_t>(cell - 1)];
      const int left = 40 * cell + 1;  // inside the frame lines
      const auto inside = InkRows(frame, left, 164, 39, 8);
      const auto ink = InkColumns(inside);
      ASSERT_TRUE(ink) << "frame " << number << ": no label in cell " << cell;
      // The glyph alone, cut to its own ink columns, must be what the cell shows.
      const auto alone = GlyphAlone(label, 12, 8);
      const auto glyphInk = InkColumns(alone);
      ASSERT_TRUE(glyphInk);
      const int width = glyphInk->right - glyphInk->left + 1;
      std::vector<std::string> shown, expected;
      const std::size_t rest = static_cast<std::size_t>(39 - ink->left);
      for (std::size_t y = 0; y < inside.size(); ++y) {
        shown.push_back(inside[y].substr(static_cast<std::size_t>(ink->left)));
        std::string row = alone[y].substr(static_cast<std::size_t>(glyphInk->left), static_cast<std::size_t>(width));
        row.resize(rest, '.');
        expected.push_back(row);
      }
      EXPECT_EQ(Joined(shown), Joined(expected))
          << "frame " << number << ", cell " << cell << " should show '" << label << "' whole";
      EXPECT_LE(ink->left, 12) << "frame " << number << ": '" << label << "' stands far from its cell's left side";
    }
  }
}

// The name entry writes a character every 6 px and its cursor erases 8 px from the next place
// on: every character it accepts must keep to its own 6 columns, or the next one cuts it. Each
// accepted character is typed in turn, seven to a name, and each cell of the frame before the
// eighth key must show its character exactly as drawn alone.
TEST(NameEntryTextTest, EveryAcceptedCharacterStaysWholeInItsCell) {
  const std::string accepted = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_()&^%$#@!{}";
  for (const char c : accepted) {
    const auto alone = GlyphAlone(c, 16, 10);
    const auto ink = InkColumns(alone);
    ASSERT_TRUE(ink) << "'" << c << "' draws nothing";
    EXPECT_LE(ink->right, 5) << "'" << c << "' is wider than its 6-px step:\n" << Joined(alone);
  }
  for (std::size_t first = 0; first < accepted.size(); first += 7) {
    const std::string name = accepted.substr(first, 7);
    std::string keys = "xCF";
    for (const char c : name) keys += c == '{' ? "{lbrace}" : c == '}' ? "{rbrace}" : std::string(1, c);
    TempDir dir;
    const fs::path frames = dir.path() / "frames";
    const auto run = RunScript(dir.path(), {"--keys", keys, "--frames", frames.string()});
    ASSERT_EQ(run.exitCode, 3) << run.err;
    // Frames: the title, the menu, the option, then one before each character of the name,
    // the last one waiting for the character after the name.
    const Picture frame = Frame(frames, 3 + static_cast<int>(name.size()) + 1);
    ASSERT_EQ(frame.width, 320);
    for (std::size_t i = 0; i < name.size(); ++i) {
      const int x = 120 + 6 * static_cast<int>(i);
      EXPECT_EQ(Joined(InkRows(frame, x, 180, 6, 10)), Joined(GlyphAlone(name[i], 6, 10)))
          << "'" << name[i] << "' typed as character " << i + 1 << " of \"" << name << "\"";
    }
  }
}

}  // namespace
}  // namespace morvane::testing
