// The title screen: the cards it captures while dealing, the card back's hatch, and through
// scripted runs the pauses of the deal and the twelve notes of the tune, or silence.
#include "shell/title.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/script_runner.h"
#include "support/fake_host.h"
#include "symbols/symbols.h"

namespace morvane {
namespace {

namespace mt = morvane::testing;

// The title over a fresh screen, as start-up leaves it: blank, BlankCard already captured.
struct TitleShown {
  explicit TitleShown(std::uint16_t soundMode) {
    settings.soundMode = soundMode;
    screen.platform.GetImage(0, 0, 60, 90, images.blankCard);
    screen.host.keys = {' '};
    ShowTitle(screen.platform, settings, images);
  }
  mt::TestScreen screen;
  Settings settings;
  ImageStore images = ImageStore::Allocate();
};

// Card k drawn on its own: the outline of a 61 x 91 card and the symbol's box at (5, 20).
Image LoneCard(int symbol) {
  mt::TestScreen lone;
  Platform& p = lone.platform;
  p.Line(0, 0, 60, 0);
  p.Line(0, 0, 0, 90);
  p.Line(60, 0, 60, 90);
  p.Line(0, 90, 60, 90);
  DrawSymbol(p, symbol, 5, 20, 1.0);
  Image card(Platform::ImageSize(0, 0, 60, 90));
  p.GetImage(0, 0, 60, 90, card);
  return card;
}

// The dealt cards overlap on the screen; each capture must still hold its own card alone.
TEST(TitleCardsTest, EachCapturedCardHoldsOnlyItsOwnOutlineAndSymbol) {
  const TitleShown title(4);
  for (int symbol = 1; symbol <= 5; ++symbol) {
    const Image& captured = title.images.symbolCard[static_cast<std::size_t>(symbol - 1)];
    const Image expected = LoneCard(symbol);
    ASSERT_EQ(captured.Width(), 61);
    ASSERT_EQ(captured.Height(), 91);
    int differing = 0;
    for (int y = 0; y < 91; ++y) {
      for (int x = 0; x < 61; ++x) differing += captured.At(x, y) != expected.At(x, y);
    }
    EXPECT_EQ(differing, 0) << "SymbolCard " << symbol;
  }
}

TEST(TitleCardsTest, CardBackIsAnOutlineFilledWithTheBackSlashHatch) {
  const TitleShown title(4);
  const Image& back = title.images.cardBack;
  ASSERT_EQ(back.Width(), 61);
  ASSERT_EQ(back.Height(), 91);
  for (int x = 0; x < 61; ++x) {
    EXPECT_EQ(back.At(x, 0), 3);
    EXPECT_EQ(back.At(x, 90), 3);
  }
  for (int y = 0; y < 91; ++y) {
    EXPECT_EQ(back.At(0, y), 3);
    EXPECT_EQ(back.At(60, y), 3);
  }
  // Every row of the hatch sets four pixels in eight, and each row is the one above moved
  // one pixel right: diagonals running down to the right.
  for (int y = 1; y < 90; ++y) {
    int ink = 0;
    for (int x = 1; x < 9; ++x) ink += back.At(x, y) == 3;
    EXPECT_EQ(ink, 4) << "row " << y;
    for (int x = 1; x + 1 < 60 && y + 1 < 90; ++x) {
      ASSERT_EQ(back.At(x + 1, y + 1), back.At(x, y)) << x << "," << y;
    }
  }
  EXPECT_EQ(title.screen.platform.CurrentFillStyle().pattern, kSolidFill)
      << "the symbols and every later fill need the solid style back";
}

// The events from the title's name to the prompt's key, without times, and the time the
// prompt took to come after the name.
struct TitleTimeline {
  std::vector<std::string> events;
  std::int64_t promptAfterMs = -1;
};

TitleTimeline ReadTitle(const std::string& log) {
  TitleTimeline timeline;
  const auto name = mt::FindText(log, " M O R V A N E");
  const auto prompt = mt::FindText(log, "Press any key ");
  if (!name || !prompt) return timeline;
  timeline.promptAfterMs = prompt->ms - name->ms;
  bool inTitle = false;
  for (const mt::EventLine& e : mt::ParseEvents(log)) {
    const std::string line = e.name + (e.args.empty() ? "" : " " + e.args);
    if (line == "text 0 0  M O R V A N E") {
      inTitle = true;
      continue;
    }
    if (!inTitle) continue;
    if (e.name == "delay" || e.name == "sound" || e.name == "nosound" || e.name == "text") {
      timeline.events.push_back(line);
    }
    if (e.name == "key") break;
  }
  return timeline;
}

// ESPPARAM.DAT holding the default record but for the sound mode: 16-bit little-endian
// numbers, the colour code, the name as a length byte and 15 bytes, the test type.
std::string SettingsBytes(std::uint8_t soundMode) {
  std::string bytes = {1, 0, 1, 0, '2', 10};
  bytes += "NONAME.ESP";
  bytes += std::string(5, '\0');
  bytes += {static_cast<char>(soundMode), 0, 1, 0, 'C'};
  return bytes;
}

TEST(TitleScriptTest, DealPausesThenTheTuneOrSilenceBeforeThePrompt) {
  const std::vector<std::string> deal = {"delay 1000", "delay 2000", "delay 700", "delay 1600",
                                         "delay 800",  "delay 800",  "delay 1600"};
  constexpr int kTune[12][2] = {{392, 540},  {494, 540},  {659, 1080}, {494, 1080},
                                {494, 1080}, {440, 540},  {494, 540},  {523, 1080},
                                {494, 1080}, {392, 2160}, {440, 2160}, {392, 2160}};
  std::vector<std::string> withTune = deal;
  for (const auto& [hz, ms] : kTune) {
    withTune.push_back("sound " + std::to_string(hz));
    withTune.push_back("delay " + std::to_string(ms));
    withTune.push_back("nosound");
  }
  withTune.push_back("text 0 185 Press any key ");
  std::vector<std::string> silent = deal;
  silent.push_back("text 0 185 Press any key ");

  struct Case {
    std::uint8_t soundMode;
    bool tune;
  };
  constexpr Case kCases[] = {{1, true}, {2, true}, {3, true}, {4, false}, {0, false}, {9, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "soundMode " << int{c.soundMode});
    const mt::TempDir dir;
    mt::WriteFile(dir.path() / "ESPPARAM.DAT", SettingsBytes(c.soundMode));
    const mt::ScriptRun run = mt::RunKeys(dir.path(), "xq");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const TitleTimeline title = ReadTitle(run.events);
    EXPECT_EQ(title.events, c.tune ? withTune : silent);
    EXPECT_EQ(title.promptAfterMs, c.tune ? 8500 + 14040 : 8500);
    if (!c.tune) {
      EXPECT_EQ(mt::CountEvents(run.events, "sound"), 0);
    }
  }
}

}  // namespace
}  // namespace morvane
