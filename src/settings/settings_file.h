// ESPPARAM.DAT: the 26-byte settings record on disk, loaded once and saved from change defaults.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "machine/platform.h"
#include "settings/settings.h"

namespace morvane {

inline constexpr char kSettingsFileName[] = "ESPPARAM.DAT";
inline constexpr std::size_t kSettingsRecordSize = 26;

using SettingsRecord = std::array<std::uint8_t, kSettingsRecordSize>;

// The record's bytes: 16-bit little-endian integers, a length byte and 15 name bytes.
[[nodiscard]] SettingsRecord EncodeSettings(const Settings& settings);
// A length byte above 15 uses 15.
[[nodiscard]] Settings DecodeSettings(std::span<const std::uint8_t, kSettingsRecordSize> record);

// Removes the temporary files killed saves left (the save's own name pattern only, and only when
// no save is running), then reads ESPPARAM.DAT into settings, or creates it with the defaults
// when it is missing ("Opening New File"). Any other failure to open it shows "Disk problems" and ends the program
// with exit code 1; a record shorter than 26 bytes throws the IoFailure of a read fault.
void LoadSettings(Platform& platform, Settings& settings);

enum class SaveResult { Saved, CannotCreate };

// Writes settings as the one record of ESPPARAM.DAT. CannotCreate when the file cannot be
// created or is write-protected; the file then keeps its former bytes. The file always holds
// either the old or the new 26 bytes, whatever happens during the write; a failure once the new
// file was created throws the IoFailure. In a folder that takes no new file (no permission, a
// read-only mount, no inode or quota left for one), a plain writable ESPPARAM.DAT is rewritten
// in place instead, where a write that fails part-way (not a full
// disk: the record's room is there) can leave the old and the new bytes mixed.
[[nodiscard]] SaveResult SaveSettings(const Settings& settings);

// SetGraphMode(graphMode), then SetBkColor(backColour); clears the screen.
void ApplyScreenSettings(Platform& platform, const Settings& settings);

}  // namespace morvane
