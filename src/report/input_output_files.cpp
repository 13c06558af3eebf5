// Input paths, folder listings and whole-or-nothing outputs over the file interface.
#include "report/input_output_files.h"

#include <algorithm>
#include <cstring>

namespace morvane {
namespace {

// Finds out what input paths name, lists folders and writes outputs, turning each failed result
// into a reason text. An OutputFile goes through Open, any number of Writes and then Commit. For a
// plain or new target the data goes to a temporary file, which Commit syncs, closes and renames; a
// pipe or character device is opened directly and Commit merely closes it. Discard, called by Open
// and the destructor, drops what was not committed.
constexpr unsigned kOutputPermissions = 0666;

[[nodiscard]] std::string KindReason(FileKind kind) {
  switch (kind) {
    case FileKind::Pipe:
      return "is a pipe, not a regular file";
    case FileKind::Device:
      return "is a device, not a regular file";
    case FileKind::Socket:
      return "is a socket, not a regular file";
    default:
      return "is not a regular file";
  }
}

// With errno 0 strerror would describe a success, so that case gets its own words.
[[nodiscard]] std::string ReasonOf(const IoResult& result) {
  return result.errnoValue() != 0 ? std::strerror(result.errnoValue()) : "write made no progress";
}

}  // namespace

InputProbe ProbeInput(const std::string& path) {
  FileKind kind = FileKind::Other;
  if (const IoResult inspected = InspectPath(path, kind); !inspected.ok()) {
    return {false, InputKind::File, std::strerror(inspected.errnoValue())};
  }
  if (kind == FileKind::Folder) return {true, InputKind::Folder, {}};
  if (kind == FileKind::Regular) return {true, InputKind::File, {}};
  return {false, InputKind::File, KindReason(kind)};
}

bool ListFolder(const std::string& folder, std::string_view suffix,
                std::vector<std::string>& paths, std::string& error) {
  std::vector<std::string> names;
  if (const IoResult listed = ListFolderNames(folder, names); !listed.ok()) {
    error = std::strerror(listed.errnoValue());
    return false;
  }
  std::erase_if(names, [suffix](const std::string& name) {
    // The name must be longer than the suffix, so with ".ESP" an entry called just ".ESP" is
    // dropped. Case counts.
    return name.size() <= suffix.size() || !name.ends_with(suffix);
  });
  std::sort(names.begin(), names.end());
  const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
  for (const std::string& name : names) paths.push_back(prefix + name);
  return true;
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::string& path, std::string& error) {
  // Drops an earlier uncommitted output first; otherwise its temporary name would be overwritten
  // below and its file left behind.
  Discard();
  path_ = path;
  stream_ = false;
  FileIdentity target;
  // A failure here is not reported: a new name has no identity yet and goes on to
  // CreateUniqueBeside.
  if (const IoResult identified = IdentifyPath(path, target); identified.ok()) {
    const bool stream = target.kind == FileKind::Pipe ||
                        (target.kind == FileKind::Device &&
                         target.deviceKind == DeviceKind::Character);
    if (stream) {
      Opened opened = OpenStreamToWrite(path);
      if (!opened.ok()) {
        error = std::strerror(opened.errnoValue());
        return false;
      }
      file_ = std::move(opened.file());
      stream_ = true;
      return true;
    }
    if (target.kind == FileKind::Folder) {
      error = std::strerror(EISDIR);
      return false;
    }
    if (target.kind != FileKind::Regular) {
      error = "is not a plain file, a character device or a pipe";
      return false;
    }
  }
  Opened created = CreateUniqueBeside(path, kOutputPermissions, temporary_);
  if (!created.ok()) {
    error = std::strerror(created.errnoValue());
    temporary_.clear();
    return false;
  }
  file_ = std::move(created.file());
  return true;
}

bool OutputFile::Write(std::string_view data, std::string& error) {
  const IoResult written = WriteAll(file_, data);
  if (written.ok()) return true;
  error = ReasonOf(written);
  return false;
}

bool OutputFile::Commit(std::string& error) {
  if (stream_) {
    // A device or a pipe keeps no file to put on the disk.
    stream_ = false;
    if (const IoResult closed = file_.Close(); !closed.ok()) {
      error = std::strerror(closed.errnoValue());
      return false;
    }
    return true;
  }
  // The data is synced before the rename, so that after a crash the target name does not stand for
  // contents that never reached the disk.
  IoResult done = SyncFile(file_);
  // Close runs whether or not the sync worked, but its result counts only when the sync succeeded,
  // so the first failure is the one reported.
  if (const IoResult closed = file_.Close(); done.ok()) done = closed;
  if (done.ok()) done = Rename(temporary_, path_);
  if (!done.ok()) {
    error = std::strerror(done.errnoValue());
    RemoveQuietly(temporary_);
    temporary_.clear();
    return false;
  }
  // The temporary name is gone after the rename; clearing it keeps the destructor's Discard from
  // removing anything under it.
  temporary_.clear();
  return true;
}

void OutputFile::Discard() {
  if (file_.IsOpen()) (void)file_.Close();
  if (!temporary_.empty()) RemoveQuietly(temporary_);
  temporary_.clear();
}

bool WriteStandardOutput(std::string_view data, std::string& error) {
  const IoResult written = WriteToStandardOutput(data);
  if (written.ok()) return true;
  error = ReasonOf(written);
  return false;
}

}  // namespace morvane
