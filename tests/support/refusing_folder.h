// A folder that takes no new file, not even from root: its immutable flag, set for the life of
// the object. Names already in it can still be opened and written.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace morvane::testing {

class RefusingFolder {
 public:
  explicit RefusingFolder(const std::filesystem::path& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    int flags = 0;
    if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) {
      why_ = std::strerror(errno);
      return;
    }
    flags |= FS_IMMUTABLE_FL;
    if (::ioctl(fd_, FS_IOC_SETFLAGS, &flags) != 0) {
      why_ = std::strerror(errno);
      return;
    }
    set_ = true;
  }
  ~RefusingFolder() {
    int flags = 0;
    if (set_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      (void)::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  RefusingFolder(const RefusingFolder&) = delete;
  RefusingFolder& operator=(const RefusingFolder&) = delete;

  // False where the flag cannot be set (no root, or a file system without it); why() says why.
  [[nodiscard]] bool ok() const { return set_; }
  [[nodiscard]] const std::string& why() const { return why_; }

 private:
  int fd_;
  bool set_ = false;
  std::string why_;
};

}  // namespace morvane::testing
