// Fuzz target for the record's chain: any bytes as a record file and its chain (parted at the
// first character 30), checked from the files and from memory alike; every chain line read
// writes back the same; a chain made over the record checks intact; and a chain that was not
// found changed, once brought up to the record's last line, checks intact through that line,
// unless its last line gives the record a length it did not have there (the append takes the
// chain's word for where the record stood, as it takes its hashes).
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

// Whether the chain's last whole line, when it is a hash line with the record's length, gives the
// length the record really had through that line.
bool LastLengthHolds(std::string_view record, std::string_view chain) {
  const std::size_t lastLf = chain.rfind('\n');
  if (lastLf == std::string_view::npos) return true;
  const std::size_t begin = chain.substr(0, lastLf).rfind('\n') + 1;  // 0 without an LF before
  const ChainLineParse parsed = ParseChainLine(chain.substr(begin, lastLf - begin));
  if (!parsed.line || parsed.line->kind != ChainLine::Kind::Hash || !parsed.line->recordLength)
    return true;
  std::uint64_t length = 0;
  std::uint64_t number = 0;
  const LineSource lines = RecordLinesOf(record);
  while (const std::optional<SourceLine> line = lines()) {
    length += line->text.size() + (line->ended ? 1 : 0);
    if (++number == parsed.line->first) return length == *parsed.line->recordLength;
  }
  return false;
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
  for (std::uint64_t n = 1; const std::optional<SourceLine> line = recordLinesSource(); ++n) {
    length += line->text.size() + (line->ended ? 1 : 0);
    fresh += ExtendChain(tip, n, ChainedText(line->text), length);
  }
  const ChainVerdict freshVerdict = VerifyChain(RecordLinesOf(record), LinesOf(fresh));
  if (freshVerdict.status != ChainStatus::Intact || freshVerdict.lines != recordLines ||
      !freshVerdict.uncovered.empty())
    fuzz::Broken("a chain made over the record does not check intact");

  const ChainWrite write = ChainLastRecordLine("NONAME.ESP");
  if (inMemory.status != ChainStatus::Changed && recordLines > 0 &&
      LastLengthHolds(record, chain)) {
    const ChainFileCheck after = CheckChainFile("NONAME.ESP");
    if (after.outcome != ChainFileCheck::Outcome::Checked) fuzz::Broken("the files were not read");
    const bool behind = !inMemory.reason.empty();  // record lines lie beyond the chain
    if (behind) {
      if (write != ChainWrite::Written) fuzz::Broken("a chain behind its record was not extended");
      if (after.verdict.status != ChainStatus::Intact || after.verdict.headLine != recordLines)
        fuzz::Broken("an extended chain does not check intact through the record's last line");
    } else {
      if (write != ChainWrite::LeftAlone) fuzz::Broken("a chain already whole was written to");
      if (!SameVerdict(after.verdict, inMemory)) fuzz::Broken("a whole chain changed");
    }
  }
  return 0;
}
