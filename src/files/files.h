// Files in the working directory behind one small interface: open, read, append and flush,
// write a new file and rename it, flush the folder; the classic I/O error numbers.
// The calls work on the current storage (files/file_system.h): the system's files, or a test's.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The classic I/O error numbers, used as the program's exit code on a fatal stop.
enum class IoError : int {
  FileNotFound = 2,
  PathNotFound = 3,
  AccessDenied = 5,
  ReadFault = 100,   // read short or failed
  WriteFault = 101,  // write short or failed, disk full included
};

enum class IoDirection { Read, Write };

// The classic number for an errno value; faults not named otherwise count as read or write faults.
[[nodiscard]] IoError ClassicIoError(int errnoValue, IoDirection direction);

// The one fatal I/O stop: thrown where a file operation fails past the point where the program
// can go on, caught once at the program's entry, which closes the screen, writes Message() on
// standard error and ends with ExitCode().
struct IoFailure {
  std::string file;
  IoError error;
  std::string reason;

  [[nodiscard]] int ExitCode() const { return static_cast<int>(error); }
  // "morvane: I/O error 101 on NONAME.ESP: No space left on device", without a line end.
  [[nodiscard]] std::string Message() const;
};

// The failure for errno on `file`; an errno of 0 stands for a read or write that ended short.
[[nodiscard]] IoFailure IoFailureOf(std::string_view file, int errnoValue, IoDirection direction);

// What stood in a failed operation's way, for the callers that tell the cases apart: NotFound
// when nothing has the name; WriteRefused when a plain file is there but refuses writing;
// Refused for everything else.
enum class FailureKind { NotFound, Refused, WriteRefused };

// The result of one file operation: done, or the system's error number (0 when a read or a
// write ended short without one) with the kind of failure. The one error type of the layer:
// no call reports through the global errno.
class [[nodiscard]] IoResult {
 public:
  static IoResult Done() { return IoResult(false, FailureKind::Refused, 0); }
  // NotFound for ENOENT, Refused otherwise.
  static IoResult Failed(int errnoValue) {
    return IoResult(true, errnoValue == ENOENT ? FailureKind::NotFound : FailureKind::Refused,
                    errnoValue);
  }
  static IoResult Failed(FailureKind kind, int errnoValue) {
    return IoResult(true, kind, errnoValue);
  }

  [[nodiscard]] bool ok() const { return !failed_; }
  [[nodiscard]] int errnoValue() const { return errnoValue_; }
  // Meaningful only when the operation failed.
  [[nodiscard]] FailureKind kind() const { return kind_; }
  // Throws the fatal stop for `file` unless the operation was done.
  void OrStop(std::string_view file, IoDirection direction) const;

 private:
  IoResult(bool failed, FailureKind kind, int errnoValue)
      : failed_(failed), kind_(kind), errnoValue_(errnoValue) {}
  bool failed_;
  FailureKind kind_;
  int errnoValue_;
};

class FileSystem;

// An open file that closes on every way out, fatal stops included. It belongs to the storage
// that opened it (files/file_system.h) and is closed there.
class FileHandle {
 public:
  FileHandle() = default;
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept
      : owner_(other.owner_), number_(other.number_) { other.owner_ = nullptr; }
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  [[nodiscard]] bool IsOpen() const { return owner_ != nullptr; }
  // Closes now; Failed when the close reported an error (the handle is closed either way).
  IoResult Close();

  // For the storage that opened it: its own number of the file.
  [[nodiscard]] int Number() const { return number_; }
  [[nodiscard]] FileSystem& Owner() const { return *owner_; }

 private:
  friend class FileSystem;
  FileHandle(FileSystem& owner, int number) : owner_(&owner), number_(number) {}

  FileSystem* owner_ = nullptr;
  int number_ = -1;
};

// An open file, or the IoResult of why not.
class [[nodiscard]] Opened {
 public:
  Opened(FileHandle file) : result_(IoResult::Done()), file_(std::move(file)) {}  // NOLINT
  Opened(IoResult failure) : result_(failure) {}                                   // NOLINT

  [[nodiscard]] bool ok() const { return result_.ok(); }
  [[nodiscard]] const IoResult& result() const { return result_; }
  [[nodiscard]] FailureKind kind() const { return result_.kind(); }
  [[nodiscard]] int errnoValue() const { return result_.errnoValue(); }
  // The file, open when ok(); it may be moved out.
  [[nodiscard]] FileHandle& file() { return file_; }

 private:
  IoResult result_;
  FileHandle file_;
};

// Why a device or a pipe under a file's name is refused.
inline constexpr char kNotARegularFile[] = "Not a regular file";

// Whether a link under the name is followed or refused like a device.
enum class Links { Follow, Refuse };

// Opens a plain file for reading without waiting on a pipe under its name. NotFound only when
// nothing has the name; Refused when something does but cannot be read as a plain file
// (errnoValue EISDIR for a folder, 0 for a device or a pipe, else the system's reason). With
// Links::Refuse a link is Refused with errnoValue 0.
[[nodiscard]] Opened OpenToRead(const std::string& name, Links links = Links::Follow);

// The opens below fail with the system's reason, NotFound when it is ENOENT, Refused otherwise.

// Opens the plain file for reading and writing (it must exist) without waiting on a pipe under
// its name; a pipe or a device is refused with ENXIO, a folder with EISDIR.
[[nodiscard]] Opened OpenToReadWrite(const std::string& name);
// Opens the plain file for writing only, as OpenToReadWrite.
[[nodiscard]] Opened OpenToWrite(const std::string& name);
// Opens the plain file under the name itself for writing, never through a link (ELOOP), as
// OpenToWrite otherwise.
[[nodiscard]] Opened OpenToRewrite(const std::string& name);
// Opens an existing plain file for writing at its end, never through a link (ELOOP) and never
// waiting on a pipe (ENXIO for a pipe or a device).
[[nodiscard]] Opened OpenToAppend(const std::string& name);
// Creates the file, which must not exist yet (EEXIST; a link in its place counts as existing),
// for writing with the given permission bits.
[[nodiscard]] Opened CreateNew(const std::string& name, unsigned permissions);
// Creates a new file for writing under a name of its own: `prefix` + six random letters and
// digits, given the permission bits under the umask. Its name goes to createdName; nothing is
// left when it fails.
[[nodiscard]] Opened CreateUnique(const std::string& prefix, unsigned permissions,
                                  std::string& createdName);
// The same beside `target`: target + "." + six random characters.
[[nodiscard]] Opened CreateUniqueBeside(const std::string& target, unsigned permissions,
                                        std::string& createdName);

// The record file opened for appending in one step: created when missing, never through a
// link, never waiting on a pipe, and locked against every other appender until it is closed.
// Refused when its name is taken by a link, a folder, a device or a pipe, or when it is missing
// and cannot be created; WriteRefused when it is a plain file that refuses writing. The
// system's reason is in errnoValue (0 for a device or a pipe).
[[nodiscard]] Opened OpenToAppendLocked(const std::string& name, unsigned permissions);

// Holds a shared lock on the open file until it is closed: a reader so locked never sees an
// append in hand, and an appender waits for the reading to end.
IoResult LockShared(const FileHandle& file);

// An exclusive lock on the working directory, held until the handle is closed, so that one
// instance at a time replaces a file there; the system's reason when no lock can be had.
[[nodiscard]] Opened LockFolder();

struct FileInfo {
  std::uint64_t size = 0;
  bool regular = false;
  unsigned permissions = 0;  // the permission bits: read, write, run for owner, group, others
};
IoResult Inspect(const FileHandle& file, FileInfo& info);

// What a name stands for, a link followed.
enum class FileKind { Regular, Folder, Pipe, Device, Socket, Other };
IoResult InspectPath(const std::string& path, FileKind& kind);

// Which file a name stands for, a link followed: two names with the same device and inode are
// one file, however they are spelled (links, "./", "..").
enum class DeviceKind { NotADevice, Character, Block };
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  FileKind kind = FileKind::Other;
  DeviceKind deviceKind = DeviceKind::NotADevice;

  [[nodiscard]] bool SameFile(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
};
IoResult IdentifyPath(const std::string& path, FileIdentity& identity);

// Opens a character device or a pipe that is there under the name, a link followed, for
// writing straight into it; on a pipe it waits until a reader has it open. Refused with ENXIO
// for a plain file, a folder or a block device.
[[nodiscard]] Opened OpenStreamToWrite(const std::string& name);

// The names in `folder` ("." and ".." left out), in the order the system lists them.
IoResult ListFolderNames(const std::string& folder, std::vector<std::string>& names);

// Reads exactly data.size() bytes from the start of `offset`; Failed(0) when the file ends first.
IoResult ReadAt(const FileHandle& file, std::span<char> data, std::uint64_t offset);
// Reads exactly data.size() bytes from the file's position; Failed(0) when the file ends first.
IoResult ReadExactly(const FileHandle& file, std::span<char> data);
// Reads what one read gives, at most data.size() bytes, into `got`: 0 at the end of the file.
IoResult ReadSome(const FileHandle& file, std::span<char> data, std::size_t& got);
// Writes all of data at the file's position (its end when opened to append); Failed(0) for a
// write that made no progress.
IoResult WriteAll(const FileHandle& file, std::string_view data);
// The same on standard output.
IoResult WriteToStandardOutput(std::string_view data);
// Puts what was written to the file on the disk. Every flush of the program passes here or
// through SyncFolder, so a host that must copy files to lasting storage hooks in at these two.
IoResult SyncFile(const FileHandle& file);
IoResult Truncate(const FileHandle& file, std::uint64_t length);
// Moves the file's position to `offset` from its start.
IoResult Seek(const FileHandle& file, std::uint64_t offset);
// Renames `from` over `to` in one step.
IoResult Rename(const std::string& from, const std::string& to);
// Gives the file `existing` the further name `name` in one step, never replacing a file there:
// Failed(EEXIST) when something has the name already.
IoResult LinkNew(const std::string& existing, const std::string& name);
// Removes the name, if it is there; nothing is reported.
void RemoveQuietly(const std::string& name);

// Flushes the working directory, so that a file just created or renamed there keeps its name
// through a power cut. Best effort: nothing is reported.
void SyncFolder();
// Flushes `folder` the same way, reporting a failure.
IoResult SyncFolderAt(const std::string& folder);

// Makes `folder` the working directory, making it and any missing folder above it first
// (mode 0700, as a per-user data folder should be). Not through the storage of
// files/file_system.h: it is where the program's storage is, chosen once at the start. Fails
// with the system's reason when a part of the path is not a folder or cannot be made or entered.
IoResult MakeFolderAndEnter(const std::string& folder);

}  // namespace morvane
