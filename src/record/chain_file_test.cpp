// The chain file brought on to its record in memory: an append that reads each file once at its
// end, an older chain read through once and gone on with, and a file that fails to read or write.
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

// The record line `n` as the chain is told of it before the write.
NextRecordLine Next(const std::string& text, std::uint64_t n) {
  return {text, (n - 1) * kLineBytes, n * kLineBytes};
}

// A 10,000-line record whose chain the program began over it, in memory: 450 kB and 740 kB,
// seven and twelve reads of a reader's buffer when read through.
class ChainFileAppend : public testing::Test {
 protected:
  void SetUp() override {
    memory_.Put("NONAME.ESP", RecordOf(kRecordLines - 1));
    const std::string last = LineNumbered(kRecordLines);
    ASSERT_EQ(ChainNextRecordLine("NONAME.ESP", Next(last, kRecordLines)), ChainWrite::Written);
    AppendRecordLine(kRecordLines);
  }
  // Appends record line `n` as the record writer does, after its chain line.
  void AppendRecordLine(std::uint64_t n) {
    memory_.Put("NONAME.ESP", *memory_.Contents("NONAME.ESP") + LineNumbered(n) + "\r\n");
  }
  [[nodiscard]] std::string Chain() const { return memory_.Contents("NONAME.ESP.chain").value(); }
  // Makes the chain's line for record line `n`, about to be written, then writes it; the reads
  // the chain's line took.
  [[nodiscard]] std::uint64_t ReadsToChain(std::uint64_t n) {
    ChainHash head = LastHash(Chain());
    if (ParseChainLine(LastChainLine(Chain())).line->version == ChainVersion::First) {
      // The chain goes over to the second form first.
      head = SecondFormHash(head, {ChainLine::Kind::Version, ChainVersion::Second, 0, 0, {}, {}}, {});
    }
    const std::uint64_t before = memory_.Calls(FileOperation::Read);
    const std::string text = LineNumbered(n);
    EXPECT_EQ(ChainNextRecordLine("NONAME.ESP", Next(text, n)), ChainWrite::Written);
    const ChainLine expected{ChainLine::Kind::Hash, ChainVersion::Second, n, 0, {}, n * kLineBytes};
    EXPECT_EQ(LastChainLine(Chain()), std::to_string(n) + " " + std::to_string(n * kLineBytes) +
                                          " " + HashHex(SecondFormHash(head, expected, text)));
    const std::uint64_t reads = memory_.Calls(FileOperation::Read) - before;
    AppendRecordLine(n);
    return reads;
  }

  MemoryFileSystem memory_;
  UseFileSystem use_{memory_};
};

TEST_F(ChainFileAppend, ReadsEachFileOnceAtItsEnd) {
  for (std::uint64_t n = kRecordLines + 1; n <= kRecordLines + 3; ++n) {
    EXPECT_EQ(ReadsToChain(n), 2u) << "line " << n;
  }
  EXPECT_EQ(memory_.OpenHandles(), 0u);
}

TEST_F(ChainFileAppend, AnOlderChainIsReadThroughOnceThenAtItsEnd) {
  // A chain as an earlier program wrote it over the same record.
  std::string older;
  ChainHash head = ChainStart();
  const std::string record = *memory_.Contents("NONAME.ESP");
  for (std::uint64_t n = 1; n <= kRecordLines; ++n) {
    head = ChainNext(head, LineNumbered(n));
    older += FormatChainLine({ChainLine::Kind::Hash, ChainVersion::First, n, 0, head, {}});
  }
  memory_.Put("NONAME.ESP.chain", older);

  EXPECT_GT(ReadsToChain(kRecordLines + 1), 10u);
  EXPECT_EQ(Chain().substr(0, older.size() + 10), older + "version 2\n")
      << "the older lines stay as they were";
  EXPECT_EQ(ReadsToChain(kRecordLines + 2), 2u);
  EXPECT_EQ(CheckChainFile("NONAME.ESP").verdict.status, ChainStatus::Intact);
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
  const std::string chain = Chain();
  for (const auto& c : cases) {
    MemoryFileSystem memory;
    const UseFileSystem use(memory);
    memory.Put("NONAME.ESP", *memory_.Contents("NONAME.ESP"));
    memory.Put("NONAME.ESP.chain", chain);
    memory.Fail(c.fault);
    EXPECT_EQ(ChainNextRecordLine("NONAME.ESP", Next(LineNumbered(kRecordLines + 1), kRecordLines + 1)),
              ChainWrite::Failed)
        << c.name;
    EXPECT_EQ(memory.Contents("NONAME.ESP.chain"), chain) << c.name;
    EXPECT_EQ(memory.OpenHandles(), 0u) << c.name;
  }
}

}  // namespace
}  // namespace morvane
