// The detailed analysis screen through morvane-script sessions: the worked tables in their
// cells and blocks, lines the test run never writes, wrong keys, and the missing file.
#include "analysis/detailed_screen.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/record_fixture.h"
#include "support/fake_host.h"
#include "support/script_runner.h"
#include "symbols/image_store.h"

namespace morvane {
namespace {

using testing::CountEvents;
using testing::Record;
using testing::RecordFileText;
using testing::RunKeys;
using testing::TempDir;
using testing::TextEvents;
using testing::WriteFile;

constexpr char kPrompt[] = " Enter Q to QUIT and return to MENU";

// The texts drawn after the chart's prompt, as "x y text": the cells and the result blocks.
std::vector<std::string> FilledTexts(const std::string& log) {
  std::vector<std::string> texts;
  bool inside = false;
  for (const testing::TextEvent& text : TextEvents(log)) {
    if (inside && text.text.starts_with("You have made")) break;  // the summary again
    if (inside) texts.push_back(std::to_string(text.x) + " " + std::to_string(text.y) + " " + text.text);
    if (text.text == kPrompt) inside = true;
  }
  return texts;
}

// The texts at one row of cells, left to right.
std::vector<std::string> Row(const std::vector<std::string>& texts, int y, int columns) {
  std::vector<std::string> row;
  for (int i = 0; i < columns; ++i) {
    const std::string prefix = std::to_string(60 + 40 * i) + " " + std::to_string(y) + " ";
    const auto at = std::find_if(texts.begin(), texts.end(),
                                 [&](const std::string& t) { return t.starts_with(prefix); });
    row.push_back(at == texts.end() ? "(none)" : at->substr(prefix.size()));
  }
  return row;
}

// 10 trials per symbol with 3, 1, 2, 0 and 4 hits; place p shows symbol 6 - p, so by places
// the hits run 4, 0, 2, 1, 3. Every answer took 3 seconds.
std::string SymbolExampleFile() {
  constexpr int kHits[] = {3, 1, 2, 0, 4};
  std::vector<std::string> lines;
  for (int symbol = 1; symbol <= 5; ++symbol) {
    const int place = 6 - symbol;
    for (int i = 0; i < 10; ++i) {
      const int target = i < kHits[symbol - 1] ? place : place % 5 + 1;
      lines.push_back(Record(target, place, "54321", 3));
    }
  }
  return RecordFileText(lines);
}

TEST(DetailedScreenTest, TheWorkedTablesFillTheChart) {
  TempDir dir;
  WriteFile(dir.path() / "NONAME.ESP", SymbolExampleFile());
  const auto run = RunKeys(dir.path(), "xAMQQQ");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Significance of 6.25 with four degrees: 1 - e^-3.125 x 4.125 = 0.8188.
  const std::vector<std::string> expected = {
      "60 35 3", "100 35 1", "140 35 2", "180 35 0", "220 35 4",
      "60 55 7", "100 55 9", "140 55 8", "180 55 10", "220 55 6",
      "255 5 X  =  6.250", "262 0 2", "255 15 This has a ", "252 25 Significance",
      "255 35 =  0.819", "255 45 for your", "255 55 proportion", "255 65 by targets.",
      "60 90 4", "100 90 0", "140 90 2", "180 90 1", "220 90 3",
      "60 110 6", "100 110 10", "140 110 8", "180 110 9", "220 110 7",
      "255 95 X  =  6.250", "262 90 2", "255 105 has a ", "252 115 Significance",
      "255 125 =  0.819", "255 135 for your", "255 145 proportion", "255 155 by their ",
      "255 165 positions.",
      // All answers took as long: every one is long, the short column is empty.
      "60 150 0", "100 150 10", "60 170 0", "100 170 40",
      "135 135 X  =  0.000", "145 130 2", "215 135 has a", "135 145 Significance ",
      "135 155 =  0.000 for the", "135 165 long vs short times ", "135 175 you've taken.",
  };
  EXPECT_EQ(FilledTexts(run.events), expected);
}

TEST(DetailedScreenTest, ShortAgainstLongAnswers) {
  // 10 answers of 0 seconds with 5 hits, 10 of 10 seconds without one: threshold 2.5.
  std::vector<std::string> lines;
  for (int i = 0; i < 10; ++i) lines.push_back(Record(1 + i % 5, i < 5 ? 1 + i % 5 : 1 + (i + 1) % 5, "12345", 0));
  for (int i = 0; i < 10; ++i) lines.push_back(Record(1 + i % 5, 1 + (i + 2) % 5, "12345", 10));
  TempDir dir;
  WriteFile(dir.path() / "NONAME.ESP", RecordFileText(lines));
  const auto run = RunKeys(dir.path(), "xAMQQQ");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> texts = FilledTexts(run.events);
  EXPECT_EQ(Row(texts, 150, 2), (std::vector<std::string>{"5", "0"}));
  EXPECT_EQ(Row(texts, 170, 2), (std::vector<std::string>{"5", "10"}));
  // X = 20/3; its significance with one degree is erf(sqrt(10/3)) = 0.9902.
  EXPECT_EQ(CountEvents(run.events, "text 135 135 X  =  6.667"), 1);
  EXPECT_EQ(CountEvents(run.events, "text 135 155 =  0.990 for the"), 1);
}

TEST(DetailedScreenTest, LinesTheTestRunNeverWritesAddOnlyWhatTheyHold) {
  // A hit of symbol 2 at place 2, a line of one character, a line without place digits, then
  // the end mark before one more hit.
  const std::string bytes = Record(2, 2, "12345", 10) + "\r\n2\r\n" +
                            "06H21234511C1993- 7- 414: 5: 9    1NONAME  \r\n\x1A" +
                            Record(1, 1, "12345", 1) + "\r\n";
  TempDir dir;
  WriteFile(dir.path() / "NONAME.ESP", bytes);
  const auto run = RunKeys(dir.path(), "xAMQQQ");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(testing::FindText(run.events, "You have made 3 attemps"));
  const std::vector<std::string> texts = FilledTexts(run.events);
  const std::vector<std::string> oneHitAtTwo = {"0", "1", "0", "0", "0"};
  const std::vector<std::string> none = {"0", "0", "0", "0", "0"};
  EXPECT_EQ(Row(texts, 35, 5), oneHitAtTwo);
  EXPECT_EQ(Row(texts, 55, 5), none);
  EXPECT_EQ(Row(texts, 90, 5), oneHitAtTwo);
  EXPECT_EQ(Row(texts, 110, 5), none);
  // Times 10, 0 and 1 against a threshold of 11/6: the last two short, one of them a hit.
  EXPECT_EQ(Row(texts, 150, 2), (std::vector<std::string>{"1", "1"}));
  EXPECT_EQ(Row(texts, 170, 2), (std::vector<std::string>{"1", "0"}));
}

TEST(DetailedScreenTest, OnlyQEndsTheScreen) {
  const struct {
    const char* keys;
    int notices;
  } cases[] = {
      {"xAMQQQ", 0},
      {"xAMqqQ", 0},
      {"xAMZ1QQQ", 2},
      {"xAM{up}qqQ", 2},   // the 0, then scan code 72
      {"xAM{pgdn}qQ", 1},  // the 0, then scan code 81, which is Q
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir.path() / "NONAME.ESP", SymbolExampleFile());
    const auto run = RunKeys(dir.path(), c.keys);
    EXPECT_EQ(run.exitCode, 0) << c.keys << "\n" << run.err;
    EXPECT_EQ(CountEvents(run.events, "text 20 100   Must be Q "), c.notices) << c.keys;
    EXPECT_EQ(CountEvents(run.events, std::string("text 0 190 ") + kPrompt), 1) << c.keys;
    EXPECT_EQ(CountEvents(run.events, "text 0 0 You have made 50 attemps"), 2) << c.keys;
  }
}

TEST(DetailedScreenTest, AMissingFileReturnsWithoutAKey) {
  testing::InTempDir dir;
  testing::TestScreen screen;  // holds no keys: a wait for one would throw
  ImageStore images = ImageStore::Allocate();
  ShowDetailedAnalysis(screen.platform, Settings{}, images.noticeSave);
  const std::vector<std::string> expected = {"clear", "clear", "text 0 80 NONAME.ESP",
                                             "text 0 90 File not found", "delay 4000"};
  EXPECT_EQ(screen.host.events, expected);
}

}  // namespace
}  // namespace morvane
