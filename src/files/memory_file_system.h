// Files in memory behind the file layer, for tests: a working folder of plain files, folders,
// pipes, devices and links, which fails where the test chooses (at a call or at a byte).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_system.h"

namespace morvane {

// The operations a fault can be put on.
enum class FileOperation { Open, Create, Read, Write, Sync, Truncate, Rename, Close };

// A failure to give: the `atCall`-th call (from 1; every call when 0) of `operation` on `name`
// (every name when empty) fails with `error`; for Write, `atByte` instead caps the file's size
// there, as a full disk does: a write is cut at that byte and the next one fails.
struct FileFault {
  FileOperation operation = FileOperation::Write;
  std::string name;
  std::uint64_t atCall = 0;
  std::optional<std::uint64_t> atByte;
  int error = 0;
};

class MemoryFileSystem final : public FileSystem {
 public:
  enum class Kind { Regular, Folder, Pipe, Device, Link };

  MemoryFileSystem();
  ~MemoryFileSystem() override;

  // What a test puts in the folder, and reads back.
  void Put(const std::string& name, std::string_view contents, unsigned permissions = 0644);
  void MakeFolder(const std::string& name);
  void MakeSpecial(const std::string& name, Kind kind);  // a pipe or a device
  void MakeLink(const std::string& name, const std::string& target);
  // A plain file that refuses every opening for writing (EACCES), as for an unprivileged user.
  void MakeReadOnly(const std::string& name);
  // The folder takes no new name (EACCES), as a folder without write permission.
  void RefuseNewFiles(bool refuse) { refuseNewFiles_ = refuse; }
  void Fail(FileFault fault) { faults_.push_back(std::move(fault)); }

  [[nodiscard]] std::optional<std::string> Contents(const std::string& name) const;
  // What a power cut would leave of the file: its bytes at its last Sync.
  [[nodiscard]] std::optional<std::string> SyncedContents(const std::string& name) const;
  [[nodiscard]] std::optional<Kind> KindOf(const std::string& name) const;
  [[nodiscard]] std::optional<unsigned> Permissions(const std::string& name) const;
  // The names in the working folder, sorted, folders' contents included as "folder/name".
  [[nodiscard]] std::vector<std::string> Names() const;
  [[nodiscard]] std::uint64_t Calls(FileOperation operation) const;
  [[nodiscard]] std::size_t OpenHandles() const { return handles_.size(); }

  Opened OpenToRead(const std::string& name, Links links) override;
  Opened Open(const std::string& name, Access access) override;
  Opened CreateNew(const std::string& name, unsigned permissions) override;
  Opened CreateUnique(const std::string& prefix, unsigned permissions,
                      std::string& createdName) override;
  Opened OpenToAppendLocked(const std::string& name, unsigned permissions) override;
  Opened LockFolder() override;
  IoResult InspectPath(const std::string& path, FileKind& kind) override;
  IoResult IdentifyPath(const std::string& path, FileIdentity& identity) override;
  Opened OpenStreamToWrite(const std::string& name) override;
  IoResult ListFolderNames(const std::string& folder, std::vector<std::string>& names) override;
  IoResult Rename(const std::string& from, const std::string& to) override;
  IoResult LinkNew(const std::string& existing, const std::string& name) override;
  void Remove(const std::string& name) override;
  void SyncFolder() override {}
  IoResult SyncFolderAt(const std::string& folder) override;

  IoResult Close(int handle) override;
  IoResult Lock(int handle, LockKind kind) override;
  IoResult Inspect(int handle, FileInfo& info) override;
  IoResult Read(int handle, std::span<char> data, std::size_t& got) override;
  IoResult ReadAt(int handle, std::span<char> data, std::uint64_t offset,
                  std::size_t& got) override;
  IoResult Write(int handle, std::string_view data, std::size_t& written) override;
  IoResult Seek(int handle, std::uint64_t offset) override;
  IoResult Sync(int handle) override;
  IoResult Truncate(int handle, std::uint64_t length) override;
  IoResult WriteStandardOutput(std::string_view data, std::size_t& written) override;

  // What was written to standard output.
  [[nodiscard]] const std::string& StandardOutput() const { return standardOutput_; }

 private:
  struct Node {
    Kind kind = Kind::Regular;
    std::string data;
    std::string synced;
    std::string linkTarget;
    unsigned permissions = 0644;
    bool readOnly = false;
    std::uint64_t inode = NextInode();
  };
  struct OpenFile {
    std::string name;
    std::shared_ptr<Node> node;  // kept by the handle when the name is removed or renamed
    std::uint64_t position = 0;
    bool reads = false, writes = false, appends = false;
  };

  [[nodiscard]] static std::string Normal(const std::string& name);
  // A number of its own for each node; the working folder is 1.
  [[nodiscard]] static std::uint64_t NextInode() {
    static std::uint64_t next = 1;
    return ++next;
  }
  [[nodiscard]] std::shared_ptr<Node> Find(const std::string& name) const;
  // The node under the name with links followed; nullptr with `error` set when there is none.
  [[nodiscard]] std::shared_ptr<Node> Resolve(const std::string& name, Links links,
                                              int& error) const;
  // 0 when the folder holding the name is there, else the errno of the lookup.
  [[nodiscard]] int ParentError(const std::string& name) const;
  // The error the next call of `operation` on `name` is to fail with, or 0.
  [[nodiscard]] int Faulted(FileOperation operation, const std::string& name);
  [[nodiscard]] FileHandle OpenHandle(const std::string& name, std::shared_ptr<Node> node,
                                      bool reads, bool writes, bool appends);
  [[nodiscard]] OpenFile* HandleOf(int handle);

  std::map<std::string, std::shared_ptr<Node>> nodes_;
  std::map<int, OpenFile> handles_;
  std::vector<FileFault> faults_;
  std::map<std::pair<FileOperation, std::string>, std::uint64_t> callsByName_;
  std::map<FileOperation, std::uint64_t> calls_;
  std::string standardOutput_;
  int nextHandle_ = 1;
  unsigned uniqueCounter_ = 0;
  bool refuseNewFiles_ = false;
};

}  // namespace morvane
