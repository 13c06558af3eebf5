// A file brought into the page as a record: the record lines and the others it holds, counted
// as the report counts them, for records, edited records, noise and what cannot be read.
#include "hosts/web/opened_record.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "record/record_file.h"
#include "record/trial_record.h"
#include "support/record_fixture.h"

namespace morvane::web {
namespace {

namespace mt = morvane::testing;

// Each row is a whole file's contents with the counts expected of it. The rows vary line ends,
// blank lines and characters 26, because these decide what counts as a line before the parser sees
// it.
TEST(ReadOpenedRecordTest, CountsRecordLinesAndTheOthers) {
  const std::string good = mt::Record(3, 3, "41523", 7);
  struct Case {
    const char* what;
    std::string contents;
    std::uint64_t lines, recordLines, firstOther;
    LineFault firstFault;
  };
  const Case cases[] = {
      {"a record as the program writes it", mt::RecordFileText({good, good, good}), 3, 3, 0,
       LineFault::None},
      {"LF alone, and a last line without its end", good + "\n" + good + "\n" + good, 3, 3, 0,
       LineFault::None},
      {"an empty file", "", 0, 0, 0, LineFault::None},
      {"a line of prose among the trials", mt::RecordFileText({good, good, "hello", good}), 4, 3,
       3, LineFault::Length},
      {"a blank line", mt::RecordFileText({good, "", good}), 3, 2, 2, LineFault::Length},
      {"a trial edited to a hit that is none",
       mt::RecordFileText({good, "34H" + good.substr(3)}), 2, 1, 2, LineFault::OutcomeDisagrees},
      // The report reads past a mark; so does the count.
      {"trials after an end-of-file mark", mt::RecordFileText({good}) + "\x1a" +
                                               mt::RecordFileText({good, "x"}),
       3, 2, 3, LineFault::Length},
      {"a last unended line of marks only", mt::RecordFileText({good}) + "\x1a\x1a", 1, 1, 0,
       LineFault::None},
  };
  for (const Case& c : cases) {
    mt::InMemoryFolder folder;
    folder.files.Put("OPENED.ESP", c.contents);
    const OpenedRecord opened = ReadOpenedRecord("OPENED.ESP");
    // Stops here on Unreadable, since the counts below would then be only defaults.
    ASSERT_EQ(opened.outcome, OpenedRecord::Outcome::Read) << c.what;
    EXPECT_EQ(opened.lines, c.lines) << c.what;
    EXPECT_EQ(opened.recordLines, c.recordLines) << c.what;
    EXPECT_EQ(opened.firstOtherLine, c.firstOther) << c.what;
    // Rows without a faulty line expect the reason's empty default; their LineFault::None is not
    // looked up.
    EXPECT_EQ(opened.firstOtherReason,
              c.firstOther == 0 ? std::string_view() : DescribeLineFault(c.firstFault))
        << c.what;
  }
}

TEST(ReadOpenedRecordTest, NoiseHoldsNoRecordLine) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(5000);
  std::string noise(5000, '\0');
  for (char& c : noise) c = static_cast<char>(random() & 0xFF);
  // Counted apart from the line reader: a line ends at each LF, and bytes after the last one
  // make one more unless they are all characters 26.
  const auto lastLf = noise.rfind('\n');
  // Without any LF the whole text is the tail. An empty tail passes all_of and adds no line:
  // "a\nb" counts 2, "a\n" counts 1, and "a\n" followed by character 26 also counts 1.
  const std::string tail = noise.substr(lastLf == std::string::npos ? 0 : lastLf + 1);
  const auto expectedLines =
      static_cast<std::uint64_t>(std::count(noise.begin(), noise.end(), '\n')) +
      (std::all_of(tail.begin(), tail.end(), [](char c) { return c == '\x1a'; }) ? 0 : 1);

  mt::InMemoryFolder folder;
  folder.files.Put("NOISE.ESP", noise);
  const OpenedRecord opened = ReadOpenedRecord("NOISE.ESP");
  ASSERT_EQ(opened.outcome, OpenedRecord::Outcome::Read);
  EXPECT_EQ(opened.lines, expectedLines);
  EXPECT_EQ(opened.recordLines, 0u);
  EXPECT_EQ(opened.firstOtherLine, 1u);
  // The reason is taken from the result itself, so this checks the order and separators of the
  // fields, not the wording.
  EXPECT_EQ(DescribeForPage(opened), std::to_string(expectedLines) + "\n0\n1\n" +
                                         std::string(opened.firstOtherReason));
}

// The folder is empty but must stay in scope: ReadOpenedRecord is handed only a path. The reason
// comes from strerror, whose wording differs between platforms, so the test asks only that there
// is one.
TEST(ReadOpenedRecordTest, WhatCannotBeReadSaysWhy) {
  mt::InMemoryFolder folder;
  const OpenedRecord missing = ReadOpenedRecord("MISSING.ESP");
  EXPECT_EQ(missing.outcome, OpenedRecord::Outcome::Unreadable);
  EXPECT_FALSE(missing.problem.empty());
  EXPECT_EQ(DescribeForPage(missing).rfind("unreadable\n", 0), 0u);
}

// The chain as the program writes it beside a record, checked where the page puts the two.
TEST(CheckOpenedChainTest, TellsAMatchingChainFromAChangedOneAndNone) {
  // One folder serves the whole test: AppendTrial first writes a genuine record and chain into it,
  // then each case puts its own pair there as OPENED.ESP.
  mt::InMemoryFolder folder;
  const ParsedTrial trial = ParseTrial(mt::Record(2, 4, "31524", 9));
  ASSERT_TRUE(trial.ok());
  for (int i = 0; i < 3; ++i) ASSERT_EQ(AppendTrial(trial.trial), AppendResult::Appended);
  const std::string record = folder.files.Contents("NONAME.ESP").value();
  const std::string chain = folder.files.Contents("NONAME.ESP.chain").value();
  struct Case {
    const char* what;
    std::string record;
    const char* chain;  // nullptr: no chain file
    std::string_view status;
  };
  // Only the first of the three trials changes. "22H" pairs equal digits with a hit, unlike the
  // "34H" of the first test, so it is the chain that must give the edit away.
  const std::string edited = "22H" + record.substr(3);
  // These lines go into the record text without AppendTrial, so the chain has no entries for them.
  const std::string more = mt::Record(1, 1, "12345", 1);
  const Case cases[] = {
      {"the record with its own chain", record, chain.c_str(), "intact"},
      {"a trial turned into a hit", edited, chain.c_str(), "changed"},
      {"two lines added after the chain's last", record + mt::RecordFileText({more, more}),
       chain.c_str(), "unprotected"},
      {"no chain beside the record", record, nullptr, "none"},
  };
  for (const Case& c : cases) {
    folder.files.Put("OPENED.ESP", c.record);
    if (c.chain != nullptr) {
      folder.files.Put("OPENED.ESP.chain", c.chain);
    } else {
      // The folder is shared between cases, so the previous case's chain would otherwise still lie
      // beside this record.
      folder.files.Remove("OPENED.ESP.chain");
    }
    const std::string checked = CheckOpenedChain("OPENED.ESP");
    EXPECT_EQ(checked.substr(0, checked.find('\n')), c.status) << c.what << ": " << checked;
    // No second line break may follow the first, as the page takes one field a line: the status,
    // then a single line of explanation.
    EXPECT_EQ(checked.find('\n', checked.find('\n') + 1), std::string::npos) << c.what;
  }
}

}  // namespace
}  // namespace morvane::web
