// Extending and checking the chain file, both files streamed line by line.
#include "record/chain_file.h"

#include <optional>

#include "files/text_lines.h"

namespace morvane {
namespace {

LineSource SourceOf(TextLineReader& reader) { return [&reader] { return reader.Next(); }; }

}  // namespace

std::string ChainFileName(const std::string& recordName) {
  return recordName + std::string(kChainFileSuffix);
}

ChainWrite ChainLastRecordLine(const std::string& recordName) {
  const std::string chainName = ChainFileName(recordName);

  // Where the chain stands, trusting its hashes: checking them is the report's part.
  TextLineReader chain;
  const TextLineReader::Outcome chainOpen = chain.Open(chainName);
  if (chainOpen == TextLineReader::Outcome::Refused) return ChainWrite::Failed;
  bool chainExists = chainOpen == TextLineReader::Outcome::Opened;
  ChainTip tip;
  std::optional<std::uint64_t> keepLength;
  if (chainExists) {
    ChainFollower follower;
    ChainHash head = ChainStart();
    while (const std::optional<SourceLine> line = chain.Next()) {
      if (!line->ended) {
        keepLength = chain.EndedBytes();
        break;
      }
      if (follower.Take(line->text) == ChainFollower::Step::Broken) return ChainWrite::LeftAlone;
      if (follower.Last()->kind == ChainLine::Kind::Hash) head = follower.Last()->hash;
    }
    if (chain.Error() != 0) return ChainWrite::Failed;
    tip = follower.Tip();
    tip.head = head;
    // A chain file with no whole line (its first write failed) holds nothing to continue.
    if (follower.ChainLines() == 0) {
      chainExists = false;
      keepLength = 0;
    }
  }

  // The record's lines: counted, and hashed one behind when a new chain must cover them.
  TextLineReader record;
  if (record.Open(recordName) != TextLineReader::Outcome::Opened) return ChainWrite::Failed;
  std::uint64_t lines = 0;
  std::string last;
  ChainTip adopted;
  std::string adoptedLines;
  while (const std::optional<SourceLine> line = record.Next()) {
    if (!chainExists && lines > 0) adoptedLines += ExtendChain(adopted, lines, last);
    last.assign(ChainedText(line->text));
    ++lines;
  }
  if (record.Error() != 0) return ChainWrite::Failed;
  if (lines == 0) return ChainWrite::LeftAlone;

  std::string bytes;
  if (!chainExists && lines > 1) {
    bytes = FormatChainLine({ChainLine::Kind::ProtectedFrom, lines, 0, {}}) + adoptedLines;
    adopted.protectedFrom = lines;
    tip = adopted;
  }
  const std::string extension = ExtendChain(tip, lines, last);
  if (extension.empty()) return ChainWrite::LeftAlone;
  bytes += extension;
  return AppendFlushed(chainName, bytes, keepLength) == 0 ? ChainWrite::Written
                                                          : ChainWrite::Failed;
}

ChainFileCheck CheckChainFile(const std::string& recordName) {
  ChainFileCheck check;
  const std::string chainName = ChainFileName(recordName);
  TextLineReader chain;
  switch (chain.Open(chainName)) {
    case TextLineReader::Outcome::NotFound:
      return check;
    case TextLineReader::Outcome::Refused:
      check.outcome = ChainFileCheck::Outcome::Unreadable;
      check.file = chainName;
      check.errnoValue = chain.Error();
      return check;
    case TextLineReader::Outcome::Opened:
      break;
  }
  TextLineReader record;
  if (record.Open(recordName) != TextLineReader::Outcome::Opened) {
    check.outcome = ChainFileCheck::Outcome::Unreadable;
    check.file = recordName;
    check.errnoValue = record.Error();
    return check;
  }
  check.verdict = VerifyChain(SourceOf(record), SourceOf(chain));
  for (const auto& [reader, name] : {std::pair{&chain, &chainName}, std::pair{&record, &recordName}}) {
    if (reader->Error() != 0) {
      check.outcome = ChainFileCheck::Outcome::Unreadable;
      check.file = *name;
      check.errnoValue = reader->Error();
      return check;
    }
  }
  check.outcome = ChainFileCheck::Outcome::Checked;
  return check;
}

}  // namespace morvane
