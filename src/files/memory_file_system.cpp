// Files in memory for tests: the system's answers (errno values, short writes, kept handles)
// for a working folder held in a map, with faults at a chosen call or byte.
#include "files/memory_file_system.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>

namespace morvane {
namespace {

// Something is under the name that cannot be opened as asked.
[[nodiscard]] IoResult Refusal(int errnoValue) {
  return IoResult::Failed(FailureKind::Refused, errnoValue);
}

}  // namespace

MemoryFileSystem::MemoryFileSystem() = default;

MemoryFileSystem::~MemoryFileSystem() {
  // A handle that outlives its storage would call into freed memory.
  assert(handles_.empty() && "every file opened in memory is closed before its storage ends");
}

// Gives the spelling used as the key in nodes_, so that "./A.DAT" and "A.DAT" meet at one entry.
// Leading "./" and trailing slashes go, an empty result becomes ".", and a lone "/" stays. A ".."
// or a "./" further inside is kept as written. No call here makes a node for "." by itself, so the
// calls that describe, list or flush a folder handle that name apart.
std::string MemoryFileSystem::Normal(const std::string& name) {
  std::string normal = name;
  while (normal.rfind("./", 0) == 0) normal.erase(0, 2);
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal.empty() ? "." : normal;
}

// Puts a new node under the name in place of whatever was there. A handle open on the former node
// keeps that node and does not see the new contents. The parent folder is not checked.
void MemoryFileSystem::Put(const std::string& name, std::string_view contents,
                           unsigned permissions) {
  auto node = std::make_shared<Node>();
  node->data = contents;
  // The contents count as flushed from the start, so a test can tell them from bytes written later
  // and not yet synced.
  node->synced = contents;
  node->permissions = permissions;
  nodes_[Normal(name)] = std::move(node);
}

// Makes this one entry only: "a/b" does not bring "a" into being.
void MemoryFileSystem::MakeFolder(const std::string& name) {
  auto node = std::make_shared<Node>();
  node->kind = Kind::Folder;
  nodes_[Normal(name)] = std::move(node);
}

void MemoryFileSystem::MakeSpecial(const std::string& name, Kind kind) {
  assert(kind == Kind::Pipe || kind == Kind::Device);
  auto node = std::make_shared<Node>();
  node->kind = kind;
  nodes_[Normal(name)] = std::move(node);
}

void MemoryFileSystem::MakeLink(const std::string& name, const std::string& target) {
  auto node = std::make_shared<Node>();
  node->kind = Kind::Link;
  // The target is a key counted from the working folder, not from the link's own folder: a link
  // "sub/l" to "f" leads to "f", not to "sub/f". The target need not exist.
  node->linkTarget = Normal(target);
  nodes_[Normal(name)] = std::move(node);
}

// The mark sits on the node under this very name, so marking a link does not mark its target. It
// is looked at when a file is opened; a handle already open for writing goes on writing. A missing
// name is ignored.
void MemoryFileSystem::MakeReadOnly(const std::string& name) {
  if (auto node = Find(name)) node->readOnly = true;
}

// Looks the name up without following a link, so callers can see the link itself. The node is
// shared with the map, not copied.
std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::Find(const std::string& name) const {
  const auto found = nodes_.find(Normal(name));
  return found == nodes_.end() ? nullptr : found->second;
}

// Finds the node behind a name, following links when allowed. Only on a null result is `error`
// set: ELOOP for a refused link or too long a chain, otherwise the parent's trouble or ENOENT. A
// returned node is never a link.
std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::Resolve(const std::string& name,
                                                                  Links links,
                                                                  int& error) const {
  std::shared_ptr<Node> node = Find(name);
  for (int hops = 0; node != nullptr && node->kind == Kind::Link; ++hops) {
    // Eight links in a row are followed; a ninth, or a ring of links, ends in ELOOP instead of
    // looping for ever.
    if (links == Links::Refuse || hops == 8) {
      error = ELOOP;
      return nullptr;
    }
    node = Find(node->linkTarget);
  }
  if (node == nullptr) error = ParentError(name) != 0 ? ParentError(name) : ENOENT;
  return node;
}

// Tells why a name could not exist where it is asked for, or 0. For "a/b/c" only "a/b" is looked
// up; a name without a slash lies in the working folder and has no parent to fail. A link to a
// folder is not followed and gives ENOTDIR.
int MemoryFileSystem::ParentError(const std::string& name) const {
  const std::string normal = Normal(name);
  const std::size_t slash = normal.rfind('/');
  if (slash == std::string::npos) return 0;
  const std::shared_ptr<Node> parent = Find(normal.substr(0, slash));
  if (parent == nullptr) return ENOENT;
  return parent->kind == Kind::Folder ? 0 : ENOTDIR;
}

// Counts the call, then returns the error of the first planned fault that fits, or 0. With a fault
// at call 2 and writes to A, B, A, a fault naming A strikes the third write, A's second, while a
// fault without a name strikes the write to B. An atCall of 0 strikes each time.
int MemoryFileSystem::Faulted(FileOperation operation, const std::string& name) {
  const std::string normal = Normal(name);
  // Both counters move before a fault is looked for, so a call that is made to fail is counted
  // too.
  const std::uint64_t onName = ++callsByName_[{operation, normal}];
  const std::uint64_t onAny = ++calls_[operation];
  for (const FileFault& fault : faults_) {
    // Faults at a byte depend on the file's position and are handled in Write.
    if (fault.operation != operation || fault.atByte) continue;
    if (!fault.name.empty() && Normal(fault.name) != normal) continue;
    const std::uint64_t count = fault.name.empty() ? onAny : onName;
    if (fault.atCall == 0 || fault.atCall == count) return fault.error;
  }
  return 0;
}

std::uint64_t MemoryFileSystem::Calls(FileOperation operation) const {
  const auto found = calls_.find(operation);
  return found == calls_.end() ? 0 : found->second;
}

// Enters an open file with its position at 0. Holding the node by shared pointer keeps its bytes
// usable after the name is removed or replaced, as the system does for an open file. The name
// stays the one used at opening, even after a rename, and faults on the handle are matched against
// it.
FileHandle MemoryFileSystem::OpenHandle(const std::string& name, std::shared_ptr<Node> node,
                                    bool reads, bool writes, bool appends) {
  const int number = nextHandle_++;
  handles_[number] = OpenFile{Normal(name), std::move(node), 0, reads, writes, appends};
  return Handle(number);
}

// The pointer is good only until that handle is closed, which erases the entry.
MemoryFileSystem::OpenFile* MemoryFileSystem::HandleOf(int handle) {
  const auto found = handles_.find(handle);
  return found == handles_.end() ? nullptr : &found->second;
}

Opened MemoryFileSystem::OpenToRead(const std::string& name, Links links) {
  if (const int error = Faulted(FileOperation::Open, name); error != 0) {
    return IoResult::Failed(error);
  }
  int error = 0;
  std::shared_ptr<Node> node = Resolve(name, links, error);
  if (node == nullptr) {
    // The interface promises errno 0 for a refused link; a chain that is too long under
    // Links::Follow still reports ELOOP.
    if (error == ELOOP && links == Links::Refuse) return Refusal(0);
    return IoResult::Failed(error);
  }
  if (node->kind != Kind::Regular) return Refusal(node->kind == Kind::Folder ? EISDIR : 0);
  return OpenHandle(name, std::move(node), true, false, false);
}

Opened MemoryFileSystem::Open(const std::string& name, Access access) {
  if (const int error = Faulted(FileOperation::Open, name); error != 0) {
    return IoResult::Failed(error);
  }
  // Rewrite and Append must act on the name itself, so a link there ends in ELOOP.
  const Links links =
      access == Access::Rewrite || access == Access::Append ? Links::Refuse : Links::Follow;
  int error = 0;
  std::shared_ptr<Node> node = Resolve(name, links, error);
  if (node == nullptr) return IoResult::Failed(error);
  if (node->kind != Kind::Regular) return Refusal(node->kind == Kind::Folder ? EISDIR : ENXIO);
  if (node->readOnly) return Refusal(EACCES);
  return OpenHandle(name, std::move(node), access == Access::ReadWrite, true,
                    access == Access::Append);
}

Opened MemoryFileSystem::CreateNew(const std::string& name, unsigned permissions) {
  if (const int error = Faulted(FileOperation::Create, name); error != 0) {
    return IoResult::Failed(error);
  }
  // Find, not Resolve: a link in the way counts as existing even when its target is missing.
  if (Find(name) != nullptr) return Refusal(EEXIST);
  if (const int error = ParentError(name); error != 0 || refuseNewFiles_) {
    return IoResult::Failed(error != 0 ? error : EACCES);
  }
  Put(name, "", permissions);
  nodes_[Normal(name)]->synced.clear();
  return OpenHandle(name, Find(name), false, true, false);
}

// Tries names until one is free, then lets CreateNew make the file. createdName is written only on
// success, so a failed call leaves the caller's string alone.
Opened MemoryFileSystem::CreateUnique(const std::string& prefix, unsigned permissions,
                                      std::string& createdName) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    // The unsigned product wraps, and as the factor is odd, different counter values give
    // different products. The six characters are its base-62 digits, lowest first: a counter of 1
    // gives 2654435761 and the ending "BAun3C". The names are thus the same in each run.
    unsigned n = ++uniqueCounter_ * 2654435761u;
    for (int i = 0; i < 6; ++i, n /= 62) name += kLetters[n % 62];
    // Taken names are passed over here, so CreateNew, and with it the count of Create calls, runs
    // only once.
    if (Find(name) != nullptr) continue;
    Opened created = CreateNew(name, permissions);
    if (created.ok()) createdName = std::move(name);
    return created;
  }
  return Refusal(EEXIST);
}

// A missing file is made through CreateNew and counts as a Create call; one that is there counts
// as an Open call. Find is used so that a link is seen and refused rather than followed.
Opened MemoryFileSystem::OpenToAppendLocked(const std::string& name, unsigned permissions) {
  std::shared_ptr<Node> node = Find(name);
  if (node == nullptr) {
    Opened created = CreateNew(name, permissions);
    // Turns every failure into Refused: CreateNew reports a missing parent as NotFound, which this
    // call must not return.
    if (!created.ok()) return Refusal(created.errnoValue());
    // CreateNew hands out a handle for writing only; reading and appending are added to match the
    // handle opened below for an existing file.
    handles_[created.file().Number()].reads = true;
    handles_[created.file().Number()].appends = true;
    return created;
  }
  if (const int error = Faulted(FileOperation::Open, name); error != 0) return Refusal(error);
  if (node->kind == Kind::Link) return Refusal(ELOOP);
  if (node->kind != Kind::Regular) return Refusal(node->kind == Kind::Folder ? EISDIR : 0);
  if (node->readOnly) return IoResult::Failed(FailureKind::WriteRefused, EACCES);
  return OpenHandle(name, std::move(node), true, true, true);
}

// The handle has no node, which is why the calls on file contents test for a null node and answer
// EBADF. It takes no real lock: a second call succeeds while the first handle is open.
Opened MemoryFileSystem::LockFolder() { return OpenHandle(".", nullptr, false, false, false); }

IoResult MemoryFileSystem::InspectPath(const std::string& path, FileKind& kind) {
  if (Normal(path) == ".") {
    kind = FileKind::Folder;
    return IoResult::Done();
  }
  int error = 0;
  const std::shared_ptr<Node> node = Resolve(path, Links::Follow, error);
  if (node == nullptr) return IoResult::Failed(error);
  // Resolve has already followed links, so only a device is left for the last case.
  kind = node->kind == Kind::Regular  ? FileKind::Regular
         : node->kind == Kind::Folder ? FileKind::Folder
         : node->kind == Kind::Pipe   ? FileKind::Pipe
                                      : FileKind::Device;
  return IoResult::Done();
}

IoResult MemoryFileSystem::IdentifyPath(const std::string& path, FileIdentity& identity) {
  if (const IoResult inspected = InspectPath(path, identity.kind); !inspected.ok()) {
    return inspected;
  }
  identity.device = 1;
  int unused = 0;
  // InspectPath has just found the same path, so Resolve cannot return null here. Names joined by
  // LinkNew share a node and so an inode, which makes SameFile true for them.
  identity.inode = Normal(path) == "." ? 1 : Resolve(path, Links::Follow, unused)->inode;
  identity.deviceKind =
      identity.kind == FileKind::Device ? DeviceKind::Character : DeviceKind::NotADevice;
  return IoResult::Done();
}

Opened MemoryFileSystem::OpenStreamToWrite(const std::string& name) {
  if (const int error = Faulted(FileOperation::Open, name); error != 0) {
    return IoResult::Failed(error);
  }
  int error = 0;
  std::shared_ptr<Node> node = Resolve(name, Links::Follow, error);
  if (node == nullptr) return IoResult::Failed(error);
  if (node->kind != Kind::Pipe && node->kind != Kind::Device) return Refusal(ENXIO);
  // What is written into the device or the pipe stays readable through Contents.
  return OpenHandle(name, std::move(node), false, true, true);
}

// Adds the direct children to `names` without clearing it first. The keys are whole paths, so for
// the folder "a" the key "a/b" gives "b", while "a/b/c" is passed over because its rest still
// holds a slash.
IoResult MemoryFileSystem::ListFolderNames(const std::string& folder,
                                           std::vector<std::string>& names) {
  const std::string normal = Normal(folder);
  if (normal != ".") {
    int error = 0;
    const std::shared_ptr<Node> node = Resolve(folder, Links::Follow, error);
    if (node == nullptr) return IoResult::Failed(error);
    if (node->kind != Kind::Folder) return IoResult::Failed(ENOTDIR);
  }
  const std::string prefix = normal == "." ? "" : normal + "/";
  for (const auto& [name, node] : nodes_) {
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string rest = name.substr(prefix.size());
    if (!rest.empty() && rest.find('/') == std::string::npos) names.push_back(rest);
  }
  return IoResult::Done();
}

IoResult MemoryFileSystem::Rename(const std::string& from, const std::string& to) {
  // A rename is counted, and its fault matched, under the new name, not the old one.
  if (const int error = Faulted(FileOperation::Rename, to); error != 0) {
    return IoResult::Failed(error);
  }
  const auto found = nodes_.find(Normal(from));
  if (found == nodes_.end()) return IoResult::Failed(ENOENT);
  if (const std::shared_ptr<Node> there = Find(to);
      there != nullptr && there->kind == Kind::Folder) {
    return IoResult::Failed(EISDIR);
  }
  if (const int error = ParentError(to); error != 0) return IoResult::Failed(error);
  // The node is taken out before its entry is erased, as the iterator is dead afterwards. Erasing
  // comes before inserting so that renaming a file to its own name keeps it.
  std::shared_ptr<Node> node = found->second;
  nodes_.erase(found);
  nodes_[Normal(to)] = std::move(node);
  return IoResult::Done();
}

IoResult MemoryFileSystem::LinkNew(const std::string& existing, const std::string& name) {
  // A further name fails where a rename to it would.
  if (const int error = Faulted(FileOperation::Rename, name); error != 0) {
    return IoResult::Failed(error);
  }
  const std::shared_ptr<Node> node = Find(existing);
  if (node == nullptr) return IoResult::Failed(ENOENT);
  if (node->kind == Kind::Folder) return IoResult::Failed(EPERM);
  if (Find(name) != nullptr) return IoResult::Failed(EEXIST);
  if (const int error = ParentError(name); error != 0) return IoResult::Failed(error);
  if (refuseNewFiles_) return IoResult::Failed(EACCES);
  // Both names now hold one node: bytes, permissions and flushed state are common to them, and
  // removing one name leaves the other working.
  nodes_[Normal(name)] = node;
  return IoResult::Done();
}

// A name that is not there is no error. Handles open on the file keep its node.
void MemoryFileSystem::Remove(const std::string& name) { nodes_.erase(Normal(name)); }

// Only checks that the folder is there: names in memory need no flushing.
IoResult MemoryFileSystem::SyncFolderAt(const std::string& folder) {
  if (Normal(folder) == ".") return IoResult::Done();
  int error = 0;
  const std::shared_ptr<Node> node = Resolve(folder, Links::Follow, error);
  if (node == nullptr) return IoResult::Failed(error);
  return node->kind == Kind::Folder ? IoResult::Done() : IoResult::Failed(ENOTDIR);
}

IoResult MemoryFileSystem::Close(int handle) {
  const auto found = handles_.find(handle);
  assert(found != handles_.end());
  // Copied, because the name in the entry goes with the erase, and the fault lookup still needs
  // it.
  const std::string name = found->second.name;
  // The entry goes before a fault is looked up, so a close that reports an error has closed the
  // handle all the same.
  handles_.erase(found);
  const int error = Faulted(FileOperation::Close, name);
  return error == 0 ? IoResult::Done() : IoResult::Failed(error);
}

// Checks only that the handle is open. Locks are not recorded, so no caller waits for or shuts out
// another.
IoResult MemoryFileSystem::Lock(int handle, LockKind) {
  return HandleOf(handle) != nullptr ? IoResult::Done() : IoResult::Failed(EBADF);
}

IoResult MemoryFileSystem::Inspect(int handle, FileInfo& info) {
  const OpenFile* file = HandleOf(handle);
  if (file == nullptr || file->node == nullptr) return IoResult::Failed(EBADF);
  info.size = file->node->data.size();
  info.regular = file->node->kind == Kind::Regular;
  info.permissions = file->node->permissions;
  return IoResult::Done();
}

IoResult MemoryFileSystem::Read(int handle, std::span<char> data, std::size_t& got) {
  OpenFile* file = HandleOf(handle);
  if (file == nullptr || file->node == nullptr) return IoResult::Failed(EBADF);
  // Goes through ReadAt, so one read counts once for the faults. On failure the position stays
  // where it was.
  if (const IoResult read = ReadAt(handle, data, file->position, got); !read.ok()) return read;
  file->position += got;
  return IoResult::Done();
}

IoResult MemoryFileSystem::ReadAt(int handle, std::span<char> data, std::uint64_t offset,
                                  std::size_t& got) {
  const OpenFile* file = HandleOf(handle);
  if (file == nullptr || file->node == nullptr) return IoResult::Failed(EBADF);
  if (const int error = Faulted(FileOperation::Read, file->name); error != 0) {
    return IoResult::Failed(error);
  }
  const std::string& bytes = file->node->data;
  // Gives what is left: of 10 bytes, 5 asked for at offset 8 yield 2, and from offset 10 on it is
  // 0. The test comes first because the subtraction would wrap for an offset past the end.
  got = offset >= bytes.size()
            ? 0
            : std::min<std::size_t>(data.size(), bytes.size() - static_cast<std::size_t>(offset));
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (got > 0) std::memcpy(data.data(), bytes.data() + offset, got);
  return IoResult::Done();
}

// Writes as much as the faults at a byte allow and reports the count, so a caller meets short
// writes as on a disk that fills up.
IoResult MemoryFileSystem::Write(int handle, std::string_view data, std::size_t& written) {
  OpenFile* file = HandleOf(handle);
  if (file == nullptr || file->node == nullptr || !file->writes) return IoResult::Failed(EBADF);
  if (const int error = Faulted(FileOperation::Write, file->name); error != 0) {
    return IoResult::Failed(error);
  }
  std::string& bytes = file->node->data;
  // An appending handle writes at the current end whatever its position, even when another handle
  // has made the file longer meanwhile.
  const std::uint64_t at = file->appends ? bytes.size() : file->position;
  std::size_t room = data.size();
  for (const FileFault& fault : faults_) {
    if (fault.operation != FileOperation::Write || !fault.atByte) continue;
    if (!fault.name.empty() && Normal(fault.name) != file->name) continue;
    const std::uint64_t cap = *fault.atByte;
    // With a fault at byte 10, writing 8 bytes at position 6 stores 4 and succeeds; the next
    // write, at 10, has no room and fails with the fault's error. When several faults fit, the
    // lowest byte sets the limit.
    room = std::min<std::size_t>(room, at >= cap ? 0 : static_cast<std::size_t>(cap - at));
    if (room == 0) return IoResult::Failed(fault.error);
  }
  // After a seek past the end the gap is filled with zero bytes, as in a system file; replace
  // would otherwise throw for a start beyond the string.
  if (bytes.size() < at) bytes.resize(static_cast<std::size_t>(at), '\0');
  // Overwrites what is there and lengthens the file by the rest: "XYZ" at 4 in "abcdef" replaces
  // two bytes and gives "abcdXYZ".
  bytes.replace(static_cast<std::size_t>(at), std::min<std::size_t>(room, bytes.size() - at),
                data.substr(0, room));
  file->position = at + room;
  written = room;
  return IoResult::Done();
}

IoResult MemoryFileSystem::Seek(int handle, std::uint64_t offset) {
  OpenFile* file = HandleOf(handle);
  if (file == nullptr) return IoResult::Failed(EBADF);
  // An offset past the end is accepted and does not change the file: a read there gives 0 bytes,
  // and a write fills the gap first.
  file->position = offset;
  return IoResult::Done();
}

IoResult MemoryFileSystem::Sync(int handle) {
  OpenFile* file = HandleOf(handle);
  if (file == nullptr || file->node == nullptr) return IoResult::Failed(EBADF);
  if (const int error = Faulted(FileOperation::Sync, file->name); error != 0) {
    return IoResult::Failed(error);
  }
  // Reached only when no fault struck, so after a failed sync the synced bytes are still those of
  // the last good one.
  file->node->synced = file->node->data;
  return IoResult::Done();
}

IoResult MemoryFileSystem::Truncate(int handle, std::uint64_t length) {
  OpenFile* file = HandleOf(handle);
  if (file == nullptr || file->node == nullptr || !file->writes) return IoResult::Failed(EBADF);
  if (const int error = Faulted(FileOperation::Truncate, file->name); error != 0) {
    return IoResult::Failed(error);
  }
  // Works both ways: a greater length adds zero bytes. The handle's position and the synced bytes
  // stay as they were.
  file->node->data.resize(static_cast<std::size_t>(length), '\0');
  return IoResult::Done();
}

IoResult MemoryFileSystem::WriteStandardOutput(std::string_view data, std::size_t& written) {
  standardOutput_ += data;
  written = data.size();
  return IoResult::Done();
}

// Looks at the name itself: a link gives nullopt even when it leads to a plain file. Written bytes
// show at once, flushed or not.
std::optional<std::string> MemoryFileSystem::Contents(const std::string& name) const {
  const std::shared_ptr<Node> node = Find(name);
  if (node == nullptr || node->kind != Kind::Regular) return std::nullopt;
  return node->data;
}

// The bytes as of the last successful Sync, or as given to Put. A file made by CreateNew stays
// empty here until it is synced, so a missing flush shows as a difference from Contents.
std::optional<std::string> MemoryFileSystem::SyncedContents(const std::string& name) const {
  const std::shared_ptr<Node> node = Find(name);
  if (node == nullptr || node->kind != Kind::Regular) return std::nullopt;
  return node->synced;
}

// Links are not followed, so a test can see that a link is still a link.
std::optional<MemoryFileSystem::Kind> MemoryFileSystem::KindOf(const std::string& name) const {
  const std::shared_ptr<Node> node = Find(name);
  if (node == nullptr) return std::nullopt;
  return node->kind;
}

std::optional<unsigned> MemoryFileSystem::Permissions(const std::string& name) const {
  const std::shared_ptr<Node> node = Find(name);
  if (node == nullptr) return std::nullopt;
  return node->permissions;
}

// Whole keys, those inside folders included, unlike ListFolderNames, which gives one folder's
// direct children.
std::vector<std::string> MemoryFileSystem::Names() const {
  std::vector<std::string> names;
  for (const auto& [name, node] : nodes_) names.push_back(name);
  return names;
}

}  // namespace morvane
