// The record file's writer and reader over the file layer: where an append begins, the one
// write and flush, and the line reader holding only the first 43 characters of each line.
#include "record/record_file.h"

#include <algorithm>
#include <cassert>
#include <cerrno>

#include "record/chain_file.h"

namespace morvane {
namespace {

// Only this many bytes at the end of an existing file are searched for an end-of-file mark.
constexpr std::size_t kEndOfFileMarkWindow = 128;
constexpr unsigned kNewFilePermissions = 0666;

// The bytes on disk; any failure here is the fatal write stop. A write that fails part-way (a
// full disk) is cut off again first, back to `lengthBefore`, so that no fragment of a line stays
// behind to be read as a trial. The file is locked, so those bytes are this instance's own.
void WriteAndFlush(const std::string& name, FileHandle& file, std::string_view bytes,
                   std::uint64_t lengthBefore) {
  IoResult written = WriteAll(file, bytes);
  if (written.ok()) written = SyncFile(file);
  if (!written.ok()) {
    if (Truncate(file, lengthBefore).ok()) (void)SyncFile(file);
    written.OrStop(name, IoDirection::Write);
  }
}

// Where an append to an existing file begins: `keptLength` is the file's length once cut at the
// first end-of-file mark in its last 128 bytes; `lineEnd` is what must come first so that the
// new line starts a line of its own: nothing after a CR LF or in an empty file, the LF after a
// lone CR, a CR LF after anything else.
struct AppendStart {
  std::uint64_t keptLength;
  std::string_view lineEnd;
};

// `tail` is the file's last min(129, fileSize) bytes: the mark window and the byte before it.
AppendStart PlanAppend(std::uint64_t fileSize, std::string_view tail) {
  assert(tail.size() == std::min<std::uint64_t>(fileSize, kEndOfFileMarkWindow + 1));
  const std::size_t windowStart = tail.size() > kEndOfFileMarkWindow ? 1 : 0;
  const std::size_t mark = tail.find(kEndOfFileMark, windowStart);
  const std::size_t keptInTail = mark == std::string_view::npos ? tail.size() : mark;
  const std::uint64_t keptLength = fileSize - (tail.size() - keptInTail);

  if (keptInTail == 0) {
    // Nothing before the cut is in the tail only when nothing is kept at all.
    return {keptLength, ""};
  }
  switch (tail[keptInTail - 1]) {
    case '\n':
      return {keptLength, ""};
    case '\r':
      return {keptLength, "\n"};
    default:
      return {keptLength, kRecordLineEnd};
  }
}

// The line and its CR LF into the record file `name`, open and locked as `file`: the end-of-file
// mark cut away and a broken last line ended first, all under the lock, so that no other
// instance's line is ever taken for a broken one or cut back with this one. The chain's line
// for it is made and flushed first, so that a line the program wrote is never left outside its
// chain; the line is written whatever becomes of the chain's.
[[nodiscard]] ChainWrite AppendLine(const std::string& name, FileHandle& file,
                                    const std::string& text) {
  FileInfo info;
  Inspect(file, info).OrStop(name, IoDirection::Read);
  std::string tail(
      static_cast<std::size_t>(std::min<std::uint64_t>(info.size, kEndOfFileMarkWindow + 1)), '\0');
  ReadAt(file, tail, info.size - tail.size()).OrStop(name, IoDirection::Read);
  const AppendStart plan = PlanAppend(info.size, tail);
  if (plan.keptLength < info.size) {
    Truncate(file, plan.keptLength).OrStop(name, IoDirection::Write);
  }
  const std::uint64_t lengthBefore = plan.keptLength + plan.lineEnd.size();
  const ChainWrite chained = ChainNextRecordLine(
      name, {text, lengthBefore, lengthBefore + text.size() + kRecordLineEnd.size()});
  // The line end that completes a broken last line goes in the same write as the new line.
  WriteAndFlush(name, file, std::string(plan.lineEnd) + text + std::string(kRecordLineEnd),
                plan.keptLength);
  // A file this append began keeps its name through a power cut.
  if (info.size == 0) SyncFolder();
  return chained;
}

}  // namespace

AppendResult AppendTrial(const TrialRecord& trial) {
  // A stem from a settings file written elsewhere could name a path out of the directory; a
  // value no line can hold would write a line no reader takes.
  if (TrialFault(trial) != LineFault::None) return AppendResult::DiskProblems;
  const std::string name = WriterFileName(trial.fileStem);
  Opened opened = OpenToAppendLocked(name, kNewFilePermissions);
  if (!opened.ok()) {
    if (opened.kind() != FailureKind::WriteRefused) return AppendResult::DiskProblems;
    opened.result().OrStop(name, IoDirection::Write);
  }
  // The chain's line is made under the record's lock, so that the chain keeps the record's order
  // when several instances append; the trial stands even when the chain cannot be written.
  const ChainWrite chained = AppendLine(name, opened.file(), FormatTrial(trial));
  opened.file().Close().OrStop(name, IoDirection::Write);
  WatchChainWrites::Tell(name, chained);
  return AppendResult::Appended;
}

ParsedTrial ParseRecordLine(const RecordLine& line) {
  if (line.length != kTrialRecordLength) return {TrialRecord{}, LineFault::Length};
  if (line.end == LineEnd::Irregular) return {TrialRecord{}, LineFault::BrokenLineEnd};
  return ParseTrial(std::string_view(line.characters.data(), line.characters.size()));
}

IoResult RecordReader::Open() {
  assert(!lines_);
  Opened opened = OpenToRead(name_);
  if (!opened.ok()) return opened.result();
  // No append in hand is seen half-done.
  LockShared(opened.file()).OrStop(name_, IoDirection::Read);
  lines_.emplace(std::move(opened.file()), name_, kTrialRecordLength);
  return IoResult::Done();
}

bool RecordReader::NextLine(RecordLine& line) {
  assert(lines_);
  LineReader::Line read;
  if (atMark_ || !lines_->Next(read)) return false;
  if (read.afterMark && readTo_ == ReadTo::Mark) {
    atMark_ = true;
    return false;
  }
  const auto past = std::copy(read.kept.begin(), read.kept.end(), line.characters.begin());
  if (past != line.characters.end()) std::fill(past, line.characters.end(), ' ');
  line.number = read.number;
  line.length = read.length;
  line.end = read.end;
  line.afterMark = read.afterMark;
  return true;
}

void RecordReader::Rewind() {
  assert(lines_);
  lines_->Rewind();
  atMark_ = false;
}

void RecordReader::Close() {
  assert(lines_);
  LineReader lines = std::move(*lines_);
  lines_.reset();
  lines.Close();
}

}  // namespace morvane
