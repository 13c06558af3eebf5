// Input paths, folder listings and whole-or-nothing outputs over POSIX calls.
#include "platform/input_output_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace morvane {
namespace {

// Checks input paths, lists folders and writes outputs so that the target name only ever receives
// a finished file. An output goes through Open, any number of Write calls, then Commit; until the
// rename in Commit, the bytes sit in a temporary file and an existing target stays as it was.
// Discard drops an uncommitted temporary, and both Open and the destructor call it. Failures come
// back as text beside a false result.
std::string KindReason(mode_t mode) {
  if (S_ISFIFO(mode)) return "is a pipe, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
  if (S_ISSOCK(mode)) return "is a socket, not a regular file";
  if (S_ISDIR(mode)) return std::strerror(EISDIR);
  return "is not a regular file";
}

}  // namespace

InputProbe ProbeInput(const std::string& path) {
  struct stat info {};
  // stat follows symbolic links, so a link to a folder is reported as a folder.
  if (::stat(path.c_str(), &info) != 0) return {false, InputKind::File, std::strerror(errno)};
  if (S_ISDIR(info.st_mode)) return {true, InputKind::Folder, {}};
  if (S_ISREG(info.st_mode)) return {true, InputKind::File, {}};
  return {false, InputKind::File, KindReason(info.st_mode)};
}

bool ListFolder(const std::string& folder, std::string_view suffix,
                std::vector<std::string>& paths, std::string& error) {
  DIR* directory = ::opendir(folder.c_str());
  if (directory == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on a fault; only errno tells them apart, so it must
  // start at 0.
  errno = 0;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string_view name = entry->d_name;
    // The name must be longer than the suffix: for ".txt", "a.txt" is kept but a file called just
    // ".txt" is not.
    if (name.size() > suffix.size() && name.ends_with(suffix)) names.emplace_back(name);
  }
  const int readError = errno;
  ::closedir(directory);
  if (readError != 0) {
    error = std::strerror(readError);
    return false;
  }
  std::sort(names.begin(), names.end());
  const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
  for (const std::string& name : names) paths.push_back(prefix + name);
  return true;
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::string& path, std::string& error) {
  Discard();
  path_ = path;
  // The temporary sits beside the target, because rename cannot cross file systems.
  std::string pattern = path + ".XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  // mkstemp makes the file private; an output is an ordinary file of the user's.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  (void)::fchmod(fd, 0666 & ~mask);
  fd_ = fd;
  temporary_ = pattern;
  return true;
}

bool OutputFile::Write(std::string_view data, std::string& error) {
  const IoResult written = WriteAllTo(fd_, data);
  if (written.ok()) return true;
  error = written.errnoValue() != 0 ? std::strerror(written.errnoValue()) : "write made no progress";
  return false;
}

bool OutputFile::Commit(std::string& error) {
  const int fd = fd_;
  fd_ = -1;
  // The data is flushed before the rename, so that a power cut does not leave the target name on a
  // file whose content never reached the disk.
  if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temporary_.c_str(), path_.c_str()) != 0) {
    error = std::strerror(errno);
    ::unlink(temporary_.c_str());
    temporary_.clear();
    return false;
  }
  temporary_.clear();
  return true;
}

void OutputFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

bool WriteStandardOutput(std::string_view data, std::string& error) {
  const IoResult written = WriteAllTo(STDOUT_FILENO, data);
  if (written.ok()) return true;
  error = written.errnoValue() != 0 ? std::strerror(written.errnoValue()) : "write made no progress";
  return false;
}

}  // namespace morvane
