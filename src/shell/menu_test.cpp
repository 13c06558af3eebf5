// The main menu: the half-size symbols cut from its border; through scripted runs the keys
// in either case, a wrong key's notice, special keys, Q on the first pass, the information page;
// change defaults closed by a source that fixes the settings.
#include "shell/menu.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/script_runner.h"
#include "support/fake_host.h"
#include "support/record_fixture.h"
#include "symbols/image_store.h"
#include "symbols/symbols.h"
#include "testrun/trial_source.h"

namespace morvane {
namespace {

namespace mt = morvane::testing;

TEST(MenuPictureTest, SmallSymbolsAreTheFiveSymbolsAtHalfSize) {
  mt::TestScreen screen;
  ImageStore images = ImageStore::Allocate();
  BuildMenuPicture(screen.platform, images);
  for (int symbol = 1; symbol <= 5; ++symbol) {
    mt::TestScreen lone;
    DrawSymbol(lone.platform, symbol, 0, 0, 0.5);
    const Image& small = images.smallSymbol[static_cast<std::size_t>(symbol - 1)];
    ASSERT_EQ(small.Width(), 27);
    ASSERT_EQ(small.Height(), 27);
    int differing = 0;
    for (int y = 0; y < 27; ++y) {
      for (int x = 0; x < 27; ++x) differing += small.At(x, y) != lone.platform.GetPixel(x, y);
    }
    EXPECT_EQ(differing, 0) << "SmallSymbol " << symbol;
  }
  EXPECT_EQ(images.menuScreen.Width(), 320);
  EXPECT_EQ(images.menuScreen.Height(), 200);
}

// Untimed events, with the lines naming a key code left out.
std::vector<std::string> WithoutKeys(const std::string& log) {
  std::vector<std::string> events;
  for (const std::string& line : mt::Untimed(log)) {
    if (line.rfind("key ", 0) != 0) events.push_back(line);
  }
  return events;
}

constexpr char kMenuNotice[] = "  Must be I C T A or Q  ";

// A lower-case choice runs exactly what its capital runs, without the notice. The script
// ends inside the chosen screen, so both runs stop at the same place.
TEST(MenuScriptTest, ChoicesWorkInEitherCase) {
  for (const char choice : std::string("ICTAQ")) {
    SCOPED_TRACE(::testing::Message() << "choice " << choice);
    const mt::TempDir upperDir, lowerDir;
    const char lower = static_cast<char>(choice - 'A' + 'a');
    const mt::ScriptRun upper = mt::RunKeys(upperDir.path(), std::string("x") + choice);
    const mt::ScriptRun lowerRun = mt::RunKeys(lowerDir.path(), std::string("x") + lower);
    EXPECT_EQ(lowerRun.exitCode, upper.exitCode);
    EXPECT_EQ(WithoutKeys(lowerRun.events), WithoutKeys(upper.events));
    EXPECT_FALSE(mt::FindText(lowerRun.events, kMenuNotice).has_value());
    EXPECT_EQ(mt::Keys(lowerRun.events), (std::vector<int>{'x', lower}));
  }
}

TEST(MenuScriptTest, WrongKeyShowsTheNoticeForTwoSecondsThenTheMenuAgain) {
  const mt::TempDir dir;
  const mt::ScriptRun run = mt::RunKeys(dir.path(), "xzq");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> events = mt::Untimed(run.events);
  const auto wrong = std::find(events.begin(), events.end(), "key 122");
  const auto next = std::find(events.begin(), events.end(), "key 113");
  ASSERT_NE(wrong, events.end());
  ASSERT_NE(next, events.end());
  const std::vector<std::string> between(wrong + 1, next);
  EXPECT_EQ(between, (std::vector<std::string>{"clear", std::string("text 20 100 ") + kMenuNotice,
                                               "sound 440", "delay 500", "nosound", "delay 1500",
                                               "clear", "put 0 0 320 200 0"}));
  const std::vector<mt::EventLine> keys = mt::EventsNamed(run.events, "key");
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[2].ms - keys[1].ms, 2000);
}

// The 0 of a special key is a key like any other: the menu rejects it with the notice and
// then tests the second code as if it were typed (81 is "Q", 73 is "I"); the title and the
// information page take the 0 and leave the second code to the menu.
TEST(MenuScriptTest, SpecialKeysArriveAsTwoCodes) {
  struct Case {
    const char* keys;
    std::vector<int> codes;
    int notices;
    int exitCode;
    bool information;
  };
  const Case kCases[] = {
      {"x{pgdn}", {'x', 0, 81}, 1, 0, false},
      {"{pgdn}", {0, 81}, 0, 0, false},
      {"xi{pgdn}", {'x', 'i', 0, 81}, 0, 0, true},
      {"x{pgup}{f1}q", {'x', 0, 73, 0, 59, 'q'}, 2, 0, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.keys);
    const mt::TempDir dir;
    const mt::ScriptRun run = mt::RunKeys(dir.path(), c.keys);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(mt::Keys(run.events), c.codes);
    EXPECT_EQ(mt::CountEvents(run.events, std::string("text 20 100 ") + kMenuNotice), c.notices);
    EXPECT_EQ(mt::FindText(run.events, "  Press any key").has_value(), c.information);
  }
}

TEST(MenuScriptTest, QuitOnTheFirstPassClearsNothing) {
  const mt::TempDir dir;
  const mt::ScriptRun run = mt::RunKeys(dir.path(), "xq");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> events = mt::Untimed(run.events);
  const auto lastLine = std::find(events.begin(), events.end(), "text 50 115 Q  Quit");
  ASSERT_NE(lastLine, events.end());
  EXPECT_EQ(std::vector<std::string>(lastLine + 1, events.end()),
            (std::vector<std::string>{"put 0 0 320 200 0", "key 113", "exit 0"}));
}

TEST(MenuScriptTest, InformationPageReturnsToTheMenuOnAnyKeyEvenQ) {
  const mt::TempDir dir;
  const mt::ScriptRun run = mt::RunKeys(dir.path(), "xiqq");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(mt::Keys(run.events), (std::vector<int>{'x', 'i', 'q', 'q'}));

  std::vector<mt::TextEvent> page;
  bool inPage = false;
  for (const mt::TextEvent& text : mt::TextEvents(run.events)) {
    if (text.text == "         MORVANE") inPage = true;
    if (inPage) page.push_back(text);
  }
  ASSERT_EQ(page.size(), 11u);
  const int rows[] = {0, 40, 50, 60, 70, 80, 90, 100, 110, 120, 190};
  for (std::size_t i = 0; i < page.size(); ++i) {
    EXPECT_EQ(page[i].x, 0);
    EXPECT_EQ(page[i].y, rows[i]);
  }
  EXPECT_EQ(page.back().text, "  Press any key");

  // After the page's key the menu comes back from its picture before the next key.
  const std::vector<std::string> events = mt::Untimed(run.events);
  const auto pageKey = std::find(events.begin(), events.end(), "key 113");
  ASSERT_NE(pageKey, events.end());
  EXPECT_EQ(std::vector<std::string>(pageKey + 1, events.end()),
            (std::vector<std::string>{"clear", "put 0 0 320 200 0", "key 113", "exit 0"}));
}

// A source that fixes every run's settings, as a study does; it deals no trial.
class FixedSettingsSource final : public TrialSource {
 public:
  DefaultsChange Defaults() const override { return DefaultsChange::Fixed; }
  RunPlan BeginRun(const Settings&) override { return {}; }
  std::optional<PlaceSymbols> Deal(Platform&) override { return std::nullopt; }
  std::optional<int> Answer(Platform&, GivenAnswer) override { return std::nullopt; }
  AppendResult Record(const TrialRecord&) override { return AppendResult::Appended; }
  void EndRun(Platform&) override {}
};

TEST(MenuStepTest, ChangeDefaultsIsAWrongKeyWhenTheSourceFixesTheSettings) {
  for (const char change : std::string("Cc")) {
    SCOPED_TRACE(change);
    mt::InMemoryFolder folder;  // whatever the menu reads or writes stays in memory
    mt::FakeHost host;
    Platform platform{host};
    int driver = 1, mode = 1;
    platform.InitGraph(driver, mode, "");
    ImageStore images = ImageStore::Allocate();
    BuildMenuPicture(platform, images);
    Settings settings;
    FixedSettingsSource source;
    host.events.clear();
    host.keys = {static_cast<std::uint8_t>(change), 'q'};
    char menuKey = 'X';
    MenuStep(platform, settings, images, menuKey, source);
    EXPECT_EQ(menuKey, 'Q');
    EXPECT_EQ(std::count(host.events.begin(), host.events.end(),
                         std::string("text 20 100 ") + kMenuNotice), 1);
    EXPECT_TRUE(host.keys.empty());
  }
}

}  // namespace
}  // namespace morvane
