// The summary analysis screen through morvane-script sessions: the worked screens, a file
// without lines, the missing and unreadable file, wrong keys, and the way to the detailed
// analysis and back.
#include "analysis/summary_screen.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/record_fixture.h"
#include "settings/settings_file.h"
#include "support/script_runner.h"

namespace morvane {
namespace {

using testing::CountEvents;
using testing::FindText;
using testing::RunKeys;
using testing::ScoreText;
using testing::TempDir;
using testing::TextEvents;
using testing::WriteFile;

// Runs whole sessions from a string of keys in a temporary folder and checks the log of screen
// events and the exit code. In the key strings x comes before the menu, A picks the summary, and
// the later keys answer the summary, the detailed screen and the menu in turn. ScreenTexts cuts
// one screen out of the log, with this prompt as its last text, and WriteSettings prepares a
// folder whose score file has another name. The sessions need their keys to match the screens
// exactly, so a screen that took one key more or less would change the result.
constexpr char kPrompt[] = " Enter Q to QUIT Analysis; enter M for MORE Analysis";

// The texts as "x y text", from the first starting with `from` to the first after it equal to
// `to`, both included.
std::vector<std::string> ScreenTexts(const std::string& log, std::string_view from,
                                     std::string_view to) {
  std::vector<std::string> texts;
  bool inside = false;
  for (const testing::TextEvent& text : TextEvents(log)) {
    // The start is matched by its beginning, since the counts that follow it differ from case to
    // case. The end must match in full.
    if (!inside && text.text.starts_with(from)) inside = true;
    if (!inside) continue;
    texts.push_back(std::to_string(text.x) + " " + std::to_string(text.y) + " " + text.text);
    // The break comes after the push, so the closing text is part of the result. Without such a
    // text the rest of the log is returned, and the comparison then fails.
    if (text.text == to) break;
  }
  return texts;
}

void WriteSettings(const std::filesystem::path& dir, const std::string& scoreFileName) {
  // The other settings keep their defaults, so the score file's name is the one thing a session
  // sees changed.
  Settings settings;
  settings.scoreFileName = scoreFileName;
  const SettingsRecord record = EncodeSettings(settings);
  WriteFile(dir / kSettingsFileName, std::string(record.begin(), record.end()));
}

TEST(SummaryScreenTest, WorkedScreens) {
  // The chi-square values agree with a two-row table: the score against n trials with n/5 hits.
  // For 9 of 25 that is 50 * (9*20 - 16*5)^2 / (25*25*14*36) = 1.587. The score 5 of 25 equals
  // chance, so it gives 0.000 and the "less" wording. The tail for 0 of 25 is 0.8^25, shown as
  // 0.004.
  const struct {
    int attempts, hits;
    const char* ratio;
    const char* tail;
    const char* probability;
    const char* chiSquare;
    const char* significance;
    const char* verdict;
  } cases[] = {
      {25, 9, " 0.360", "more", "0.047", " 1.587", " 0.792", "ESP"},
      {25, 5, " 0.200", "less", "0.617", " 0.000", " 0.000", "Psi-missing"},
      {25, 0, " 0.000", "less", "0.004", " 5.556", " 0.982", "Psi-missing"},
      {1, 1, " 1.000", "more", "0.200", " 1.333", " 0.752", "ESP"},
      {1, 0, " 0.000", "less", "0.800", " 0.222", " 0.363", "Psi-missing"},
      {25, 25, " 1.000", "more", "0.000", "33.333", " 1.000", "ESP"},
      // X = 4n/3 for a perfect score: 2000.000, cut to 7 characters.
      {1500, 1500, " 1.000", "more", "0.000", "2000.00", " 1.000", "ESP"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir.path() / "NONAME.ESP", ScoreText(c.attempts, c.hits));
    // The first Q leaves the summary and the second ends the program from the menu.
    const auto run = RunKeys(dir.path(), "xAQQ");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string n = std::to_string(c.attempts), k = std::to_string(c.hits);
    // The texts stand in the order they are drawn, not from top to bottom: the raised 2 at y 95
    // follows its line at y 100, and the verdict at y 134 follows the text at y 140.
    const std::vector<std::string> expected = {
        "0 0 You have made " + n + " attemps",
        "0 15 You have been successful " + k + " times; a " + c.ratio + " ratio",
        "0 30 To have " + k + " hits or " + c.tail + " out of " + n + " has a",
        std::string("0 45 Probability of ") + c.probability,
        "0 80 The Chi-Square test shows:",
        std::string("0 100 X  = ") + c.chiSquare,
        "10 95 2",
        std::string("0 120 You have a ") + c.significance + " significance",
        "40 140 for this test of your",
        std::string("170 134 ") + c.verdict,
        std::string("0 180 ") + kPrompt,
    };
    EXPECT_EQ(ScreenTexts(run.events, "You have made", kPrompt), expected)
        << c.attempts << " attempts, " << c.hits << " hits";
  }
}

TEST(SummaryScreenTest, AFileWithoutLinesShowsItsCountsOnly) {
  TempDir dir;
  WriteFile(dir.path() / "NONAME.ESP", "");
  // M opens the detailed screen. The three Qs then leave that screen, the summary that comes back,
  // and the menu.
  const auto run = RunKeys(dir.path(), "xAMQQQ");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> expected = {
      "0 0 You have made 0 attemps",
      "0 15 You have been successful 0 times; a  0.000 ratio",
      std::string("0 180 ") + kPrompt,
  };
  EXPECT_EQ(ScreenTexts(run.events, "You have made", kPrompt), expected);
  // The detailed tables are all 0, and no test divides by nothing.
  EXPECT_TRUE(FindText(run.events, "X  =  0.000"));
  EXPECT_TRUE(FindText(run.events, "=  0.000 for the"));
  // A floating-point 0 divided by 0 would be printed as nan, and another number divided by 0 as
  // inf. The search covers the whole log, so the detailed screen is checked too.
  EXPECT_EQ(run.events.find("nan"), std::string::npos);
  EXPECT_EQ(run.events.find("inf"), std::string::npos);
}

TEST(SummaryScreenTest, MShowsTheDetailedAnalysisThenTheSummaryAgain) {
  // The second string gives the same answers in small letters on both analysis screens, so each
  // must raise the case of its key.
  for (const char* keys : {"xAMQQQ", "xAmqqQ"}) {
    TempDir dir;
    WriteFile(dir.path() / "NONAME.ESP", ScoreText(25, 9));
    const auto run = RunKeys(dir.path(), keys);
    ASSERT_EQ(run.exitCode, 0) << keys << "\n" << run.err;
    // The summary is drawn once before the detailed screen and once after it.
    EXPECT_EQ(CountEvents(run.events, "text 0 0 You have made 25 attemps"), 2) << keys;
    EXPECT_EQ(CountEvents(run.events, "text 0 190  Enter Q to QUIT and return to MENU"), 1) << keys;
    // The summary comes back after the detailed screen, and its Q leads to the menu.
    const std::vector<std::string> texts = testing::Texts(run.events);
    const auto detailed = std::find(texts.begin(), texts.end(), " Enter Q to QUIT and return to MENU");
    // The count below starts at this position, so the detailed prompt must have been found first.
    ASSERT_NE(detailed, texts.end());
    // Counting from the detailed prompt onwards leaves out the summary shown before it. The one
    // prompt found must belong to the summary that came back.
    const auto promptsAfter = std::count(detailed, texts.end(), std::string(kPrompt));
    EXPECT_EQ(promptsAfter, 1) << keys;
  }
}

TEST(SummaryScreenTest, OtherKeysShowTheNotice) {
  // Each character that is neither Q nor M costs one notice: Z gives one, and 1 followed by x
  // gives two.
  const struct {
    const char* keys;
    int notices;
  } cases[] = {
      {"xAZQQ", 1},
      {"xA1xQQ", 2},
      {"xA{f1}QQ", 2},  // the 0 and then scan code 59
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir.path() / "NONAME.ESP", ScoreText(25, 9));
    const auto run = RunKeys(dir.path(), c.keys);
    EXPECT_EQ(run.exitCode, 0) << c.keys << "\n" << run.err;
    EXPECT_EQ(CountEvents(run.events, "text 20 100   Must be Q  or M"), c.notices) << c.keys;
    // The notice must leave the screen as it was: the first line of the summary appears once
    // however many wrong keys came before Q.
    EXPECT_EQ(CountEvents(run.events, "text 0 0 You have made"), 1) << c.keys << ": not redrawn";
  }
}

TEST(SummaryScreenTest, AMissingFileShowsItsNameAndGoesBackToTheMenu) {
  const struct {
    const char* scoreFileName;  // nothing: the default NONAME.ESP
    const char* shown;
  } cases[] = {
      {nullptr, "NONAME.ESP"},
      {"ABCDEFGH.ESP", "ABCDEFGH.ESP"},
      {"A.ESP", "A.ESP"},
      {"a/b.ESP", "a/b.ESP"},  // from a settings file written elsewhere: never a path
  };
  for (const auto& c : cases) {
    TempDir dir;
    // Without a settings file the program falls back on its default name, which the first case
    // relies on.
    if (c.scoreFileName != nullptr) WriteSettings(dir.path(), c.scoreFileName);
    std::filesystem::create_directory(dir.path() / "a");
    // A readable file at the path a/b.ESP. If the setting were used as a path, the summary and its
    // prompt would appear instead of the message.
    WriteFile(dir.path() / "a" / "b.ESP", ScoreText(25, 9));
    // Q at the menu right after the message: no key is awaited on the way.
    const auto run = RunKeys(dir.path(), "xAQ");
    EXPECT_EQ(run.exitCode, 0) << c.shown << "\n" << run.err;
    const auto name = FindText(run.events, c.shown);
    ASSERT_TRUE(name) << c.shown;
    EXPECT_EQ(std::make_pair(name->x, name->y), std::make_pair(0, 80));
    const auto message = FindText(run.events, "File not found");
    ASSERT_TRUE(message);
    EXPECT_EQ(std::make_pair(message->x, message->y), std::make_pair(0, 120));
    EXPECT_EQ(CountEvents(run.events, "delay 4000"), 1);
    // Without the prompt, the summary must have returned before its key loop.
    EXPECT_FALSE(FindText(run.events, kPrompt));
  }
}

TEST(SummaryScreenTest, TheFileOfALongOrShortStemIsRead) {
  for (const char* name : {"ABCDEFGH.ESP", "A.ESP"}) {
    TempDir dir;
    WriteSettings(dir.path(), name);
    // Four lines and one hit. The total of 4 in the screen's first line shows that this file was
    // read.
    WriteFile(dir.path() / name, ScoreText(4, 1));
    const auto run = RunKeys(dir.path(), "xAQQ");
    EXPECT_EQ(run.exitCode, 0) << name << "\n" << run.err;
    EXPECT_TRUE(FindText(run.events, "You have made 4 attemps")) << name;
  }
}

TEST(SummaryScreenTest, AFileThatCannotBeOpenedEndsTheProgram) {
  TempDir dir;
  // A folder under the file's name makes the opening fail although the name exists.
  std::filesystem::create_directory(dir.path() / "NONAME.ESP");
  // No key follows A, because the program must end by itself after the message.
  const auto run = RunKeys(dir.path(), "xA");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> events = testing::Untimed(run.events);
  const auto message = std::find(events.begin(), events.end(), "text 0 190   Disk Problems !");
  ASSERT_NE(message, events.end());
  // This steps one past the message, which is valid because the check above has ruled out end().
  const std::vector<std::string> after(message + 1, events.end());
  const std::vector<std::string> expected = {"sound 440", "delay 1000", "nosound"};
  // The size is checked first, since the comparison below takes begin() + 3. Events after the
  // first three are left open.
  ASSERT_GE(after.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 3), expected);
}

TEST(SummaryScreenTest, AReadFailureStopsWithTheReadFault) {
  TempDir dir;
  // Reading the process's own memory from address 0 fails once the file is open.
  std::filesystem::create_symlink("/proc/self/mem", dir.path() / "NONAME.ESP");
  // The link opens like a plain file, so the stop comes from the first read. Its exit code is 100,
  // where a file that cannot be opened ends with 0.
  const auto run = RunKeys(dir.path(), "xA");
  EXPECT_EQ(run.exitCode, 100);
  // The error text must name the record file as the user knows it.
  EXPECT_NE(run.err.find("NONAME.ESP"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace morvane
