// The file layer over POSIX: the only place where the program opens, reads, writes, flushes or
// renames a file; the calls of files.h go to the current storage, by default this one.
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

#include "files/file_system.h"

namespace morvane {
namespace {

// Must run before anything else can change errno. In `return FromErrno();` the result is built
// first and the local handle closed after it, so that close cannot overwrite the reason.
[[nodiscard]] IoResult FromErrno() { return IoResult::Failed(errno); }
// Something is under the name that cannot be opened as asked.
[[nodiscard]] IoResult Refusal(int errnoValue) {
  return IoResult::Failed(FailureKind::Refused, errnoValue);
}

}  // namespace

// The direction matters for the errors without a class of their own: EACCES is AccessDenied either
// way, while EIO becomes ReadFault or WriteFault. The 0 of a transfer that stopped short lands
// there too.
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
  // An errno of 0 means the call itself did not fail but moved no more bytes; strerror has no
  // useful text for that, so the direction supplies the words.
  const char* reason = errnoValue != 0 ? std::strerror(errnoValue)
                       : direction == IoDirection::Read ? "read short"
                                                         : "write short";
  return {std::string(file), ClassicIoError(errnoValue, direction), reason};
}

void IoResult::OrStop(std::string_view file, IoDirection direction) const {
  if (failed_) throw IoFailureOf(file, errnoValue_, direction);
}

namespace {

// Retries a call that a signal cut short.
template <typename Call>
auto Retried(Call call) {
  // Relies on the call reporting failure as a negative result with errno set. A result of 0, such
  // as the end of a file, is returned at once, and there is no limit on the number of retries.
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// Holds no state of its own. Descriptors it hands out pass through Adopted first, so an early
// return after a failed check closes the file through the handle's destructor.
class PosixFileSystem final : public FileSystem {
 public:
  Opened OpenToRead(const std::string& name, Links links) override {
    // Non-blocking, so that a pipe under the name cannot hold the program before it is refused.
    const int noFollow = links == Links::Refuse ? O_NOFOLLOW : 0;
    Opened opened =
        Adopted(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | noFollow));
    if (!opened.ok()) {
      // With O_NOFOLLOW a link as the last part of the name shows up as ELOOP. It becomes a
      // refusal with errno 0, to be told from a system failure; when links are followed, ELOOP
      // stays the plain error it is.
      if (opened.errnoValue() == ELOOP && links == Links::Refuse) return Refusal(0);
      return opened;
    }
    struct stat info {};
    // The checks look at the descriptor and not at the name again, so they describe the very file
    // that was opened even if the name has since been given to another.
    if (::fstat(opened.file().Number(), &info) != 0) return Refusal(errno);
    if (!S_ISREG(info.st_mode)) return Refusal(S_ISDIR(info.st_mode) ? EISDIR : 0);
    return opened;
  }

  // A plain file opened without waiting on a pipe under its name; a pipe or a device found
  // there is closed again and refused with ENXIO.
  Opened Open(const std::string& name, Access access) override {
    // No O_CREAT and no O_TRUNC in any of the four: a missing file fails with ENOENT, and the old
    // content stays until the caller writes over it or truncates it. Rewrite differs from Write
    // only in not following a link.
    const int flags = access == Access::ReadWrite ? O_RDWR
                      : access == Access::Write   ? O_WRONLY
                      : access == Access::Rewrite ? O_WRONLY | O_NOFOLLOW
                                                  : O_WRONLY | O_APPEND | O_NOFOLLOW;
    Opened opened = Adopted(::open(name.c_str(), flags | O_CLOEXEC | O_NONBLOCK));
    if (!opened.ok()) return opened;
    struct stat info {};
    if (::fstat(opened.file().Number(), &info) != 0) return FromErrno();
    // A pipe opened for writing alone with no reader already fails in open with ENXIO; one that
    // has a reader opens and is turned away here, with the same errno value but as a refusal.
    if (!S_ISREG(info.st_mode)) return Refusal(S_ISDIR(info.st_mode) ? EISDIR : ENXIO);
    return opened;
  }

  Opened CreateNew(const std::string& name, unsigned permissions) override {
    // O_CREAT with O_EXCL makes the test for existence and the creation one step, so of two
    // processes creating the same name one gets the file and the other EEXIST. The umask still
    // trims the permissions.
    return Adopted(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          static_cast<mode_t>(permissions)));
  }

  Opened CreateUnique(const std::string& prefix, unsigned permissions,
                      std::string& createdName) override {
    // mkostemp writes the six characters over the X's in place, so it needs a writable string of
    // its own, which afterwards holds the real name.
    std::string name = prefix + "XXXXXX";
    Opened opened = Adopted(::mkostemp(name.data(), O_CLOEXEC));
    if (!opened.ok()) return opened;
    // mkostemp creates the file for its owner alone; the bits are set as a plain create would
    // set them, under the umask. The owner keeps reading and writing the file it made: the
    // browser's runtime reports a umask of 0777 that its own creates never apply.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // Masking with 077 keeps the umask off the owner's bits. Permissions 0644 under umask 027 give
    // 0640; under 0777 the mask shrinks to 077 and the result is 0600, not 0.
    if (::fchmod(opened.file().Number(), static_cast<mode_t>(permissions) & ~(mask & 077)) != 0) {
      // Taken before the close and the unlink below, either of which may set errno anew.
      const IoResult refused = FromErrno();
      (void)opened.file().Close();
      (void)::unlink(name.c_str());
      return refused;
    }
    // Set on success only; after a failure the caller's string is unchanged and no file is left
    // for it to remove.
    createdName = std::move(name);
    return opened;
  }

  Opened OpenToAppendLocked(const std::string& name, unsigned permissions) override {
    // O_RDWR lets the holder of the lock read what is already there, while O_APPEND puts each
    // write at the end of the file as it is at that moment.
    Opened opened = Adopted(::open(
        name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
        static_cast<mode_t>(permissions)));
    if (!opened.ok()) {
      const int error = opened.errnoValue();
      // A plain file that is there but refuses writing, told apart from a name that cannot be
      // created in this folder.
      if ((error == EACCES || error == EPERM || error == EROFS) &&
          OpenToRead(name, Links::Follow).ok()) {
        // An existing file with mode 0444 fails with EACCES yet opens for reading, so it ends
        // here. A missing file in a folder without write permission fails the reading too and
        // becomes the plain refusal below.
        return IoResult::Failed(FailureKind::WriteRefused, error);
      }
      return Refusal(error);
    }
    struct stat info {};
    if (::fstat(opened.file().Number(), &info) != 0) return Refusal(errno);
    if (!S_ISREG(info.st_mode)) return Refusal(0);
    // Waits for as long as another holder keeps the lock. The file may have grown meanwhile, so
    // its size or content should be looked at only after this returns.
    if (const IoResult locked = Lock(opened.file().Number(), LockKind::Exclusive); !locked.ok()) {
      return Refusal(locked.errnoValue());
    }
    return opened;
  }

  Opened LockFolder() override {
    // The lock sits on the folder's own descriptor, so no lock file is created. It is advisory,
    // holding back only those who also ask for it, and it ends when the returned handle is closed.
    Opened folder = Adopted(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.ok()) return folder;
    if (const IoResult locked = Lock(folder.file().Number(), LockKind::Exclusive); !locked.ok()) {
      return locked;
    }
    return folder;
  }

  IoResult InspectPath(const std::string& path, FileKind& kind) override {
    struct stat status {};
    // stat follows links, so a link is reported as the kind of its target and a dangling one fails
    // with ENOENT. Nothing is opened, so a pipe cannot make this wait. On failure `kind` is left
    // as it was.
    if (::stat(path.c_str(), &status) != 0) return FromErrno();
    const mode_t mode = status.st_mode;
    kind = S_ISREG(mode)                    ? FileKind::Regular
           : S_ISDIR(mode)                  ? FileKind::Folder
           : S_ISFIFO(mode)                 ? FileKind::Pipe
           : S_ISCHR(mode) || S_ISBLK(mode) ? FileKind::Device
           : S_ISSOCK(mode)                 ? FileKind::Socket
                                            : FileKind::Other;
    return IoResult::Done();
  }

  IoResult IdentifyPath(const std::string& path, FileIdentity& identity) override {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return FromErrno();
    if (const IoResult inspected = InspectPath(path, identity.kind); !inspected.ok()) {
      return inspected;
    }
    // Device and inode together tell whether two paths lead to the same file, through links or
    // hard links as well; an inode number alone is unique only within one file system.
    identity.device = static_cast<std::uint64_t>(status.st_dev);
    identity.inode = static_cast<std::uint64_t>(status.st_ino);
    // InspectPath reports both sorts of device as Device; this keeps them apart.
    identity.deviceKind = S_ISCHR(status.st_mode)   ? DeviceKind::Character
                          : S_ISBLK(status.st_mode) ? DeviceKind::Block
                                                    : DeviceKind::NotADevice;
    return IoResult::Done();
  }

  Opened OpenStreamToWrite(const std::string& name) override {
    // Without O_NONBLOCK: a pipe's writer waits for its reader, as a shell's redirection does.
    // Nothing is created or truncated, so a plain file that took the name meanwhile is kept.
    Opened opened = Adopted(Retried([&] { return ::open(name.c_str(), O_WRONLY | O_CLOEXEC); }));
    if (!opened.ok()) return opened;
    struct stat info {};
    if (::fstat(opened.file().Number(), &info) != 0) return FromErrno();
    // Checked on what was really opened, since the name may have changed hands after the caller
    // looked at it. Block devices are refused along with plain files.
    if (!S_ISCHR(info.st_mode) && !S_ISFIFO(info.st_mode)) return Refusal(ENXIO);
    return opened;
  }

  IoResult ListFolderNames(const std::string& folder, std::vector<std::string>& names) override {
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr) return FromErrno();
    // readdir returns null both at the end and on an error; only errno tells them apart, so it has
    // to start at 0.
    errno = 0;
    while (const dirent* entry = ::readdir(directory)) {
      const std::string_view name = entry->d_name;
      // Names are added to whatever the vector already holds, in the order the system gives them,
      // unsorted. After a read error the ones found so far remain.
      if (name != "." && name != "..") names.emplace_back(name);
    }
    // Saved before closedir can change it.
    const int readError = errno;
    ::closedir(directory);
    return readError == 0 ? IoResult::Done() : IoResult::Failed(readError);
  }

  IoResult Rename(const std::string& from, const std::string& to) override {
    // An existing `to` is replaced in one step, so a reader finds either the old file or the new
    // one. Both names must be on the same file system, else EXDEV.
    return ::rename(from.c_str(), to.c_str()) == 0 ? IoResult::Done() : FromErrno();
  }

  IoResult LinkNew(const std::string& existing, const std::string& name) override {
    return ::link(existing.c_str(), name.c_str()) == 0 ? IoResult::Done() : FromErrno();
  }

  void Remove(const std::string& name) override { (void)::unlink(name.c_str()); }

  void SyncFolder() override {
    // Flushing a file does not by itself make its name durable; a create, rename or removal is an
    // entry of the folder, which needs its own fsync. This variant is a best effort and reports
    // nothing; SyncFolderAt reports failure.
    const int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    (void)::fsync(dir);
    ::close(dir);
  }

  IoResult SyncFolderAt(const std::string& folder) override {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return FromErrno();
    // The two initialisers run left to right, so `error` is fsync's errno, kept from the close
    // that follows. It means something only when `synced` is not 0.
    const int synced = ::fsync(dir), error = errno;
    ::close(dir);
    return synced == 0 ? IoResult::Done() : IoResult::Failed(error);
  }

  IoResult Close(int handle) override {
    // Not wrapped in Retried: on Linux the descriptor is released even when close reports EINTR,
    // and a second close could hit a file that has been given the same number since.
    return ::close(handle) == 0 ? IoResult::Done() : FromErrno();
  }

  IoResult Lock(int handle, LockKind kind) override {
    const int how = kind == LockKind::Shared ? LOCK_SH : LOCK_EX;
    // flock ties the lock to the open file, not to the process: closing the handle gives it up,
    // and a second open of the same file in this process competes for it like a stranger.
    return Retried([&] { return ::flock(handle, how); }) == 0 ? IoResult::Done() : FromErrno();
  }

  IoResult Inspect(int handle, FileInfo& info) override {
    struct stat status {};
    if (::fstat(handle, &status) != 0) return FromErrno();
    info.size = static_cast<std::uint64_t>(status.st_size);
    info.regular = S_ISREG(status.st_mode);
    // Drops the file type and the set-id and sticky bits: a mode of 0100644 becomes 0644.
    info.permissions = static_cast<unsigned>(status.st_mode & 0777);
    return IoResult::Done();
  }

  IoResult Read(int handle, std::span<char> data, std::size_t& got) override {
    const ssize_t n = Retried([&] { return ::read(handle, data.data(), data.size()); });
    if (n < 0) return FromErrno();
    // 0 bytes for a buffer that is not empty is the end of the file and counts as success here;
    // ReadExactly turns it into a failure.
    got = static_cast<std::size_t>(n);
    return IoResult::Done();
  }

  IoResult ReadAt(int handle, std::span<char> data, std::uint64_t offset,
                  std::size_t& got) override {
    // pread leaves the handle's position alone, so it can be mixed with Read and Seek on the same
    // handle.
    const ssize_t n = Retried(
        [&] { return ::pread(handle, data.data(), data.size(), static_cast<off_t>(offset)); });
    if (n < 0) return FromErrno();
    got = static_cast<std::size_t>(n);
    return IoResult::Done();
  }

  IoResult Write(int handle, std::string_view data, std::size_t& written) override {
    return WriteTo(handle, data, written);
  }

  IoResult Seek(int handle, std::uint64_t offset) override {
    return ::lseek(handle, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset)
               ? IoResult::Done()
               : FromErrno();
  }

  IoResult Sync(int handle) override {
    return ::fsync(handle) == 0 ? IoResult::Done() : FromErrno();
  }

  IoResult Truncate(int handle, std::uint64_t length) override {
    return ::ftruncate(handle, static_cast<off_t>(length)) == 0 ? IoResult::Done() : FromErrno();
  }

  IoResult WriteStandardOutput(std::string_view data, std::size_t& written) override {
    // Goes straight to the descriptor, past the buffers of stdio and iostreams; text still waiting
    // in those would come out after this.
    return WriteTo(STDOUT_FILENO, data, written);
  }

 private:
  // A descriptor as a handle of this file system; for -1, why it was not opened.
  [[nodiscard]] Opened Adopted(int fd) {
    if (fd < 0) return FromErrno();
    return Handle(fd);
  }

  static IoResult WriteTo(int fd, std::string_view data, std::size_t& written) {
    const ssize_t n = Retried([&] { return ::write(fd, data.data(), data.size()); });
    if (n < 0) return FromErrno();
    written = static_cast<std::size_t>(n);
    return IoResult::Done();
  }
};

// Null stands for SystemFiles(), so the layer works before anything has been installed. No lock
// guards it: swap the storage only while no other thread is using the file layer.
FileSystem* current = nullptr;

// Writes all of data through `write`, one call at a time; Failed(0) for no progress.
template <typename WriteOnce>
IoResult WriteWhole(std::string_view data, WriteOnce write) {
  // With 10 bytes and a first call that takes 4, the second is offered the remaining 6. Empty data
  // succeeds without any call. After a failure the part already written stays written.
  while (!data.empty()) {
    std::size_t written = 0;
    if (const IoResult result = write(data, written); !result.ok()) return result;
    // Without this a call that keeps taking nothing would loop for ever. The 0 becomes "write
    // short" in IoFailureOf.
    if (written == 0) return IoResult::Failed(0);
    data.remove_prefix(written);
  }
  return IoResult::Done();
}

}  // namespace

FileSystem& SystemFiles() {
  // Built on first use, so it is ready even when another file's static initialiser asks for it.
  static PosixFileSystem files;
  return files;
}

FileSystem& CurrentFileSystem() { return current != nullptr ? *current : SystemFiles(); }

// Does not own `files`, which must outlive this object and the handles it opened. Nested uses have
// to end in reverse order, since each restores the pointer it found.
UseFileSystem::UseFileSystem(FileSystem& files) : previous_(current) { current = &files; }

UseFileSystem::~UseFileSystem() { current = previous_; }

FileHandle::~FileHandle() {
  // The result is lost here; a writer that must know whether the close succeeded calls Close()
  // first, which leaves nothing for the destructor to do.
  if (owner_ != nullptr) (void)owner_->Close(number_);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  // Moving a handle onto itself would otherwise close the file and then drop its owner.
  if (this != &other) {
    if (owner_ != nullptr) (void)owner_->Close(number_);
    owner_ = other.owner_;
    number_ = other.number_;
    other.owner_ = nullptr;
  }
  return *this;
}

IoResult FileHandle::Close() {
  FileSystem* owner = owner_;
  if (owner == nullptr) return IoResult::Failed(EBADF);
  // Cleared before the close, so that even a failed one is not tried again by the destructor. A
  // second Close() finds no owner and gives EBADF without reaching the storage.
  owner_ = nullptr;
  return owner->Close(number_);
}

Opened OpenToRead(const std::string& name, Links links) {
  // Calls that take a name go to the current storage; those that take a handle go to its Owner(),
  // so a file opened before a UseFileSystem still reaches the storage its number belongs to.
  return CurrentFileSystem().OpenToRead(name, links);
}

Opened OpenToReadWrite(const std::string& name) {
  return CurrentFileSystem().Open(name, Access::ReadWrite);
}

Opened OpenToWrite(const std::string& name) {
  return CurrentFileSystem().Open(name, Access::Write);
}

Opened OpenToRewrite(const std::string& name) {
  return CurrentFileSystem().Open(name, Access::Rewrite);
}

Opened OpenToAppend(const std::string& name) {
  return CurrentFileSystem().Open(name, Access::Append);
}

Opened CreateNew(const std::string& name, unsigned permissions) {
  return CurrentFileSystem().CreateNew(name, permissions);
}

Opened CreateUnique(const std::string& prefix, unsigned permissions, std::string& createdName) {
  return CurrentFileSystem().CreateUnique(prefix, permissions, createdName);
}

Opened CreateUniqueBeside(const std::string& target, unsigned permissions,
                          std::string& createdName) {
  // Keeps the new file in the target's folder, and so normally on its file system, where Rename
  // can put it in place in one step: for "a.json" the name is "a.json." and six characters.
  return CreateUnique(target + ".", permissions, createdName);
}

Opened OpenToAppendLocked(const std::string& name, unsigned permissions) {
  return CurrentFileSystem().OpenToAppendLocked(name, permissions);
}

IoResult LockShared(const FileHandle& file) {
  return file.Owner().Lock(file.Number(), LockKind::Shared);
}

Opened LockFolder() { return CurrentFileSystem().LockFolder(); }

IoResult Inspect(const FileHandle& file, FileInfo& info) {
  return file.Owner().Inspect(file.Number(), info);
}

IoResult InspectPath(const std::string& path, FileKind& kind) {
  return CurrentFileSystem().InspectPath(path, kind);
}

IoResult IdentifyPath(const std::string& path, FileIdentity& identity) {
  return CurrentFileSystem().IdentifyPath(path, identity);
}

Opened OpenStreamToWrite(const std::string& name) {
  return CurrentFileSystem().OpenStreamToWrite(name);
}

IoResult ListFolderNames(const std::string& folder, std::vector<std::string>& names) {
  return CurrentFileSystem().ListFolderNames(folder, names);
}

IoResult ReadAt(const FileHandle& file, std::span<char> data, std::uint64_t offset) {
  // Asked for 100 bytes at offset 50, with 60 arriving first, the next call wants 40 at offset
  // 110. Reaching the end of the file before the span is full is Failed(0), not a short success.
  while (!data.empty()) {
    std::size_t got = 0;
    if (const IoResult read = file.Owner().ReadAt(file.Number(), data, offset, got); !read.ok()) {
      return read;
    }
    if (got == 0) return IoResult::Failed(0);
    data = data.subspan(got);
    offset += got;
  }
  return IoResult::Done();
}

IoResult ReadExactly(const FileHandle& file, std::span<char> data) {
  // Reads from the handle's position and moves it. After a failure the position stays where the
  // last successful read left it, and the front of the span may already be overwritten.
  while (!data.empty()) {
    std::size_t got = 0;
    if (const IoResult read = file.Owner().Read(file.Number(), data, got); !read.ok()) return read;
    if (got == 0) return IoResult::Failed(0);
    data = data.subspan(got);
  }
  return IoResult::Done();
}

IoResult ReadSome(const FileHandle& file, std::span<char> data, std::size_t& got) {
  return file.Owner().Read(file.Number(), data, got);
}

IoResult WriteAll(const FileHandle& file, std::string_view data) {
  return WriteWhole(data, [&](std::string_view rest, std::size_t& written) {
    return file.Owner().Write(file.Number(), rest, written);
  });
}

IoResult WriteToStandardOutput(std::string_view data) {
  // Looks up the storage for each piece, as there is no handle to carry an owner; a UseFileSystem
  // thus captures the output as well.
  return WriteWhole(data, [](std::string_view rest, std::size_t& written) {
    return CurrentFileSystem().WriteStandardOutput(rest, written);
  });
}

IoResult SyncFile(const FileHandle& file) { return file.Owner().Sync(file.Number()); }

IoResult Truncate(const FileHandle& file, std::uint64_t length) {
  return file.Owner().Truncate(file.Number(), length);
}

IoResult Seek(const FileHandle& file, std::uint64_t offset) {
  return file.Owner().Seek(file.Number(), offset);
}

IoResult Rename(const std::string& from, const std::string& to) {
  return CurrentFileSystem().Rename(from, to);
}

IoResult LinkNew(const std::string& existing, const std::string& name) {
  return CurrentFileSystem().LinkNew(existing, name);
}

void RemoveQuietly(const std::string& name) { CurrentFileSystem().Remove(name); }

void SyncFolder() { CurrentFileSystem().SyncFolder(); }

IoResult SyncFolderAt(const std::string& folder) {
  return CurrentFileSystem().SyncFolderAt(folder);
}

// Works on the operating system directly, not through the current storage. It changes the working
// folder of the whole process, against which relative names are resolved from then on.
IoResult MakeFolderAndEnter(const std::string& folder) {
  // Each prefix ending before a '/' in turn, then the whole path: mkdir -p.
  for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    // The search starts at 1 so that a leading '/' is not taken for a folder to make: "/a/b" gives
    // "/a", then "/a/b". At the last step `slash` is npos and substr returns the whole path.
    const std::string part = folder.substr(0, slash);
    // EEXIST is accepted without asking what is there; if it is a plain file, the next mkdir or
    // the final chdir fails with ENOTDIR. An empty path makes nothing and fails at chdir.
    if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      return IoResult::Failed(errno);
    }
    if (slash == std::string::npos) break;
  }
  return ::chdir(folder.c_str()) == 0 ? IoResult::Done() : IoResult::Failed(errno);
}

}  // namespace morvane
