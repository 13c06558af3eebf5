// The record-file writer: the line format, the rules for where an append begins, and the
// append itself with plain POSIX calls, so that each line reaches the disk in one write.
#include "testrun/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>

#include "platform/files.h"
#include "record/chain_file.h"

namespace morvane {
namespace {

constexpr char kEndOfFileMark = 26;
// Only this many bytes at the end of an existing file are searched for an end-of-file mark.
constexpr std::size_t kEndOfFileMarkWindow = 128;
constexpr std::string_view kLineEnd = "\r\n";

constexpr int kProblemX = 0, kProblemY = 190;
constexpr std::string_view kDiskProblems = "  Disk Problems !";
constexpr int kProblemHz = 440;
constexpr int kProblemMs = 1000;

// Writes value right-aligned in the field, blanks on the left.
void PutRight(char* field, std::size_t width, unsigned value) {
  for (std::size_t i = width; i-- > 0;) {
    field[i] = value == 0 && i + 1 < width ? ' ' : static_cast<char>('0' + value % 10);
    value /= 10;
  }
  assert(value == 0 && "number wider than its field");
}

// Reads exactly size bytes at offset; false with errno set (0 when the file was shorter).
[[nodiscard]] bool ReadAllAt(int fd, char* data, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t got = ::pread(fd, data, size, offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) {
      errno = 0;
      return false;
    }
    data += got;
    size -= static_cast<std::size_t>(got);
    offset += got;
  }
  return true;
}

AppendResult DiskProblems(Platform& platform) {
  ShowDiskProblems(platform);
  return AppendResult::DiskProblems;
}

// The line on disk, then the file closed; any failure here is the fatal write stop. A write
// that fails part-way (a full disk) is cut off again first, back to `lengthBefore`, so that no
// fragment of a line stays behind to be read as a trial.
void WriteAndFlush(Platform& platform, const std::string& name, FileHandle& file,
                   std::string_view bytes, std::uint64_t lengthBefore) {
  if (!WriteAll(file.Get(), bytes) || ::fsync(file.Get()) != 0) {
    const int error = errno;
    if (::ftruncate(file.Get(), static_cast<off_t>(lengthBefore)) == 0) (void)::fsync(file.Get());
    FatalIoStopErrno(platform, name, error, IoDirection::Write);
  }
  if (!file.Close()) FatalIoStopErrno(platform, name, errno, IoDirection::Write);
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
      return {keptLength, kLineEnd};
  }
}

}  // namespace

void ShowDiskProblems(Platform& platform) {
  platform.ClearDevice();
  platform.MoveTo(kProblemX, kProblemY);
  platform.OutText(kDiskProblems);
  platform.Sound(kProblemHz);
  platform.Delay(kProblemMs);
  platform.NoSound();
}

std::string FormatTrialRecord(const TrialColumns& columns, TrialDate date, TrialClock start,
                              std::int32_t elapsedSeconds, const RecordStem& stem) {
  assert(elapsedSeconds >= 0 && elapsedSeconds <= 65535);
  std::string line(kTrialRecordLength, ' ');
  char* out = line.data();
  for (std::size_t i = 0; i < columns.size(); ++i) out[i] = columns[i];
  PutRight(out + 12, 4, date.year);
  out[16] = '-';
  PutRight(out + 17, 2, date.month);
  out[19] = '-';
  PutRight(out + 20, 2, date.day);
  PutRight(out + 22, 2, start.hour);
  out[24] = ':';
  PutRight(out + 25, 2, start.minute);
  out[27] = ':';
  PutRight(out + 28, 2, start.second);
  PutRight(out + 30, 5, static_cast<unsigned>(elapsedSeconds));
  for (std::size_t i = 0; i < stem.size(); ++i) out[35 + i] = stem[i];
  return line;
}

AppendResult AppendTrialRecord(Platform& platform, const TrialColumns& columns, TrialDate date,
                               TrialClock start, std::int32_t elapsedSeconds,
                               const RecordStem& stem) {
  const std::string line = FormatTrialRecord(columns, date, start, elapsedSeconds, stem);
  // A stem from a settings file written elsewhere could name a path out of the directory.
  if (!IsSafeStem(stem)) return DiskProblems(platform);
  const std::string name = WriterFileName(stem);

  // Non-blocking, so that a pipe under the name cannot hold the program before it is refused.
  FileHandle existing(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!existing.IsOpen()) {
    if (errno != ENOENT) return DiskProblems(platform);
    FileHandle created(
        ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!created.IsOpen()) return DiskProblems(platform);
    WriteAndFlush(platform, name, created, line + std::string(kLineEnd), 0);
    SyncWorkingDirectory();
    // The chain follows the line; the trial stands even when the chain cannot be written.
    (void)ChainLastRecordLine(name);
    return AppendResult::Appended;
  }

  struct stat info {};
  if (::fstat(existing.Get(), &info) != 0) {
    FatalIoStopErrno(platform, name, errno, IoDirection::Read);
  }
  if (!S_ISREG(info.st_mode)) return DiskProblems(platform);

  const auto fileSize = static_cast<std::uint64_t>(info.st_size);
  std::string tail(static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kEndOfFileMarkWindow + 1)),
                   '\0');
  if (!ReadAllAt(existing.Get(), tail.data(), tail.size(),
                 static_cast<off_t>(fileSize - tail.size()))) {
    FatalIoStopErrno(platform, name, errno, IoDirection::Read);
  }
  if (!existing.Close()) FatalIoStopErrno(platform, name, errno, IoDirection::Read);
  const AppendStart plan = PlanAppend(fileSize, tail);

  FileHandle appending(::open(name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (!appending.IsOpen()) FatalIoStopErrno(platform, name, errno, IoDirection::Write);
  if (plan.keptLength < fileSize &&
      ::ftruncate(appending.Get(), static_cast<off_t>(plan.keptLength)) != 0) {
    FatalIoStopErrno(platform, name, errno, IoDirection::Write);
  }
  // The line end that completes a broken last line goes in the same write as the new line.
  WriteAndFlush(platform, name, appending,
                std::string(plan.lineEnd) + line + std::string(kLineEnd), plan.keptLength);
  (void)ChainLastRecordLine(name);
  return AppendResult::Appended;
}

}  // namespace morvane
