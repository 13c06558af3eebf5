// The classic I/O error numbers and the fatal I/O stop.
#include "platform/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/program_exit.h"

namespace morvane {

// Maps errno values to the classic exit numbers and ends the program on a fatal I/O fault.
// FatalIoStopErrno picks the number and wording for a failed call and passes both to FatalIoStop,
// which throws ProgramExit instead of exiting, so that stack unwinding can close open handles.
// WriteAll reports a write without progress as errno 0, which takes the default case here and so
// becomes 101 for a write.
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

void FatalIoStop(Platform& platform, std::string_view file, IoError error, std::string_view reason) {
  platform.CloseGraph();
  platform.RestoreCrtMode();
  const int code = static_cast<int>(error);
  std::string line = "morvane: I/O error " + std::to_string(code) + " on " + std::string(file) +
                     ": " + std::string(reason) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  throw ProgramExit{code};
}

void FatalIoStopErrno(Platform& platform, std::string_view file, int errnoValue,
                      IoDirection direction) {
  // With errno 0 strerror would describe success, so the direction supplies the wording.
  const char* reason = errnoValue != 0 ? std::strerror(errnoValue)
                       : direction == IoDirection::Read ? "read short"
                                                         : "write short";
  FatalIoStop(platform, file, ClassicIoError(errnoValue, direction), reason);
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileHandle::Close() {
  const int fd = fd_;
  // Cleared before the close, so the destructor does not close the same number again, even after a
  // failure.
  fd_ = -1;
  return ::close(fd) == 0;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) {
      errno = 0;
      return false;
    }
    // A write may take only part: if 4 of 10 bytes go out, the next pass sends the last 6.
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

void SyncWorkingDirectory() {
  const int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  (void)::fsync(dir);
  ::close(dir);
}

}  // namespace morvane
