// Texts a person must read at a glance, checked in whole sessions: the test screen's answer
// labels over their cells, a typed record-file name whole on screen, and every text of every
// screen, with the widest values it can show, inside the screen's 320 columns.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/record_fixture.h"
#include "machine/palette.h"
#include "shell/program.h"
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

// --- Every text inside the screen ----------------------------------------------------------

// A recording host that keeps each text with where its ink fell, and can change the files
// just before it hands out a given key (counted from 0).
class InkHost : public FakeHost {
 public:
  struct Drawn {
    int x, y;
    std::string text;
    TextInk ink;
  };
  void Trace(const TraceEvent& event) override {
    FakeHost::Trace(event);
    if (event.kind == TraceKind::Text) drawn.push_back({event.args[0], event.args[1], std::string(event.text), event.ink});
  }
  std::uint8_t WaitKey() override {
    if (beforeKey && keysGiven == beforeKeyNumber) beforeKey();
    ++keysGiven;
    return FakeHost::WaitKey();
  }
  void Type(std::string_view text) { keys.insert(keys.end(), text.begin(), text.end()); }

  std::vector<Drawn> drawn;
  int keysGiven = 0;
  int beforeKeyNumber = -1;
  std::function<void()> beforeKey;
};

// Runs the whole program in the current folder until its keys run out or it ends.
void RunUntilKeysEnd(InkHost& host) {
  try {
    (void)RunProgram(host);
  } catch (const KeysExhausted&) {
  }
}

void ExpectInsideTheScreen(const InkHost& host, std::string_view session) {
  ASSERT_FALSE(host.drawn.empty()) << session;
  for (const InkHost::Drawn& text : host.drawn) {
    if (text.ink.left > text.ink.right) continue;
    EXPECT_GE(text.x + text.ink.left, 0) << session << ": \"" << text.text << "\" at (" << text.x << ", " << text.y << ")";
    EXPECT_LE(text.x + text.ink.right, 319)
        << session << ": \"" << text.text << "\" at (" << text.x << ", " << text.y << ") inks up to x "
        << text.x + text.ink.right;
  }
}

bool Drew(const InkHost& host, std::string_view text) {
  for (const InkHost::Drawn& drawn : host.drawn) {
    if (drawn.text == text) return true;
  }
  return false;
}

// `trials` record lines of which the first `hits` are hits: the hits on place 1 showing
// symbol 1 and answered at once, the misses on place 2 showing symbol 2 after 100 s, so every
// table of the detailed screen splits as far as it can and its X runs to five digits.
std::string SplitRecord(int trials, int hits) {
  std::string text;
  for (int i = 0; i < trials; ++i) text += (i < hits ? Record(1, 1, "12345", 0) : Record(3, 2, "12345", 100)) + "\r\n";
  return text;
}

// Every screen and every message reached by keys, each choice of each setting shown, and the
// record-file name of eight of each character the name entry accepts.
TEST(ScreenWidthTest, EveryTextOfEveryScreenStaysInsideTheScreen) {
  std::string keys = "x" "Z" "I" "x";  // title, menu notice, information
  // Change defaults takes one option a call until Q: each choice of each setting, the notices.
  keys += "C" "Z" "C91" "C2" "C3" "S91" "S2" "S3" "S4" "V91" "V2" "V3" "V4" "T91" "T2";
  keys += "F.\r";  // a refused character, then no name
  for (const char c : std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_()&^%$#@!{}")) {
    keys += "F" + std::string(8, c);
  }
  keys += "FWWWWWWWW" "Q";  // the widest name, saved
  keys += "A";                                      // its file is not found
  keys += "TZ12345Q";                               // a run with its notice
  keys += "AZMZQQ";                                 // both analyses with their notices
  keys += "Q";
  InTempDir dir;
  InkHost host;
  host.Type(keys);
  RunUntilKeysEnd(host);
  EXPECT_TRUE(Drew(host, "Opening New File"));
  EXPECT_TRUE(Drew(host, "WWWWWWWW.ESP"));
  EXPECT_TRUE(Drew(host, "Not a valid character"));
  EXPECT_TRUE(Drew(host, "  Must be Q "));
  ExpectInsideTheScreen(host, "every screen");
}

// The analyses of 65,535 trials: five-digit counts, and the X of each detailed table (Hits by
// place 1 against misses by place 2, all hits answered at once) past 1000; both verdicts.
TEST(ScreenWidthTest, AnalysesOfTheLargestRecordStayInsideTheScreen) {
  const struct {
    int hits;
    const char* verdict;
  } cases[] = {{32768, "ESP"}, {10000, "Psi-missing"}};
  for (const auto& c : cases) {
    InTempDir dir;
    WriteFile(dir.path() / "NONAME.ESP", SplitRecord(65535, c.hits));
    InkHost host;
    host.Type("xAMQQQ");
    RunUntilKeysEnd(host);
    EXPECT_TRUE(Drew(host, c.verdict)) << c.verdict;
    int wideX = 0;
    for (const InkHost::Drawn& text : host.drawn) {
      const bool detailed = text.x == 255 || text.x == 135;
      if (detailed && text.text.rfind("X  = ", 0) == 0 && text.text.find('.') >= 9) ++wideX;
    }
    EXPECT_EQ(wideX, 3) << "the detailed screen's X values have four digits or more before the point";
    ExpectInsideTheScreen(host, c.verdict);
  }
}

// The messages of files that cannot be used: the settings file a folder at the start, the
// record file a folder when a trial is written, the settings file a folder when saved.
TEST(ScreenWidthTest, FileMessagesStayInsideTheScreen) {
  const struct {
    const char* name;
    const char* keys;
    int folderBeforeKey;  // -1: from the start
    const char* folder;
    const char* message;
  } cases[] = {
      {"settings file a folder", "x", -1, "ESPPARAM.DAT", "Disk problems"},
      {"record file a folder", "xT1Q", -1, "NONAME.ESP", "  Disk Problems !"},
      {"settings save refused", "xCQQ", 2, "ESPPARAM.DAT", "Disk problems writing file"},
  };
  for (const auto& c : cases) {
    InTempDir dir;
    InkHost host;
    host.Type(c.keys);
    const fs::path folder = dir.path() / c.folder;
    if (c.folderBeforeKey < 0) {
      fs::create_directory(folder);
    } else {
      host.beforeKeyNumber = c.folderBeforeKey;
      host.beforeKey = [&] {
        fs::remove(folder);
        fs::create_directory(folder);
      };
    }
    RunUntilKeysEnd(host);
    EXPECT_TRUE(Drew(host, c.message)) << c.name;
    ExpectInsideTheScreen(host, c.name);
  }
}

}  // namespace
}  // namespace morvane::testing
