// The change-defaults screen and the name entry, driven through morvane-script sessions.
#include "settings/change_defaults.h"

#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "settings/settings_file.h"
#include "support/refusing_folder.h"
#include "support/script_runner.h"

namespace morvane {
namespace {

using testing::FindText;
using testing::ReadFile;
using testing::RunKeys;
using testing::TempDir;
using testing::Texts;

std::string Bytes(const Settings& settings) {
  const SettingsRecord record = EncodeSettings(settings);
  return std::string(record.begin(), record.end());
}

// One key for the title, C at the menu, then the option keys; Q saves, Q at the menu quits.
std::string Session(const std::string& optionKeys) { return "xC" + optionKeys + "QQ"; }

TEST(ChangeDefaultsTest, EachOptionStoresItsValue) {
  struct Case {
    const char* keys;
    void (*change)(Settings&);
  };
  const Case cases[] = {
      {"C1", [](Settings& s) { s.backColour = 4; s.colourCode = '1'; }},
      {"C2", [](Settings&) {}},
      {"C3", [](Settings& s) { s.backColour = 0; s.colourCode = '3'; }},
      {"S1", [](Settings&) {}},
      {"S2", [](Settings& s) { s.soundMode = 2; }},
      {"S3", [](Settings& s) { s.soundMode = 3; }},
      {"S4", [](Settings& s) { s.soundMode = 4; }},
      {"V2", [](Settings& s) { s.visualMode = 2; }},
      {"V4", [](Settings& s) { s.visualMode = 4; }},
      {"T2", [](Settings& s) { s.testType = 'P'; }},
      {"T2T1", [](Settings&) {}},
      {"c3s4v3t2", [](Settings& s) { s.backColour = 0; s.colourCode = '3'; s.soundMode = 4; s.visualMode = 3; s.testType = 'P'; }},
      {"FABC{enter}", [](Settings& s) { s.scoreFileName = "ABC.ESP"; }},
      {"Fabc{enter}", [](Settings& s) { s.scoreFileName = "ABC.ESP"; }},
      {"FABCDEFGH", [](Settings& s) { s.scoreFileName = "ABCDEFGH.ESP"; }},
      {"F{enter}", [](Settings&) {}},
      {"F{bs}", [](Settings&) {}},
      {"FAB{bs}{bs}{bs}", [](Settings&) {}},
      {"FAB{bs}C{enter}", [](Settings& s) { s.scoreFileName = "AC.ESP"; }},
      {"F-_(){lbrace}{rbrace}&^", [](Settings& s) { s.scoreFileName = "-_(){}&^.ESP"; }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const auto run = RunKeys(dir.path(), Session(c.keys));
    EXPECT_EQ(run.exitCode, 0) << c.keys << "\n" << run.err;
    Settings expected;
    c.change(expected);
    EXPECT_EQ(ReadFile(dir.path() / kSettingsFileName), Bytes(expected)) << c.keys;
  }
}

TEST(ChangeDefaultsTest, WrongKeysShowTheirNotices) {
  const struct {
    const char* keys;
    const char* notice;
    int count;
  } cases[] = {
      {"X", " not C, S, V, T, F, or Q", 1},
      {"{up}", " not C, S, V, T, F, or Q", 2},  // the 0, then scan code 72 'H'
      {"C9", "not 1 2 or 3", 1},
      {"S5", "not 1, 2, 3 or 4", 1},
      {"Va", " not 1, 2, 3 or 4", 1},
      {"T3", " not 1 OR 2", 1},
      {"F.", "Not a valid character", 2},
      {"F ", "Not a valid character", 1},
      {"F/", "Not a valid character", 2},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // After the wrong key, a right one for each option finishes it.
    std::string keys = std::string("xC") + c.keys;
    const char option = c.keys[0];
    if (option == 'C') keys += "1";
    if (option == 'S' || option == 'V') keys += "1";
    if (option == 'T') keys += "1";
    if (option == 'F') keys += "{enter}";
    if (option == 'X' || option == '{') keys += "Q";
    keys += "QQ";
    const auto run = RunKeys(dir.path(), keys);
    EXPECT_EQ(run.exitCode, 0) << c.keys << "\n" << run.err;
    int shown = 0;
    for (const auto& text : testing::TextEvents(run.events)) {
      if (text.text == c.notice && text.x == 20 && text.y == 100) ++shown;
    }
    EXPECT_EQ(shown, c.count) << c.keys;
  }
}

TEST(ChangeDefaultsTest, SpecialKeyInTheNameEntryIsRefusedThenItsCodeIsTyped) {
  TempDir dir;
  // {left} is 0 then 75, which is the letter K.
  const auto run = RunKeys(dir.path(), Session("F{left}{enter}"));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(testing::CountEvents(run.events, "text 20 100 Not a valid character"), 1);
  Settings expected;
  expected.scoreFileName = "K.ESP";
  EXPECT_EQ(ReadFile(dir.path() / kSettingsFileName), Bytes(expected));
}

TEST(ChangeDefaultsTest, ScreenListsTheSettingsAtTheirPlaces) {
  TempDir dir;
  Settings stored;
  stored.backColour = 2;  // no colour word for it
  stored.testType = 'X';  // shown as precognition
  stored.soundMode = 9;   // no reinforcement word
  testing::WriteFile(dir.path() / kSettingsFileName, Bytes(stored));
  const auto run = RunKeys(dir.path(), "xCQQ");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const struct {
    int x, y;
    const char* text;
  } expected[] = {
      {0, 0, "C Color is"},   {130, 0, ""},          {0, 20, "S Sound Reinforcing  "},
      {255, 20, ""},          {0, 40, "V Visual Reinforcing  "},
      {255, 40, "ALL "},      {0, 60, "T Type is"},  {130, 60, "PRECOGNITION"},
      {0, 80, "F File of scores"}, {50, 100, "NONAME.ESP"}, {0, 120, "Q Quit"},
  };
  for (const auto& e : expected) {
    bool found = false;
    for (const auto& text : testing::TextEvents(run.events)) {
      found = found || (text.x == e.x && text.y == e.y && text.text == e.text);
    }
    EXPECT_TRUE(found) << e.x << "," << e.y << " " << e.text;
  }
  // Q saved the values as they were read.
  EXPECT_EQ(ReadFile(dir.path() / kSettingsFileName), Bytes(stored));
}

TEST(ChangeDefaultsTest, RedBackgroundTakesEffectOnTheRestoredMenu) {
  TempDir dir;
  const auto run = testing::RunScript(
      dir.path(), {"--keys", "xCC1Q", "--screenshot", (dir.path() / "menu.png").string()});
  EXPECT_EQ(run.exitCode, 3);  // the script ends at the menu
  const auto after = run.events.rfind("bkcolor 4");
  ASSERT_NE(after, std::string::npos);
  EXPECT_NE(run.events.find("put 0 0 320 200 0", after), std::string::npos);
}

TEST(ChangeDefaultsTest, FailingSaveEndsTheProgramAndKeepsTheOldBytes) {
  TempDir dir;
  Settings stored;
  stored.soundMode = 4;  // a silent notice
  // The folder takes no new file, and the settings file under its name is a link, which is
  // read at the start but never rewritten in place: the save cannot be made.
  std::filesystem::create_directory(dir.path() / "stored");
  testing::WriteFile(dir.path() / "stored" / kSettingsFileName, Bytes(stored));
  std::filesystem::create_symlink(std::filesystem::path("stored") / kSettingsFileName,
                                  dir.path() / kSettingsFileName);
  testing::RefusingFolder immutable(dir.path());
  if (!immutable.ok()) GTEST_SKIP() << "cannot mark a folder immutable here: " << immutable.why();
  const auto run = RunKeys(dir.path(), "xCC1Q");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The notice (silent: sound is NONE), one more second, and the end after the menu pass.
  const auto events = testing::Untimed(run.events);
  const auto notice = std::find(events.begin(), events.end(), "text 20 100 Disk problems writing file");
  ASSERT_NE(notice, events.end());
  const std::vector<std::string> tail(notice + 1, events.end());
  const std::vector<std::string> expected = {
      "delay 2000", "clear", "put 0 0 320 200 0", "delay 1000", "mode 1", "bkcolor 4", "exit 0"};
  EXPECT_EQ(tail, expected);
  EXPECT_EQ(ReadFile(dir.path() / kSettingsFileName), Bytes(stored));
}

}  // namespace
}  // namespace morvane
