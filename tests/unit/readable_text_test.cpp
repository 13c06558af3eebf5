// Texts a person must read at a glance, checked in whole sessions: the test screen's answer
// labels over their cells, a typed record-file name whole on screen, every text of every
// screen, with the widest values it can show, inside the screen's 320 columns, and every text
// read back as written by an OCR engine (tesseract) from its pixels at four times their size.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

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
  // Each text with the first frame shown after it was drawn, when one was.
  void Present(const Framebuffer& screen, const Palette& palette) override {
    FakeHost::Present(screen, palette);
    if (shownIn.size() == drawn.size()) return;
    frames.push_back(screen);
    shownIn.resize(drawn.size(), frames.size() - 1);
  }
  std::uint8_t WaitKey() override {
    if (beforeKey && keysGiven == beforeKeyNumber) beforeKey();
    ++keysGiven;
    return FakeHost::WaitKey();
  }
  void Type(std::string_view text) { keys.insert(keys.end(), text.begin(), text.end()); }

  std::vector<Drawn> drawn;
  std::vector<Framebuffer> frames;
  std::vector<std::size_t> shownIn;  // frames[shownIn[i]] first showed drawn[i]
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

// --- Every text read back -------------------------------------------------------------------

// The three ways a screen writes: the default font (before any style), the small and the large
// style.
enum class Style { Default, Small, Large };

struct Ink {
  std::vector<std::pair<int, int>> pixels;
  int left = kScreenWidth, right = -1, top = kScreenHeight, bottom = -1;
};

// The pixels a text inks when drawn alone at its place in a style.
Ink DrawnAlone(Style style, const InkHost::Drawn& text) {
  TestScreen screen;
  if (style == Style::Small) SmallText(screen.platform);
  if (style == Style::Large) LargeText(screen.platform);
  screen.platform.MoveTo(text.x, text.y);
  screen.platform.OutText(text.text);
  Ink ink;
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      if (screen.platform.GetPixel(x, y) == 0) continue;
      ink.pixels.emplace_back(x, y);
      ink.left = std::min(ink.left, x);
      ink.right = std::max(ink.right, x);
      ink.top = std::min(ink.top, y);
      ink.bottom = std::max(ink.bottom, y);
    }
  }
  return ink;
}

// The style that drew a text: the one whose ink, drawn alone, spans the same columns and all
// stands in the frame that showed it; nothing when the text was covered before it was shown.
std::optional<Style> StyleThatDrew(const InkHost& host, std::size_t i) {
  const InkHost::Drawn& text = host.drawn[i];
  if (i >= host.shownIn.size()) return std::nullopt;
  const Framebuffer& frame = host.frames[host.shownIn[i]];
  for (const Style style : {Style::Default, Style::Small, Style::Large}) {
    const Ink ink = DrawnAlone(style, text);
    if (ink.pixels.empty() || ink.left != text.x + text.ink.left || ink.right != text.x + text.ink.right) continue;
    bool shown = true;
    for (const auto& [x, y] : ink.pixels) shown = shown && frame.At(x, y) == 3;
    if (shown) return style;
  }
  return std::nullopt;
}

// A text's pixels four times their size, dark on white with a margin, softened as a screen's
// filter softens enlarged pixels (a Gaussian of half a pixel), as an 8-bit PGM: the reader
// is made for smooth letters and takes hard steps for ink of their own.
constexpr int kOcrScale = 4;
constexpr int kOcrMargin = 6;
constexpr double kOcrSoftening = 2.0;  // in enlarged pixels
void WriteEnlarged(const Ink& ink, const fs::path& file) {
  const int width = (ink.right - ink.left + 1 + 2 * kOcrMargin) * kOcrScale;
  const int height = (ink.bottom - ink.top + 1 + 2 * kOcrMargin) * kOcrScale;
  const auto at = [width](int x, int y) { return static_cast<std::size_t>(y * width + x); };
  std::vector<double> light(static_cast<std::size_t>(width * height), 1.0);
  for (const auto& [x, y] : ink.pixels) {
    for (int dy = 0; dy < kOcrScale; ++dy) {
      for (int dx = 0; dx < kOcrScale; ++dx) {
        light[at((x - ink.left + kOcrMargin) * kOcrScale + dx, (y - ink.top + kOcrMargin) * kOcrScale + dy)] = 0.0;
      }
    }
  }
  const int radius = static_cast<int>(3 * kOcrSoftening);
  std::vector<double> kernel;
  double sum = 0;
  for (int i = -radius; i <= radius; ++i) {
    kernel.push_back(std::exp(-(i * i) / (2 * kOcrSoftening * kOcrSoftening)));
    sum += kernel.back();
  }
  for (double& weight : kernel) weight /= sum;
  // Across, then down; the margin is white, so the edges clamp to white.
  for (const bool across : {true, false}) {
    std::vector<double> soft(light.size(), 0.0);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        double value = 0;
        for (int i = -radius; i <= radius; ++i) {
          const int sx = across ? std::clamp(x + i, 0, width - 1) : x;
          const int sy = across ? y : std::clamp(y + i, 0, height - 1);
          value += kernel[static_cast<std::size_t>(i + radius)] * light[at(sx, sy)];
        }
        soft[at(x, y)] = value;
      }
    }
    light = std::move(soft);
  }
  std::string pixels(light.size(), '\0');
  for (std::size_t i = 0; i < light.size(); ++i) {
    pixels[i] = static_cast<char>(static_cast<unsigned char>(std::lround(255 * std::clamp(light[i], 0.0, 1.0))));
  }
  std::ofstream out(file, std::ios::binary);
  out << "P5\n" << width << " " << height << "\n255\n" << pixels;
}

// Blanks run together and trimmed: the reader reports a run of blanks as one. Its long dashes
// are the hyphen of a large style.
std::string Words(std::string_view text) {
  std::string words;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r') {
      if (!words.empty() && words.back() != ' ') words += ' ';
    } else if (text.substr(i, 3) == "\u2014" || text.substr(i, 3) == "\u2013") {
      words += '-';
      i += 2;
    } else {
      words += c;
    }
  }
  while (!words.empty() && words.back() == ' ') words.pop_back();
  return words;
}

// Whether the reader read the text as written: the same characters in the same order, and no
// blank where the text has none, so that a word read split ("H IT") is a misreading. Blanks
// the reader runs together ("M O R V A N E" as "MORVANE", "1 2" as "12") read as written:
// the letters are there, apart as drawn.
bool ReadsAsWritten(std::string_view written, std::string_view read) {
  const std::string text = Words(written), seen = Words(read);
  std::size_t t = 0;
  for (std::size_t s = 0; s < seen.size(); ++s) {
    if (seen[s] == ' ') {
      if (t >= text.size() || text[t] != ' ') return false;  // a blank the text lacks here
      ++t;
      continue;
    }
    if (t < text.size() && text[t] == ' ') ++t;  // a blank the reader left out
    if (t >= text.size() || text[t] != seen[s]) return false;
    ++t;
  }
  return t == text.size();
}

TEST(ReadBackTest, ReadingMatchesLettersAndBlanksAsDrawn) {
  const struct {
    const char* written;
    const char* read;
    bool same;
  } cases[] = {
      {"HIT", "HIT", true},          {"HIT", "H IT", false},
      {"M O R V A N E", "MORVANE", true}, {"not 1 2 or 3", "not 12 or 3", true},
      {"Enter Q to QUIT", "Enter 9 to QUIT", false}, {"  Must be Q ", "Must be Q", true},
      {"Q U I T", "Q U I T", true},  {"QUIT", "QUIT.", false},
      {"QUIT", "QUI", false},        {"Psi-missing", "Psi\u2014missing", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadsAsWritten(c.written, c.read), c.same) << c.written << " / " << c.read;
}

std::optional<fs::path> FindOnPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
    std::error_code error;
    if (fs::is_regular_file(candidate, error) && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// The sessions whose every text is read back: every screen and notice reached by keys, with
// names typed of the characters hardest to tell apart; both analyses of a record of each verdict;
// the messages of files that cannot be used.
std::vector<std::unique_ptr<InkHost>> EveryScreenSessions() {
  std::vector<std::unique_ptr<InkHost>> sessions;
  {
    InTempDir dir;
    auto host = std::make_unique<InkHost>();
    host->Type("x" "Z" "I" "x" "C" "Z" "C91" "C2" "C3" "S91" "S2" "S3" "S4" "V91" "V2" "V3" "V4" "T91" "T2");
    host->Type("F.\r" "FHUNT#$QW" "FCASH$#12" "FMOUNDS" "Q" "A" "TZ12345Q" "AZMZQQ" "Q");
    RunUntilKeysEnd(*host);
    sessions.push_back(std::move(host));
  }
  {
    // A name of the characters hardest to tell apart, shown in the small style over "File not
    // found".
    InTempDir dir;
    auto host = std::make_unique<InkHost>();
    host->Type("x" "C" "FHUNT#$QW" "Q" "A");
    RunUntilKeysEnd(*host);
    sessions.push_back(std::move(host));
  }
  for (const int hits : {1000, 200}) {
    InTempDir dir;
    WriteFile(dir.path() / "NONAME.ESP", SplitRecord(2000, hits));
    auto host = std::make_unique<InkHost>();
    host->Type("xAMQQQ");
    RunUntilKeysEnd(*host);
    sessions.push_back(std::move(host));
  }
  const struct {
    const char* keys;
    int folderBeforeKey;  // -1: from the start
    const char* folder;
  } faults[] = {{"x", -1, "ESPPARAM.DAT"}, {"xT1Q", -1, "NONAME.ESP"}, {"xCQQ", 2, "ESPPARAM.DAT"},
                {"xAMQQ", -1, "NONAME.ESP"}};
  for (const auto& fault : faults) {
    InTempDir dir;
    auto host = std::make_unique<InkHost>();
    host->Type(fault.keys);
    const fs::path folder = dir.path() / fault.folder;
    if (fault.folderBeforeKey < 0) {
      fs::create_directory(folder);
    } else {
      host->beforeKeyNumber = fault.folderBeforeKey;
      host->beforeKey = [folder] {
        fs::remove(folder);
        fs::create_directory(folder);
      };
    }
    RunUntilKeysEnd(*host);
    sessions.push_back(std::move(host));
  }
  return sessions;
}

TEST(ReadBackTest, EveryTextOfEveryScreenReadsAsWritten) {
  const auto tesseract = FindOnPath("tesseract");
  if (!tesseract) GTEST_SKIP() << "tesseract is not installed (Debian: tesseract-ocr): the texts are not read back";
  TempDir dir;
  // Each text once in each style it is shown in.
  std::map<std::pair<std::string, Style>, fs::path> images;
  std::vector<std::string> list;
  std::size_t texts = 0, covered = 0;
  for (const auto& host : EveryScreenSessions()) {
    for (std::size_t i = 0; i < host->drawn.size(); ++i) {
      const InkHost::Drawn& text = host->drawn[i];
      // A lone character is the name entry's echo of a key: alone, nothing tells O from 0 or
      // l from I, so typed characters are read in the name they make, shown after the entry.
      if (Words(text.text).size() < 2) continue;
      ++texts;
      const auto style = StyleThatDrew(*host, i);
      if (!style) {
        ++covered;
        continue;
      }
      const auto key = std::pair{Words(text.text), *style};
      if (images.count(key) != 0) continue;
      const fs::path image = dir.path() / (std::to_string(images.size()) + ".pgm");
      WriteEnlarged(DrawnAlone(*style, text), image);
      images.emplace(key, image);
      list.push_back(image.string());
    }
  }
  ASSERT_GE(images.size(), 90u) << "too few texts found in their frames";
  EXPECT_LT(covered * 10, texts) << covered << " of " << texts << " texts were never shown whole";
  {
    std::ofstream out(dir.path() / "images.txt");
    for (const std::string& line : list) out << line << "\n";
  }
  // One line of text an image, its words listed by page (image) in order; the words the
  // engine knows are left out, so that it reads the letters and does not guess the words.
  const auto run = RunBinary(dir.path(), *tesseract,
                             {"images.txt", "stdout", "--psm", "7", "-c", "load_system_dawg=0", "-c",
                              "load_freq_dawg=0", "tsv"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::vector<std::string> pages(list.size());
  for (const std::string& line : Lines(run.out)) {
    // level, page, block, paragraph, line, word, left, top, width, height, confidence, text
    std::vector<std::string> fields;
    std::stringstream row(line);
    for (std::string field; std::getline(row, field, '\t');) fields.push_back(field);
    if (fields.size() < 12 || fields[0] != "5") continue;
    const std::size_t page = std::stoul(fields[1]);
    ASSERT_TRUE(page >= 1 && page <= pages.size()) << line;
    std::string& words = pages[page - 1];
    words += (words.empty() ? "" : " ") + fields[11];
  }
  std::map<fs::path, std::string> readOf;
  for (std::size_t i = 0; i < list.size(); ++i) readOf[list[i]] = Words(pages[i]);
  int misread = 0;
  for (const auto& [key, image] : images) {
    const std::string& read = readOf[image];
    if (ReadsAsWritten(key.first, read)) continue;
    ++misread;
    ADD_FAILURE() << "\"" << key.first << "\" (" << (key.second == Style::Default ? "default font" : key.second == Style::Small ? "small" : "large")
                  << ") reads as \"" << read << "\"";
  }
  std::cout << images.size() - static_cast<std::size_t>(misread) << " of " << images.size()
            << " texts read as written\n";
}

}  // namespace
}  // namespace morvane::testing
