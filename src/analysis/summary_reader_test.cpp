// The summary record reader over a working folder in memory: counts, the file names it
// forms, and its two messages.
#include "analysis/summary_reader.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/record_fixture.h"
#include "machine/program_exit.h"
#include "support/fake_host.h"

namespace morvane {
namespace {

using testing::InMemoryFolder;
using testing::Record;
using testing::RecordFileText;

// Checks the summary counts against files held in memory, with a fake screen that records what is
// drawn. Each case puts bytes under a name, calls ReadSummaryCounts with the stem of that name,
// and compares the counts or the list of screen events. A successful read must leave the event
// list empty. A missing file must give nothing after its message, and a name that exists but
// cannot be opened must end in ProgramExit.
TEST(SummaryReaderTest, CountsLinesAndHits) {
  const std::string full = Record(3, 3, "41523", 3);
  const struct {
    const char* what;
    std::string bytes;
    // The hits come first and the attempts second, so {7, 25} is 7 hits in 25 lines.
    SummaryCounts expected;
  } cases[] = {
      {"25 trials, 7 hits", testing::ScoreText(25, 7), {7, 25}},
      {"an empty file", "", {0, 0}},
      {"a blank line is an attempt", "\r\n" + full + "\r\n", {1, 2}},
      {"lines after the end mark are not read", full + "\r\n\x1A" + full + "\r\n", {1, 1}},
      // After a hit, a line of two characters has a blank third column, not the H before it.
      {"a short line after a hit", full + "\r\n33\r\n", {1, 2}},
      {"a long line counts once", full + std::string(1 << 20, 'H') + "\r\n", {1, 1}},
      {"only H is a hit", "33h\r\n33X\r\n  H\r\n", {1, 3}},
      {"LF only, no end on the last line", full + "\n" + full, {2, 2}},
  };
  for (const auto& c : cases) {
    InMemoryFolder dir;
    dir.files.Put("NONAME.ESP", c.bytes);
    testing::TestScreen screen;
    EXPECT_EQ(ReadSummaryCounts(screen.platform, StemOf("NONAME.ESP")), c.expected) << c.what;
    EXPECT_TRUE(screen.host.events.empty()) << c.what << ": nothing is drawn";
  }
}

TEST(SummaryReaderTest, ReadsTheFileTheStemNames) {
  const struct {
    const char* scoreFileName;
    const char* file;
  } cases[] = {
      {"ABCDEFGH.ESP", "ABCDEFGH.ESP"},
      {"A.ESP", "A.ESP"},
      {"NONAME.ESP", "NONAME.ESP"},
  };
  for (const auto& c : cases) {
    InMemoryFolder dir;
    dir.files.Put(c.file, testing::ScoreText(3, 1));
    testing::TestScreen screen;
    // One hit in three lines: a missing file would give nothing, so the counts also show that the
    // right name was opened.
    EXPECT_EQ(ReadSummaryCounts(screen.platform, StemOf(c.scoreFileName)), (SummaryCounts{1, 3}))
        << c.file;
  }
}

TEST(SummaryReaderTest, AMissingFileShowsItsNameForFourSeconds) {
  const struct {
    const char* scoreFileName;
    const char* shown;
  } cases[] = {
      {"NONAME.ESP", "NONAME.ESP"},
      {"A.ESP", "A.ESP"},
      // Not a stem the name entry gives: never used as a path, even though a/b.ESP exists.
      {"a/b.ESP", "a/b.ESP"},
      {"x\ny.ESP", "x?y.ESP"},
  };
  for (const auto& c : cases) {
    InMemoryFolder dir;
    dir.files.MakeFolder("a");
    // With this file in place, using the stem as a path would return counts of 1 and 3, and the
    // comparison with nullopt would fail.
    dir.files.Put("a/b.ESP", testing::ScoreText(3, 1));
    testing::TestScreen screen;
    EXPECT_EQ(ReadSummaryCounts(screen.platform, StemOf(c.scoreFileName)), std::nullopt);
    // The whole list is compared, so its order matters: clear, name, message, wait. The line end
    // in the last name is drawn as a question mark.
    const std::vector<std::string> expected = {
        "clear", std::string("text 0 80 ") + c.shown, "text 0 120 File not found", "delay 4000"};
    EXPECT_EQ(screen.host.events, expected) << c.scoreFileName;
  }
}

TEST(SummaryReaderTest, AFileThatCannotBeOpenedEndsTheProgram) {
  InMemoryFolder dir;
  // A folder under the record file's name exists but cannot be read as a file, which leads to the
  // disk-problems branch instead of "File not found".
  dir.files.MakeFolder("NONAME.ESP");
  testing::TestScreen screen;
  try {
    (void)ReadSummaryCounts(screen.platform, StemOf("NONAME.ESP"));
    FAIL() << "returned";
  } catch (const ProgramExit& exit) {
    EXPECT_EQ(exit.code, 0);
  }
  const std::vector<std::string> expected = {"clear", "text 0 190   Disk Problems !", "sound 440",
                                             "delay 1000", "nosound"};
  // Equality also shows that neither the file's name nor "File not found" was drawn before the
  // program ended.
  EXPECT_EQ(screen.host.events, expected);
}

}  // namespace
}  // namespace morvane
