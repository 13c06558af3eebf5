// Extending and checking the chain file: the line for the next record line appended from the
// ends of the two files when they agree, else from both files streamed line by line.
#include "record/chain_file.h"

#include <algorithm>
#include <optional>

#include "files/text_lines.h"
#include "record/trial_record.h"

namespace morvane {
namespace {

// The chain's end read for an append: room for its last three lines at any length the program
// writes, past a line that a stop left unfinished.
constexpr std::size_t kChainTailBytes = 4096;
// The record's bytes read before the length the chain's end gives: room for the line hashed last.
constexpr std::uint64_t kRecordLineBytes = 4096;
// More record bytes than this beyond the chain's end (many trials whose chain writes failed) are
// read as a whole record is.
constexpr std::uint64_t kRecordBeyondBytes = 64 * 1024;

LineSource SourceOf(TextLineReader& reader) {
  return [&reader] { return reader.Next(); };
}

// `length` bytes of the file from `offset` into `bytes`.
[[nodiscard]] IoResult ReadSpan(const FileHandle& file, std::uint64_t offset, std::uint64_t length,
                                std::string& bytes) {
  bytes.assign(static_cast<std::size_t>(length), '\0');
  return ReadAt(file, bytes, offset);
}

// The append from the two files' ends: the chain's last lines and the record from the line the
// chain hashed last. Nothing when those ends do not show where the chain stands, for the whole
// files to tell.
[[nodiscard]] std::optional<ChainWrite> ChainFromTails(const std::string& recordName,
                                                       const std::string& chainName,
                                                       const FileHandle& chain,
                                                       const NextRecordLine& next) {
  FileInfo chainInfo;
  if (!Inspect(chain, chainInfo).ok()) return ChainWrite::Failed;
  const std::uint64_t tailStart =
      chainInfo.size - std::min<std::uint64_t>(chainInfo.size, kChainTailBytes);
  std::string tail;
  if (!ReadSpan(chain, tailStart, chainInfo.size - tailStart, tail).ok()) return ChainWrite::Failed;
  // A last line without its LF is a write cut short by a stop: cut off before the next one.
  const std::size_t lastLf = tail.rfind('\n');
  if (lastLf == std::string::npos) return std::nullopt;
  const std::uint64_t wholeLength = tailStart + lastLf + 1;
  const std::optional<std::uint64_t> keepLength =
      wholeLength < chainInfo.size ? std::optional(wholeLength) : std::nullopt;
  const std::optional<ChainEnd> end =
      ReadChainEnd(std::string_view(tail).substr(0, lastLf + 1),
                   tailStart == 0 ? TailStart::File : TailStart::InsideFile);
  if (!end) return std::nullopt;

  Opened record = OpenToRead(recordName, Links::Refuse);
  if (!record.ok()) return ChainWrite::Failed;
  FileInfo recordInfo;
  if (!Inspect(record.file(), recordInfo).ok()) return ChainWrite::Failed;
  if (end->recordLength > recordInfo.size ||
      recordInfo.size - end->recordLength > kRecordBeyondBytes) {
    return std::nullopt;
  }
  const std::uint64_t windowStart =
      end->recordLength - std::min(end->recordLength, kRecordLineBytes);
  std::string window;
  if (!ReadSpan(record.file(), windowStart, recordInfo.size - windowStart, window).ok()) {
    return ChainWrite::Failed;
  }
  const std::optional<std::string> lines = ExtendChainFromTail(*end, window, windowStart, next);
  if (!lines) return std::nullopt;
  return AppendFlushed(chainName, *lines, keepLength).ok() ? ChainWrite::Written
                                                           : ChainWrite::Failed;
}

// The record's lines through the file layer, or nothing when it cannot be opened.
[[nodiscard]] bool OpenRecord(TextLineReader& reader, const std::string& recordName) {
  return reader.Open(recordName) == TextLineReader::Outcome::Opened;
}

// The append from the two files read through: where the chain stands, and the record's lines
// counted (and, for a chain begun over lines already there, read again and hashed).
[[nodiscard]] ChainWrite ChainFromWholeFiles(const std::string& recordName,
                                             const std::string& chainName,
                                             const NextRecordLine& next) {
  // Where the chain stands, trusting its hashes: checking them is the report's part.
  TextLineReader chain;
  const TextLineReader::Outcome chainOpen = chain.Open(chainName);
  if (chainOpen == TextLineReader::Outcome::Refused) return ChainWrite::Failed;
  bool chainExists = chainOpen == TextLineReader::Outcome::Opened;
  ChainFollower follower;
  std::optional<std::uint64_t> keepLength;
  if (chainExists) {
    while (const std::optional<SourceLine> line = chain.Next()) {
      if (!line->ended) {
        keepLength = chain.EndedBytes();
        break;
      }
      if (follower.Take(line->text) == ChainFollower::Step::Broken) return ChainWrite::LeftAlone;
    }
    if (chain.Error() != 0) return ChainWrite::Failed;
    // A chain file with no whole line (its first write failed) holds nothing to continue.
    if (follower.ChainLines() == 0) {
      chainExists = false;
      keepLength = 0;
    }
  }

  TextLineReader record;
  if (!OpenRecord(record, recordName)) return ChainWrite::Failed;
  std::uint64_t lines = 0;
  {
    const LineSource recordLines = RecordLines(SourceOf(record));
    while (recordLines()) ++lines;
  }
  if (record.Error() != 0) return ChainWrite::Failed;

  ChainTip tip = follower.Tip();
  std::string bytes;
  if (!chainExists) {
    // A chain begun over the lines already there: each hashed with the record's length through
    // it, the last one's once the append has ended it.
    bytes = BeginChain(tip, lines);
    TextLineReader again;
    if (!OpenRecord(again, recordName)) return ChainWrite::Failed;
    const LineSource recordLines = RecordLines(SourceOf(again));
    std::uint64_t length = 0;
    for (std::uint64_t n = 1; n <= lines; ++n) {
      const std::optional<SourceLine> line = recordLines();
      if (!line) return ChainWrite::Failed;  // the record changed under the lock's reading
      length += line->text.size() + (line->ended ? 1 : 0);
      bytes += AdoptRecordLine(tip, n == lines ? next.lengthBefore : length,
                               ChainedText(line->text));
    }
    if (again.Error() != 0) return ChainWrite::Failed;
  }
  const std::optional<std::string> extension = ExtendChain(tip, lines, next);
  if (!extension) return ChainWrite::LeftAlone;
  bytes += *extension;
  return AppendFlushed(chainName, bytes, keepLength).ok() ? ChainWrite::Written
                                                          : ChainWrite::Failed;
}

}  // namespace

namespace {
WatchChainWrites* watching = nullptr;
}  // namespace

WatchChainWrites::WatchChainWrites(Listener listener)
    : listener_(std::move(listener)), previous_(watching) {
  watching = this;
}

WatchChainWrites::~WatchChainWrites() { watching = previous_; }

void WatchChainWrites::Tell(const std::string& recordName, ChainWrite write) {
  if (write == ChainWrite::Written || watching == nullptr || !watching->listener_) return;
  watching->listener_(ChainFileName(recordName), write);
}

std::string ChainFileName(const std::string& recordName) {
  return recordName + std::string(kChainFileSuffix);
}

ChainWrite ChainNextRecordLine(const std::string& recordName, const NextRecordLine& next) {
  const std::string chainName = ChainFileName(recordName);
  {
    Opened chain = OpenToRead(chainName, Links::Refuse);
    if (!chain.ok() && chain.kind() == FailureKind::Refused) return ChainWrite::Failed;
    if (chain.ok()) {
      if (const std::optional<ChainWrite> done =
              ChainFromTails(recordName, chainName, chain.file(), next)) {
        return *done;
      }
    }
  }
  return ChainFromWholeFiles(recordName, chainName, next);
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
  check.verdict = VerifyChain(RecordLines(SourceOf(record)), SourceOf(chain));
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
