// Start-up through morvane-script: the three failures before any file is touched, and a first run;
// the fatal I/O stop, which closes the screen before its message.
#include "shell/program.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/fake_host.h"
#include "support/record_fixture.h"
#include "support/script_runner.h"

namespace morvane {
namespace {

using testing::RunScript;
using testing::TempDir;

// Each stage fails before StartUp reaches LoadSettings, so ProgramExit carries code 1 out through
// RunProgram and no settings file is written.
TEST(StartUpTest, FailuresEndWithTheirTextLinesAndLeaveNoSettingsFile) {
  const struct {
    const char* stage;
    const char* firstLine;
    // The number of text lines the stage writes before it throws: the driver and font checks write
    // one, the graphics check three.
    int lines;
  } cases[] = {
      {"driver", "Error registering driver: ", 1},
      {"font", "Error registering font: ", 1},
      {"graphics", "Graphics error : ", 3},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The keys would pass the title and quit the menu; a failed start must end without reading
    // either.
    const auto run = RunScript(dir.path(), {"--fail", c.stage, "--keys", "xQ"});
    EXPECT_EQ(run.exitCode, 1) << c.stage;
    const auto lines = testing::EventsNamed(run.events, "textscreen");
    // Stops the test here on a wrong count, since the lines are indexed below.
    ASSERT_EQ(static_cast<int>(lines.size()), c.lines) << c.stage;
    // rfind from position 0 matches only at the start, so the reason after the prefix may vary.
    EXPECT_EQ(lines[0].args.rfind(c.firstLine, 0), 0u) << lines[0].args;
    EXPECT_GT(lines[0].args.size(), std::string(c.firstLine).size()) << "no reason given";
    if (c.lines == 3) {
      EXPECT_EQ(lines[1].args, "(You probably don't have a graphics card!)");
      EXPECT_EQ(lines[2].args, "Program aborted...");
    }
    EXPECT_TRUE(testing::EventsNamed(run.events, "key").empty()) << c.stage;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "ESPPARAM.DAT")) << c.stage;
    EXPECT_EQ(testing::LoggedExit(run.events), 1);
  }
}

// Notes whether the screen was closed by the time the fatal message was written.
class ClosingHost : public testing::FakeHost {
 public:
  void CloseScreen() override { closed = true; }
  bool closed = false;
};

// Calls RunProgram in this process, so the host's flag and the captured stderr can both be
// examined afterwards.
TEST(FatalStopTest, AnIoFailureClosesTheScreenWritesOneLineAndEndsWithItsNumber) {
  testing::InTempDir dir;
  // The length is given because the data holds zero bytes, at which a plain C string would end:
  // six bytes and the six letters of NONAME make 12.
  testing::WriteFile("ESPPARAM.DAT", std::string("\x01\x00\x01\x00\x32\x0aNONAME", 12));
  ClosingHost host;
  ::testing::internal::CaptureStderr();
  const int code = RunProgram(host);
  const std::string message = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 100);
  EXPECT_TRUE(host.closed);
  EXPECT_EQ(message, "morvane: I/O error 100 on ESPPARAM.DAT: read short\n");
}

TEST(StartUpTest, FirstRunShowsOpeningNewFileForFiveSecondsThenClearsTheScreen) {
  TempDir dir;
  // The x leaves the title and Q ends the menu loop, giving exit code 0.
  const auto run = RunScript(dir.path(), {"--keys", "xQ"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const auto untimed = testing::Untimed(run.events);
  ASSERT_GE(untimed.size(), 2u);
  EXPECT_EQ(untimed[0], "mode 1");
  EXPECT_EQ(untimed[1], "text 0 20 Opening New File");
  const auto opening = testing::FindText(run.events, "Opening New File");
  ASSERT_TRUE(opening.has_value());
  EXPECT_EQ(opening->x, 0);
  EXPECT_EQ(opening->y, 20);
  const auto delay = testing::FirstEvent(run.events, "delay 5000");
  ASSERT_TRUE(delay.has_value());
  // The settings' mode and background come next, and the mode clears the message away.
  const auto mode = testing::FirstEvent(run.events, "bkcolor 1");
  ASSERT_TRUE(mode.has_value());
  // The event's time equals the whole delay, so nothing before the message used up any time.
  EXPECT_EQ(mode->ms, 5000);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "ESPPARAM.DAT"));
}

// Both runs share one folder, so the second finds the ESPPARAM.DAT the first left.
TEST(StartUpTest, SecondRunShowsNoMessage) {
  TempDir dir;
  ASSERT_EQ(RunScript(dir.path(), {"--keys", "xQ"}).exitCode, 0);
  const auto run = RunScript(dir.path(), {"--keys", "xQ"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_FALSE(testing::FindText(run.events, "Opening New File").has_value());
  EXPECT_FALSE(testing::FirstEvent(run.events, "delay 5000").has_value());
}

}  // namespace
}  // namespace morvane
