// The record-file line reader: line ends, short and long lines, the end mark, files it refuses,
// and a read failure once the file is open.
#include "analysis/record_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/record_fixture_test.h"
#include "platform/program_exit.h"
#include "support/fake_host.h"

namespace morvane {
namespace {

using testing::TempDir;
using testing::WriteFile;

// Every line of `bytes` as the reader sees it, trailing blanks dropped for readability.
std::vector<std::string> LinesOf(std::string_view bytes) {
  // The bytes go through a real file in a temporary folder, so the reader's own opening, filling
  // and closing are exercised too.
  TempDir dir;
  const std::string name = (dir.path() / "T.ESP").string();
  WriteFile(name, bytes);
  testing::TestScreen screen;
  RecordFile file(screen.platform, name);
  EXPECT_EQ(file.Open().outcome, OpenOutcome::Opened);
  std::vector<std::string> lines;
  RecordLine line;
  while (file.NextLine(line)) {
    std::string text(line.characters.begin(), line.characters.end());
    // For a line of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text
    // is erased and a blank line comes out as "".
    text.erase(text.find_last_not_of(' ') + 1);
    lines.push_back(text);
  }
  file.Close();
  return lines;
}

using Lines = std::vector<std::string>;

TEST(RecordFileTest, SplitsLinesAsTheReadersSeeThem) {
  // 1,048,576 characters without a line end. The line must still come back once, as "H" and the
  // first 42 of these, with "z" as the next line.
  const std::string longTail(1 << 20, 'x');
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

TEST(RecordFileTest, RewindReadsTheSameLinesAgain) {
  TempDir dir;
  const std::string name = (dir.path() / "T.ESP").string();
  // Longer than the read buffer, so the second pass must refill it from the start.
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes += testing::Record(1 + i % 5, 1, "12345", i) + "\r\n";
  // A line after the mark: were the mark ignored, the count below would be 5001.
  bytes += "\x1A" "after the mark\r\n";
  WriteFile(name, bytes);
  testing::TestScreen screen;
  RecordFile file(screen.platform, name);
  ASSERT_EQ(file.Open().outcome, OpenOutcome::Opened);
  RecordLine line;
  for (int pass = 0; pass < 2; ++pass) {
    int count = 0;
    while (file.NextLine(line)) {
      EXPECT_EQ(line.Column(1), static_cast<char>('1' + count % 5));
      ++count;
    }
    EXPECT_EQ(count, 5000) << "pass " << pass;
    // The pass has just ended at the mark, so Rewind must clear that end as well as move back in
    // the file. Otherwise the second pass would count 0 lines.
    file.Rewind();
  }
  file.Close();
}

TEST(RecordFileTest, OpenTellsMissingFromRefused) {
  TempDir dir;
  const std::filesystem::path base = dir.path();
  std::filesystem::create_directory(base / "DIR.ESP");
  // Opening a pipe for reading normally waits until someone opens it for writing. Nobody does
  // here, so an Open that waited would hang the test.
  ASSERT_EQ(::mkfifo((base / "PIPE.ESP").c_str(), 0644), 0);
  // A link to itself: the name exists but resolving it fails with ELOOP, which must count as
  // refused and not as missing.
  std::filesystem::create_symlink("LOOP.ESP", base / "LOOP.ESP");
  std::filesystem::create_symlink("/dev/zero", base / "ZERO.ESP");
  const struct {
    const char* name;
    OpenOutcome outcome;
    int errnoValue;
  } cases[] = {
      {"MISSING.ESP", OpenOutcome::NotFound, ENOENT},
      {"DIR.ESP", OpenOutcome::Refused, EISDIR},
      {"PIPE.ESP", OpenOutcome::Refused, 0},  // and no wait for a writer
      {"ZERO.ESP", OpenOutcome::Refused, 0},  // an endless device is never read
      {"LOOP.ESP", OpenOutcome::Refused, ELOOP},
  };
  testing::TestScreen screen;
  for (const auto& c : cases) {
    // A new reader for each name, so that no state of one failed opening reaches the next case.
    RecordFile file(screen.platform, (base / c.name).string());
    const OpenResult result = file.Open();
    EXPECT_EQ(result.outcome, c.outcome) << c.name;
    EXPECT_EQ(result.errnoValue, c.errnoValue) << c.name;
  }
}

TEST(RecordFileTest, AReadFailureIsTheFatalReadStop) {
  // Reading this process's memory from address 0 fails with EIO once the file is open.
  testing::TestScreen screen;
  // This name passes for a regular file, so Open accepts it and the failure comes from the first
  // read.
  RecordFile file(screen.platform, "/proc/self/mem");
  ASSERT_EQ(file.Open().outcome, OpenOutcome::Opened);
  RecordLine line;
  try {
    (void)file.NextLine(line);
    // FAIL records the failure and returns from the test. It throws nothing, so the handler below
    // does not catch it.
    FAIL() << "read went through";
  } catch (const ProgramExit& exit) {
    EXPECT_EQ(exit.code, 100);
  }
}


}  // namespace
}  // namespace morvane
