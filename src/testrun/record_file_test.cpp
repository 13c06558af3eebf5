// The record-file writer: the 43 columns of a line, and what an append leaves on disk for new,
// existing, cut and broken files and for stems that must never become a path.
#include "testrun/record_file.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/script_runner.h"
#include "support/fake_host.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
namespace mt = morvane::testing;

// Pads to the stem's full width, so "A" becomes A and seven blanks and an empty text becomes all
// blanks. Text past the last column is dropped silently.
RecordStem Stem(std::string_view text) {
  RecordStem stem;
  stem.fill(' ');
  for (std::size_t i = 0; i < text.size() && i < stem.size(); ++i) stem[i] = text[i];
  return stem;
}

// The text must hold at least as many characters as there are trial columns (12): at() throws on a
// shorter one, and extra characters are ignored.
TrialColumns Columns(std::string_view text) {
  TrialColumns columns{};
  for (std::size_t i = 0; i < columns.size(); ++i) columns[i] = text.at(i);
  return columns;
}

TEST(TrialRecordFormatTest, ColumnsArePaddedWithBlanksNeverZeros) {
  struct Case {
    const char* columns;
    TrialDate date;
    TrialClock start;
    std::int32_t elapsed;
    const char* stem;
    const char* line;
  };
  // The rows cover both ends of each width: one-digit months, days and clock parts take a leading
  // blank, 65535 fills the five elapsed columns, and 0 stands as four blanks and a digit.
  const Case cases[] = {
      // Target 3 answered 3, places 4 1 5 2 3, on 4 July 1993 at 14:05:09, 3 seconds.
      {"33H24152311C", {1993, 7, 4}, {14, 5, 9}, 3, "NONAME",
       "33H24152311C1993- 7- 414: 5: 9    3NONAME  "},
      {"15M13254144P", {2024, 12, 31}, {23, 59, 58}, 65535, "ABCDEFGH",
       "15M13254144P2024-12-3123:59:5865535ABCDEFGH"},
      {"22H35412123C", {2000, 1, 1}, {0, 0, 0}, 0, "A",
       "22H35412123C2000- 1- 1 0: 0: 0    0A       "},
      {"41M25314232P", {1999, 10, 20}, {10, 30, 40}, 105, "X_(1)",
       "41M25314232P1999-10-2010:30:40  105X_(1)   "},
  };
  for (const Case& c : cases) {
    const std::string line =
        FormatTrialRecord(Columns(c.columns), c.date, c.start, c.elapsed, Stem(c.stem));
    EXPECT_EQ(line, c.line);
    // 12 trial columns, 10 of date, 8 of clock, 5 of elapsed seconds and 8 of stem make 43; the
    // line end is not part of the formatted line.
    EXPECT_EQ(line.size(), 43u);
  }
}

// Each test works in a fresh directory of its own, where the writer puts its files.
class TrialRecordAppendTest : public ::testing::Test {
 protected:
  // The working directory belongs to the whole process, so it is saved before the change and put
  // back in the destructor, whose body runs before dir_ is destroyed.
  TrialRecordAppendTest() : previous_(fs::current_path()) { fs::current_path(dir_.path()); }
  ~TrialRecordAppendTest() override { fs::current_path(previous_); }

  // Everything but the stem is fixed, so each successful append for NONAME must add exactly kLine.
  AppendResult Append(const RecordStem& stem) {
    return AppendTrialRecord(screen_.platform, Columns("33H24152311C"), {1993, 7, 4}, {14, 5, 9},
                             3, stem);
  }

  // Recursive, so that a file written inside a subdirectory shows too; sorted, because directory
  // iteration has no set order.
  std::vector<std::string> DirectoryListing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
      names.push_back(fs::relative(entry.path(), dir_.path()).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  mt::TempDir dir_;
  fs::path previous_;
  mt::TestScreen screen_;
};

// The 43 columns plus CR LF, 45 bytes on disk.
constexpr char kLine[] = "33H24152311C1993- 7- 414: 5: 9    3NONAME  \r\n";

TEST_F(TrialRecordAppendTest, CreatesTheFileThenAppendsAfterItsLastLine) {
  ASSERT_EQ(Append(Stem("NONAME")), AppendResult::Appended);
  EXPECT_EQ(mt::ReadFile("NONAME.ESP"), kLine);
  EXPECT_EQ(mt::ReadFile("NONAME.ESP").size(), 45u);
  ASSERT_EQ(Append(Stem("NONAME")), AppendResult::Appended);
  EXPECT_EQ(mt::ReadFile("NONAME.ESP"), std::string(kLine) + kLine);
  // The front() after << is evaluated only when the check fails, that is, when there is an event
  // to show.
  EXPECT_TRUE(screen_.host.events.empty()) << screen_.host.events.front();
}

TEST_F(TrialRecordAppendTest, NewLineStartsALineOfItsOwnAfterAMarkOrABrokenLastLine) {
  const std::string old = "22H35412123C2000- 1- 1 0: 0: 0    0NONAME  ";
  // 200 bytes ending in CR LF: a mark in them counts only within the last 128.
  const std::string longText = std::string(198, 'x') + "\r\n";
  // Of 200 bytes the last 128 are indices 72 to 199, so a mark at 71 lies just outside and one at
  // 72 is the first inside.
  std::string markBeforeWindow = longText;
  markBeforeWindow[71] = '\x1a';
  std::string markOpeningWindow = longText;
  markOpeningWindow[72] = '\x1a';
  // Only the mark at 150 counts: bytes 0 to 149 stay, the mark at 71 among them, and CR LF closes
  // the cut line.
  std::string twoMarks = longText;
  twoMarks[71] = '\x1a';
  twoMarks[150] = '\x1a';
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  };
  // The file is cut at the first mark that counts, then the last line is closed if needed: a lone
  // CR gains its LF, a lone LF stays as it is. The literal "abc\x1a" "def" is split because the
  // hex escape would otherwise take in d, e and f.
  const Case cases[] = {
      {"empty file", "", kLine},
      {"last line without a line end", old, old + "\r\n" + kLine},
      {"last line ending in a lone CR", old + "\r", old + "\r\n" + kLine},
      {"last line ending in a lone LF", old + "\n", old + "\n" + kLine},
      {"mark after the last line", old + "\r\n\x1a", old + "\r\n" + kLine},
      {"cut at the first of two marks", old + "\r\n\x1a" + old + "\x1a", old + "\r\n" + kLine},
      {"mark inside a line", "abc\x1a" "def\r\n", std::string("abc\r\n") + kLine},
      {"mark as the only byte", "\x1a", kLine},
      {"mark before the last 128 bytes", markBeforeWindow, markBeforeWindow + kLine},
      {"mark as the first of the last 128 bytes", markOpeningWindow,
       std::string(72, 'x') + "\r\n" + kLine},
      {"marks before and within the last 128 bytes", twoMarks,
       twoMarks.substr(0, 150) + "\r\n" + kLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mt::WriteFile("NONAME.ESP", c.before);
    ASSERT_EQ(Append(Stem("NONAME")), AppendResult::Appended);
    EXPECT_EQ(mt::ReadFile("NONAME.ESP"), c.after);
  }
}

TEST_F(TrialRecordAppendTest, UnsafeStemsAreNeverUsedAsAPath) {
  // With this directory present, a/b would name a place where a file could be created, so a
  // missing parent cannot be what makes that stem fail.
  fs::create_directory("a");
  const std::vector<std::string> before = DirectoryListing();
  // The empty text becomes a stem of blanks only, and "A B" has a blank before its last character,
  // unlike the padding that follows a short name.
  const char* stems[] = {"", "a/b", "a\\b", "..", "A\nB", "A\rB", "A\x1a", "A B", "A*", "\x7f"};
  for (const char* text : stems) {
    SCOPED_TRACE(::testing::Message() << "stem \"" << text << "\"");
    // The host is shared by all the stems, so the events of the previous one must go before the
    // exact comparison.
    screen_.host.events.clear();
    EXPECT_EQ(Append(Stem(text)), AppendResult::DiskProblems);
    // The parentheses around the vector keep the macro from splitting its arguments at the commas
    // in the braces.
    EXPECT_EQ(screen_.host.events,
              (std::vector<std::string>{"clear", "text 0 190   Disk Problems !", "sound 440",
                                        "delay 1000", "nosound"}));
    EXPECT_EQ(DirectoryListing(), before);
  }
}

TEST_F(TrialRecordAppendTest, ADirectoryInTheFilesPlaceTakesTheFailurePath) {
  // The stem itself is valid here, so the failure comes from what stands at the path and not from
  // the stem.
  fs::create_directory("NONAME.ESP");
  EXPECT_EQ(Append(Stem("NONAME")), AppendResult::DiskProblems);
  EXPECT_EQ(screen_.host.events,
            (std::vector<std::string>{"clear", "text 0 190   Disk Problems !", "sound 440",
                                      "delay 1000", "nosound"}));
  EXPECT_TRUE(fs::is_empty("NONAME.ESP"));
}

}  // namespace
}  // namespace morvane
