// Malformed settings and record files given to the whole program through morvane-script: each
// one starts the program or shows its message, and none crashes, hangs, shows "nan" or writes
// outside the working directory.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "record/chain_file.h"
#include "support/script_runner.h"

namespace morvane::testing {
namespace {

namespace fs = std::filesystem;

// The 26 bytes of a default ESPPARAM.DAT, from the record layout.
const std::string kDefaultRecord("\x01\x00\x01\x00\x32\x0a"
                                 "NONAME.ESP\0\0\0\0\0"
                                 "\x01\x00\x01\x00\x43",
                                 26);

// Title, one trial, the summary and the detailed analysis and back, quit. A run that ends
// early (a record that cannot be written ends it after the menu pass) leaves keys unread.
constexpr char kEveryScreen[] = "x" "CQ" "T1Q" "AMQQ" "Q";

// One trial line as the record layout has it: target, answer, outcome, colour code, the five
// place symbols, sound, visual, test type, the date, the start time, the elapsed seconds, stem.
// Each character of the pattern stands for one column: 'p' a place or symbol digit 1..5, 'o' H
// or M, 'a' any printable character, 'm' a mode digit 1..4, 't' C or P, 'n' a digit or a blank;
// any other character stands for itself.
constexpr std::string_view kTrialLayout = "ppoapppppmmtnnnn-nn-nnnn:nn:nnnnnnnaaaaaaaa";

bool IsTrialLine(std::string_view line) {
  if (line.size() != kTrialLayout.size()) return false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    bool fits = false;
    switch (kTrialLayout[i]) {
      case 'p': fits = c >= '1' && c <= '5'; break;
      case 'o': fits = c == 'H' || c == 'M'; break;
      case 'a': fits = c >= ' ' && c <= '~'; break;
      case 'm': fits = c >= '1' && c <= '4'; break;
      case 't': fits = c == 'C' || c == 'P'; break;
      case 'n': fits = c == ' ' || (c >= '0' && c <= '9'); break;
      default: fits = c == kTrialLayout[i]; break;
    }
    if (!fits) return false;
  }
  // The five place symbols are the five symbols, each once.
  const std::string places(line.substr(4, 5));
  return std::set<char>(places.begin(), places.end()).size() == 5;
}

// How a failed computation prints: "nan", "-nan", "inf", as words of their own.
bool ShowsNotANumber(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const std::string_view word : {"nan", "inf"}) {
    for (std::size_t at = lower.find(word); at != std::string::npos;
         at = lower.find(word, at + 1)) {
      const bool startsWord = at == 0 || !std::isalpha(static_cast<unsigned char>(lower[at - 1]));
      const std::size_t after = at + word.size();
      const bool endsWord =
          after == lower.size() || !std::isalpha(static_cast<unsigned char>(lower[after]));
      if (startsWord && endsWord) return true;
    }
  }
  return false;
}

// A working directory inside a folder of its own, so that anything written beside it shows.
class Sandbox {
 public:
  Sandbox() { fs::create_directory(work()); }
  [[nodiscard]] fs::path work() const { return parent_.path() / "work"; }
  [[nodiscard]] std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(work())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  // Nothing but the working directory beside it.
  [[nodiscard]] bool NothingOutside() const {
    return std::distance(fs::directory_iterator(parent_.path()), fs::directory_iterator()) == 1;
  }

 private:
  TempDir parent_;
};

// The checks every run must pass, whatever it was given.
void ExpectSoundRun(const ScriptRun& run, const Sandbox& box) {
  EXPECT_EQ(LoggedExit(run.events), run.exitCode) << "the run did not end through the program";
  EXPECT_NE(run.exitCode, 3) << "a screen waited for keys the run never needed";
  for (const std::string& text : Texts(run.events)) {
    EXPECT_FALSE(ShowsNotANumber(text)) << "shown: \"" << text << "\"";
  }
  EXPECT_TRUE(box.NothingOutside()) << "a file was written outside the working directory";
}

// The lines of a record file, each without its CR LF; a last line without one is kept as is.
std::vector<std::string> RecordLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(bytes.substr(at));
      break;
    }
    lines.push_back(bytes.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

std::string Word(std::uint16_t value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

// A settings record from its fields; the name is stored with `length` as its length byte.
std::string SettingsRecord(std::uint16_t graphMode, std::uint16_t backColour, char colourCode,
                           std::uint8_t length, std::string name, std::uint16_t soundMode,
                           std::uint16_t visualMode, char testType) {
  name.resize(15, '\0');
  return Word(graphMode) + Word(backColour) + colourCode + static_cast<char>(length) + name +
         Word(soundMode) + Word(visualMode) + testType;
}

std::string DefaultWith(std::size_t offset, const std::string& bytes) {
  std::string record = kDefaultRecord;
  record.replace(offset, bytes.size(), bytes);
  return record;
}

TEST(BadSettingsFileTest, EverySizeFromNothingToAHundredBytes) {
  for (std::size_t size = 0; size <= 100; ++size) {
    SCOPED_TRACE("a settings file of " + std::to_string(size) + " bytes");
    Sandbox box;
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) bytes += kDefaultRecord[i % kDefaultRecord.size()];
    WriteFile(box.work() / "ESPPARAM.DAT", bytes);

    const ScriptRun run = RunKeys(box.work(), "xQ");
    ExpectSoundRun(run, box);
    // A whole first record starts the program; anything shorter is the fatal read stop.
    EXPECT_EQ(run.exitCode, size < 26 ? 100 : 0);
    EXPECT_FALSE(FindText(run.events, "Opening New File"));
    EXPECT_EQ(ReadFile(box.work() / "ESPPARAM.DAT"), bytes) << "a load changed the file";
    EXPECT_EQ(box.Files(), std::set<std::string>{"ESPPARAM.DAT"});
  }
}

TEST(BadSettingsFileTest, RandomRecordsStartAndEveryScreenCopes) {
  std::mt19937 generator(20240601);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 24; ++round) {
    std::string record;
    for (int i = 0; i < 26; ++i) record += static_cast<char>(byte(generator));
    SCOPED_TRACE("random record " + std::to_string(round));
    Sandbox box;
    WriteFile(box.work() / "ESPPARAM.DAT", record);

    const ScriptRun run = RunKeys(box.work(), kEveryScreen);
    ExpectSoundRun(run, box);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(ReadFile(box.work() / "ESPPARAM.DAT").size(), 26u);
    for (const std::string& name : box.Files()) {
      if (name == "ESPPARAM.DAT") continue;
      for (const std::string& line : RecordLines(ReadFile(box.work() / name))) {
        EXPECT_TRUE(IsTrialLine(line)) << name << ": \"" << line << "\"";
      }
    }
  }
}

struct SettingsCase {
  const char* what;
  std::string record;
  const char* recordFile;  // the record file the trial must create; empty: none may be written
};

TEST(BadSettingsFileTest, NamesAndFieldsOutsideTheRulesStartTheProgram) {
  const SettingsCase kCases[] = {
      {"a name length of 255", SettingsRecord(1, 1, '2', 255, "ABCDEFGH.ESPXYZ", 1, 1, 'C'),
       "ABCDEFGH.ESP"},
      {"a name length of 0", SettingsRecord(1, 1, '2', 0, "NONAME.ESP", 1, 1, 'C'), ""},
      {"a name going up a folder", SettingsRecord(1, 1, '2', 8, "../X.ESP", 1, 1, 'C'), ""},
      {"a name in a folder", SettingsRecord(1, 1, '2', 7, "A/B.ESP", 1, 1, 'C'), ""},
      {"an absolute name", SettingsRecord(1, 1, '2', 11, "/MRVBAD.ESP", 1, 1, 'C'), ""},
      {"a name with a blank", SettingsRecord(1, 1, '2', 7, "A B.ESP", 1, 1, 'C'), ""},
      {"a name of control bytes", SettingsRecord(1, 1, '2', 6, "\x1b\x07\x01.ESP", 1, 1, 'C'),
       ""},
      {"a name with a line end", SettingsRecord(1, 1, '2', 7, "A\nB.ESP", 1, 1, 'C'), ""},
      {"a name without an extension", SettingsRecord(1, 1, '2', 5, "PLAIN", 1, 1, 'C'),
       "PLAIN.ESP"},
      {"graph mode 0", DefaultWith(0, Word(0)), "NONAME.ESP"},
      {"graph mode 65535", DefaultWith(0, Word(65535)), "NONAME.ESP"},
      {"background 2", DefaultWith(2, Word(2)), "NONAME.ESP"},
      {"background 16", DefaultWith(2, Word(16)), "NONAME.ESP"},
      {"background 65535", DefaultWith(2, Word(65535)), "NONAME.ESP"},
      {"colour code NUL", DefaultWith(4, std::string(1, '\0')), "NONAME.ESP"},
      {"colour code 255", DefaultWith(4, "\xff"), "NONAME.ESP"},
      {"sound mode 0", DefaultWith(21, Word(0)), "NONAME.ESP"},
      {"sound mode 65535", DefaultWith(21, Word(65535)), "NONAME.ESP"},
      {"visual mode 5", DefaultWith(23, Word(5)), "NONAME.ESP"},
      {"test type X", DefaultWith(25, "X"), "NONAME.ESP"},
      {"test type NUL", DefaultWith(25, std::string(1, '\0')), "NONAME.ESP"},
  };
  for (const SettingsCase& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.record.size(), 26u);
    Sandbox box;
    WriteFile(box.work() / "ESPPARAM.DAT", c.record);

    const ScriptRun run = RunKeys(box.work(), kEveryScreen);
    ExpectSoundRun(run, box);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_FALSE(fs::exists("/MRVBAD.ESP"));
    std::set<std::string> expected = {"ESPPARAM.DAT"};
    if (*c.recordFile != '\0') {
      expected.insert(c.recordFile);
      expected.insert(c.recordFile + std::string(".chain"));
      const std::vector<std::string> lines = RecordLines(ReadFile(box.work() / c.recordFile));
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(IsTrialLine(lines[0])) << "\"" << lines[0] << "\"";
      EXPECT_TRUE(FindText(run.events, "You have made 1 attemps"));
    } else {
      // A name that is not a plain file name here is never used: the trial is refused.
      EXPECT_TRUE(FindText(run.events, "  Disk Problems !"));
    }
    EXPECT_EQ(box.Files(), expected);
  }
}

TEST(BadSettingsFileTest, NameOfControlBytesIsShownWithQuestionMarks) {
  Sandbox box;
  WriteFile(box.work() / "ESPPARAM.DAT", SettingsRecord(1, 1, '2', 8, "A\nB\x1b.ESP", 1, 1, 'C'));
  const ScriptRun run = RunKeys(box.work(), "x" "CQ" "Q");
  ExpectSoundRun(run, box);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(FindText(run.events, "A?B?.ESP"));
}

struct RecordCase {
  const char* what;
  std::string bytes;
  int attempts;  // what the summary counts
  // What must stand before the appended trial line: the old bytes, cut and completed.
  std::string keptBefore;
};

// A well-formed trial line of the record layout, a hit or a miss.
std::string TrialLine(char outcome) {
  return "33" + std::string(1, outcome) + "24152311C1993- 7- 414: 5: 9    3NONAME  ";
}

std::string TrialLines(int count, int hits, const char* end = "\r\n") {
  std::string text;
  for (int i = 0; i < count; ++i) text += TrialLine(i < hits ? 'H' : 'M') + end;
  return text;
}

// The old bytes as an append leaves them: a broken last line is ended first (a lone CR gets
// its LF), so that the new line starts a line of its own.
std::string Completed(const std::string& bytes) {
  if (bytes.empty() || bytes.back() == '\n') return bytes;
  return bytes + (bytes.back() == '\r' ? "\n" : "\r\n");
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes;
  for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>(byte(generator));
  return bytes;
}

TEST(BadRecordFileTest, EachMalformedFileIsReadAndTheNextTrialStartsALineOfItsOwn) {
  const std::string mark(1, '\x1a');
  const std::string binary = RandomBytes(4096, 7);
  std::string binaryLines = binary;
  binaryLines.erase(std::remove(binaryLines.begin(), binaryLines.end(), '\x1a'),
                    binaryLines.end());
  const std::string longLine = std::string(2, '3') + std::string(1'000'000, 'H');
  const std::string longFile = longLine + "\r\n" + TrialLines(1, 0);
  const std::string markMiddle = TrialLines(2, 1) + mark + TrialLines(5, 5);
  const std::string markEnd = TrialLines(2, 1) + mark + TrialLines(1, 1);
  const std::string nul = TrialLines(1, 1) + std::string("\0\0H\0\0\r\n", 7) + TrialLines(1, 0);
  const std::string many = TrialLines(70000, 14000);

  const RecordCase kCases[] = {
      {"an empty file", "", 0, ""},
      {"random bytes with no end-of-file mark", binaryLines,
       static_cast<int>(std::count(binaryLines.begin(), binaryLines.end(), '\n')) +
           (binaryLines.back() != '\n' ? 1 : 0),
       Completed(binaryLines)},
      {"NUL bytes inside a line", nul, 3, nul},
      {"LF-only line ends", TrialLines(3, 2, "\n"), 3, TrialLines(3, 2, "\n")},
      {"a line of a million characters", longFile, 2, longFile},
      {"an end-of-file mark with 225 bytes behind it", markMiddle, 2, markMiddle},
      {"an end-of-file mark in the last 128 bytes", markEnd, 2, TrialLines(2, 1)},
      {"no final line end", TrialLines(2, 1) + TrialLine('H'), 3, Completed(TrialLines(2, 1) + TrialLine('H'))},
      {"70,000 lines", many, 70000, many},
  };
  for (const RecordCase& c : kCases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    WriteFile(box.work() / "ESPPARAM.DAT", kDefaultRecord);
    WriteFile(box.work() / "NONAME.ESP", c.bytes);

    // The analyses first, on the file as given; then one trial; then quit.
    const ScriptRun run = RunKeys(box.work(), "x" "AMQQ" "T1Q" "Q");
    ExpectSoundRun(run, box);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(FindText(run.events, "You have made " + std::to_string(c.attempts) + " attemps"));

    const std::string after = ReadFile(box.work() / "NONAME.ESP");
    ASSERT_EQ(after.size(), c.keptBefore.size() + 45);
    EXPECT_TRUE(after.compare(0, c.keptBefore.size(), c.keptBefore) == 0)
        << "earlier bytes were changed";
    const std::string added = after.substr(c.keptBefore.size());
    EXPECT_TRUE(IsTrialLine(added.substr(0, 43))) << "\"" << added << "\"";
    EXPECT_EQ(added.substr(43), "\r\n");
    EXPECT_EQ(box.Files(),
              (std::set<std::string>{"ESPPARAM.DAT", "NONAME.ESP", "NONAME.ESP.chain"}));
    // The chain begun over whatever the file held checks out against it.
    const ChainFileCheck check = CheckChainFile((box.work() / "NONAME.ESP").string());
    ASSERT_EQ(check.outcome, ChainFileCheck::Outcome::Checked);
    EXPECT_EQ(check.verdict.status, ChainStatus::Intact) << check.verdict.reason;
    EXPECT_TRUE(check.verdict.uncovered.empty());
  }
}

}  // namespace
}  // namespace morvane::testing
