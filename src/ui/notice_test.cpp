// The two-second notice: every pixel comes back, the message is cut to 30 characters, and the
// beep sounds for the three reinforcement modes that have sound while the notice lasts 2000 ms.
#include "ui/notice.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/settings.h"
#include "support/fake_host.h"
#include "symbols/image_store.h"

namespace morvane {
namespace {

namespace mt = morvane::testing;

// Runs ShowNotice over a fake host, so the two seconds pass on a virtual clock and nothing is
// shown or sounded. The first test compares the screen's pixels before and after the call. The
// other two read the operations that the host wrote down, in order, with the arguments of each.
TEST(NoticeTest, RestoresEveryPixelIncludingThoseUnderTheMessage) {
  mt::TestScreen screen;
  Platform& p = screen.platform;
  // All four colours everywhere, the message's place included.
  for (int y = 0; y < kScreenHeight; ++y) {
    // The x * y term shifts the pattern from row to row, so a picture put back out of place would
    // not match: row 0 starts 0 0 0 1, row 1 starts 3 0 1 3.
    for (int x = 0; x < kScreenWidth; ++x) p.PutPixel(x, y, (x / 3 + y * 7 + x * y) % 4);
  }
  // A copy by value, since the screen itself changes during the call.
  const Framebuffer before = p.Screen();
  Settings settings;
  ImageStore images = ImageStore::Allocate();
  ShowNotice(p, NoticeBeepFor(settings), images.noticeSave, "  Must be I C T A or Q  ");
  EXPECT_TRUE(p.Screen() == before);
  EXPECT_EQ(p.GetX(), 0);
  EXPECT_EQ(p.GetY(), 0);
}

TEST(NoticeTest, BeepsUnlessSoundIsOffAndAlwaysStandsTwoSeconds) {
  // Both sequences add up to 2000 ms: 500 with the tone and 1500 after it, or one delay.
  const std::vector<std::string> beep = {"sound 440", "delay 500", "nosound", "delay 1500"};
  const std::vector<std::string> silent = {"delay 2000"};
  struct Case {
    std::uint16_t soundMode;
    bool beeps;
  };
  // Modes 0 and 5 lie outside 1 to 4 and must stay silent.
  constexpr Case kCases[] = {{1, true}, {2, true}, {3, true}, {4, false}, {0, false}, {5, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "soundMode " << c.soundMode);
    mt::TestScreen screen;
    Settings settings;
    settings.soundMode = c.soundMode;
    ImageStore images = ImageStore::Allocate();
    // A start other than 0 makes the check below measure time passed, not the clock's reading.
    screen.host.now = 1234;
    ShowNotice(screen.platform, NoticeBeepFor(settings), images.noticeSave, "not 1 2 or 3");

    std::vector<std::string> expected = {"clear", "text 20 100 not 1 2 or 3"};
    const std::vector<std::string>& tone = c.beeps ? beep : silent;
    expected.insert(expected.end(), tone.begin(), tone.end());
    expected.insert(expected.end(), {"clear", "put 0 0 320 200 0"});
    EXPECT_EQ(screen.host.events, expected);
    EXPECT_EQ(screen.host.now - 1234, 2000);
  }
}

TEST(NoticeTest, ShowsOnlyTheFirstThirtyCharacters) {
  mt::TestScreen screen;
  Settings settings;
  ImageStore images = ImageStore::Allocate();
  ShowNotice(screen.platform, NoticeBeepFor(settings), images.noticeSave,
             "123456789012345678901234567890-cut off");
  // Stops the test here when the log is too short, before events[1] is read.
  ASSERT_GE(screen.host.events.size(), 2u);
  EXPECT_EQ(screen.host.events[1], "text 20 100 123456789012345678901234567890");
}

}  // namespace
}  // namespace morvane
