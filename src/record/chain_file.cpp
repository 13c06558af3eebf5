// Extending and checking the chain file: the line for the next record line appended from the
// ends of the two files when they agree, else from both files streamed line by line.
#include "record/chain_file.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>

#include "record/line_reader.h"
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

constexpr unsigned kNewFilePermissions = 0666;

// A file's lines, every byte of each, through the record's one line reader, which also counts
// them as the record's readers do. A read failure is kept as Error() instead of stopping the
// program: the chain never stops a trial.
class WholeLines {
 public:
  enum class Outcome { Opened, NotFound, Refused };

  // Opens the file for reading, never following a link and never waiting on a pipe. NotFound
  // only when nothing has the name; Refused, with Error() set, for anything that is not a plain
  // file or cannot be opened (0 for a folder, a link, a pipe or a device).
  [[nodiscard]] Outcome Open(const std::string& name) {
    Opened opened = OpenToRead(name, Links::Refuse);
    if (!opened.ok()) {
      const bool notFound = opened.kind() == FailureKind::NotFound;
      error_ = notFound || opened.errnoValue() == EISDIR ? 0 : opened.errnoValue();
      return notFound ? Outcome::NotFound : Outcome::Refused;
    }
    reader_.emplace(std::move(opened.file()), name, 0, LineBytes::Whole);
    return Outcome::Opened;
  }

  // The next line, valid until the next call; nothing at the end or on a read error.
  [[nodiscard]] std::optional<SourceLine> Next() {
    if (error_ != 0 || !reader_) return std::nullopt;
    LineReader::Line line;
    try {
      if (!reader_->Next(line)) return std::nullopt;
    } catch (const IoFailure&) {
      error_ = EIO;
      return std::nullopt;
    }
    const bool ended = line.end != LineEnd::None;
    if (ended) endedBytes_ += line.whole.size() + 1;
    return SourceLine{line.whole, ended};
  }

  [[nodiscard]] LineSource Source() {
    return [this] { return Next(); };
  }
  // The bytes of the lines that ended with their LF so far.
  [[nodiscard]] std::uint64_t EndedBytes() const { return endedBytes_; }
  [[nodiscard]] int Error() const { return error_; }

 private:
  std::optional<LineReader> reader_;
  std::uint64_t endedBytes_ = 0;
  int error_ = 0;
};

// A chain file kept whole before an append.
constexpr std::uint64_t kKeepAll = std::numeric_limits<std::uint64_t>::max();

// Appends `bytes` to the plain file `name` in one write and flushes it to the disk, creating the
// file when it is missing (and then flushing the folder). The file is first cut to `keepLength`
// bytes when it is longer. Refuses a link, a pipe or a device under the name. A write that fails
// part-way is cut off again.
[[nodiscard]] IoResult AppendFlushed(const std::string& name, std::string_view bytes,
                                     std::uint64_t keepLength) {
  Opened opened = OpenToAppend(name);
  bool created = false;
  if (!opened.ok() && opened.kind() == FailureKind::NotFound) {
    opened = CreateNew(name, kNewFilePermissions);
    created = opened.ok();
  }
  if (!opened.ok()) return opened.result();
  FileHandle& file = opened.file();

  FileInfo info;
  if (const IoResult inspected = Inspect(file, info); !inspected.ok()) return inspected;
  std::uint64_t lengthBefore = info.size;
  if (keepLength < lengthBefore) {
    if (const IoResult cut = Truncate(file, keepLength); !cut.ok()) return cut;
    lengthBefore = keepLength;
  }
  IoResult written = WriteAll(file, bytes);
  if (written.ok()) written = SyncFile(file);
  if (!written.ok()) {
    if (Truncate(file, lengthBefore).ok()) (void)SyncFile(file);
    return written;
  }
  if (const IoResult closed = file.Close(); !closed.ok()) return closed;
  if (created) SyncFolder();
  return IoResult::Done();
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
  const std::uint64_t keepLength = wholeLength;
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
[[nodiscard]] bool OpenRecord(WholeLines& reader, const std::string& recordName) {
  return reader.Open(recordName) == WholeLines::Outcome::Opened;
}

// The append from the two files read through: where the chain stands, and the record's lines
// counted (and, for a chain begun over lines already there, read again and hashed).
[[nodiscard]] ChainWrite ChainFromWholeFiles(const std::string& recordName,
                                             const std::string& chainName,
                                             const NextRecordLine& next) {
  // Where the chain stands, trusting its hashes: checking them is the report's part.
  WholeLines chain;
  const WholeLines::Outcome chainOpen = chain.Open(chainName);
  if (chainOpen == WholeLines::Outcome::Refused) return ChainWrite::Failed;
  bool chainExists = chainOpen == WholeLines::Outcome::Opened;
  ChainFollower follower;
  std::uint64_t keepLength = kKeepAll;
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

  WholeLines record;
  if (!OpenRecord(record, recordName)) return ChainWrite::Failed;
  std::uint64_t lines = 0;
  {
    const LineSource recordLines = RecordLines(record.Source());
    while (recordLines()) ++lines;
  }
  if (record.Error() != 0) return ChainWrite::Failed;

  ChainTip tip = follower.Tip();
  std::string bytes;
  if (!chainExists) {
    // A chain begun over the lines already there: each hashed with the record's length through
    // it, the last one's once the append has ended it.
    bytes = BeginChain(tip, lines);
    WholeLines again;
    if (!OpenRecord(again, recordName)) return ChainWrite::Failed;
    const LineSource recordLines = RecordLines(again.Source());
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
  WholeLines chain;
  switch (chain.Open(chainName)) {
    case WholeLines::Outcome::NotFound:
      return check;
    case WholeLines::Outcome::Refused:
      check.outcome = ChainFileCheck::Outcome::Unreadable;
      check.file = chainName;
      check.errnoValue = chain.Error();
      return check;
    case WholeLines::Outcome::Opened:
      break;
  }
  WholeLines record;
  if (record.Open(recordName) != WholeLines::Outcome::Opened) {
    check.outcome = ChainFileCheck::Outcome::Unreadable;
    check.file = recordName;
    check.errnoValue = record.Error();
    return check;
  }
  check.verdict = VerifyChain(RecordLines(record.Source()), chain.Source());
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
