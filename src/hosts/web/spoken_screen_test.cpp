// The screen's text for a screen reader, followed through the program's own screens: the title,
// the menu, a wrong key's notice and the menu put back, the information page, the name entry.
#include "hosts/web/spoken_screen.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/program.h"
#include "support/fake_host.h"
#include "support/record_fixture.h"

namespace morvane::web {
namespace {

// A host that reads the screen as the web host does, and notes what it read at each key wait.
class ReadingHost : public testing::FakeHost {
 public:
  void Trace(const TraceEvent& event) override {
    FakeHost::Trace(event);
    spoken.Note(event);
  }
  void Present(const Framebuffer& screen, const Palette&) override {
    if (auto text = spoken.Presented(screen)) {
      last = *text;
      ++changes;
    }
  }
  std::uint8_t WaitKey() override {
    atKeyWaits.push_back(last);
    return FakeHost::WaitKey();
  }
  SpokenScreen spoken;
  std::string last;
  int changes = 0;
  std::vector<std::string> atKeyWaits;
};

constexpr const char* kMenu = "I  Information\nC  Change defaults\nT  Test\nA  Analysis\nQ  Quit";

TEST(SpokenScreenTest, EachScreenReadsAsDrawnAndAPicturePutBackReadsAsBefore) {
  testing::InTempDir dir;
  ReadingHost host;
  // Title; x, a wrong key; the information page and back; change defaults, the file name
  // question, A, B, Backspace, Enter; back to the menu; quit.
  for (char key : std::string(" xi cfab\b\rqq")) host.keys.push_back(static_cast<std::uint8_t>(key));
  EXPECT_EQ(RunProgram(host), 0);
  const std::string defaults =
      "C Color is\nS Sound Reinforcing\nV Visual Reinforcing\nT Type is\nF File of scores\n"
      "Q Quit\nBLUE\nALL\nALL\nCLARIVOYANCE\n";
  const std::string nameQuestion = "\nEnter the file name for scores to be saved.\n"
                                   "Name could be up to 8 letters long\n12345678";
  const std::vector<std::string> expected = {
      "M O R V A N E\nPress any key",
      kMenu,
      kMenu,  // after the notice, the menu put back
      "MORVANE\nEach trial is saved in full detail to be used\n"
      "latter for a full analysis.  Each ASCII record\n"
      "saves: the time, date, color of the screen, type\n"
      "of test, elapsed time in seconds, the image of the\n"
      "target, the place of all the targets on the\n"
      "screen, the current name of the record file.\n"
      "The analysis screen computes the probability,\n"
      "the confidence level, and the next level\n"
      "analysises the differences among proportions.\nPress any key",
      kMenu,  // the information page left: the menu's picture put back whole
      defaults + "NONAME.ESP",
      defaults + "NONAME.ESP" + nameQuestion,
      defaults + "NONAME.ESP" + nameQuestion + "\nA",
      defaults + "NONAME.ESP" + nameQuestion + "\nA\nB",
      defaults + "NONAME.ESP" + nameQuestion + "\nA",  // B rubbed out
      defaults + "A.ESP",
      kMenu,
  };
  ASSERT_EQ(host.atKeyWaits.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(host.atKeyWaits[i], expected[i]) << "key wait " << i;
  }
}

TEST(SpokenScreenTest, TellsOnlyOfChangesAndReadsThePcCharacterSet) {
  SpokenScreen spoken;
  Framebuffer screen;
  TraceEvent text{TraceKind::Text};
  text.args[0] = 10;
  text.args[1] = 20;
  text.argCount = 2;
  text.text = "  Caf\x82 \xB0  ";  // e acute; 176 is shading, which reads as nothing
  text.ink = {0, 40};
  spoken.Note(text);
  EXPECT_EQ(spoken.Presented(screen), "Caf\xC3\xA9");
  EXPECT_EQ(spoken.Presented(screen), std::nullopt);
  // A text that inks nothing changes nothing; a clear empties the screen.
  TraceEvent blank = text;
  blank.text = "    ";
  blank.ink = {};
  spoken.Note(blank);
  EXPECT_EQ(spoken.Presented(screen), std::nullopt);
  spoken.Note(TraceEvent{TraceKind::Clear});
  EXPECT_EQ(spoken.Presented(screen), "");
}

}  // namespace
}  // namespace morvane::web
