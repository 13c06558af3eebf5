// Whole-line reading and flushed appends with plain POSIX calls.
#include "platform/text_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace morvane {
namespace {

// Reads a file line by line through one 64 KiB block buffer, and appends bytes to a file so that
// they are on disk before success is reported. Both ways in go through OpenPlain, so a link, a
// pipe or a device is turned away before a byte is read or written. A reader is opened once, then
// asked for lines until it gives nothing; its error_ then tells a failed read from the end. An
// append that fails is cut back to the length the file had before.
constexpr std::size_t kBufferSize = 64 * 1024;

// Opens `name` with `flags` and no link followed, then checks it is a plain file; -1 with
// errno set (0 for a link, a pipe or a device) otherwise.
[[nodiscard]] int OpenPlain(const std::string& name, int flags, mode_t mode = 0) {
  // O_NONBLOCK matters for a pipe: opening one for reading with no writer would otherwise wait,
  // before fstat could refuse it.
  const int fd = ::open(name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) {
    if (errno == ELOOP) errno = 0;
    return -1;
  }
  struct stat info {};
  // Three results in one number: an errno above 0 when fstat fails, -1 for a plain file, 0 for any
  // other kind.
  const int error = ::fstat(fd, &info) != 0 ? errno : S_ISREG(info.st_mode) ? -1 : 0;
  if (error < 0) return fd;
  ::close(fd);
  // Set after close, which may change errno itself.
  errno = error;
  return -1;
}

}  // namespace

TextLineReader::~TextLineReader() {
  if (fd_ >= 0) ::close(fd_);
}

TextLineReader::Outcome TextLineReader::Open(const std::string& name) {
  assert(fd_ < 0);
  fd_ = OpenPlain(name, O_RDONLY);
  if (fd_ < 0) {
    error_ = errno;
    // A link, pipe or device arrives here with error_ 0, and so counts as Refused.
    return error_ == ENOENT ? Outcome::NotFound : Outcome::Refused;
  }
  buffer_.resize(kBufferSize);
  return Outcome::Opened;
}

std::optional<SourceLine> TextLineReader::Next() {
  assert(fd_ >= 0);
  line_.clear();
  for (;;) {
    if (next_ == end_) {
      if (atEnd_) break;
      const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        atEnd_ = true;
        // The part of a line gathered so far is dropped. With atEnd_ set, later calls give nothing
        // either, and the file is not read again.
        return std::nullopt;
      }
      if (got == 0) {
        atEnd_ = true;
        break;
      }
      next_ = 0;
      end_ = static_cast<std::size_t>(got);
    }
    const char* chunk = buffer_.data() + next_;
    const void* lf = std::memchr(chunk, '\n', end_ - next_);
    if (lf == nullptr) {
      // The line runs past this block: its start is kept in line_ and the next block is read, so a
      // line may be longer than the buffer.
      line_.append(chunk, end_ - next_);
      next_ = end_;
      continue;
    }
    const auto span = static_cast<std::size_t>(static_cast<const char*>(lf) - chunk);
    line_.append(chunk, span);
    next_ += span + 1;
    // Counts the bytes of ended lines with their LF: "ab\ncd" adds 3, and the open "cd" adds none.
    endedBytes_ += line_.size() + 1;
    return SourceLine{line_, true};
  }
  if (line_.empty()) return std::nullopt;
  return SourceLine{line_, false};
}

int AppendFlushed(const std::string& name, std::string_view bytes,
                  std::optional<std::uint64_t> keepLength) {
  bool created = false;
  int fd = OpenPlain(name, O_WRONLY | O_APPEND);
  if (fd < 0 && errno == ENOENT) {
    // O_EXCL makes this fail if the file has appeared since the first try, so `created` is true
    // only for a file made here.
    fd = OpenPlain(name, O_WRONLY | O_APPEND | O_CREAT | O_EXCL, 0666);
    created = fd >= 0;
  }
  if (fd < 0) return errno != 0 ? errno : EINVAL;
  FileHandle file(fd);

  struct stat info {};
  if (::fstat(fd, &info) != 0) return errno;
  auto lengthBefore = static_cast<std::uint64_t>(info.st_size);
  // Only ever shortens: with 14 bytes in the file and 10 to keep, the last 4 go; a length of 14 or
  // more changes nothing.
  if (keepLength && *keepLength < lengthBefore) {
    if (::ftruncate(fd, static_cast<off_t>(*keepLength)) != 0) return errno;
    lengthBefore = *keepLength;
  }
  IoResult written = WriteAll(file, bytes);
  if (written.ok()) written = SyncFile(file);
  if (!written.ok()) {
    // Takes back a half-written append. The error returned is the first one, whatever comes of
    // this.
    if (Truncate(file, lengthBefore).ok()) (void)SyncFile(file);
    return written.errnoValue() != 0 ? written.errnoValue() : EIO;
  }
  if (const IoResult closed = file.Close(); !closed.ok()) return closed.errnoValue();
  if (created) SyncFolder();
  return 0;
}

}  // namespace morvane
