// The record file: the 43 columns of a line, what an append leaves on disk for new, existing,
// cut and broken files and for stems that must never become a path, and the line reader.
#include "record/record_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/record_fixture.h"
#include "support/script_runner.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
namespace mt = morvane::testing;

// Pads a stem with blanks to its full width, as the record layout stores it, and drops whatever
// does not fit. Stem("A") is an A and then blanks, and Stem("") is all blanks, which the tests
// below use as an unsafe stem. No character is checked here, so slashes and control characters
// reach AppendTrial as they are.
RecordStem Stem(std::string_view text) {
  RecordStem stem;
  stem.fill(' ');
  for (std::size_t i = 0; i < text.size() && i < stem.size(); ++i) stem[i] = text[i];
  return stem;
}

// A trial from the twelve characters of columns 1 to 12, read here as their values, and the
// numbers after them.
TrialRecord Trial(std::string_view columns, TrialDate date, TrialClock start,
                  std::int32_t elapsed, const RecordStem& stem) {
  // Index `at` is the column number less one. The character is taken as a digit without a check,
  // while at() throws when the string is too short.
  const auto number = [&](std::size_t at) { return columns.at(at) - '0'; };
  TrialRecord trial;
  trial.targetPlace = number(0);
  trial.answer = number(1);
  // Whatever is not an H becomes a miss, and below, whatever is not a C becomes Precognition, so a
  // mistyped letter in a test goes unnoticed here. The outcome is not worked out from target and
  // answer either: a test can build a trial in which they disagree.
  trial.outcome = columns.at(2) == 'H' ? Outcome::Hit : Outcome::Miss;
  trial.colourCode = columns.at(3);
  // The five place symbols come from columns 5 to 9, which is why the sound mode is read at index
  // 9.
  for (std::size_t i = 0; i < trial.placeSymbols.size(); ++i) trial.placeSymbols[i] = number(4 + i);
  trial.soundMode = number(9);
  trial.visualMode = number(10);
  trial.testType = columns.at(11) == 'C' ? TestType::Clairvoyance : TestType::Precognition;
  trial.trialDate = date;
  trial.startTime = start;
  trial.elapsedSeconds = elapsed;
  trial.fileStem = stem;
  return trial;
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
  // The widths add up as 12 columns of codes, 10 of date, 8 of time, 5 of elapsed seconds and 8 of
  // stem, 43 in all. The values are chosen to show both ends of the padding: 65535 fills its five
  // columns and touches the stem with no blank between, while 0 leaves four blanks before it. The
  // stem is padded on the right, the numbers on the left.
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
    const std::string line = FormatTrial(Trial(c.columns, c.date, c.start, c.elapsed, Stem(c.stem)));
    EXPECT_EQ(line, c.line);
    // Checked apart from the text, so that an expected line mistyped to the wrong width fails too.
    EXPECT_EQ(line.size(), 43u);
  }
}

// Each test works in a fresh directory of its own, where the writer puts its files.
class TrialRecordAppendTest : public ::testing::Test {
 protected:
  // AppendTrial opens its file by a bare name in the working directory, so the fixture has to
  // change that directory. It belongs to the whole process: tests of this fixture cannot share a
  // process with others running at the same time.
  TrialRecordAppendTest() : previous_(fs::current_path()) { fs::current_path(dir_.path()); }
  // Members are destroyed after this body has run, so the process has left the temporary directory
  // before dir_ goes.
  ~TrialRecordAppendTest() override { fs::current_path(previous_); }

  // The trial is the same at every call and only the stem varies, so the bytes expected on disk
  // can be a constant.
  AppendResult Append(const RecordStem& stem) {
    return AppendTrial(Trial("33H24152311C", {1993, 7, 4}, {14, 5, 9}, 3, stem));
  }

  // Goes into subfolders as well, so that a file written through a stem such as "a/b" would show.
  // The names are sorted because directory iteration has no fixed order and the lists are compared
  // as a whole.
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
};

// What Append(Stem("NONAME")) writes: 43 characters and CR LF, 45 bytes. With any other stem the
// last eight columns would differ.
constexpr char kLine[] = "33H24152311C1993- 7- 414: 5: 9    3NONAME  \r\n";

TEST_F(TrialRecordAppendTest, CreatesTheFileThenAppendsAfterItsLastLine) {
  ASSERT_EQ(Append(Stem("NONAME")), AppendResult::Appended);
  EXPECT_EQ(mt::ReadFile("NONAME.ESP"), kLine);
  EXPECT_EQ(mt::ReadFile("NONAME.ESP").size(), 45u);
  // The file now ends in LF, so the second append must put nothing in front of its line.
  ASSERT_EQ(Append(Stem("NONAME")), AppendResult::Appended);
  EXPECT_EQ(mt::ReadFile("NONAME.ESP"), std::string(kLine) + kLine);
}

TEST_F(TrialRecordAppendTest, NewLineStartsALineOfItsOwnAfterAMarkOrABrokenLastLine) {
  // A full line without its line end. It differs from kLine, so a failure shows which of the two
  // lines was lost or cut.
  const std::string old = "22H35412123C2000- 1- 1 0: 0: 0    0NONAME  ";
  // 200 bytes ending in CR LF: a mark in them counts only within the last 128.
  const std::string longText = std::string(198, 'x') + "\r\n";
  // The last 128 of 200 bytes begin at index 72. Index 71 is therefore the byte just before the
  // window: it is read with the tail but not searched, and the mark there must survive.
  std::string markBeforeWindow = longText;
  markBeforeWindow[71] = '\x1a';
  // The first byte searched. Cutting here leaves nothing of the window, so the choice of line end
  // rests on the extra byte read before it, an x, and a CR LF must be added after the 72
  // characters kept.
  std::string markOpeningWindow = longText;
  markOpeningWindow[72] = '\x1a';
  // The search must skip the mark at 71 and cut at 150, which keeps the earlier mark in the file.
  std::string twoMarks = longText;
  twoMarks[71] = '\x1a';
  twoMarks[150] = '\x1a';
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  };
  // Each case gives the file before and after one append. Literals such as "abc\x1a" "def" are
  // split because a hex escape takes in every hex digit that follows it, and d, e and f are hex
  // digits.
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
    // The cases share one file name, so the contents are set anew before each append. Only the
    // record file is compared, not the chain file that the append also deals with.
    mt::WriteFile("NONAME.ESP", c.before);
    ASSERT_EQ(Append(Stem("NONAME")), AppendResult::Appended);
    EXPECT_EQ(mt::ReadFile("NONAME.ESP"), c.after);
  }
}

TEST_F(TrialRecordAppendTest, ATrialNoLineCanHoldWritesNothing) {
  TrialRecord trial = Trial("33H24152311C", {1993, 7, 4}, {14, 5, 9}, 3, Stem("NONAME"));
  // Target and answer are both moved to 6, so they still agree with the hit and the fault lies in
  // the value itself, not in the outcome.
  trial.targetPlace = 6;
  trial.answer = 6;
  EXPECT_EQ(AppendTrial(trial), AppendResult::DiskProblems);
  // The trial is refused before any file is opened, so not even an empty record file or a chain
  // line may appear.
  EXPECT_TRUE(DirectoryListing().empty());
}

TEST_F(TrialRecordAppendTest, UnsafeStemsAreNeverUsedAsAPath) {
  // With the folder in place, "a/b" would name a file that could be created. Without it the open
  // would fail for want of the folder, and the test would pass even if the stem were not checked.
  fs::create_directory("a");
  const std::vector<std::string> before = DirectoryListing();
  const char* stems[] = {"", "a/b", "a\\b", "..", "A\nB", "A\rB", "A\x1a", "A B", "A*", "\x7f"};
  for (const char* text : stems) {
    SCOPED_TRACE(::testing::Message() << "stem \"" << text << "\"");
    EXPECT_EQ(Append(Stem(text)), AppendResult::DiskProblems);
    EXPECT_EQ(DirectoryListing(), before);
  }
}

TEST_F(TrialRecordAppendTest, ADirectoryInTheFilesPlaceTakesTheFailurePath) {
  // The stem is sound here, so the refusal comes from opening the file. It must be returned as
  // DiskProblems and not thrown as a fatal write stop.
  fs::create_directory("NONAME.ESP");
  EXPECT_EQ(Append(Stem("NONAME")), AppendResult::DiskProblems);
  EXPECT_TRUE(fs::is_empty("NONAME.ESP"));
}


// Every line of `bytes` as the screens' reader sees it, trailing blanks dropped for readability.
std::vector<std::string> LinesOf(std::string_view bytes) {
  mt::TempDir dir;
  const std::string name = (dir.path() / "T.ESP").string();
  mt::WriteFile(name, bytes);
  RecordReader file(name, ReadTo::Mark);
  EXPECT_TRUE(file.Open().ok());
  std::vector<std::string> lines;
  RecordLine line;
  while (file.NextLine(line)) {
    std::string text(line.characters.begin(), line.characters.end());
    // For a line of blanks find_last_not_of gives npos, and npos + 1 wraps round to 0, so the
    // whole text is erased and the line counts as "".
    text.erase(text.find_last_not_of(' ') + 1);
    lines.push_back(text);
  }
  file.Close();
  return lines;
}

using Lines = std::vector<std::string>;

TEST(RecordReaderTest, SplitsLinesAsTheReadersSeeThem) {
  // 1,048,576 characters, many times the 64 KiB buffer, so the line has to be gathered across
  // refills while only its first 43 characters are kept.
  const std::string longTail(1 << 20, 'x');
  // With ReadTo::Mark a line is still given when the mark comes after its text, and reading stops
  // at the next line. So "cd\x1A" "ef" yields "cd", but a mark at a line's start hides that line
  // too.
  const struct {
    const char* what;
    std::string bytes;
    Lines expected;
  } cases[] = {
      {"empty file", "", {}},
      {"CR LF", "ab\r\ncd\r\n", {"ab", "cd"}},
      {"LF only", "ab\ncd\n", {"ab", "cd"}},
      {"no line end at the end", "ab\r\ncd", {"ab", "cd"}},
      {"blank lines count", "\r\n\r\nab\r\n", {"", "", "ab"}},
      {"a short line after a long one keeps no leftovers",
       std::string(43, '9') + "\r\n1\r\n", {std::string(43, '9'), "1"}},
      {"only the first 43 characters", std::string(43, 'a') + "bcd\r\nz\r\n",
       {std::string(43, 'a'), "z"}},
      {"a 1 MB line is one line", "H" + longTail + "\r\nz\r\n", {"H" + std::string(42, 'x'), "z"}},
      {"text after a lone CR is skipped", "ab\rcd\r\nz\r\n", {"ab", "z"}},
      {"mark at a line start ends the file", "ab\r\n\x1A" "cd\r\n", {"ab"}},
      {"mark inside a line ends the file after it", "ab\r\ncd\x1A" "ef\r\ngh\r\n", {"ab", "cd"}},
      {"mark as the first character", "\x1A" "ab\r\n", {}},
      {"mark inside the skipped tail", std::string(50, 'a') + "\x1A\r\nz\r\n",
       {std::string(43, 'a')}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LinesOf(c.bytes), c.expected) << c.what;
  }
}

// A line as the whole-file reading sees it: text (trailing blanks dropped), number, end, mark.
struct SeenLine {
  std::string text;
  std::uint64_t number;
  LineEnd end;
  bool afterMark;
  // Compares all four members, so a wrong line number, line end or mark flag fails a case even
  // when the text is right.
  friend bool operator==(const SeenLine&, const SeenLine&) = default;
  // Lets a failed comparison print readable lines. The text is cut to 8 characters because some
  // cases hold lines of 64 KiB, and the line end is printed as its number: 0 for CrLf, 1 for Lf, 2
  // for Irregular, 3 for None.
  friend std::ostream& operator<<(std::ostream& out, const SeenLine& l) {
    return out << "{" << l.text.substr(0, 8) << " #" << l.number << " end "
               << static_cast<int>(l.end) << (l.afterMark ? " after mark}" : "}");
  }
};

std::vector<SeenLine> WholeFileLinesOf(std::string_view bytes) {
  mt::TempDir dir;
  const std::string name = (dir.path() / "T.ESP").string();
  mt::WriteFile(name, bytes);
  // ReadTo::End is the difference from LinesOf: lines after a mark are returned with afterMark set
  // and do not end the reading.
  RecordReader file(name, ReadTo::End);
  EXPECT_TRUE(file.Open().ok());
  std::vector<SeenLine> lines;
  RecordLine line;
  while (file.NextLine(line)) {
    std::string text(line.characters.begin(), line.characters.end());
    text.erase(text.find_last_not_of(' ') + 1);
    lines.push_back({text, line.number, line.end, line.afterMark});
  }
  file.Close();
  return lines;
}

TEST(RecordReaderTest, TheWholeFileReadingGoesPastMarksAndTellsEachLineEnd) {
  using E = LineEnd;
  // The read buffer holds 64 KiB: lines laid across its edge, with a mark on either side.
  const std::string filler(65536 - 3, 'f');   // with its CR LF, one byte short of the edge
  // Here 65530 characters, CR LF and a mark make 65533 bytes, so "cde" ends one buffer and "fg"
  // begins the next. With the longer filler, "xy" and a CR end exactly at 65536: the LF or mark
  // after it arrives with the next refill, and the reader must remember across it that the tail
  // began with a CR.
  const std::string shorter(65536 - 6, 'f');  // with its CR LF and a mark, 3 bytes short
  const std::string fillerText = filler.substr(0, 43);
  // The flag tells whether a mark stood before the line's text, so a line cut by a mark is not
  // flagged itself but the following ones are. A last line without LF is None even when it ends in
  // a CR.
  const struct {
    const char* what;
    std::string bytes;
    std::vector<SeenLine> expected;
  } cases[] = {
      {"empty file", "", {}},
      {"CR LF, LF and no end", "ab\r\ncd\nef",
       {{"ab", 1, E::CrLf, false}, {"cd", 2, E::Lf, false}, {"ef", 3, E::None, false}}},
      {"a mark at a line start", "ab\r\n\x1A" "cd\r\nef\r\n",
       {{"ab", 1, E::CrLf, false}, {"cd", 2, E::CrLf, true}, {"ef", 3, E::CrLf, true}}},
      {"a mark inside a line cuts its text", "ab\r\ncd\x1A" "ef\r\ngh\n",
       {{"ab", 1, E::CrLf, false}, {"cd", 2, E::Irregular, false}, {"gh", 3, E::Lf, true}}},
      {"marks alone at the end make no line", "ab\r\n\x1A\x1A\x1A", {{"ab", 1, E::CrLf, false}}},
      {"a mark then a line end is an empty line", "ab\r\n\x1A\r\n",
       {{"ab", 1, E::CrLf, false}, {"", 2, E::CrLf, true}}},
      {"a lone CR", "ab\rcd\r\nz\r", {{"ab", 1, E::Irregular, false}, {"z", 2, E::None, false}}},
      {"a CR at the very end", "ab\r", {{"ab", 1, E::None, false}}},
      {"blank lines", "\r\n\n", {{"", 1, E::CrLf, false}, {"", 2, E::Lf, false}}},
      {"a mark as the buffer's last byte", filler + "\r\n\x1A" "cd\r\n",
       {{fillerText, 1, E::CrLf, false}, {"cd", 2, E::CrLf, true}}},
      {"a line across the buffer's edge after a mark", shorter + "\r\n\x1A" "cdefg\r\nz\n",
       {{fillerText, 1, E::CrLf, false}, {"cdefg", 2, E::CrLf, true}, {"z", 3, E::Lf, true}}},
      {"a CR LF split by the buffer's edge", filler + "xy\r\nz\r\n",
       {{fillerText, 1, E::CrLf, false}, {"z", 2, E::CrLf, false}}},
      {"a mark just past the buffer's edge, in a line's tail", filler + "xy\r\x1A\nz\r\n",
       {{fillerText, 1, E::Irregular, false}, {"z", 2, E::CrLf, true}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WholeFileLinesOf(c.bytes), c.expected) << c.what;
  }
}

// Asked for every byte, the reader hands out each line as the file holds it before its LF
// (marks and CRs included), counted by the same rule: marks alone at the end make no line.
TEST(RecordReaderTest, EveryByteOfALineWhenAskedFor) {
  const std::string filler(65536 - 3, 'f');
  const std::string bytesOf[] = {
      "", "ab\r\ncd\nef", "ab\r\n\x1A\x1A" "cd\r\nef\r\n", "ab\r\ncd\x1A" "ef\r\ngh\n",
      "ab\r\n\x1A\x1A\x1A", "ab\r\n\x1A\r\n", "ab\rcd\r\nz\r", "\r\n\n",
      filler + "\r\n\x1A" "cd\r\n", filler + "xy\r\x1A\nz\r\n", "\x1A" + filler + filler + "\n",
  };
  mt::TempDir dir;
  const std::string name = (dir.path() / "W.ESP").string();
  for (const std::string& bytes : bytesOf) {
    // The expected lines are worked out by a plain split at each LF, independent of the reader's
    // buffer. A piece ended by LF counts even when empty; the rest after the last LF counts only
    // if it holds something besides marks.
    std::vector<std::string> expected;
    for (std::size_t begin = 0; begin < bytes.size();) {
      const std::size_t lf = bytes.find('\n', begin);
      const std::string line = bytes.substr(begin, lf == std::string::npos ? lf : lf - begin);
      if (lf != std::string::npos || line.find_first_not_of('\x1A') != std::string::npos) {
        expected.push_back(line);
      }
      begin = lf == std::string::npos ? bytes.size() : lf + 1;
    }
    mt::WriteFile(name, bytes);
    Opened opened = OpenToRead(name);
    ASSERT_TRUE(opened.ok());
    // Only 4 characters of text are kept, so a `whole` cut to the kept length would show at once.
    // The reader takes over the open handle, and closing goes through it.
    LineReader reader(std::move(opened.file()), name, 4, LineBytes::Whole);
    // Strings, not views: `whole` points into the reader's own memory and is valid only until the
    // next read.
    std::vector<std::string> seen;
    LineReader::Line line;
    while (reader.Next(line)) seen.emplace_back(line.whole);
    reader.Close();
    EXPECT_EQ(seen, expected) << bytes.substr(0, 40);
  }
}

TEST(RecordReaderTest, RewindReadsTheSameLinesAgain) {
  mt::TempDir dir;
  const std::string name = (dir.path() / "T.ESP").string();
  // Longer than the read buffer, so the second pass must refill it from the start.
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes += testing::Record(1 + i % 5, 1, "12345", i) + "\r\n";
  // The mark makes each pass stop early with the reader's atMark_ set. Rewind must clear that
  // flag, or the second pass would count no lines at all.
  bytes += "\x1A" "after the mark\r\n";
  mt::WriteFile(name, bytes);
  RecordReader file(name, ReadTo::Mark);
  ASSERT_TRUE(file.Open().ok());
  RecordLine line;
  for (int pass = 0; pass < 2; ++pass) {
    int count = 0;
    while (file.NextLine(line)) {
      // The first column runs 1 to 5 over and over, so a line lost or repeated at a refill shifts
      // the sequence and is caught here, not only in the total.
      EXPECT_EQ(line.Column(1), static_cast<char>('1' + count % 5));
      ++count;
    }
    EXPECT_EQ(count, 5000) << "pass " << pass;
    file.Rewind();
  }
  file.Close();
}

TEST(RecordReaderTest, OpenTellsMissingFromRefused) {
  mt::TempDir dir;
  const std::filesystem::path base = dir.path();
  std::filesystem::create_directory(base / "DIR.ESP");
  ASSERT_EQ(::mkfifo((base / "PIPE.ESP").c_str(), 0644), 0);
  // The relative target is looked up in the link's own folder, so the link names itself and
  // following it fails with ELOOP.
  std::filesystem::create_symlink("LOOP.ESP", base / "LOOP.ESP");
  std::filesystem::create_symlink("/dev/zero", base / "ZERO.ESP");
  const struct {
    const char* name;
    FailureKind kind;
    int errnoValue;
  } cases[] = {
      {"MISSING.ESP", FailureKind::NotFound, ENOENT},
      {"DIR.ESP", FailureKind::Refused, EISDIR},
      {"PIPE.ESP", FailureKind::Refused, 0},  // and no wait for a writer
      {"ZERO.ESP", FailureKind::Refused, 0},  // an endless device is never read
      {"LOOP.ESP", FailureKind::Refused, ELOOP},
  };
  for (const auto& c : cases) {
    RecordReader file((base / c.name).string(), ReadTo::End);
    const IoResult result = file.Open();
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.kind(), c.kind) << c.name;
    // A pipe or a device is refused by its kind, without a system error behind it, so the errno
    // value expected there is 0.
    EXPECT_EQ(result.errnoValue(), c.errnoValue) << c.name;
  }
}

TEST(RecordReaderTest, AReadFailureIsTheFatalReadStop) {
  // Reading this process's memory from address 0 fails with EIO once the file is open.
  RecordReader file("/proc/self/mem", ReadTo::End);
  // Opening must succeed, so that the failure tested is that of the first read and not of the
  // open.
  ASSERT_TRUE(file.Open().ok());
  RecordLine line;
  try {
    (void)file.NextLine(line);
    // FAIL records the failure and returns without throwing, so the handler below does not swallow
    // it. No Close follows in this test: the reader closes its file before it throws, and its
    // Close asserts that the file is open.
    FAIL() << "read went through";
  } catch (const IoFailure& failure) {
    EXPECT_EQ(failure.ExitCode(), 100);
    EXPECT_EQ(failure.file, "/proc/self/mem");
  }
}


TEST(RecordReaderTest, TellsRecordLinesFromOthersWithTheirNumbers) {
  const std::string good = "33H24152311C1993- 7- 414: 5: 9    3NONAME  ";
  const std::string bytes = good + "\r\n" +          // 1: a record line
                            good + "\n" +            // 2: LF only
                            good + "x\r\n" +         // 3: 44 characters
                            "\r\n" +                 // 4: blank
                            good + "\rjunk\r\n" +    // 5: bytes between the CR and the LF
                            "14H" + good.substr(3) + "\r\n" +  // 6: H with target and answer apart
                            good;                    // 7: no line end at the end
  mt::TempDir dir;
  const std::string name = (dir.path() / "T.ESP").string();
  mt::WriteFile(name, bytes);
  // One row for each line of the file, in order. The third line's first 43 characters are those of
  // a good record, so only its length of 44 gives it away. In the fifth, the CR and "junk" make a
  // tail of five bytes, hence Irregular with a length still at 43.
  const struct {
    std::uint64_t length;
    LineEnd end;
    LineFault fault;
  } expected[] = {
      {43, LineEnd::CrLf, LineFault::None},
      {43, LineEnd::Lf, LineFault::None},
      {44, LineEnd::CrLf, LineFault::Length},
      {0, LineEnd::CrLf, LineFault::Length},
      {43, LineEnd::Irregular, LineFault::BrokenLineEnd},
      {43, LineEnd::CrLf, LineFault::OutcomeDisagrees},
      {43, LineEnd::None, LineFault::None},
  };
  RecordReader file(name, ReadTo::End);
  ASSERT_TRUE(file.Open().ok());
  RecordLine line;
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(::testing::Message() << "line " << i + 1);
    ASSERT_TRUE(file.NextLine(line));
    EXPECT_EQ(line.number, i + 1);
    EXPECT_EQ(line.length, expected[i].length);
    EXPECT_EQ(line.end, expected[i].end);
    // The length is judged before the line end, and both before the columns are parsed, so a line
    // with several faults reports the first of them.
    EXPECT_EQ(ParseRecordLine(line).fault, expected[i].fault);
  }
  // The seventh line ended without LF at the physical end, and the reader must not make an empty
  // eighth line of it.
  EXPECT_FALSE(file.NextLine(line));
  file.Close();
}

}  // namespace
}  // namespace morvane
