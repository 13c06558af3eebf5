// Inputs from disk: folders in name order, line ends, the end mark, long and unended lines.
#include "report/read_inputs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "record/record_file.h"
#include "record/trial_record.h"
#include "support/record_fixture.h"

namespace morvane::report {
namespace {

namespace fs = std::filesystem;

// Runs ExpandInputs and ReadInputs on small inputs and checks the tally or the message that comes
// back. kLine is a 43-character line that parses as a trial; the tests repeat it, change its
// columns or vary its line ends, and compare the counts. Most tests write their files to the
// fixture's folder. The chain tests use an in-memory folder instead, where AppendTrial makes the
// record with its chain and the test then alters one of them before reading.
constexpr std::string_view kLine = "33H24152311C1993- 7- 414: 5: 9    3NONAME  ";

class ReadInputsTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so each test has its own folder_.
  morvane::testing::FolderOnDisk folder_;
};

TEST_F(ReadInputsTest, FolderGivesItsRecordFilesInNameOrder) {
  const std::string line = std::string(kLine) + "\r\n";
  // Written before A.ESP, so that the name order expected below differs from the order of
  // creation.
  folder_.Write("B.ESP", line);
  folder_.Write("A.ESP", line + line);
  folder_.Write("notes.txt", "anything");
  // Stays out of the list because the ending is matched with its case, which leaves two files.
  folder_.Write("C.esp", line);
  std::vector<std::string> files;
  ASSERT_FALSE(ExpandInputs({folder_.path().string()}, files));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(fs::path(files[0]).filename(), "A.ESP");
  EXPECT_EQ(fs::path(files[1]).filename(), "B.ESP");

  Tally tally({});
  ASSERT_FALSE(ReadInputs(files, BadLines::Skip, tally));
  // Two trials come from A.ESP and one from B.ESP.
  EXPECT_EQ(tally.trials[0], 3u);
}

TEST_F(ReadInputsTest, MissingInputNamesItselfAndTheReason) {
  std::vector<std::string> files;
  const std::string missing = (folder_.path() / "GONE.ESP").string();
  const auto failure = ExpandInputs({missing}, files);
  ASSERT_TRUE(failure);
  // The reason is the strerror text for ENOENT, so this comparison depends on the C library's
  // wording.
  EXPECT_EQ(*failure, missing + ": No such file or directory");
}

TEST_F(ReadInputsTest, LinesAsTheProgramWritesAndReadsThem) {
  struct Case {
    const char* what;
    std::string contents;
    // In each case lines is trials plus skipped, while afterMark and otherLineEnd count lines
    // already among these. The blank-line case shows it: a record line, an empty one and a record
    // line make 3 lines, 2 trials and 1 skipped.
    std::uint64_t lines, trials, skipped, afterMark, otherLineEnd;
  };
  const std::string line(kLine);
  const Case cases[] = {
      {"CR LF line ends", line + "\r\n" + line + "\r\n", 2, 2, 0, 0, 0},
      {"LF alone", line + "\n" + line + "\n", 2, 2, 0, 0, 2},
      {"a last line without its end", line + "\r\n" + line, 2, 2, 0, 0, 1},
      {"a blank line", line + "\r\n\r\n" + line + "\r\n", 3, 2, 1, 0, 0},
      {"a line too long", line + "X\r\n" + line + std::string(5000, 'Y') + "\r\n", 2, 0, 2, 0, 0},
      {"bytes after a lone CR", line + "\rX\r\n", 1, 0, 1, 0, 1},
      {"the end mark, then lines", line + "\r\n\x1a" + line + "\r\n" + line + "\r\n", 3, 3, 0, 2,
       0},
      {"the end mark at the end", line + "\r\n\x1a", 1, 1, 0, 0, 0},
      {"a mark inside a line", line.substr(0, 20) + "\x1a" + line.substr(20) + "\r\n" + line, 2,
       1, 1, 1, 2},
      {"an empty file", "", 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const std::string file = folder_.Write("T.ESP", c.contents);
    // A new tally for each case, so that At(0) below is the file just written and its counts start
    // from nothing.
    Tally tally({});
    ASSERT_FALSE(ReadInputs({file}, BadLines::Skip, tally)) << c.what;
    const InputSummary& input = tally.Inputs().at(0);
    EXPECT_EQ(input.lines, c.lines) << c.what;
    EXPECT_EQ(input.trials, c.trials) << c.what;
    EXPECT_EQ(input.skipped.size(), c.skipped) << c.what;
    EXPECT_EQ(input.afterMark, c.afterMark) << c.what;
    EXPECT_EQ(input.otherLineEnd, c.otherLineEnd) << c.what;
  }
}

TEST_F(ReadInputsTest, StrictCountsRecordLinesAfterAMarkOrWithAnotherEnd) {
  const std::string line(kLine);
  // Three record lines: the first ends in CR LF, the second follows the mark and ends in LF alone,
  // the third has no line end.
  const std::string counted = folder_.Write("M.ESP", line + "\r\n\x1a" + line + "\n" + line);
  Tally tally({});
  ASSERT_FALSE(ReadInputs({counted}, BadLines::Fail, tally));
  EXPECT_EQ(tally.trials[0], 3u);
  // What is no record line stays an error wherever it stands.
  const std::string bad =
      folder_.Write("B.ESP", line + "\r\n\x1a" + "33M" + line.substr(3) + "\r\n");
  Tally badTally({});
  const auto failure = ReadInputs({bad}, BadLines::Fail, badTally);
  ASSERT_TRUE(failure);
  // The mark takes no line number of its own, so the bad line is number 2. Its target and answer
  // are both 3, which the outcome M contradicts.
  EXPECT_EQ(*failure, bad + ":2: not a record line: " +
                          std::string(DescribeLineFault(LineFault::OutcomeDisagrees)));
}

TEST_F(ReadInputsTest, StrictStopsAtTheFirstBadLine) {
  const std::string line(kLine);
  const std::string file =
      folder_.Write("S.ESP", line + "\r\n" + line + "\r\n33M" + line.substr(3) + "\r\n");
  Tally tally({});
  const auto failure = ReadInputs({file}, BadLines::Fail, tally);
  ASSERT_TRUE(failure);
  // The number counts the two good lines before it, so it is the line's place in the file and not
  // its place among the bad ones.
  EXPECT_EQ(*failure, file + ":3: not a record line: " +
                          std::string(DescribeLineFault(LineFault::OutcomeDisagrees)));
}

// Columns count from 1, and the text overwrites as many characters as it has: With(5, "11523")
// replaces the "41523" in columns 5 to 9. The text must end within the line, or the line grows and
// fails for its length instead.
std::string With(std::size_t column, std::string_view text) {
  std::string line(kLine);
  line.replace(column - 1, text.size(), text);
  return line;
}

TEST_F(ReadInputsTest, LinesNoRunWritesAreSkippedWithTheirReason) {
  struct Case {
    std::string line;
    LineFault fault;
  };
  // After the three length cases each entry changes one field of kLine. With(1, "2") keeps a valid
  // target, but 2 against the answer 3 no longer fits H. "1993-07-04" fails because month and day
  // are padded with blanks, not zeros.
  const Case cases[] = {
      {std::string(kLine.substr(0, 42)), LineFault::Length},
      {std::string(kLine) + " ", LineFault::Length},
      {"", LineFault::Length},
      {With(1, "0"), LineFault::TargetPlace},
      {With(1, "6"), LineFault::TargetPlace},
      {With(2, " "), LineFault::Answer},
      {With(3, "X"), LineFault::Outcome},
      {With(1, "2"), LineFault::OutcomeDisagrees},
      {With(3, "M"), LineFault::OutcomeDisagrees},
      {With(5, "11523"), LineFault::NotAPermutation},
      {With(5, "41526"), LineFault::SymbolDigits},
      {With(10, "5"), LineFault::SoundMode},
      {With(11, "0"), LineFault::VisualMode},
      {With(12, "X"), LineFault::TestType},
      {With(13, "1993-13- 4"), LineFault::Date},
      {With(13, "1993-07-04"), LineFault::Date},
      {With(23, "24: 5: 9"), LineFault::StartTime},
      {With(23, "14:60: 9"), LineFault::StartTime},
      {With(31, "65536"), LineFault::ElapsedSeconds},
      {With(31, "     "), LineFault::ElapsedSeconds},
  };
  std::string contents = std::string(kLine) + "\r\n";
  for (const Case& c : cases) contents += c.line + "\r\n";
  const std::string file = folder_.Write("BAD.ESP", contents);
  Tally tally({});
  ASSERT_FALSE(ReadInputs({file}, BadLines::Skip, tally));
  EXPECT_EQ(tally.trials[0], 1u);
  const InputSummary& input = tally.Inputs().at(0);
  // Must stop the test on a mismatch, since the loop below indexes skipped by case.
  ASSERT_EQ(input.skipped.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(input.skipped[i].line, i + 2) << cases[i].line;
    EXPECT_EQ(input.skipped[i].reason, DescribeLineFault(cases[i].fault)) << cases[i].line;
  }
}

TEST(ReadInputsChainTest, AMarkAtTheEndIsNoLineForTheChainEither) {
  morvane::testing::InMemoryFolder dir;
  const ParsedTrial parsed = ParseTrial(kLine);
  ASSERT_TRUE(parsed.ok());
  // Appended through AppendTrial and not put there as text, because that makes the chain file
  // along with the record.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(AppendTrial(parsed.trial), AppendResult::Appended);
  // The mark is added after the appends, so the chain was made without it.
  dir.files.Put("NONAME.ESP", dir.files.Contents("NONAME.ESP").value() + "\x1a");
  Tally tally({});
  ASSERT_FALSE(ReadInputs({"NONAME.ESP"}, BadLines::Skip, tally));
  const InputSummary& input = tally.Inputs().at(0);
  // A mark taken for a line of its own would make this 4, one more than the chain's head line.
  EXPECT_EQ(input.lines, 3u);
  ASSERT_TRUE(input.chain);
  EXPECT_EQ(input.chain->status, ChainStatus::Intact);
  EXPECT_EQ(input.chain->headLine, 3u);
  EXPECT_TRUE(input.chain->uncovered.empty()) << input.chain->reason;
}

TEST(ReadInputsChainTest, AChainThatIsNoPlainFileIsUnreadableAndTheFiguresStand) {
  const struct {
    const char* name;
    // Lambdas without captures convert to this pointer, so each case carries its own way of
    // replacing the chain file.
    void (*make)(MemoryFileSystem&);
  } cases[] = {
      {"a folder",
       [](MemoryFileSystem& files) {
         files.Remove("NONAME.ESP.chain");
         files.MakeFolder("NONAME.ESP.chain");
       }},
      {"a pipe",
       [](MemoryFileSystem& files) {
         files.Remove("NONAME.ESP.chain");
         files.MakeSpecial("NONAME.ESP.chain", MemoryFileSystem::Kind::Pipe);
       }},
      {"a link to a chain",
       [](MemoryFileSystem& files) {
         // The link leads to a full copy of the chain, so it is the link itself that is refused
         // and not what it holds.
         files.Put("OTHER.chain", files.Contents("NONAME.ESP.chain").value());
         files.Remove("NONAME.ESP.chain");
         files.MakeLink("NONAME.ESP.chain", "OTHER.chain");
       }},
  };
  for (const auto& c : cases) {
    // Each case starts from a new folder, since the one before replaced its chain file.
    morvane::testing::InMemoryFolder dir;
    const ParsedTrial parsed = ParseTrial(kLine);
    ASSERT_TRUE(parsed.ok());
    for (int i = 0; i < 3; ++i) ASSERT_EQ(AppendTrial(parsed.trial), AppendResult::Appended);
    c.make(dir.files);
    Tally tally({});
    ASSERT_FALSE(ReadInputs({"NONAME.ESP"}, BadLines::Skip, tally)) << c.name;
    const InputSummary& input = tally.Inputs().at(0);
    EXPECT_EQ(input.trials, 3u) << c.name;
    // An unreadable chain gives a reason and no verdict, so chain stays empty while
    // chainUnreadable is set.
    EXPECT_FALSE(input.chain) << c.name;
    ASSERT_TRUE(input.chainUnreadable) << c.name;
    // This is the wording ReadInputs uses when the check reports errno 0, so all three kinds are
    // turned down without a system error.
    EXPECT_NE(input.chainUnreadable->find("NONAME.ESP.chain: not a plain file"), std::string::npos)
        << c.name << ": " << *input.chainUnreadable;
  }
}

}  // namespace
}  // namespace morvane::report
