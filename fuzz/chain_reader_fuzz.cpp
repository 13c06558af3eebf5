// Fuzz target for the record's chain: any bytes as a record file and its chain (parted at the
// first character 30), checked from the files and from memory alike; every chain line read
// writes back the same; a chain made over the record trial by trial checks intact; and a chain
// that was not found changed, once given the line for a next record line and that line, checks
// through it, no worse than before.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "record/chain.h"
#include "record/chain_file.h"

namespace {

using namespace morvane;

bool SameVerdict(const ChainVerdict& a, const ChainVerdict& b) {
  if (a.uncovered.size() != b.uncovered.size()) return false;
  for (std::size_t i = 0; i < a.uncovered.size(); ++i) {
    if (a.uncovered[i].first != b.uncovered[i].first || a.uncovered[i].last != b.uncovered[i].last)
      return false;
  }
  return a.status == b.status && a.lines == b.lines && a.protectedFrom == b.protectedFrom &&
         a.firstChangedLine == b.firstChangedLine && a.head == b.head &&
         a.headLine == b.headLine && a.reason == b.reason;
}

std::uint64_t LineCount(std::string_view record) {
  std::uint64_t lines = 0;
  const LineSource source = RecordLinesOf(record);
  while (source()) ++lines;
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::EnterWorkDirectory();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t part = input.find('\x1e');
  const std::string_view record = input.substr(0, part);
  const std::string_view chain =
      part == std::string_view::npos ? std::string_view() : input.substr(part + 1);
  fuzz::WriteWholeFile("NONAME.ESP", reinterpret_cast<const std::uint8_t*>(record.data()),
                       record.size());
  fuzz::WriteWholeFile("NONAME.ESP.chain", reinterpret_cast<const std::uint8_t*>(chain.data()),
                       chain.size());

  const ChainVerdict inMemory = VerifyChain(RecordLinesOf(record), LinesOf(chain));
  const ChainFileCheck fromFiles = CheckChainFile("NONAME.ESP");
  if (fromFiles.outcome != ChainFileCheck::Outcome::Checked) fuzz::Broken("the files were not read");
  if (!SameVerdict(inMemory, fromFiles.verdict)) fuzz::Broken("files and memory disagree");
  if ((inMemory.status == ChainStatus::Changed) != inMemory.firstChangedLine.has_value())
    fuzz::Broken("a change without its line, or a line without a change");
  if (inMemory.lines > inMemory.headLine || inMemory.head.has_value() != (inMemory.lines > 0))
    fuzz::Broken("the head does not match the lines covered");

  const LineSource chainLines = LinesOf(chain);
  while (const std::optional<SourceLine> line = chainLines()) {
    const ChainLineParse parsed = ParseChainLine(line->text);
    if (parsed.line && FormatChainLine(*parsed.line) != std::string(line->text) + "\n")
      fuzz::Broken("a chain line read does not write back the same");
  }

  const std::uint64_t recordLines = LineCount(record);
  ChainTip tip;
  std::string fresh;
  const LineSource recordLinesSource = RecordLinesOf(record);
  std::uint64_t length = 0;
  for (std::uint64_t n = 0; const std::optional<SourceLine> line = recordLinesSource(); ++n) {
    const std::uint64_t before = length;
    length += line->text.size() + (line->ended ? 1 : 0);
    const std::optional<std::string> lines =
        ExtendChain(tip, n, {ChainedText(line->text), before, length});
    if (!lines) fuzz::Broken("a chain made line by line was left alone");
    fresh += *lines;
  }
  const ChainVerdict freshVerdict = VerifyChain(RecordLinesOf(record), LinesOf(fresh));
  if (freshVerdict.status != ChainStatus::Intact || freshVerdict.lines != recordLines ||
      !freshVerdict.uncovered.empty())
    fuzz::Broken("a chain made over the record does not check intact");

  // The next trial as the record writer makes it, on a record whose last line is ended.
  if (inMemory.status != ChainStatus::Changed && (record.empty() || record.back() == '\n')) {
    const std::string next = "33H24152311C1993- 7- 414: 5: 9    3NONAME  ";
    const ChainWrite write = ChainNextRecordLine("NONAME.ESP", {next, record.size(), record.size() + 45});
    const std::string grown = std::string(record) + next + "\r\n";
    fuzz::WriteWholeFile("NONAME.ESP", reinterpret_cast<const std::uint8_t*>(grown.data()),
                         grown.size());
    if (write != ChainWrite::Written) fuzz::Broken("a chain not found changed was not extended");
    const ChainFileCheck after = CheckChainFile("NONAME.ESP");
    if (after.outcome != ChainFileCheck::Outcome::Checked) fuzz::Broken("the files were not read");
    if (after.verdict.status == ChainStatus::Changed || after.verdict.headLine != recordLines + 1)
      fuzz::Broken("an extended chain does not check through the record's new line");
    // A chain with no whole line is begun anew, over the lines there, as a missing one is.
    if (inMemory.status == ChainStatus::Unprotected && chain.find('\n') != std::string_view::npos &&
        after.verdict.status != ChainStatus::Unprotected)
      fuzz::Broken("lines outside the chain were taken in by the next trial");
  }
  return 0;
}
