// The record-file line reader behind both analyses: plain POSIX reads into one fixed buffer,
// so a line of any length costs no memory and only its first 43 characters are kept.
#include "analysis/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace morvane {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
constexpr char kEndOfFileMark = 26;
constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

// The offset of the first c among the first n characters, or kNotFound.
[[nodiscard]] std::size_t Find(const char* chunk, char c, std::size_t n) {
  const void* at = std::memchr(chunk, c, n);
  return at != nullptr ? static_cast<std::size_t>(static_cast<const char*>(at) - chunk) : kNotFound;
}

}  // namespace

RecordFile::RecordFile(Platform& platform, std::string name)
    : platform_(platform), name_(std::move(name)) {}

RecordFile::~RecordFile() {
  // Only an early end (a fatal stop on the way) leaves the file open here.
  if (fd_ >= 0) ::close(fd_);
}

OpenResult RecordFile::Open() {
  assert(fd_ < 0);
  // Non-blocking so that a pipe under the record file's name cannot hold the program.
  const int fd = ::open(name_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    return {error == ENOENT ? OpenOutcome::NotFound : OpenOutcome::Refused, error};
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return {OpenOutcome::Refused, error};
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return {OpenOutcome::Refused, S_ISDIR(info.st_mode) ? EISDIR : 0};
  }
  fd_ = fd;
  buffer_.resize(kBufferSize);
  next_ = end_ = 0;
  ended_ = false;
  return {OpenOutcome::Opened, 0};
}

bool RecordFile::Fill() {
  for (;;) {
    const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
    if (got > 0) {
      next_ = 0;
      end_ = static_cast<std::size_t>(got);
      return true;
    }
    if (got == 0) return false;
    if (errno != EINTR) Fail(errno);
  }
}

bool RecordFile::NextLine(RecordLine& line) {
  assert(fd_ >= 0);
  if (ended_) return false;
  if (next_ == end_ && !Fill()) {
    ended_ = true;
    return false;
  }
  if (buffer_[next_] == kEndOfFileMark) {
    ended_ = true;
    return false;
  }

  line.characters.fill(' ');
  std::size_t kept = 0;
  bool inText = true;  // still before the line's first CR
  for (;;) {
    if (next_ == end_ && !Fill()) {
      ended_ = true;
      return true;
    }
    const char* chunk = buffer_.data() + next_;
    const std::size_t lineEnd = Find(chunk, '\n', end_ - next_);
    const std::size_t mark = Find(chunk, kEndOfFileMark, std::min(lineEnd, end_ - next_));
    const std::size_t span = std::min({lineEnd, mark, end_ - next_});
    if (inText && kept < kRecordLength) {
      std::size_t take = std::min(span, kRecordLength - kept);
      if (const std::size_t cr = Find(chunk, '\r', take); cr != kNotFound) {
        take = cr;
        inText = false;
      }
      std::memcpy(line.characters.data() + kept, chunk, take);
      kept += take;
    }
    next_ += span;
    if (mark != kNotFound) {
      ended_ = true;
      return true;
    }
    if (lineEnd != kNotFound) {
      ++next_;
      return true;
    }
  }
}

void RecordFile::Rewind() {
  assert(fd_ >= 0);
  if (::lseek(fd_, 0, SEEK_SET) != 0) Fail(errno);
  next_ = end_ = 0;
  ended_ = false;
}

void RecordFile::Close() {
  assert(fd_ >= 0);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) Fail(errno);
}

void RecordFile::Fail(int errnoValue) {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  FatalIoStopErrno(platform_, name_, errnoValue, IoDirection::Read);
}

}  // namespace morvane
