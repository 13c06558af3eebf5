// The file layer over POSIX: the only place where the program opens, reads, writes, flushes or
// renames a file; a second host with other storage replaces this file.
#include "files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace morvane {
namespace {

constexpr std::size_t kLineBufferSize = 64 * 1024;
constexpr char kEndOfFileMark = 26;
constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

// The offset of the first c among the first n characters, or kNotFound.
[[nodiscard]] std::size_t Find(const char* chunk, char c, std::size_t n) {
  const void* at = std::memchr(chunk, c, n);
  return at != nullptr ? static_cast<std::size_t>(static_cast<const char*>(at) - chunk) : kNotFound;
}

[[nodiscard]] IoResult FromErrno() { return IoResult::Failed(errno); }

}  // namespace

IoError ClassicIoError(int errnoValue, IoDirection direction) {
  switch (errnoValue) {
    case ENOENT:
      return IoError::FileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return IoError::PathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return IoError::AccessDenied;
    default:
      return direction == IoDirection::Read ? IoError::ReadFault : IoError::WriteFault;
  }
}

std::string IoFailure::Message() const {
  return "morvane: I/O error " + std::to_string(ExitCode()) + " on " + file + ": " + reason;
}

IoFailure IoFailureOf(std::string_view file, int errnoValue, IoDirection direction) {
  const char* reason = errnoValue != 0 ? std::strerror(errnoValue)
                       : direction == IoDirection::Read ? "read short"
                                                         : "write short";
  return {std::string(file), ClassicIoError(errnoValue, direction), reason};
}

void IoResult::OrStop(std::string_view file, IoDirection direction) const {
  if (failed_) throw IoFailureOf(file, errnoValue_, direction);
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

IoResult FileHandle::Close() {
  const int fd = fd_;
  fd_ = -1;
  return ::close(fd) == 0 ? IoResult::Done() : FromErrno();
}

OpenResult OpenToRead(const std::string& name, Links links) {
  // Non-blocking, so that a pipe under the name cannot hold the program before it is refused.
  const int noFollow = links == Links::Refuse ? O_NOFOLLOW : 0;
  FileHandle file(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | noFollow));
  if (!file.IsOpen()) {
    const int error = errno;
    if (error == ELOOP && links == Links::Refuse) return {OpenOutcome::Refused, 0, {}};
    return {error == ENOENT ? OpenOutcome::NotFound : OpenOutcome::Refused, error, {}};
  }
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0) return {OpenOutcome::Refused, errno, {}};
  if (!S_ISREG(info.st_mode)) {
    return {OpenOutcome::Refused, S_ISDIR(info.st_mode) ? EISDIR : 0, {}};
  }
  return {OpenOutcome::Opened, 0, std::move(file)};
}

namespace {

// Opens a plain file without waiting on a pipe under its name; a pipe or a device found there
// is closed again with errno ENXIO.
FileHandle OpenPlain(const std::string& name, int access) {
  FileHandle file(::open(name.c_str(), access | O_CLOEXEC | O_NONBLOCK));
  if (!file.IsOpen()) return file;
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0) return FileHandle();
  if (!S_ISREG(info.st_mode)) {
    (void)file.Close();
    errno = S_ISDIR(info.st_mode) ? EISDIR : ENXIO;
    return FileHandle();
  }
  return file;
}

}  // namespace

FileHandle OpenToReadWrite(const std::string& name) { return OpenPlain(name, O_RDWR); }

FileHandle OpenToWrite(const std::string& name) { return OpenPlain(name, O_WRONLY); }

FileHandle OpenToRewrite(const std::string& name) {
  return OpenPlain(name, O_WRONLY | O_NOFOLLOW);
}

FileHandle OpenToAppend(const std::string& name) {
  return OpenPlain(name, O_WRONLY | O_APPEND | O_NOFOLLOW);
}

FileHandle CreateNew(const std::string& name, unsigned permissions) {
  return FileHandle(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                           static_cast<mode_t>(permissions)));
}

FileHandle CreateUniqueBeside(const std::string& target, unsigned permissions,
                              std::string& createdName) {
  std::string name = target + ".XXXXXX";
  FileHandle file(::mkostemp(name.data(), O_CLOEXEC));
  if (!file.IsOpen()) return file;
  // mkostemp creates the file for its owner alone; the bits are set as a plain create would
  // set them, under the umask. The owner keeps reading and writing the file it made: the
  // browser's runtime reports a umask of 0777 that its own creates never apply.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(file.Get(), static_cast<mode_t>(permissions) & ~(mask & 077)) != 0) {
    const int error = errno;
    (void)file.Close();
    (void)::unlink(name.c_str());
    errno = error;
    return file;
  }
  createdName = std::move(name);
  return file;
}

namespace {

IoResult Lock(const FileHandle& file, int how) {
  while (::flock(file.Get(), how) != 0) {
    if (errno != EINTR) return FromErrno();
  }
  return IoResult::Done();
}

}  // namespace

AppendOpenResult OpenToAppendLocked(const std::string& name, unsigned permissions) {
  FileHandle file(::open(name.c_str(),
                         O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                         static_cast<mode_t>(permissions)));
  if (!file.IsOpen()) {
    const int error = errno;
    // A plain file that is there but refuses writing, told apart from a name that cannot be
    // created in this folder.
    if ((error == EACCES || error == EPERM || error == EROFS) &&
        OpenToRead(name).outcome == OpenOutcome::Opened) {
      return {AppendOpenOutcome::WriteRefused, error, {}};
    }
    return {AppendOpenOutcome::Refused, error, {}};
  }
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0) return {AppendOpenOutcome::Refused, errno, {}};
  if (!S_ISREG(info.st_mode)) return {AppendOpenOutcome::Refused, 0, {}};
  if (const IoResult locked = Lock(file, LOCK_EX); !locked.ok()) {
    return {AppendOpenOutcome::Refused, locked.errnoValue(), {}};
  }
  return {AppendOpenOutcome::Opened, 0, std::move(file)};
}

IoResult LockShared(const FileHandle& file) { return Lock(file, LOCK_SH); }

FileHandle LockFolder() {
  FileHandle folder(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.IsOpen()) return folder;
  if (!Lock(folder, LOCK_EX).ok()) return FileHandle();
  return folder;
}

IoResult Inspect(const FileHandle& file, FileInfo& info) {
  struct stat status {};
  if (::fstat(file.Get(), &status) != 0) return FromErrno();
  info.size = static_cast<std::uint64_t>(status.st_size);
  info.regular = S_ISREG(status.st_mode);
  return IoResult::Done();
}

IoResult InspectPath(const std::string& path, FileKind& kind) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return FromErrno();
  const mode_t mode = status.st_mode;
  kind = S_ISREG(mode)                     ? FileKind::Regular
         : S_ISDIR(mode)                   ? FileKind::Folder
         : S_ISFIFO(mode)                  ? FileKind::Pipe
         : S_ISCHR(mode) || S_ISBLK(mode)  ? FileKind::Device
         : S_ISSOCK(mode)                  ? FileKind::Socket
                                           : FileKind::Other;
  return IoResult::Done();
}

IoResult ListFolderNames(const std::string& folder, std::vector<std::string>& names) {
  DIR* directory = ::opendir(folder.c_str());
  if (directory == nullptr) return FromErrno();
  errno = 0;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int readError = errno;
  ::closedir(directory);
  return readError == 0 ? IoResult::Done() : IoResult::Failed(readError);
}

IoResult ReadAt(const FileHandle& file, std::span<char> data, std::uint64_t offset) {
  char* at = data.data();
  std::size_t size = data.size();
  while (size > 0) {
    const ssize_t got = ::pread(file.Get(), at, size, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return FromErrno();
    }
    if (got == 0) return IoResult::Failed(0);
    at += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return IoResult::Done();
}

IoResult ReadExactly(const FileHandle& file, std::span<char> data) {
  std::size_t got = 0;
  while (got < data.size()) {
    const ssize_t n = ::read(file.Get(), data.data() + got, data.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FromErrno();
    }
    if (n == 0) return IoResult::Failed(0);
    got += static_cast<std::size_t>(n);
  }
  return IoResult::Done();
}

IoResult ReadSome(const FileHandle& file, std::span<char> data, std::size_t& got) {
  for (;;) {
    const ssize_t n = ::read(file.Get(), data.data(), data.size());
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return IoResult::Done();
    }
    if (errno != EINTR) return FromErrno();
  }
}

namespace {

IoResult WriteAllTo(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return FromErrno();
    }
    if (written == 0) return IoResult::Failed(0);
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return IoResult::Done();
}

}  // namespace

IoResult WriteAll(const FileHandle& file, std::string_view data) {
  return WriteAllTo(file.Get(), data);
}

IoResult WriteToStandardOutput(std::string_view data) { return WriteAllTo(STDOUT_FILENO, data); }

IoResult SyncFile(const FileHandle& file) {
  return ::fsync(file.Get()) == 0 ? IoResult::Done() : FromErrno();
}

IoResult Truncate(const FileHandle& file, std::uint64_t length) {
  return ::ftruncate(file.Get(), static_cast<off_t>(length)) == 0 ? IoResult::Done() : FromErrno();
}

IoResult Rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? IoResult::Done() : FromErrno();
}

void RemoveQuietly(const std::string& name) { (void)::unlink(name.c_str()); }

void SyncFolder() {
  const int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  (void)::fsync(dir);
  ::close(dir);
}

LineReader::LineReader(FileHandle file, std::string name, std::size_t keep)
    : file_(std::move(file)), name_(std::move(name)), buffer_(kLineBufferSize, '\0') {
  kept_.reserve(keep);
}

bool LineReader::Fill() {
  for (;;) {
    const ssize_t got = ::read(file_.Get(), buffer_.data(), buffer_.size());
    if (got > 0) {
      next_ = 0;
      end_ = static_cast<std::size_t>(got);
      // The file ends at its first character 26, so only the buffer's first one matters.
      mark_ = Find(buffer_.data(), kEndOfFileMark, end_);
      return true;
    }
    if (got == 0) return false;
    if (errno != EINTR) Fail(errno);
  }
}

bool LineReader::Next(Line& line) {
  assert(file_.IsOpen());
  if (ended_) return false;
  if (next_ == end_ && !Fill()) {
    ended_ = true;
    return false;
  }
  if (buffer_[next_] == kEndOfFileMark) {
    ended_ = true;
    return false;
  }

  const std::size_t keep = kept_.capacity();
  line = Line{++number_, {}, 0, LineEnd::None};
  // The usual line lies whole in the buffer, its first CR just before the LF and no character
  // 26 in it: it is kept where it lies, with no copy.
  {
    const char* chunk = buffer_.data() + next_;
    const std::size_t lineEnd = Find(chunk, '\n', end_ - next_);
    if (lineEnd != kNotFound && lineEnd > 0 && (mark_ == kNotFound || mark_ > next_ + lineEnd) &&
        Find(chunk, '\r', lineEnd) == lineEnd - 1) {
      const std::size_t text = lineEnd - 1;
      line.length = text;
      line.kept = std::string_view(chunk, std::min(text, keep));
      line.end = LineEnd::CrLf;
      next_ += lineEnd + 1;
      return true;
    }
  }
  kept_.clear();
  bool inText = true;  // still before the line's first CR
  bool skipped = false;  // bytes between that CR and the LF
  for (;;) {
    if (next_ == end_ && !Fill()) {
      ended_ = true;
      break;
    }
    const char* chunk = buffer_.data() + next_;
    const std::size_t available = end_ - next_;
    const std::size_t lineEnd = Find(chunk, '\n', available);
    const std::size_t mark = Find(chunk, kEndOfFileMark, std::min(lineEnd, available));
    const std::size_t span = std::min({lineEnd, mark, available});
    if (inText) {
      const std::size_t cr = Find(chunk, '\r', span);
      const std::size_t text = cr == kNotFound ? span : cr;
      kept_.append(chunk, std::min(text, keep - kept_.size()));
      line.length += text;
      if (cr != kNotFound) {
        inText = false;
        skipped = cr + 1 < span;
      }
    } else if (span > 0) {
      skipped = true;
    }
    next_ += span;
    if (mark != kNotFound) {
      ended_ = true;
      break;
    }
    if (lineEnd != kNotFound) {
      ++next_;
      line.end = inText ? LineEnd::Lf : skipped ? LineEnd::Irregular : LineEnd::CrLf;
      break;
    }
  }
  line.kept = kept_;
  return true;
}

void LineReader::Rewind() {
  assert(file_.IsOpen());
  if (::lseek(file_.Get(), 0, SEEK_SET) != 0) Fail(errno);
  next_ = end_ = 0;
  number_ = 0;
  ended_ = false;
}

void LineReader::Close() {
  assert(file_.IsOpen());
  const IoResult closed = file_.Close();
  closed.OrStop(name_, IoDirection::Read);
}

void LineReader::Fail(int errnoValue) {
  (void)file_.Close();
  throw IoFailureOf(name_, errnoValue, IoDirection::Read);
}

}  // namespace morvane
