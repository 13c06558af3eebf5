// The storage behind the file layer: one interface with the operating system's files as the
// program's own, and room for another (a test's files in memory that fail where it chooses).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/files.h"

namespace morvane {

// What a name is opened for: the file must exist and be a plain one (a folder, pipe or device
// is refused with errno EISDIR or ENXIO; Rewrite and Append never follow a link, ELOOP).
enum class Access { ReadWrite, Write, Rewrite, Append };

enum class LockKind { Shared, Exclusive };

// Every operation of the file layer, below the loops and rules that files.h builds on them.
// Names are relative to the working folder. The calls report failure as the system does, an
// Opened or an IoResult with the errno value, and never through the global errno; none throws.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  [[nodiscard]] virtual Opened OpenToRead(const std::string& name, Links links) = 0;
  [[nodiscard]] virtual Opened Open(const std::string& name, Access access) = 0;
  // A new file that must not exist yet, a link in its place counting as existing.
  [[nodiscard]] virtual Opened CreateNew(const std::string& name, unsigned permissions) = 0;
  // A new file under a name of its own, prefix + six letters and digits.
  [[nodiscard]] virtual Opened CreateUnique(const std::string& prefix, unsigned permissions,
                                            std::string& createdName) = 0;
  // Opened (created when missing) to append, never through a link, and locked exclusively.
  [[nodiscard]] virtual Opened OpenToAppendLocked(const std::string& name,
                                                  unsigned permissions) = 0;
  // The working folder, locked exclusively.
  [[nodiscard]] virtual Opened LockFolder() = 0;
  virtual IoResult InspectPath(const std::string& path, FileKind& kind) = 0;
  virtual IoResult IdentifyPath(const std::string& path, FileIdentity& identity) = 0;
  // A character device or a pipe opened to write into, as files.h says.
  [[nodiscard]] virtual Opened OpenStreamToWrite(const std::string& name) = 0;
  virtual IoResult ListFolderNames(const std::string& folder, std::vector<std::string>& names) = 0;
  virtual IoResult Rename(const std::string& from, const std::string& to) = 0;
  // A further name for the file, never replacing one (EEXIST).
  virtual IoResult LinkNew(const std::string& existing, const std::string& name) = 0;
  virtual void Remove(const std::string& name) = 0;
  virtual void SyncFolder() = 0;
  virtual IoResult SyncFolderAt(const std::string& folder) = 0;

  // On an open handle; each Read, ReadAt and Write is a single call that may move fewer bytes.
  virtual IoResult Close(int handle) = 0;
  virtual IoResult Lock(int handle, LockKind kind) = 0;
  virtual IoResult Inspect(int handle, FileInfo& info) = 0;
  virtual IoResult Read(int handle, std::span<char> data, std::size_t& got) = 0;
  virtual IoResult ReadAt(int handle, std::span<char> data, std::uint64_t offset,
                          std::size_t& got) = 0;
  virtual IoResult Write(int handle, std::string_view data, std::size_t& written) = 0;
  virtual IoResult Seek(int handle, std::uint64_t offset) = 0;
  virtual IoResult Sync(int handle) = 0;
  virtual IoResult Truncate(int handle, std::uint64_t length) = 0;

  // Standard output, which belongs to the process rather than to the folder.
  virtual IoResult WriteStandardOutput(std::string_view data, std::size_t& written) = 0;

 protected:
  // A handle of this file system's own numbering.
  [[nodiscard]] FileHandle Handle(int number) { return FileHandle(*this, number); }
};

// The operating system's files, the program's own storage.
[[nodiscard]] FileSystem& SystemFiles();

// The storage the file layer works on: SystemFiles() unless a UseFileSystem is alive.
[[nodiscard]] FileSystem& CurrentFileSystem();

// Puts `files` under the file layer while it lives, as a test does with files in memory;
// the one it replaced comes back at its end. Handles keep the storage that opened them.
class UseFileSystem {
 public:
  explicit UseFileSystem(FileSystem& files);
  ~UseFileSystem();
  UseFileSystem(const UseFileSystem&) = delete;
  UseFileSystem& operator=(const UseFileSystem&) = delete;

 private:
  FileSystem* previous_;
};

}  // namespace morvane
