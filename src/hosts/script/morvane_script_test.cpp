// Whole runs of the morvane-script binary: recorded pictures, exit codes and refusals.
// Each run happens in a fresh folder, as a user would start the program there.
#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "machine/palette.h"
#include "support/png_reader.h"
#include "support/script_runner.h"

namespace morvane {
namespace {

namespace mt = morvane::testing;

// The settings file the program creates in its folder at start-up.
constexpr std::string_view kSettingsFile = "ESPPARAM.DAT";

TEST(MorvaneScriptTest, FramesAndScreenshotShowTheScreenInItsColours) {
  const mt::TempDir dir;
  const mt::ScriptRun run = mt::RunScript(
      dir.path(), {"--keys", "x", "--frames", "frames", "--screenshot", "end.png"});
  ASSERT_EQ(run.exitCode, 3) << run.err;
  ASSERT_EQ(mt::LoggedExit(run.events), 3);

  // One picture each time a key was awaited: every key read, and the wait that found none.
  const int waits = static_cast<int>(mt::Keys(run.events).size()) + 1;
  for (int frame = 1; frame <= waits; ++frame) {
    char name[16];
    std::snprintf(name, sizeof name, "%04d.png", frame);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "frames" / name)) << name;
  }
  char past[16];
  std::snprintf(past, sizeof past, "%04d.png", waits + 1);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "frames" / past));

  const std::vector<mt::EventLine> backgrounds = mt::EventsNamed(run.events, "bkcolor");
  ASSERT_FALSE(backgrounds.empty());
  const Rgb background = kSixteenColours[static_cast<std::size_t>(
      std::stoi(backgrounds.back().args) & 0x0F)];
  const std::vector<Rgb> shown = {background, kSixteenColours[3], kSixteenColours[5],
                                  kSixteenColours[7]};

  char lastName[16];
  std::snprintf(lastName, sizeof lastName, "%04d.png", waits);
  const std::optional<mt::Picture> last = mt::ReadPng(dir.path() / "frames" / lastName);
  const std::optional<mt::Picture> end = mt::ReadPng(dir.path() / "end.png");
  ASSERT_TRUE(last);
  ASSERT_TRUE(end);
  for (const mt::Picture* picture : {&*last, &*end}) {
    EXPECT_EQ(picture->width, 320);
    EXPECT_EQ(picture->height, 200);
    EXPECT_TRUE(picture->rgb);
    std::array<int, 4> counts{};
    for (const Rgb& pixel : picture->pixels) {
      const auto colour = std::find(shown.begin(), shown.end(), pixel);
      if (colour == shown.end()) {
        ADD_FAILURE() << "a colour the screen cannot show: " << int{pixel.r} << ","
                      << int{pixel.g} << "," << int{pixel.b};
        break;
      }
      ++counts[static_cast<std::size_t>(colour - shown.begin())];
    }
    // Most of a screen is its background, and something stands on it.
    EXPECT_GT(counts[0], 320 * 200 / 2);
    EXPECT_LT(counts[0], 320 * 200);
  }
  // Nothing was drawn after the last wait, so the end shows what that wait showed.
  EXPECT_EQ(end->pixels, last->pixels);
}

// A screenshot at a virtual time shows the screen of that moment, such as the card a hit
// reveals during its feedback pause, which no key wait ever shows.
TEST(MorvaneScriptTest, ScreenshotAtShowsTheScreenOfThatMoment) {
  const mt::TempDir dir;
  const mt::ScriptRun first = mt::RunScript(dir.path(), {"--keys", "xT1", "--screenshot", "end.png"});
  ASSERT_EQ(first.exitCode, 3) << first.err;
  // The symbol card put after the answer, and the pause it stands for.
  const auto key = mt::FirstEvent(first.events, "key 49");
  ASSERT_TRUE(key);
  std::optional<mt::EventLine> reveal;
  for (const mt::EventLine& put : mt::EventsNamed(first.events, "put")) {
    if (put.ms >= key->ms && (put.args == "90 60 61 91 0" || put.args == "45 25 61 91 0")) reveal = put;
  }
  ASSERT_TRUE(reveal) << "no card revealed after the answer";
  const int x = reveal->args[0] == '9' ? 90 : 45, y = reveal->args[0] == '9' ? 60 : 25;

  const mt::TempDir again;
  const mt::ScriptRun second = mt::RunScript(
      again.path(), {"--keys", "xT1", "--screenshot", "at.png", "--screenshot-at", std::to_string(reveal->ms + 1)});
  ASSERT_EQ(second.exitCode, 3) << second.err;
  const auto end = mt::ReadPng(dir.path() / "end.png");
  const auto at = mt::ReadPng(again.path() / "at.png");
  ASSERT_TRUE(end);
  ASSERT_TRUE(at);
  const auto inked = [&](const mt::Picture& picture) {
    int count = 0;
    for (int row = y; row < y + 91; ++row) {
      for (int column = x; column < x + 61; ++column) count += picture.At(column, row) != picture.At(0, 199) ? 1 : 0;
    }
    return count;
  };
  EXPECT_GT(inked(*at), 200) << "the revealed card";
  EXPECT_EQ(inked(*end), 0) << "the next trial's screen has no card there";
}

TEST(MorvaneScriptTest, EndsWithCodeThreeWhenTheProgramWantsMoreKeys) {
  const mt::TempDir dir;
  const mt::ScriptRun run = mt::RunKeys(dir.path(), "");
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_NE(run.err.find("key script ended"), std::string::npos) << run.err;
  EXPECT_EQ(mt::LoggedExit(run.events), 3);
  EXPECT_TRUE(mt::Keys(run.events).empty());
}

TEST(MorvaneScriptTest, RefusesBadArgumentsWithCodeTwoBeforeRunning) {
  struct Case {
    std::vector<std::string> args;
    std::string_view named;
  };
  const Case cases[] = {
      {{"--keys", "ab{nosuch}q"}, "{nosuch}"},
      {{"--keys", "{enter"}, "unclosed {"},
      {{"--colour", "red"}, "--colour"},
      {{"--keys"}, "--keys"},
      {{"--clock", "2000-13-01 00:00:00"}, "2000-13-01 00:00:00"},
      {{"--fail", "mouse"}, "mouse"},
  };
  for (const Case& c : cases) {
    const mt::TempDir dir;
    const mt::ScriptRun run = mt::RunScript(dir.path(), c.args);
    EXPECT_EQ(run.exitCode, 2) << c.named;
    EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
    EXPECT_TRUE(run.events.empty()) << run.events;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / kSettingsFile)) << c.named;
  }
}

TEST(MorvaneScriptTest, SameArgumentsGiveTheSameRun) {
  const std::vector<std::string> args = {"--keys", "x{wait:1500}{down}", "--seed", "42", "--clock",
                                         "2026-12-20 08:30:00"};
  const mt::TempDir first, second;
  const mt::ScriptRun a = mt::RunScript(first.path(), args);
  const mt::ScriptRun b = mt::RunScript(second.path(), args);
  EXPECT_EQ(a.exitCode, b.exitCode);
  EXPECT_EQ(a.events, b.events);
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(mt::Keys(a.events), (std::vector<int>{'x', 0, 80}));
}

TEST(MorvaneScriptTest, RefusedStartUpStageShowsOnTheTextScreen) {
  for (const std::string stage : {"driver", "font", "graphics"}) {
    const mt::TempDir dir;
    const mt::ScriptRun run = mt::RunScript(dir.path(), {"--fail", stage, "--keys", "q"});
    EXPECT_EQ(run.exitCode, 1) << stage;
    EXPECT_EQ(mt::LoggedExit(run.events), 1) << stage;
    // Standard output is the text screen, line for line as the log has it.
    std::vector<std::string> logged;
    for (const mt::EventLine& line : mt::EventsNamed(run.events, "textscreen")) {
      logged.push_back(line.args);
    }
    EXPECT_FALSE(logged.empty()) << stage;
    EXPECT_EQ(mt::Lines(run.out), logged) << stage;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / kSettingsFile)) << stage;
  }
}

TEST(MorvaneScriptTest, RecordingThatCannotBeWrittenFailsTheRun) {
  const mt::TempDir dir;
  const mt::ScriptRun run =
      mt::RunScript(dir.path(), {"--keys", "", "--screenshot", "no-folder/end.png"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("no-folder/end.png"), std::string::npos) << run.err;
  EXPECT_EQ(mt::LoggedExit(run.events), 3);  // the log still tells how the program ended

  const mt::ScriptRun noLog =
      mt::RunScriptUnlogged(dir.path(), {"--events", "no-folder/events.log"});
  EXPECT_EQ(noLog.exitCode, 2);
  EXPECT_NE(noLog.err.find("no-folder/events.log"), std::string::npos) << noLog.err;
}

}  // namespace
}  // namespace morvane
