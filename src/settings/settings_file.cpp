// ESPPARAM.DAT: encoding, loading, the crash-safe save, and applying the screen settings.
#include "settings/settings_file.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "files/files.h"
#include "machine/program_exit.h"

namespace morvane {
namespace {

void PutWord(SettingsRecord& record, std::size_t offset, std::uint16_t value) {
  record[offset] = static_cast<std::uint8_t>(value & 0xFF);
  record[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint16_t GetWord(std::span<const std::uint8_t, kSettingsRecordSize> record, std::size_t offset) {
  return static_cast<std::uint16_t>(record[offset] | (record[offset + 1] << 8));
}

enum class WriteOutcome { Written, CannotCreate };

constexpr unsigned kSettingsPermissions = 0644;

// A save's own temporary files are this and six letters and digits: a name no person gives a
// file, so that what a killed save left can be told from a person's own ESPPARAM.DAT.* files.
constexpr std::string_view kTemporaryPrefix = "ESPPARAM.DAT.morvane-save.";
constexpr std::size_t kTemporaryRandomLength = 6;

[[nodiscard]] bool IsSaveTemporaryName(std::string_view name) {
  if (name.size() != kTemporaryPrefix.size() + kTemporaryRandomLength ||
      name.substr(0, kTemporaryPrefix.size()) != kTemporaryPrefix) {
    return false;
  }
  return std::all_of(name.begin() + kTemporaryPrefix.size(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

// Why the folder takes no new file, though ESPPARAM.DAT itself may be written: no permission, a
// read-only mount or an immutable folder, or no room for one more name (no inode free, or a
// quota reached) where the record's own room is there already.
[[nodiscard]] bool FolderTakesNoNewFile(int errnoValue) {
  switch (errnoValue) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOSPC:
    case EDQUOT:
      return true;
    default:
      return false;
  }
}

// Removes what killed saves left: plain files of the save's own name pattern, no longer than a
// record. Only under the folder's lock, which every save holds from its temporary file's create
// to its rename, so that no save still running loses its file; without the lock nothing goes.
void RemoveLeftoverTemporaries() {
  const Opened folderLock = LockFolder();
  if (!folderLock.ok()) return;
  std::vector<std::string> names;
  if (!ListFolderNames(".", names).ok()) return;
  bool removed = false;
  for (const std::string& name : names) {
    if (!IsSaveTemporaryName(name)) continue;
    Opened leftover = OpenToRead(name, Links::Refuse);
    FileInfo info;
    if (!leftover.ok() || !Inspect(leftover.file(), info).ok() ||
        info.size > kSettingsRecordSize) {
      continue;
    }
    (void)leftover.file().Close();
    RemoveQuietly(name);
    removed = true;
  }
  if (removed) SyncFolder();
}

// Writes the record over the old one in ESPPARAM.DAT itself, as the original program did, where
// the folder takes no new file. The new bytes go in before the file is cut to one record, so it
// is never empty on the disk, and a record's room is there already. A link or a pipe under the
// name is refused; a failure once the file is open throws the IoFailure.
WriteOutcome RewriteInPlace(std::string_view bytes) {
  Opened opened = OpenToRewrite(kSettingsFileName);
  if (!opened.ok()) return WriteOutcome::CannotCreate;
  FileHandle& file = opened.file();
  IoResult written = WriteAll(file, bytes);
  if (written.ok()) written = Truncate(file, bytes.size());
  if (written.ok()) written = SyncFile(file);
  if (written.ok()) written = file.Close();
  written.OrStop(kSettingsFileName, IoDirection::Write);
  return WriteOutcome::Written;
}

// Puts the record on disk under ESPPARAM.DAT through a temporary file of its own name, so that a
// full disk or a crash leaves the old record or the new one, never a short file. Saves of
// several instances follow one another. A failure after the temporary file was created throws
// the IoFailure, and the temporary file goes.
WriteOutcome WriteSettingsFile(const Settings& settings) {
  // Held to the end of the save; without it (a folder that cannot be locked) the save goes on.
  const Opened folderLock = LockFolder();

  // A write-protected or otherwise unwritable settings file is refused, as a plain re-create
  // would be; only a missing one may be created. A pipe or a device there is refused at once.
  Opened probe = OpenToWrite(kSettingsFileName);
  if (probe.ok()) {
    FileInfo info;
    const bool regular = Inspect(probe.file(), info).ok() && info.regular;
    (void)probe.file().Close();
    if (!regular) return WriteOutcome::CannotCreate;
  } else if (probe.kind() != FailureKind::NotFound) {
    return WriteOutcome::CannotCreate;
  }

  const SettingsRecord record = EncodeSettings(settings);
  const std::string_view bytes(reinterpret_cast<const char*>(record.data()), record.size());
  std::string temporaryName;
  Opened created =
      CreateUnique(std::string(kTemporaryPrefix), kSettingsPermissions, temporaryName);
  if (!created.ok()) {
    return FolderTakesNoNewFile(created.errnoValue()) ? RewriteInPlace(bytes)
                                                       : WriteOutcome::CannotCreate;
  }
  FileHandle& temporary = created.file();

  IoResult written = WriteAll(temporary, bytes);
  if (written.ok()) written = SyncFile(temporary);
  if (written.ok()) written = temporary.Close();
  if (written.ok()) written = Rename(temporaryName, kSettingsFileName);
  if (!written.ok()) {
    RemoveQuietly(temporaryName);
    written.OrStop(kSettingsFileName, IoDirection::Write);
  }
  SyncFolder();
  return WriteOutcome::Written;
}

}  // namespace

SettingsRecord EncodeSettings(const Settings& settings) {
  SettingsRecord record{};
  PutWord(record, 0, settings.graphMode);
  PutWord(record, 2, settings.backColour);
  record[4] = static_cast<std::uint8_t>(settings.colourCode);
  const std::size_t length = std::min(settings.scoreFileName.size(), kScoreFileNameCapacity);
  record[5] = static_cast<std::uint8_t>(length);
  std::copy_n(settings.scoreFileName.begin(), length, record.begin() + 6);
  PutWord(record, 21, settings.soundMode);
  PutWord(record, 23, settings.visualMode);
  record[25] = static_cast<std::uint8_t>(settings.testType);
  return record;
}

Settings DecodeSettings(std::span<const std::uint8_t, kSettingsRecordSize> record) {
  Settings settings;
  settings.graphMode = GetWord(record, 0);
  settings.backColour = GetWord(record, 2);
  settings.colourCode = static_cast<char>(record[4]);
  const std::size_t length = std::min<std::size_t>(record[5], kScoreFileNameCapacity);
  settings.scoreFileName.assign(reinterpret_cast<const char*>(record.data() + 6), length);
  settings.soundMode = GetWord(record, 21);
  settings.visualMode = GetWord(record, 23);
  settings.testType = static_cast<char>(record[25]);
  return settings;
}

void LoadSettings(Platform& platform, Settings& settings) {
  RemoveLeftoverTemporaries();
  Opened opened = OpenToReadWrite(kSettingsFileName);
  if (opened.ok()) {
    FileHandle& file = opened.file();
    SettingsRecord record{};
    const IoResult read = ReadExactly(
        file, std::span(reinterpret_cast<char*>(record.data()), record.size()));
    (void)file.Close();
    read.OrStop(kSettingsFileName, IoDirection::Read);
    settings = DecodeSettings(record);
    return;
  }

  if (opened.kind() != FailureKind::NotFound) {
    platform.MoveTo(10, 30);
    platform.OutText("Disk problems");
    platform.Delay(5000);
    throw ProgramExit{1};
  }

  platform.MoveTo(0, 20);
  platform.OutText("Opening New File");
  platform.Delay(5000);
  settings = Settings{};
  if (WriteSettingsFile(settings) == WriteOutcome::CannotCreate) {
    platform.MoveTo(0, 40);
    platform.OutText("Unable to write file!");
    platform.Delay(1500);
  }
}

SaveResult SaveSettings(const Settings& settings) {
  return WriteSettingsFile(settings) == WriteOutcome::Written ? SaveResult::Saved
                                                              : SaveResult::CannotCreate;
}

void ApplyScreenSettings(Platform& platform, const Settings& settings) {
  platform.SetGraphMode(settings.graphMode);
  platform.SetBkColor(settings.backColour);
}

}  // namespace morvane
