// The chain file brought up to its record in memory: an append that reads each file once at its
// end, an older chain read through once, and a file that fails to read or write.
#include "record/chain_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "files/memory_file_system.h"

namespace morvane {
namespace {

constexpr std::string_view kLine = "33H24135211C1993- 7- 414: 5: 9    3NONAME  ";
constexpr std::uint64_t kLineBytes = 45;  // a record line with its CR LF
constexpr std::uint64_t kRecordLines = 10000;

// Record line `n` (from 1): distinct lines, so that no line stands for another.
std::string LineNumbered(std::uint64_t n) {
  std::string line(kLine);
  const std::string digits = std::to_string(n % 100000);
  line.replace(35 - digits.size(), digits.size(), digits);
  return line;
}

std::string RecordOf(std::uint64_t lines) {
  std::string text;
  for (std::uint64_t n = 1; n <= lines; ++n) text += LineNumbered(n) + "\r\n";
  return text;
}

// The last line of a chain, without its LF.
std::string LastChainLine(const std::string& chain) {
  const std::size_t lf = chain.rfind('\n', chain.size() - 2);
  return chain.substr(lf + 1, chain.size() - lf - 2);
}

// The hash the chain's last line holds.
ChainHash LastHash(const std::string& chain) {
  return ParseChainLine(LastChainLine(chain)).line.value().hash;
}

// A 10,000-line record whose chain the program began over it, in memory: 450 and 766 kB, seven
// and twelve reads of the line reader's buffer when read through.
class ChainFileAppend : public testing::Test {
 protected:
  void SetUp() override {
    memory_.Put("NONAME.ESP", RecordOf(kRecordLines));
    ASSERT_EQ(ChainLastRecordLine("NONAME.ESP"), ChainWrite::Written);
  }
  // Appends record line `n` as the record writer does.
  void AppendRecordLine(std::uint64_t n) {
    memory_.Put("NONAME.ESP", *memory_.Contents("NONAME.ESP") + LineNumbered(n) + "\r\n");
  }
  [[nodiscard]] std::string Chain() const { return memory_.Contents("NONAME.ESP.chain").value(); }
  // Brings the chain up to record line `n`, just appended; the reads it took.
  [[nodiscard]] std::uint64_t ReadsToChain(std::uint64_t n) {
    const ChainHash head = LastHash(Chain());
    const std::uint64_t before = memory_.Calls(FileOperation::Read);
    EXPECT_EQ(ChainLastRecordLine("NONAME.ESP"), ChainWrite::Written);
    EXPECT_EQ(LastChainLine(Chain()), std::to_string(n) + " " +
                                          HashHex(ChainNext(head, LineNumbered(n))) + " " +
                                          std::to_string(n * kLineBytes));
    return memory_.Calls(FileOperation::Read) - before;
  }

  MemoryFileSystem memory_;
  UseFileSystem use_{memory_};
};

TEST_F(ChainFileAppend, ReadsEachFileOnceAtItsEnd) {
  for (std::uint64_t n = kRecordLines + 1; n <= kRecordLines + 3; ++n) {
    AppendRecordLine(n);
    EXPECT_EQ(ReadsToChain(n), 2u) << "line " << n;
  }
  EXPECT_EQ(memory_.OpenHandles(), 0u);
}

TEST_F(ChainFileAppend, AnOlderChainIsReadThroughOnceThenAtItsEnd) {
  // The same chain as an earlier program wrote it: no lengths.
  const std::string chain = Chain();
  std::string older;
  for (std::size_t begin = 0; begin < chain.size();) {
    const std::size_t lf = chain.find('\n', begin);
    std::string line = chain.substr(begin, lf - begin);
    if (std::count(line.begin(), line.end(), ' ') == 2) line.erase(line.rfind(' '));
    older += line + "\n";
    begin = lf + 1;
  }
  ASSERT_LT(older.size(), chain.size());
  memory_.Put("NONAME.ESP.chain", older);

  AppendRecordLine(kRecordLines + 1);
  EXPECT_GT(ReadsToChain(kRecordLines + 1), 10u);
  EXPECT_EQ(Chain().substr(0, older.size()), older) << "the older lines stay as they were";
  AppendRecordLine(kRecordLines + 2);
  EXPECT_EQ(ReadsToChain(kRecordLines + 2), 2u);
}

TEST_F(ChainFileAppend, AFileThatFailsLeavesTheChainAsItWas) {
  const struct {
    const char* name;
    FileFault fault;
  } cases[] = {
      {"the chain's end unreadable", {FileOperation::Read, "NONAME.ESP.chain", 0, {}, EIO}},
      {"the record's end unreadable", {FileOperation::Read, "NONAME.ESP", 0, {}, EIO}},
      {"a full disk", {FileOperation::Write, "NONAME.ESP.chain", 0, Chain().size() + 10, ENOSPC}},
  };
  AppendRecordLine(kRecordLines + 1);
  const std::string chain = Chain();
  for (const auto& c : cases) {
    MemoryFileSystem memory;
    const UseFileSystem use(memory);
    memory.Put("NONAME.ESP", *memory_.Contents("NONAME.ESP"));
    memory.Put("NONAME.ESP.chain", chain);
    memory.Fail(c.fault);
    EXPECT_EQ(ChainLastRecordLine("NONAME.ESP"), ChainWrite::Failed) << c.name;
    EXPECT_EQ(memory.Contents("NONAME.ESP.chain"), chain) << c.name;
    EXPECT_EQ(memory.OpenHandles(), 0u) << c.name;
  }
}

}  // namespace
}  // namespace morvane
