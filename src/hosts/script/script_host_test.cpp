// The scripted host: its virtual clock, entropy, refusals, key supply, event lines and frames.
// Dates and weekdays expected here were taken from the civil calendar, not from this code.
#include "hosts/script/script_host.h"

#include <sstream>

#include <gtest/gtest.h>

#include "machine/platform.h"
#include "machine/program_exit.h"
#include "support/png_reader.h"
#include "support/script_runner.h"

namespace morvane::script {
namespace {

// A host over a script, with its three streams kept for inspection.
struct HostFixture {
  explicit HostFixture(ScriptOptions options = {})
      : host(std::move(options), &events, textScreen, diagnostics) {}
  // The streams are declared ahead of the host because members are built in declaration order and
  // destroyed in reverse. The host holds on to all three, so they have to exist before it and
  // outlive it.
  std::ostringstream events, textScreen, diagnostics;
  ScriptHost host;
};

// A script that does not parse marks the test as failed but does not stop it, since a fatal
// assertion cannot be used in a function that returns a value. The steps parsed so far are handed
// on regardless.
ScriptOptions WithKeys(std::string_view script) {
  ScriptOptions options;
  const KeyScript parsed = ParseKeyScript(script);
  EXPECT_TRUE(parsed.ok()) << parsed.error;
  options.keys = parsed.steps;
  return options;
}

// Unreadable text fails the test and falls back to the default clock, so the optional is never
// dereferenced while empty.
CivilTime Clock(std::string_view text) {
  const std::optional<CivilTime> clock = ParseClock(text);
  EXPECT_TRUE(clock.has_value()) << text;
  return clock.value_or(kDefaultClock);
}

// One row of the clock table: a start time, the virtual milliseconds that pass and the reading
// then due. Day of week counts from Sunday as 0, so Saturday 2000-01-01 is 6.
struct ClockCase {
  std::string_view start;
  Millis after;
  ClockReading expected;  // year, month, day, day of week, hour, minute, second, hundredths
};

TEST(ScriptClockTest, LocalTimeFollowsVirtualTimeOverDaysMonthsAndYears) {
  // Hundredths are cut, not rounded: 1239 ms gives 1 s and 23 hundredths, and 9 ms still reads 0.
  // In the 2026 row, 08:30:15 plus 1 h and 45.010 s carries through to 09:31:00.01. February is
  // tried in 2024 and 2000 (leap), 2023 (common) and 2100 (a century year that is not leap). The
  // 40-day row is 3,456,000,000 ms, more than a signed 32-bit number holds, hence the LL.
  const ClockCase cases[] = {
      {"2000-01-01 12:00:00", 0, {2000, 1, 1, 6, 12, 0, 0, 0}},
      {"2000-01-01 12:00:00", 1239, {2000, 1, 1, 6, 12, 0, 1, 23}},
      {"2000-01-01 12:00:00", 9, {2000, 1, 1, 6, 12, 0, 0, 0}},
      {"2026-12-20 08:30:15", 3'600'000 + 45'010, {2026, 12, 20, 0, 9, 31, 0, 1}},
      {"1999-12-31 23:59:59", 1000, {2000, 1, 1, 6, 0, 0, 0, 0}},
      {"2024-02-28 23:59:59", 1500, {2024, 2, 29, 4, 0, 0, 0, 50}},
      {"2023-02-28 23:59:59", 1000, {2023, 3, 1, 3, 0, 0, 0, 0}},
      {"2100-02-28 23:00:00", 3'600'000, {2100, 3, 1, 1, 0, 0, 0, 0}},
      {"2000-02-28 23:59:59", 1000, {2000, 2, 29, 2, 0, 0, 0, 0}},
      {"2000-04-30 23:59:59", 999, {2000, 4, 30, 0, 23, 59, 59, 99}},
      {"2000-04-30 23:59:59", 1000, {2000, 5, 1, 1, 0, 0, 0, 0}},
      {"2000-01-01 12:00:00", 40LL * 86'400'000, {2000, 2, 10, 4, 12, 0, 0, 0}},
  };
  for (const ClockCase& c : cases) {
    ScriptOptions options;
    options.clock = Clock(c.start);
    HostFixture fixture(options);
    // Each row gets a new host whose virtual clock stands at 0, so the deadline equals the time
    // elapsed.
    fixture.host.SleepUntil(c.after);
    const ClockReading got = fixture.host.LocalTime();
    const ClockReading& want = c.expected;
    // The trace stays in force to the end of this pass of the loop, so a mismatch in any field
    // below names its row.
    SCOPED_TRACE(std::string(c.start) + " + " + std::to_string(c.after) + " ms");
    EXPECT_EQ(got.year, want.year);
    EXPECT_EQ(got.month, want.month);
    EXPECT_EQ(got.day, want.day);
    EXPECT_EQ(got.dayOfWeek, want.dayOfWeek);
    EXPECT_EQ(got.hour, want.hour);
    EXPECT_EQ(got.minute, want.minute);
    EXPECT_EQ(got.second, want.second);
    EXPECT_EQ(got.hundredths, want.hundredths);
  }
}

// The pause of 1250 ms stands between the two keys, so it is charged to the wait for 'b' and not
// to the one that returned 'a'. From the 12:00:00 start that reads as second 1, hundredth 25.
TEST(ScriptClockTest, MovesOnlyThroughSleepsAndScriptedWaits) {
  HostFixture fixture(WithKeys("a{wait:1250}b{wait:30}"));
  EXPECT_EQ(fixture.host.Now(), 0);
  EXPECT_EQ(fixture.host.WaitKey(), 'a');
  EXPECT_EQ(fixture.host.Now(), 0);
  EXPECT_EQ(fixture.host.WaitKey(), 'b');  // the pause passes while the program waits
  EXPECT_EQ(fixture.host.Now(), 1250);
  EXPECT_EQ(fixture.host.LocalTime().second, 1);
  EXPECT_EQ(fixture.host.LocalTime().hundredths, 25);
  fixture.host.SleepUntil(1000);  // a deadline already past does not turn time back
  EXPECT_EQ(fixture.host.Now(), 1250);
  fixture.host.SleepUntil(2000);
  EXPECT_EQ(fixture.host.Now(), 2000);
  // A pause at the very end still passes before the script is found empty.
  EXPECT_THROW((void)fixture.host.WaitKey(), ProgramExit);
  // The closing pause counts from the present time, which the sleep had moved to 2000, so 2000 +
  // 30 = 2030.
  EXPECT_EQ(fixture.host.Now(), 2030);
}

TEST(ScriptClockTest, ReadsOnlyRealDatesAndTimesInTheOneForm) {
  EXPECT_EQ(ParseClock("2000-01-01 12:00:00"), kDefaultClock);
  EXPECT_TRUE(ParseClock("2024-02-29 23:59:59"));
  EXPECT_TRUE(ParseClock("0001-01-01 00:00:00"));
  // The refused texts cover missing parts, blanks at either end, wrong separators, a short month,
  // a letter among digits and values out of range. The "-1" hour keeps the full nineteen
  // characters, so a check of length alone would let it through. Second 60 is refused too, which
  // rules out leap seconds.
  for (const std::string_view bad :
       {"", "2000-01-01", "2000-01-01 12:00", "2000-01-01 12:00:00 ", " 2000-01-01 12:00:00",
        "2000-01-01T12:00:00", "2000/01/01 12:00:00", "2000-1-01 12:00:00", "200a-01-01 12:00:00",
        "2023-02-29 12:00:00", "2000-02-30 12:00:00", "2000-13-01 12:00:00",
        "2000-00-10 12:00:00", "2000-04-31 12:00:00", "2000-01-01 24:00:00",
        "2000-01-01 12:60:00", "2000-01-01 12:00:60", "2000-01-01 -1:00:00"}) {
    EXPECT_FALSE(ParseClock(bad)) << "\"" << bad << "\"";
  }
}

TEST(ScriptHostTest, EntropyIsTheSameForTheSameSeedAndDiffersOtherwise) {
  auto draws = [](std::uint64_t seed) {
    ScriptOptions options;
    options.seed = seed;
    HostFixture fixture(options);
    // A braced list is evaluated left to right, so the three draws land in the vector in the order
    // they were made. In a plain function call that order would not be fixed.
    return std::vector<std::uint64_t>{fixture.host.Entropy(), fixture.host.Entropy(),
                                      fixture.host.Entropy()};
  };
  EXPECT_EQ(draws(1), draws(1));
  EXPECT_NE(draws(1), draws(2));
  // Seed 0 must give a sequence of its own and not be folded into the default seed, 1.
  EXPECT_NE(draws(0), draws(1));
  const std::vector<std::uint64_t> one = draws(1);
  EXPECT_NE(one[0], one[1]);
  EXPECT_NE(one[1], one[2]);
}

TEST(ScriptHostTest, RandomizeGivesTheSameRunForTheSameSeedAndClock) {
  // Builds a new host and platform for each deal, so nothing carries over and the numbers depend
  // on seed and clock alone. Eight draws are compared as a whole because a single one could agree
  // by chance.
  auto deal = [](std::uint64_t seed, std::string_view clock) {
    ScriptOptions options;
    options.seed = seed;
    options.clock = Clock(clock);
    HostFixture fixture(options);
    Platform platform(fixture.host);
    platform.Randomize();
    std::vector<int> numbers;
    for (int i = 0; i < 8; ++i) numbers.push_back(platform.Random(1000));
    return numbers;
  };
  EXPECT_EQ(deal(7, "2000-01-01 12:00:00"), deal(7, "2000-01-01 12:00:00"));
  EXPECT_NE(deal(7, "2000-01-01 12:00:00"), deal(8, "2000-01-01 12:00:00"));
  // One second of difference in the start clock must be enough to change the deal, even with the
  // same seed.
  EXPECT_NE(deal(7, "2000-01-01 12:00:00"), deal(7, "2000-01-01 12:00:01"));
}

TEST(ScriptHostTest, RefusesOnlyTheStageItWasToldToFail) {
  const StartStage stages[] = {StartStage::Driver, StartStage::Font, StartStage::Graphics};
  for (const StartStage failing : stages) {
    ScriptOptions options;
    options.fail = failing;
    HostFixture fixture(options);
    // All three stages are asked of the same host, so a refusal must not spill over to the stages
    // asked after it.
    for (const StartStage stage : stages) {
      const std::optional<std::string> refusal = fixture.host.Prepare(stage);
      EXPECT_EQ(refusal.has_value(), stage == failing);
      if (refusal) {
        EXPECT_FALSE(refusal->empty());
      }
    }
  }
  HostFixture unfailing;
  for (const StartStage stage : stages) EXPECT_FALSE(unfailing.host.Prepare(stage));
  EXPECT_EQ(ParseStage("driver"), StartStage::Driver);
  EXPECT_EQ(ParseStage("font"), StartStage::Font);
  EXPECT_EQ(ParseStage("graphics"), StartStage::Graphics);
  // Stage names are matched with case, so a capital letter is enough to be refused.
  EXPECT_FALSE(ParseStage("Graphics"));
  EXPECT_FALSE(ParseStage(""));
}

TEST(ScriptHostTest, EndsWithCodeThreeWhenTheKeysRunOut) {
  // One arrow key in the script yields two bytes, 0 and then 72, each returned by a wait of its
  // own. The third wait is therefore the first to find the script empty.
  HostFixture fixture(WithKeys("{up}"));
  EXPECT_EQ(fixture.host.WaitKey(), 0);
  EXPECT_EQ(fixture.host.WaitKey(), 72);
  try {
    (void)fixture.host.WaitKey();
    // Reached only if the wait returned instead of throwing.
    FAIL() << "a key was made up";
  } catch (const ProgramExit& exit) {
    EXPECT_EQ(exit.code, 3);
  }
  EXPECT_EQ(fixture.diagnostics.str(), "key script ended\n");
}

TEST(ScriptHostTest, TextScreenLinesGoToTheirStreamAsTheyStand) {
  HostFixture fixture;
  Platform platform(fixture.host);
  platform.WriteTextLine("Program aborted...");
  platform.WriteTextLine("  two blanks either side  ");
  EXPECT_EQ(fixture.textScreen.str(), "Program aborted...\n  two blanks either side  \n");
  // The log puts one blank after the event name and then the line's own two, which makes three
  // before "two blanks". Both events carry 0 because nothing moved the clock.
  EXPECT_EQ(fixture.events.str(),
            "0 textscreen Program aborted...\n0 textscreen   two blanks either side  \n");
}

// The event is given as kind, numeric arguments, how many of them count, and text. The count
// decides what is printed, so a single argument of 0 still appears, as in "key 0", while an event
// with none prints just its name.
struct FormatCase {
  Millis at;
  TraceEvent event;
  std::string_view line;
};

TEST(ScriptEventTest, EachEventHasItsLine) {
  const FormatCase cases[] = {
      {0, {TraceKind::Key, {13}, 1}, "0 key 13"},
      {27540, {TraceKind::Key, {0}, 1}, "27540 key 0"},
      {5, {TraceKind::Text, {50, 35}, 2, "I  Information"}, "5 text 50 35 I  Information"},
      {5, {TraceKind::Text, {0, 185}, 2, "Press any key  "}, "5 text 0 185 Press any key  "},
      {5, {TraceKind::Text, {0, 0}, 2, " M O R V A N E"}, "5 text 0 0  M O R V A N E"},
      {5, {TraceKind::Text, {-3, 7}, 2, ""}, "5 text -3 7 "},
      {9, {TraceKind::Clear}, "9 clear"},
      {9, {TraceKind::Put, {90, 70, 61, 91, 3}, 5}, "9 put 90 70 61 91 3"},
      {9, {TraceKind::Sound, {392}, 1}, "9 sound 392"},
      {9, {TraceKind::NoSound}, "9 nosound"},
      {9, {TraceKind::Delay, {5000}, 1}, "9 delay 5000"},
      {9, {TraceKind::Mode, {1}, 1}, "9 mode 1"},
      {9, {TraceKind::BkColor, {4}, 1}, "9 bkcolor 4"},
      {9, {TraceKind::TextScreen, {}, 0, "Program aborted..."}, "9 textscreen Program aborted..."},
      {9, {TraceKind::Chain, {}, 0, "failed NONAME.ESP.chain"}, "9 chain failed NONAME.ESP.chain"},
  };
  for (const FormatCase& c : cases) EXPECT_EQ(FormatEvent(c.at, c.event), c.line);
}

// The delay is logged when it begins, at 0, and the next event shows 250. The key wait then lets
// 300 ms pass, so the key is logged at 550, when it arrives; 120 is the code of 'x'.
TEST(ScriptEventTest, LogCarriesTheVirtualTimeOfEachEventAndEndsWithTheExit) {
  HostFixture fixture(WithKeys("{wait:300}x"));
  Platform platform(fixture.host);
  platform.Sound(440);
  platform.Delay(250);
  platform.NoSound();
  EXPECT_EQ(platform.ReadKey(), 'x');
  platform.ClearDevice();
  fixture.host.LogExit(0);
  EXPECT_EQ(fixture.events.str(),
            "0 sound 440\n0 delay 250\n250 nosound\n550 key 120\n550 clear\n550 exit 0\n");
}

// Colours the PNGs must show, from the classic 16-colour table.
constexpr Rgb kBlack{0x00, 0x00, 0x00}, kBlue{0x00, 0x00, 0xAA}, kRed{0xAA, 0x00, 0x00};
constexpr Rgb kCyan{0x00, 0xAA, 0xAA}, kMagenta{0xAA, 0x00, 0xAA}, kLightGrey{0xAA, 0xAA, 0xAA};
// Brown breaks the pattern of the other dark colours: its green is 0x55 where 0xAA would make a
// dark yellow.
constexpr Rgb kGreen{0x00, 0xAA, 0x00}, kBrown{0xAA, 0x55, 0x00};

TEST(ScriptFramesTest, WritesTheShownScreenEachTimeAKeyIsAwaited) {
  const testing::TempDir dir;
  // Three keys for three waits: 'a' is read on the text screen, 'b' after the first drawing and
  // 'c' after the second.
  ScriptOptions options = WithKeys("ab{wait:10}c");
  options.framesDir = dir.path();
  HostFixture fixture(options);
  Platform platform(fixture.host);

  (void)platform.ReadKey();  // the text screen: no picture to take
  EXPECT_EQ(fixture.host.FramesWritten(), 0);

  int driver = 1, mode = 1;
  platform.InitGraph(driver, mode, "");
  platform.SetBkColor(1);
  // Three corners are marked, each in a different colour, so a picture that is flipped, shifted or
  // cut short would show up in the checks below.
  platform.PutPixel(0, 0, 1);
  platform.PutPixel(319, 0, 2);
  platform.PutPixel(0, 199, 3);
  (void)platform.ReadKey();
  // Mode 0 has other colours than mode 1: pixel values 1 and 3 were cyan and light grey and now
  // come out green and brown.
  platform.SetGraphMode(0);
  platform.SetBkColor(4);
  platform.PutPixel(10, 20, 1);
  platform.PutPixel(11, 20, 3);
  (void)platform.ReadKey();
  EXPECT_EQ(fixture.host.FramesWritten(), 2);
  EXPECT_TRUE(fixture.host.FramesOk());

  // Numbering starts at 0001 with the first picture written, so the wait on the text screen used
  // up no number.
  const std::optional<testing::Picture> first = testing::ReadPng(dir.path() / "0001.png");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, 320);
  EXPECT_EQ(first->height, 200);
  EXPECT_TRUE(first->rgb);
  EXPECT_EQ(first->At(0, 0), kCyan);
  EXPECT_EQ(first->At(319, 0), kMagenta);
  EXPECT_EQ(first->At(0, 199), kLightGrey);
  // A point nobody drew on has pixel value 0 and takes the background colour.
  EXPECT_EQ(first->At(160, 100), kBlue);

  const std::optional<testing::Picture> second = testing::ReadPng(dir.path() / "0002.png");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->At(10, 20), kGreen);
  EXPECT_EQ(second->At(11, 20), kBrown);
  EXPECT_EQ(second->At(0, 0), kRed);  // the mode change cleared the screen
  // The 10 ms pause before 'c' belongs to the same wait and must not produce a picture of its own.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "0003.png"));
}

TEST(ScriptFramesTest, ScreenshotKeepsTheLastScreenShownBeforeGraphicsClosed) {
  const testing::TempDir dir;
  HostFixture fixture;
  Platform platform(fixture.host);
  ASSERT_TRUE(fixture.host.WriteScreenshot(dir.path() / "blank.png"));
  const std::optional<testing::Picture> blank = testing::ReadPng(dir.path() / "blank.png");
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->At(5, 5), kBlack);

  int driver = 1, mode = 1;
  platform.InitGraph(driver, mode, "");
  platform.PutPixel(5, 5, 2);  // drawn after the last wait: only the closing shows it
  platform.CloseGraph();
  ASSERT_TRUE(fixture.host.WriteScreenshot(dir.path() / "end.png"));
  const std::optional<testing::Picture> end = testing::ReadPng(dir.path() / "end.png");
  ASSERT_TRUE(end);
  EXPECT_EQ(end->At(5, 5), kMagenta);
  // The folder does not exist, and the host must report that by returning false, not by creating
  // it or throwing.
  EXPECT_FALSE(fixture.host.WriteScreenshot(dir.path() / "missing" / "end.png"));
}

TEST(ScriptFramesTest, FrameThatCannotBeWrittenIsReportedOnce) {
  const testing::TempDir dir;
  ScriptOptions options = WithKeys("ab");
  // This folder is never created, so both pictures fail to be written while the keys still arrive
  // as usual.
  options.framesDir = dir.path() / "not-there";
  HostFixture fixture(options);
  Platform platform(fixture.host);
  int driver = 1, mode = 1;
  platform.InitGraph(driver, mode, "");
  (void)platform.ReadKey();
  (void)platform.ReadKey();
  EXPECT_FALSE(fixture.host.FramesOk());
  // Two failures but one line. The script holds exactly the two keys read, so "key script ended"
  // cannot add a second.
  EXPECT_EQ(testing::Lines(fixture.diagnostics.str()).size(), 1u);
}

}  // namespace
}  // namespace morvane::script
