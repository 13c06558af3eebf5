// The detailed record reader over a working folder in memory: the counts by symbol, place
// and time, the threshold, lines the test run never writes, and the reader's messages.
#include "analysis/detailed_reader.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/record_fixture.h"
#include "machine/program_exit.h"
#include "support/fake_host.h"
#include "ui/text_styles.h"

namespace morvane {
namespace {

using testing::InMemoryFolder;
using testing::Record;
using testing::RecordFileText;

DetailedCounts CountsOf(const std::string& bytes) {
  InMemoryFolder dir;
  dir.files.Put("NONAME.ESP", bytes);
  testing::TestScreen screen;
  const std::optional<DetailedCounts> counts = ReadDetailedCounts(screen.platform, StemOf("NONAME.ESP"));
  EXPECT_TRUE(counts.has_value());
  EXPECT_TRUE(screen.host.events.empty()) << "nothing is drawn";
  return counts.value_or(DetailedCounts{});
}

// A line with the columns written by hand: place, answer, outcome, the five symbols and the
// five characters of the elapsed field.
std::string RawLine(std::string_view firstThree, std::string_view symbols, std::string_view elapsed) {
  return std::string(firstThree) + "2" + std::string(symbols) + "11C1993- 7- 414: 5: 9" +
         std::string(elapsed) + "NONAME  ";
}

TEST(DetailedReaderTest, TheFixtureLineHasTheRecordLayout) {
  EXPECT_EQ(Record(3, 3, "41523", 3), "33H24152311C1993- 7- 414: 5: 9    3NONAME  ");
  EXPECT_EQ(RawLine("33H", "41523", "    3"), Record(3, 3, "41523", 3));
}

TEST(DetailedReaderTest, CountsBySymbolPlaceAndTime) {
  // A hit at place 3 showing symbol 5; a miss answering place 4, which shows symbol 2; a hit at
  // place 5 showing symbol 5. Times 2, 4 and 9 put the threshold at 2.5.
  const DetailedCounts counts = CountsOf(RecordFileText({
      Record(3, 3, "41523", 2),
      Record(1, 4, "41523", 4),
      Record(5, 5, "12345", 9),
  }));
  DetailedCounts expected;
  expected.symbolHits = {0, 0, 0, 0, 2};
  expected.placeHits = {0, 0, 1, 0, 1};
  expected.symbolTrials = {0, 1, 0, 0, 2};
  expected.placeTrials = {0, 0, 1, 1, 1};
  expected.shortHits = 1;
  expected.shortTrials = 1;
  expected.longHits = 1;
  expected.longTrials = 2;
  EXPECT_EQ(counts, expected);
}

TEST(DetailedReaderTest, SplitsAtHalfTheMeanTime) {
  const struct {
    const char* what;
    std::vector<const char*> elapsed;  // the five characters of columns 31 to 35
    std::uint32_t shortTrials, longTrials;
  } cases[] = {
      {"2, 4 and 9: threshold 2.5", {"    2", "    4", "    9"}, 1, 2},
      {"1 and 3: 1 equals the threshold and is short", {"    1", "    3"}, 1, 1},
      {"all equal above 0: all long", {"    5", "    5", "    5"}, 0, 3},
      {"all 0: all short", {"    0", "    0"}, 2, 0},
      {"blank fields are 0: all short", {"     ", "     "}, 2, 0},
      {"not a number is 0, not its first digit", {"    4", "  3x9"}, 1, 1},
      {"inner blanks are dropped: 12", {" 1 2 ", "    0", "    5"}, 1, 2},
      {"a fraction", {"  2.5", "    1", "    1"}, 0, 3},
      {"a sign is not a number", {"   -9", "    1", "    9", "    2"}, 2, 2},
      {"the largest field", {"65535", "    0"}, 1, 1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    for (const char* field : c.elapsed) lines.push_back(RawLine("11H", "12345", field));
    const DetailedCounts counts = CountsOf(RecordFileText(lines));
    EXPECT_EQ(counts.shortTrials, c.shortTrials) << c.what;
    EXPECT_EQ(counts.longTrials, c.longTrials) << c.what;
    EXPECT_EQ(counts.shortHits, c.shortTrials) << c.what;
    EXPECT_EQ(counts.longHits, c.longTrials) << c.what;
  }
}

TEST(DetailedReaderTest, LinesTheTestRunNeverWritesCountOnlyWhereTheyCan) {
  const struct {
    const char* what;
    std::string line;
    std::array<std::uint32_t, 5> symbolHits, placeHits, symbolTrials, placeTrials;
  } cases[] = {
      {"places that are not digits 1 to 5", RawLine("06H", "12345", "    1"), {}, {}, {}, {}},
      {"letters and blanks", RawLine("  H", "12345", "    1"), {}, {}, {}, {}},
      {"no symbol digit at the answered place", RawLine("22H", "1X345", "    1"),
       {}, {0, 1, 0, 0, 0}, {}, {0, 1, 0, 0, 0}},
      {"symbol 9 at the answered place", RawLine("22M", "19345", "    1"),
       {}, {}, {}, {0, 1, 0, 0, 0}},
      // A hit whose answer is not its place: the symbols differ, so no symbol gets a hit it
      // has no trial for.
      {"H with another answer", RawLine("12H", "12345", "    1"),
       {}, {0, 1, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 1, 0, 0, 0}},
      {"a line of one character", "3", {}, {}, {}, {}},
      {"a line of two characters", "33", {}, {}, {}, {0, 0, 1, 0, 0}},
  };
  for (const auto& c : cases) {
    const DetailedCounts counts = CountsOf(RecordFileText({c.line}));
    EXPECT_EQ(counts.symbolHits, c.symbolHits) << c.what;
    EXPECT_EQ(counts.placeHits, c.placeHits) << c.what;
    EXPECT_EQ(counts.symbolTrials, c.symbolTrials) << c.what;
    EXPECT_EQ(counts.placeTrials, c.placeTrials) << c.what;
    EXPECT_EQ(counts.shortTrials + counts.longTrials, 1u) << c.what << ": every line is a trial";
  }
}

TEST(DetailedReaderTest, ShortLinesKeepNoColumnsOfTheLineBefore) {
  // Read over the hit before it, the line "2" would be that same hit again.
  const DetailedCounts counts = CountsOf(RecordFileText({Record(2, 2, "12345", 10), "2"}));
  DetailedCounts expected;
  expected.symbolHits = {0, 1, 0, 0, 0};
  expected.placeHits = {0, 1, 0, 0, 0};
  expected.symbolTrials = {0, 1, 0, 0, 0};
  expected.placeTrials = {0, 1, 0, 0, 0};
  expected.longHits = 1;   // 10 against a threshold of 2.5
  expected.longTrials = 1;
  expected.shortTrials = 1;  // the blank time of "2"
  EXPECT_EQ(counts, expected);
}

TEST(DetailedReaderTest, BothPassesStopAtTheEndMark) {
  // Read past the mark, the second line would move the threshold and count in the second pass.
  const DetailedCounts counts =
      CountsOf(Record(1, 1, "12345", 4) + "\r\n\x1A" + Record(1, 1, "12345", 100) + "\r\n");
  EXPECT_EQ(counts.placeTrials, (std::array<std::uint32_t, 5>{1, 0, 0, 0, 0}));
  EXPECT_EQ(counts.longTrials, 1u);
  EXPECT_EQ(counts.shortTrials, 0u);
}

TEST(DetailedReaderTest, AnEmptyFileGivesZeroCounts) {
  EXPECT_EQ(CountsOf(""), DetailedCounts{});
}

TEST(DetailedReaderTest, AMissingFileShowsItsName) {
  const struct {
    const char* scoreFileName;
    const char* shown;
  } cases[] = {
      {"NONAME.ESP", "NONAME.ESP"},
      {"ABCDEFGH.ESP", "ABCDEFGH.ESP"},
      {"a/b.ESP", "a/b.ESP"},  // not a stem the name entry gives: never a path
  };
  for (const auto& c : cases) {
    InMemoryFolder dir;
    dir.files.MakeFolder("a");
    dir.files.Put("a/b.ESP", RecordFileText({Record(1, 1, "12345", 1)}));
    testing::TestScreen screen;
    EXPECT_EQ(ReadDetailedCounts(screen.platform, StemOf(c.scoreFileName)), std::nullopt);
    const std::vector<std::string> expected = {
        "clear", std::string("text 0 80 ") + c.shown, "text 0 90 File not found", "delay 4000"};
    EXPECT_EQ(screen.host.events, expected) << c.scoreFileName;
  }
}

TEST(DetailedReaderTest, AFileThatCannotBeOpenedShowsWhyAndEndsTheProgram) {
  const struct {
    const char* what;
    void (*make)(MemoryFileSystem&);
    const char* reason;
  } cases[] = {
      {"a directory", [](MemoryFileSystem& files) { files.MakeFolder("NONAME.ESP"); },
       "Is a directory"},
      {"a link to itself",
       [](MemoryFileSystem& files) { files.MakeLink("NONAME.ESP", "NONAME.ESP"); },
       "Too many levels of symbolic links"},
      {"a device",
       [](MemoryFileSystem& files) {
         files.MakeSpecial("NONAME.ESP", MemoryFileSystem::Kind::Device);
       },
       "Not a regular file"},
  };
  // The reason in whichever style is in force: broken at blanks into lines 20 px apart, each
  // inside the screen, that read as the reason when put back together.
  const struct {
    const char* name;
    void (*set)(Platform&);
  } styles[] = {{"default font", [](Platform&) {}}, {"small style", SmallText}, {"large style", LargeText}};
  for (const auto& style : styles) {
    for (const auto& c : cases) {
      InMemoryFolder dir;
      c.make(dir.files);
      testing::TestScreen screen;
      style.set(screen.platform);
      try {
        (void)ReadDetailedCounts(screen.platform, StemOf("NONAME.ESP"));
        ADD_FAILURE() << c.what << ": returned";
      } catch (const ProgramExit& exit) {
        EXPECT_EQ(exit.code, 0) << c.what;
      }
      const std::vector<std::string>& events = screen.host.events;
      const std::string where = std::string(c.what) + " in the " + style.name;
      ASSERT_GE(events.size(), 4u) << where;
      EXPECT_EQ(events.front(), "clear") << where;
      EXPECT_EQ(events[1], "text 0 80 Disk problems!") << where;
      EXPECT_EQ(events.back(), "delay 4000") << where;
      std::string joined;
      for (std::size_t i = 2; i + 1 < events.size(); ++i) {
        const std::string prefix = "text 0 " + std::to_string(100 + 20 * static_cast<int>(i - 2)) + " ";
        ASSERT_EQ(events[i].rfind(prefix, 0), 0u) << where << ": " << events[i];
        const std::string line = events[i].substr(prefix.size());
        EXPECT_LE(screen.platform.TextWidth(line), 320) << where << ": \"" << line << "\"";
        joined += (joined.empty() ? "" : " ") + line;
      }
      EXPECT_EQ(joined, c.reason) << where;
    }
  }
}

}  // namespace
}  // namespace morvane
