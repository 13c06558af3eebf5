// The record-file line reader behind both analyses: plain POSIX reads into one fixed buffer,
// so a line of any length costs no memory and only its first 43 characters are kept.
#include "analysis/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace morvane {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
constexpr char kEndOfFileMark = 26;

}  // namespace

std::string PrintableName(std::string name) {
  for (char& c : name) {
    if (c < ' ' || c > '~') c = '?';
  }
  return name;
}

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
  bool inText = true;  // still before the line's first CR or LF
  for (;;) {
    if (next_ == end_ && !Fill()) {
      ended_ = true;
      return true;
    }
    const char c = buffer_[next_];
    if (c == kEndOfFileMark) {
      ended_ = true;
      return true;
    }
    ++next_;
    if (c == '\n') return true;
    if (c == '\r') inText = false;
    if (inText && kept < kRecordLength) line.characters[kept++] = c;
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
