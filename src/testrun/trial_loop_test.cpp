// The test run: the answer-time arithmetic, and whole runs through morvane-script: the record
// lines they leave, the face-down card, the feedback by the settings and the failure path.
#include "testrun/trial_loop.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/settings_file.h"
#include "shell/menu.h"
#include "shell/title.h"
#include "support/script_runner.h"
#include "support/fake_host.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
namespace mt = morvane::testing;

TEST(ElapsedSecondsTest, DifferenceOfTheReadingsInSixteenBits) {
  struct Case {
    TimeOfDay start, end;
    std::uint16_t elapsed;
  };
  const Case cases[] = {
      {{14, 5, 9}, {14, 5, 12}, 3},
      {{14, 5, 9}, {14, 5, 9}, 0},
      {{10, 5, 50}, {10, 6, 10}, 20},
      {{10, 5, 50}, {11, 5, 49}, 3599},        // the minutes come out as -1 on the way
      {{23, 59, 58}, {0, 0, 3}, 5},            // over midnight
      {{10, 5, 50}, {10, 5, 49}, 65535},       // one second back within the hour
      {{10, 5, 50}, {10, 4, 49}, 65475},       // 61 seconds back
      {{0, 0, 0}, {18, 12, 15}, 65535},        // the longest answer that still fits
      {{0, 0, 0}, {18, 12, 16}, 0},            // one second more wraps round
      {{12, 0, 0}, {11, 0, 0}, 17264},         // end hour below start: 82800 - 65536
      {{23, 0, 0}, {22, 59, 59}, 20863},       // 86399 - 65536
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ElapsedSeconds(c.start, c.end), c.elapsed)
        << c.start.hour << ":" << c.start.minute << ":" << c.start.second << " to " << c.end.hour
        << ":" << c.end.minute << ":" << c.end.second;
  }
}

// --- Whole runs -----------------------------------------------------------------------------

// The title runs its card pauses (8500 ms) and, when sound is ALL, HIT or MISS, its tune
// (14040 ms); with ESPPARAM.DAT present the menu key T is read that long after the clock's
// start, and the first trial's start time is read at that same moment.
constexpr int kTitleWithTuneMs = 22540;
constexpr int kSilentTitleMs = 8500;

constexpr char kLabels[] = "text 44 164 1      2      3     4      5      Q";
constexpr char kMenuRestore[] = "put 0 0 320 200 0";
constexpr char kWrongKeyNotice[] = "  Must be 1 2 3 4 5 or Q  ";
const std::vector<std::string> kDiskProblems = {"clear", "text 0 190   Disk Problems !",
                                                "sound 440", "delay 1000", "nosound"};

// The face-down card's three corners and the two places a revealed face stands.
const std::vector<std::string> kCardCorners = {"130 40", "220 60", "175 20"};
const std::vector<std::string> kRevealCorners = {"90 60", "45 25"};

void WriteSettings(const fs::path& dir, const Settings& settings) {
  const SettingsRecord record = EncodeSettings(settings);
  mt::WriteFile(dir / kSettingsFileName, std::string(record.begin(), record.end()));
}

mt::ScriptRun RunWith(const fs::path& dir, const Settings& settings, const std::string& keys,
                  const std::string& clock = "2000-01-01 12:00:00") {
  WriteSettings(dir, settings);
  return mt::RunScript(dir, {"--keys", keys, "--clock", clock});
}

// The lines of a record file, each of which must end in CR LF.
std::vector<std::string> RecordLines(const fs::path& file) {
  const std::string text = mt::ReadFile(file);
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    EXPECT_NE(end, std::string::npos) << "last line without CR LF in " << file;
    if (end == std::string::npos) break;
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// The columns every line must hold whatever was dealt: places and answer 1..5, the outcome
// that follows from them, and the five place symbols a permutation of 1..5.
void ExpectWellFormed(const std::string& line) {
  ASSERT_EQ(line.size(), 43u) << line;
  EXPECT_TRUE(line[0] >= '1' && line[0] <= '5') << line;
  EXPECT_TRUE(line[1] >= '1' && line[1] <= '5') << line;
  EXPECT_EQ(line[2], line[0] == line[1] ? 'H' : 'M') << line;
  std::string places = line.substr(4, 5);
  std::sort(places.begin(), places.end());
  EXPECT_EQ(places, "12345") << line;
  for (const char c : line) EXPECT_TRUE(c >= ' ' && c <= '~') << line;
}

// Equal but for the "#" columns of the pattern, which hold what the deal chose.
bool Matches(const std::string& line, const std::string& pattern) {
  if (line.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (pattern[i] != '#' && pattern[i] != line[i]) return false;
  }
  return true;
}

struct Step {
  std::int64_t ms;
  std::string event;  // "<name> <args>"
};

// One trial of a run as the event log shows it: from the answer row up to the accepted key,
// the key, and what follows it up to the clearing of the screen.
struct TrialEvents {
  std::vector<Step> before;
  char key = 0;
  std::vector<Step> after;
};

bool IsAnswerKey(int code) { return (code >= '1' && code <= '5') || code == 'Q' || code == 'q'; }

std::vector<TrialEvents> TrialsOf(const std::string& log) {
  std::vector<Step> steps;
  for (const mt::EventLine& event : mt::ParseEvents(log)) {
    steps.push_back({event.ms, event.args.empty() ? event.name : event.name + " " + event.args});
  }
  std::vector<TrialEvents> trials;
  std::size_t i = 0;
  for (;;) {
    while (i < steps.size() && steps[i].event != kLabels) ++i;
    if (i == steps.size()) break;
    TrialEvents trial;
    for (; i < steps.size(); ++i) {
      const std::string& event = steps[i].event;
      if (event.rfind("key ", 0) == 0 && IsAnswerKey(std::stoi(event.substr(4)))) {
        trial.key = static_cast<char>(std::stoi(event.substr(4)));
        break;
      }
      trial.before.push_back(steps[i]);
    }
    for (++i; i < steps.size() && steps[i].event != "clear"; ++i) trial.after.push_back(steps[i]);
    trials.push_back(std::move(trial));
  }
  return trials;
}

// Where the face-down card stood at the answer (1..3), if it was shown.
std::optional<int> CardPositionOf(const TrialEvents& trial) {
  std::optional<int> position;
  for (const Step& step : trial.before) {
    for (int p = 1; p <= 3; ++p) {
      if (step.event == "put " + kCardCorners[p - 1] + " 61 91 0") position = p;
    }
  }
  return position;
}

std::string RepeatedKeys(char key, int count) {
  return std::string(static_cast<std::size_t>(count), key);
}

TEST(TestRunScriptTest, RecordLinesCarryTheDateStartTimeElapsedSecondsAndStem) {
  Settings hitMiss;
  hitMiss.backColour = 0;
  hitMiss.colourCode = '3';
  hitMiss.soundMode = 2;
  hitMiss.visualMode = 3;
  hitMiss.scoreFileName = "ABCDEFGH.ESP";
  Settings silentPrecognition;
  silentPrecognition.soundMode = 4;
  silentPrecognition.visualMode = 4;
  silentPrecognition.testType = 'P';
  silentPrecognition.scoreFileName = "XY.ESP";
  Settings outsideInvariants;
  outsideInvariants.colourCode = '\x01';
  outsideInvariants.soundMode = 7;
  outsideInvariants.visualMode = 0;
  outsideInvariants.testType = 'X';

  struct Case {
    const char* what;
    Settings settings;
    const char* clock;
    std::string keys;
    const char* file;
    std::vector<std::string> lines;  // "#": chosen by the deal
  };
  const Case cases[] = {
      // Start 22.54 s after the clock: 14:05:09; the answer 3 s later. Each trial's feedback
      // with ALL/ALL lasts 3000 ms, hit or miss, so the second starts at 14:05:15.
      {"defaults", Settings{}, "1993-07-04 14:04:47", "xT{wait:3000}35QQ", "NONAME.ESP",
       {"#3#2#####11C1993- 7- 414: 5: 9    3NONAME  ",
        "#5#2#####11C1993- 7- 414: 5:15    0NONAME  "}},
      // Begun at 23:59:58.54 and answered at 00:00:03.04: 5 seconds, the old date.
      {"over midnight, stem of 8", hitMiss, "1999-12-31 23:59:36", "xT{wait:4500}1QQ",
       "ABCDEFGH.ESP", {"#1#3#####23C1999-12-3123:59:58    5ABCDEFGH"}},
      // 65535 s fill the column; one second more wraps to 0. No tune: the run starts at 8.5 s.
      // After each answer: 500 ms of card, 1500 ms of pause.
      {"longest answers", silentPrecognition, "2024-02-29 00:00:00",
       "xT{wait:65535000}2{wait:65536000}4QQ", "XY.ESP",
       {"#2#2#####44P2024- 2-29 0: 0: 865535XY      ",
        "#4#2#####44P2024- 2-2918:12:25    0XY      "}},
      // A notice for the wrong key counts in the answer time: 2000 ms + 1000 ms.
      {"wrong key first", Settings{}, "2000-01-01 12:00:00", "xTz{wait:1000}1QQ", "NONAME.ESP",
       {"#1#2#####11C2000- 1- 112: 0:22    3NONAME  "}},
      // Only C is clairvoyance; modes outside 1..4 are NONE; an unprintable colour code is "?".
      {"fields outside their invariants", outsideInvariants, "2000-01-01 12:00:00",
       "xT{wait:2000}5QQ", "NONAME.ESP", {"#5#?#####44P2000- 1- 112: 0: 8    2NONAME  "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const mt::TempDir dir;
    const mt::ScriptRun run = RunWith(dir.path(), c.settings, c.keys, c.clock);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::int64_t titleMs = SoundsBeep(c.settings) ? kTitleWithTuneMs : kSilentTitleMs;
    ASSERT_EQ(mt::FirstEvent(run.events, "key 84")->ms, titleMs) << "the title's length changed";
    const std::vector<std::string> lines = RecordLines(dir.path() / c.file);
    ASSERT_EQ(lines.size(), c.lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      ExpectWellFormed(lines[i]);
      EXPECT_TRUE(Matches(lines[i], c.lines[i])) << lines[i] << "\n" << c.lines[i];
    }
  }
}

TEST(TestRunScriptTest, WrongKeyShowsTheNoticeAndTheSameTrialWaitsOn) {
  const mt::TempDir dir;
  const mt::ScriptRun run = RunWith(dir.path(), Settings{}, "xTz{pgup}3QQ");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<TrialEvents> trials = TrialsOf(run.events);
  ASSERT_GE(trials.size(), 1u);
  EXPECT_EQ(trials[0].key, '3');
  // z, then the two codes of PgUp (0 and 73, "I"): three notices, each restoring the screen.
  int notices = 0, restores = 0, deals = 0;
  for (const Step& step : trials[0].before) {
    notices += step.event == std::string("text 20 100 ") + kWrongKeyNotice;
    restores += step.event == kMenuRestore;
    deals += step.event == kLabels;
  }
  EXPECT_EQ(notices, 3);
  EXPECT_EQ(restores, 3);
  EXPECT_EQ(deals, 1);
  EXPECT_EQ(RecordLines(dir.path() / "NONAME.ESP").size(), 1u);
}

TEST(TestRunScriptTest, TwentyFiveAnswersGiveTwentyFiveLinesThenTheMenu) {
  const mt::TempDir dir;
  const mt::ScriptRun run = RunWith(dir.path(), Settings{}, "xT" + RepeatedKeys('4', 25) + "Q");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> lines = RecordLines(dir.path() / "NONAME.ESP");
  ASSERT_EQ(lines.size(), 25u);
  std::set<char> outcomes;
  for (const std::string& line : lines) {
    ExpectWellFormed(line);
    EXPECT_EQ(line[1], '4');
    outcomes.insert(line[2]);
  }
  EXPECT_EQ(outcomes, (std::set<char>{'H', 'M'}));
  // The run's last clear, then the menu picture and its key.
  const std::vector<std::string> events = mt::Untimed(run.events);
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(events.end() - 5, events.end()),
            (std::vector<std::string>{"clear", "clear", kMenuRestore, "key 81", "exit 0"}));
}

TEST(TestRunScriptTest, QAsTheFirstAnswerWritesNothing) {
  for (const char* keys : {"xTQQ", "xTqQ"}) {
    SCOPED_TRACE(keys);
    const mt::TempDir dir;
    const mt::ScriptRun run = RunWith(dir.path(), Settings{}, keys);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_FALSE(fs::exists(dir.path() / "NONAME.ESP"));
    const std::vector<TrialEvents> trials = TrialsOf(run.events);
    ASSERT_EQ(trials.size(), 1u);
    EXPECT_TRUE(trials[0].after.empty());
    const std::vector<std::string> events = mt::Untimed(run.events);
    EXPECT_EQ(std::vector<std::string>(events.end() - 5, events.end()),
              (std::vector<std::string>{"clear", "clear", kMenuRestore, "key 81", "exit 0"}));
  }
}

// Clairvoyance shows the card while the person chooses; any other test type only after the
// answer, for 500 ms. Either way it never stays put and starts away from position 1.
TEST(TestRunScriptTest, TheFaceDownCardMovesOnEveryTrial) {
  for (const char testType : {'C', 'P', 'X'}) {
    SCOPED_TRACE(::testing::Message() << "test type " << testType);
    Settings settings;
    settings.testType = testType;
    const mt::TempDir dir;
    const mt::ScriptRun run = RunWith(dir.path(), settings, "xT" + RepeatedKeys('2', 25) + "Q");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<TrialEvents> trials = TrialsOf(run.events);
    ASSERT_EQ(trials.size(), 25u);

    std::vector<int> positions;
    for (const TrialEvents& trial : trials) {
      std::optional<int> position = CardPositionOf(trial);
      if (testType == 'C') {
        ASSERT_TRUE(position.has_value());
      } else {
        for (const Step& step : trial.before) {
          EXPECT_EQ(step.event.find(" 61 91 "), std::string::npos) << step.event;
        }
        ASSERT_GE(trial.after.size(), 3u);
        for (int p = 1; p <= 3; ++p) {
          if (trial.after[0].event == "put " + kCardCorners[p - 1] + " 61 91 0") position = p;
        }
        ASSERT_TRUE(position.has_value()) << trial.after[0].event;
        EXPECT_EQ(trial.after[1].event, "delay 500");
        EXPECT_EQ(trial.after[2].ms - trial.after[0].ms, 500);
      }
      // The card is taken away where it stands.
      const std::size_t erase = testType == 'C' ? 0 : 2;
      ASSERT_GT(trial.after.size(), erase);
      EXPECT_EQ(trial.after[erase].event, "put " + kCardCorners[*position - 1] + " 61 91 3");
      positions.push_back(*position);
    }
    EXPECT_NE(positions[0], 1);
    for (std::size_t i = 1; i < positions.size(); ++i) {
      EXPECT_NE(positions[i], positions[i - 1]) << "trials " << i << " and " << i + 1;
    }
    EXPECT_EQ(std::set<int>(positions.begin(), positions.end()), (std::set<int>{1, 2, 3}));
  }
}

// What follows each answer, from the feedback table: sound before picture, and the pause when
// sound is NONE. Modes outside 1..4 behave as NONE.
TEST(TestRunScriptTest, FeedbackFollowsTheSoundAndVisualModes) {
  const std::vector<std::string> hitTone = {"sound 1760", "delay 1000", "nosound", "delay 500"};
  const std::vector<std::string> missTones = {"sound 300", "delay 500", "sound 277",
                                              "delay 1000", "nosound"};
  const std::vector<std::string> picture = {"put REVEAL 61 91 0", "delay 1500"};
  auto gives = [](int mode, bool hit) {
    return mode == 1 || (mode == 2 && hit) || (mode == 3 && !hit);
  };
  std::set<char> outcomes;
  for (const std::uint16_t soundMode : std::vector<std::uint16_t>{1, 2, 3, 4, 9}) {
    for (const std::uint16_t visualMode : std::vector<std::uint16_t>{1, 2, 3, 4, 0}) {
      SCOPED_TRACE(::testing::Message() << "sound " << soundMode << ", visual " << visualMode);
      Settings settings;
      settings.soundMode = soundMode;
      settings.visualMode = visualMode;
      const mt::TempDir dir;
      const mt::ScriptRun run = RunWith(dir.path(), settings, "xT" + RepeatedKeys('1', 25) + "Q");
      ASSERT_EQ(run.exitCode, 0) << run.err;
      const std::vector<TrialEvents> trials = TrialsOf(run.events);
      const std::vector<std::string> lines = RecordLines(dir.path() / "NONAME.ESP");
      ASSERT_EQ(trials.size(), 25u);
      ASSERT_EQ(lines.size(), 25u);
      for (std::size_t i = 0; i < trials.size(); ++i) {
        const bool hit = lines[i][2] == 'H';
        outcomes.insert(lines[i][2]);
        EXPECT_EQ(lines[i][9], soundMode <= 4 ? static_cast<char>('0' + soundMode) : '4');
        EXPECT_EQ(lines[i][10],
                  visualMode >= 1 && visualMode <= 4 ? static_cast<char>('0' + visualMode) : '4');

        std::vector<std::string> expected = {"put " + kCardCorners[*CardPositionOf(trials[i]) - 1] +
                                             " 61 91 3"};
        if (gives(soundMode, hit)) {
          const std::vector<std::string>& tones = hit ? hitTone : missTones;
          expected.insert(expected.end(), tones.begin(), tones.end());
        }
        if (gives(visualMode, hit)) expected.insert(expected.end(), picture.begin(), picture.end());
        if (soundMode == 4 || soundMode == 9) expected.push_back("delay 1500");

        std::vector<std::string> actual;
        for (const Step& step : trials[i].after) {
          std::string event = step.event;
          for (const std::string& corner : kRevealCorners) {
            if (event == "put " + corner + " 61 91 0") event = "put REVEAL 61 91 0";
          }
          actual.push_back(event);
        }
        EXPECT_EQ(actual, expected) << "trial " << i + 1 << (hit ? ", a hit" : ", a miss");
      }
    }
  }
  EXPECT_EQ(outcomes, (std::set<char>{'H', 'M'}));
}

// The record file named in the settings at the time of the trial: after lines to NONAME.ESP
// the name becomes BOX, whose file is a directory. The run ends with "  Disk Problems !", the
// program ends after that menu pass, and NONAME.ESP keeps its lines.
TEST(TestRunScriptTest, DiskProblemsEndTheProgramAfterTheMenuPass) {
  const mt::TempDir dir;
  fs::create_directory(dir.path() / "BOX.ESP");
  const mt::ScriptRun run = RunWith(dir.path(), Settings{}, "xT12Q" "CFBOX{enter}Q" "T34");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> lines = RecordLines(dir.path() / "NONAME.ESP");
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_TRUE(fs::is_empty(dir.path() / "BOX.ESP"));

  // The answer 3 is the last key read; after the failure only the run's clear remains.
  std::vector<std::string> events = mt::Untimed(run.events);
  const auto answer = std::find(events.rbegin(), events.rend(), "key 51");
  ASSERT_NE(answer, events.rend());
  std::vector<std::string> tail(answer.base(), events.end());
  ASSERT_GE(tail.size(), kDiskProblems.size() + 2);
  EXPECT_EQ(std::vector<std::string>(tail.end() - 7, tail.end() - 2), kDiskProblems);
  EXPECT_EQ(std::vector<std::string>(tail.end() - 2, tail.end()),
            (std::vector<std::string>{"clear", "exit 0"}));
  EXPECT_EQ(mt::CountEvents(run.events, "key 52"), 0);
}

TEST(TestRunScriptTest, ARecordFileWithoutAFinalLineEndKeepsItsLastLine) {
  const mt::TempDir dir;
  const std::string old = "33H24152311C1993- 7- 414: 5: 9    3NONAME  ";
  mt::WriteFile(dir.path() / "NONAME.ESP", old + "\r\n" + old);
  const mt::ScriptRun run = RunWith(dir.path(), Settings{}, "xT5QQ");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> lines = RecordLines(dir.path() / "NONAME.ESP");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], old);
  EXPECT_EQ(lines[1], old);
  ExpectWellFormed(lines[2]);
  EXPECT_TRUE(Matches(lines[2], "#5#2#####11C2000- 1- 112: 0:22    0NONAME  ")) << lines[2];
}

// A name the name entry could not have produced comes only from a settings file written
// elsewhere; it is never used as a path, even where the path would lead somewhere.
TEST(TestRunScriptTest, AnUnsafeFileNameFromTheSettingsIsNeverUsed) {
  for (const char* name : {"sub/X.ESP", ".ESP", "A\x07" "B.ESP", "A B.ESP"}) {
    SCOPED_TRACE(::testing::Message() << "name \"" << name << "\"");
    const mt::TempDir dir;
    fs::create_directory(dir.path() / "sub");
    Settings settings;
    settings.scoreFileName = name;
    const mt::ScriptRun run = RunWith(dir.path(), settings, "xT1");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(mt::FindText(run.events, "  Disk Problems !").has_value());
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      entries.push_back(fs::relative(entry.path(), dir.path()).string());
    }
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"ESPPARAM.DAT", "sub"}));
  }
}


// --- In-process: what the screen shows -------------------------------------------------------

// Keeps the screen as it stands at every key wait and at every 1500 ms pause.
class ScreenKeepingHost : public mt::FakeHost {
 public:
  std::uint8_t WaitKey() override {
    atKey.push_back(platform->Screen());
    return FakeHost::WaitKey();
  }
  void Trace(const TraceEvent& event) override {
    FakeHost::Trace(event);
    if (event.kind == TraceKind::Delay && event.args[0] == 1500) {
      atPause.push_back(platform->Screen());
    }
  }

  const Platform* platform = nullptr;
  std::vector<Framebuffer> atKey, atPause;
};

bool Shows(const Framebuffer& screen, int left, int top, const Image& image) {
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) {
      if (screen.At(left + x, top + y) != image.At(x, y)) return false;
    }
  }
  return true;
}

// The deal written down is the one shown, and the face revealed after each answer is the
// symbol of the target place: on a hit, the symbol the person pointed at.
TEST(TestRunScreenTest, RevealedFaceIsTheSymbolOfTheTargetPlace) {
  struct InTempDir {
    InTempDir() : previous(fs::current_path()) { fs::current_path(dir.path()); }
    ~InTempDir() { fs::current_path(previous); }
    mt::TempDir dir;
    fs::path previous;
  };
  std::optional<InTempDir> inTempDir(std::in_place);

  ScreenKeepingHost host;
  Platform platform{host};
  host.platform = &platform;
  int driver = 1, mode = 1;
  platform.InitGraph(driver, mode, "");
  Settings settings;
  ImageStore images = ImageStore::Allocate();
  platform.GetImage(0, 0, 60, 90, images.blankCard);
  host.keys = {'x'};
  ShowTitle(platform, settings, images);
  BuildMenuPicture(platform, images);
  host.atKey.clear();
  host.atPause.clear();

  for (int i = 0; i < 25; ++i) host.keys.push_back('3');
  char doneFlag = 'X', menuKey = 'T';
  RunTest(platform, settings, images, doneFlag, menuKey);
  const std::vector<std::string> lines = RecordLines("NONAME.ESP");
  inTempDir.reset();

  EXPECT_EQ(doneFlag, 'Y');
  EXPECT_EQ(menuKey, 'T');
  ASSERT_EQ(lines.size(), 25u);
  ASSERT_EQ(host.atKey.size(), 25u);
  ASSERT_EQ(host.atPause.size(), 25u);
  int hits = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "trial " << i + 1 << ": " << lines[i]);
    ExpectWellFormed(lines[i]);
    for (int place = 1; place <= 5; ++place) {
      const int symbol = lines[i][static_cast<std::size_t>(3 + place)] - '0';
      EXPECT_TRUE(Shows(host.atKey[i], 40 * place + 10, 172,
                        images.smallSymbol[static_cast<std::size_t>(symbol - 1)]))
          << "place " << place;
    }
    const int targetPlace = lines[i][0] - '0';
    const int targetSymbol = lines[i][static_cast<std::size_t>(3 + targetPlace)] - '0';
    const Image& face = images.symbolCard[static_cast<std::size_t>(targetSymbol - 1)];
    EXPECT_TRUE(Shows(host.atPause[i], 90, 60, face) || Shows(host.atPause[i], 45, 25, face));
    hits += lines[i][2] == 'H';
  }
  EXPECT_GT(hits, 0);
}

// A clock that is set while the person chooses: each answer takes `answerMs` on the steady
// clock, and the time of day moves by `jumpSeconds` more during the first one.
class JumpingClockHost : public mt::FakeHost {
 public:
  std::uint8_t WaitKey() override {
    now += answerMs;
    if (!jumped) {
      jumped = true;
      offsetSeconds += jumpSeconds;
    }
    return FakeHost::WaitKey();
  }
  ClockReading LocalTime() override {
    const std::int64_t seconds = 12 * 3600 + now / 1000 + offsetSeconds;
    ClockReading reading;
    reading.hour = static_cast<int>(seconds / 3600 % 24);
    reading.minute = static_cast<int>(seconds / 60 % 60);
    reading.second = static_cast<int>(seconds % 60);
    return reading;
  }

  Millis answerMs = 0;
  std::int64_t jumpSeconds = 0;
  std::int64_t offsetSeconds = 0;
  bool jumped = false;
};

TEST(TestRunScreenTest, AClockSetDuringTheAnswerLeavesTheAnswerTimeAsItWas) {
  struct Case {
    const char* what;
    Millis answerMs;
    std::int64_t jumpSeconds;
    const char* elapsedColumns;  // columns 31 to 35
  };
  const Case cases[] = {
      {"a steady clock", 17'000, 0, "   17"},
      // The arithmetic alone would give 17281: 11:00:17 is read as the next day's.
      {"summer time ends: the clock goes back an hour", 17'000, -3600, "   17"},
      {"summer time begins: the clock goes forward an hour", 17'000, 3600, "   17"},
      {"a clock set two seconds on is within the readings' play", 17'000, 2, "   19"},
      {"a clock set three seconds on", 17'000, 3, "   17"},
      // The arithmetic alone would give 65535.
      {"a clock set a second back during a quick answer", 400, -1, "    0"},
      {"an answer of five hours on a steady clock", 5 * 3600'000, 0, "18000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mt::TempDir dir;
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    JumpingClockHost host;
    host.answerMs = c.answerMs;
    host.jumpSeconds = c.jumpSeconds;
    Platform platform{host};
    int driver = 1, mode = 1;
    platform.InitGraph(driver, mode, "");
    Settings settings;
    settings.soundMode = static_cast<std::uint16_t>(Reinforcement::None);
    settings.visualMode = static_cast<std::uint16_t>(Reinforcement::None);
    ImageStore images = ImageStore::Allocate();
    host.keys = {'1', 'Q'};
    char doneFlag = 'X', menuKey = 'T';
    RunTest(platform, settings, images, doneFlag, menuKey);
    const std::vector<std::string> lines = RecordLines("NONAME.ESP");
    fs::current_path(previous);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(30, 5), c.elapsedColumns) << lines[0];
  }
}

}  // namespace
}  // namespace morvane
