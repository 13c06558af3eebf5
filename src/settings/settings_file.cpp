// ESPPARAM.DAT: encoding, loading, the crash-safe save, and applying the screen settings.
#include "settings/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/files.h"
#include "platform/program_exit.h"

namespace morvane {
namespace {

// The new record is written here first and renamed over the real file once it is on disk.
constexpr char kSettingsTempName[] = "ESPPARAM.DAT.new";

void PutWord(SettingsRecord& record, std::size_t offset, std::uint16_t value) {
  record[offset] = static_cast<std::uint8_t>(value & 0xFF);
  record[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint16_t GetWord(std::span<const std::uint8_t, kSettingsRecordSize> record, std::size_t offset) {
  return static_cast<std::uint16_t>(record[offset] | (record[offset + 1] << 8));
}

enum class WriteOutcome { Written, CannotCreate };

// Puts the record on disk under ESPPARAM.DAT through a temporary file, so that a full disk or a
// crash leaves the old record or the new one, never a short file. A failure after the temporary
// file was created is a fatal write fault.
WriteOutcome WriteSettingsFile(Platform& platform, const Settings& settings) {
  // A write-protected or otherwise unwritable settings file is refused, as a plain re-create
  // would be; only a missing one may be created.
  const int probe = ::open(kSettingsFileName, O_WRONLY | O_CLOEXEC);
  if (probe >= 0) {
    struct stat info {};
    const bool regular = ::fstat(probe, &info) == 0 && S_ISREG(info.st_mode);
    ::close(probe);
    if (!regular) return WriteOutcome::CannotCreate;
  } else if (errno != ENOENT) {
    return WriteOutcome::CannotCreate;
  }

  (void)::unlink(kSettingsTempName);
  const int fd = ::open(kSettingsTempName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return WriteOutcome::CannotCreate;

  const SettingsRecord record = EncodeSettings(settings);
  const std::string_view bytes(reinterpret_cast<const char*>(record.data()), record.size());
  if (!WriteAll(fd, bytes) || ::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    (void)::unlink(kSettingsTempName);
    FatalIoStopErrno(platform, kSettingsFileName, error, IoDirection::Write);
  }
  if (::close(fd) != 0 || ::rename(kSettingsTempName, kSettingsFileName) != 0) {
    const int error = errno;
    (void)::unlink(kSettingsTempName);
    FatalIoStopErrno(platform, kSettingsFileName, error, IoDirection::Write);
  }
  SyncWorkingDirectory();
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
  const int fd = ::open(kSettingsFileName, O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    SettingsRecord record{};
    std::size_t got = 0;
    while (got < record.size()) {
      const ssize_t n = ::read(fd, record.data() + got, record.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int error = n < 0 ? errno : 0;
        ::close(fd);
        FatalIoStopErrno(platform, kSettingsFileName, error, IoDirection::Read);
      }
      got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    settings = DecodeSettings(record);
    return;
  }

  if (errno != ENOENT) {
    platform.MoveTo(10, 30);
    platform.OutText("Disk problems");
    platform.Delay(5000);
    throw ProgramExit{1};
  }

  platform.MoveTo(0, 20);
  platform.OutText("Opening New File");
  platform.Delay(5000);
  settings = Settings{};
  if (WriteSettingsFile(platform, settings) == WriteOutcome::CannotCreate) {
    platform.MoveTo(0, 40);
    platform.OutText("Unable to write file!");
    platform.Delay(1500);
  }
}

SaveResult SaveSettings(Platform& platform, const Settings& settings) {
  return WriteSettingsFile(platform, settings) == WriteOutcome::Written ? SaveResult::Saved
                                                                        : SaveResult::CannotCreate;
}

void ApplyScreenSettings(Platform& platform, const Settings& settings) {
  platform.SetGraphMode(settings.graphMode);
  platform.SetBkColor(settings.backColour);
}

}  // namespace morvane
